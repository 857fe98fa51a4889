/*
 * Fakes the bridge library's four C entry points over state held in this file's anonymous
 * namespace, all guarded by one mutex. The fake:: setters script that state: listed bridges, the
 * scan result, per-use and time-based failures, object readers and the connection. Each C entry
 * point builds a CanCall stamped with the virtual clock and asks ScriptedFailure whether this use
 * fails. Otherwise it works on the object map. Either way it then logs the call. Use counts,
 * failures and the log carry over until ResetBridge clears them.
 */
#include "fakes/fake_kestan.h"

#include <cstring>
#include <mutex>

#include "fakes/virtual_clock.h"

namespace {

std::mutex mutex;
std::vector<BridgeRecord> bridges;
bool enumerateOverridden = false;
int enumerateResult = 0;
std::map<std::string, std::map<int, int>> failures;  // function -> use -> result
std::map<std::string, int> uses;
std::map<std::string, std::pair<uint64_t, int>> failuresFrom;  // function -> from ms, result
std::map<fake::ObjectKey, std::vector<uint8_t>> objects;
std::map<fake::ObjectKey, std::function<std::vector<uint8_t>(uint64_t)>> readers;
std::vector<fake::CanCall> calls;
std::function<void(const fake::CanCall&)> observer;
// As in the library, an SDO call reaches the instrument only through a connected bridge.
bool connected = false;

// Runs under the caller's lock, so the observer is called with the mutex held and must not call
// fake:: functions that take it, because std::mutex is not recursive.
void Log(const fake::CanCall& call) {
  calls.push_back(call);
  if (observer) observer(call);
}

// Counts the use and tells whether it is scripted to fail (and with what).
bool ScriptedFailure(const std::string& function, int* result) {
  // The use is counted before any check, so a failed call still uses up its number. A time-based
  // failure is checked first and overrides any per-use script.
  int use = ++uses[function];
  if (auto from = failuresFrom.find(function);
      from != failuresFrom.end() && fake::VirtualNowMs() >= from->second.first) {
    *result = from->second.second;
    return true;
  }
  auto it = failures.find(function);
  if (it == failures.end()) return false;
  auto failure = it->second.find(use);
  if (failure == it->second.end()) return false;
  *result = failure->second;
  return true;
}

fake::CanCall NewCall(const char* function, int node = 0, int index = 0, int subindex = 0,
                      int size = 0) {
  fake::CanCall call;
  call.function = function;
  call.node = node;
  call.index = index;
  call.subindex = subindex;
  call.size = size;
  call.atMs = fake::VirtualNowMs();
  return call;
}

}  // namespace

namespace fake {

void ResetBridge() {
  std::lock_guard lock(mutex);
  bridges.clear();
  enumerateOverridden = false;
  failures.clear();
  failuresFrom.clear();
  uses.clear();
  readers.clear();
  calls.clear();
  observer = nullptr;
  connected = false;
  objects.clear();
  objects[{127, 0x2010, 2}] = {0, 0};
  objects[{64, 0x2021, 0}] = {0x18};  // homed, idle
}

void SetBridges(std::vector<BridgeRecord> newBridges) {
  std::lock_guard lock(mutex);
  bridges = std::move(newBridges);
}

void ConnectBridge() {
  std::lock_guard lock(mutex);
  connected = true;
}

void SetEnumerateResult(int result) {
  std::lock_guard lock(mutex);
  enumerateOverridden = true;
  enumerateResult = result;
}

void FailCall(const std::string& function, int nthUse, int result) {
  std::lock_guard lock(mutex);
  failures[function][nthUse] = result;
}

void FailCallsFrom(const std::string& function, uint64_t fromMs, int result) {
  std::lock_guard lock(mutex);
  failuresFrom[function] = {fromMs, result};
}

void SetObjectReader(ObjectKey object, std::function<std::vector<uint8_t>(uint64_t)> reader) {
  std::lock_guard lock(mutex);
  readers[object] = std::move(reader);
}

// operator[] inserts an empty value for an unknown object. Readers are not consulted.
std::vector<uint8_t> ObjectValue(ObjectKey object) {
  std::lock_guard lock(mutex);
  return objects[object];
}

void OnCanCall(std::function<void(const CanCall&)> newObserver) {
  std::lock_guard lock(mutex);
  observer = std::move(newObserver);
}

std::vector<CanCall> CanCalls() {
  std::lock_guard lock(mutex);
  return calls;
}

std::vector<CanCall> CanCallsOf(const std::string& function) {
  std::vector<CanCall> matching;
  for (auto& call : CanCalls())
    if (call.function == function) matching.push_back(call);
  return matching;
}

}  // namespace fake

extern "C" {

int CAN_EnumerateBridges(BridgeRecord* records, int capacity) {
  std::lock_guard lock(mutex);
  fake::CanCall call = NewCall("CAN_EnumerateBridges");
  int result = 0;
  // Up to `capacity` records are copied, but the full count is returned. With 3 bridges and
  // capacity 2, two records are written and 3 is returned. A scripted failure writes no records.
  if (!ScriptedFailure(call.function, &result)) {
    int count = static_cast<int>(bridges.size());
    for (int i = 0; i < count && i < capacity; ++i)
      records[i] = bridges[i];
    result = enumerateOverridden ? enumerateResult : count;
  }
  call.result = result;
  Log(call);
  return result;
}

int CAN_Connect(uint32_t bridgeId) {
  std::lock_guard lock(mutex);
  fake::CanCall call = NewCall("CAN_Connect");
  call.bridgeId = bridgeId;
  int result = 0;
  // Only a scripted -1 leaves the bridge disconnected; any other scripted result connects it, and
  // an unscripted connect returns 0.
  if (!ScriptedFailure(call.function, &result)) result = 0;
  connected = result != -1;
  call.result = result;
  Log(call);
  return result;
}

int CAN_SDORead(int node, int index, int subindex, void* data, int size, void* status) {
  std::lock_guard lock(mutex);
  fake::CanCall call = NewCall("CAN_SDORead", node, index, subindex, size);
  call.statusBlockGiven = status != nullptr;
  int result = 0;
  // A scripted failure or an unconnected bridge leaves `data` unwritten and returns the scripted
  // result or 0.
  if (!ScriptedFailure(call.function, &result) && connected) {
    fake::ObjectKey key{node, index, subindex};
    std::vector<uint8_t> value;
    // A reader overrides stored bytes, so writes to that object are kept but not read back while
    // it is set.
    if (auto reader = readers.find(key); reader != readers.end())
      value = reader->second(call.atMs);
    else
      value = objects[key];
    // Cuts or zero-pads to the requested size: an object never written reads as `size` zero bytes.
    value.resize(static_cast<size_t>(size));
    std::memcpy(data, value.data(), value.size());
    call.data = value;
    result = 1;
  }
  call.result = result;
  Log(call);
  return result;
}

int CAN_SDOWrite(int node, int index, int subindex, void* data, int size, void* status) {
  std::lock_guard lock(mutex);
  fake::CanCall call = NewCall("CAN_SDOWrite", node, index, subindex, size);
  call.statusBlockGiven = status != nullptr;
  auto bytes = static_cast<const uint8_t*>(data);
  // The bytes are logged even when the write fails, so tests see what was attempted.
  call.data.assign(bytes, bytes + size);
  int result = 0;
  if (!ScriptedFailure(call.function, &result) && connected) {
    objects[{node, index, subindex}] = call.data;
    result = 1;
  }
  call.result = result;
  Log(call);
  return result;
}

}  // extern "C"
