/*
 * Simulates a small CANopen instrument whose object dictionary is the fixed table kObjects,
 * answering SDO requests for the nodes that table names. Serve wraps the node in a NodeDictionary,
 * so each upload or download that ServeSdo decodes comes back to Upload or Download with the node
 * number, and then it logs the exchange in a bounded traffic deque and bumps counters. Values live
 * in values_, one uint32 per table row addressed by its position. Writes to the diffuser and light
 * objects also update the shared World under its mutex. The status byte is rebuilt from timers on
 * each status read and each State call, and UpdateWheel must run before homing state is read or a
 * fault changes it.
 */
#include "canopen_instrument.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "parse.h"

namespace sim {

namespace {

// Upload refuses WriteOnly objects and Download refuses ReadOnly ones, each with its own abort
// code.
enum class Access { ReadWrite, ReadOnly, WriteOnly };
enum class Type { Unsigned, Real };

constexpr uint8_t kDiffuserRunningBit = 0x01;
constexpr uint8_t kBusyBit = 0x02;
constexpr uint8_t kWheelMovingBit = 0x04;
// Both bits of this mask are set together once homing has finished.
constexpr uint8_t kHomedBits = 0x18;
// The only value NdWheelCommand accepts; any other write is aborted as out of range.
constexpr uint8_t kHomeCommand = 3;

struct Object {
  const char* name;
  int node, index, subindex, size;
  Access access;
  Type type;
};

// Row order matters: the k* row positions below and the entries of values_ are indices into this
// array, so inserting a row shifts them.
const Object kObjects[] = {
    {"Node127Word", 127, 0x2010, 2, 2, Access::ReadWrite, Type::Unsigned},
    {"Node127Real", 127, 0x2030, 0, 4, Access::WriteOnly, Type::Real},
    {"DiffuserControl", 70, 0x2000, 0, 1, Access::WriteOnly, Type::Unsigned},
    {"NdWheelCommand", 64, 0x2020, 0, 1, Access::WriteOnly, Type::Unsigned},
    {"InstrumentStatus", 64, 0x2021, 0, 1, Access::ReadOnly, Type::Unsigned},
    {"LightLevel", 64, 0x2028, 0, 2, Access::WriteOnly, Type::Unsigned},
};
// Positions in kObjects of the rows whose reads or writes do more than store a value; they must
// match the table order above.
constexpr size_t kNode127Word = 0, kDiffuserControl = 2, kNdWheelCommand = 3, kInstrumentStatus = 4,
                 kLightLevel = 5;

// Linear search in which node, index and subindex must all match; nullptr means no such object.
const Object* Find(int node, int index, int subindex) {
  for (const auto& object : kObjects)
    if (object.node == node && object.index == index && object.subindex == subindex) return &object;
  return nullptr;
}

// Only chooses the abort code: an index that exists under another subindex gives kNoSubindex
// rather than kNoObject.
bool HasIndex(int node, int index) {
  for (const auto& object : kObjects)
    if (object.node == node && object.index == index) return true;
  return false;
}

// Pointer difference gives the row number, so object must point into kObjects.
size_t Place(const Object* object) {
  return static_cast<size_t>(object - kObjects);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// Reads at most the first four bytes, lowest first: {0x34, 0x12} gives 0x1234, extra bytes are
// ignored and an empty vector gives 0.
uint32_t LittleEndian(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i)
    value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

// Inverse of LittleEndian cut to size bytes: Bytes(0x1234, 2) gives {0x34, 0x12}, and bits above
// size bytes are dropped.
std::vector<uint8_t> Bytes(uint32_t value, int size) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < size; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

// A Real object with exactly four bytes has its bit pattern copied into a float; anything else,
// including an unknown object, is shown as unsigned.
nlohmann::json ValueJson(const Object* object, const std::vector<uint8_t>& bytes) {
  uint32_t raw = LittleEndian(bytes);
  if (object && object->type == Type::Real && bytes.size() == 4) {
    float real;
    std::memcpy(&real, &raw, sizeof real);
    return real;
  }
  return raw;
}

}  // namespace

// Binds the node number, so the generic SDO server's calls reach the owner's per-node Upload and
// Download.
class CanOpenInstrument::NodeDictionary : public ObjectDictionary {
 public:
  NodeDictionary(CanOpenInstrument& owner, int node) : owner_(owner), node_(node) {}
  uint32_t Upload(int index, int subindex, std::vector<uint8_t>& value) override {
    return owner_.Upload(node_, index, subindex, value);
  }
  uint32_t Download(int index, int subindex, const std::vector<uint8_t>& value,
                    bool sizeIndicated) override {
    return owner_.Download(node_, index, subindex, value, sizeIndicated);
  }

 private:
  CanOpenInstrument& owner_;
  int node_;
};

// values_ starts with one zero per table row.
CanOpenInstrument::CanOpenInstrument(World& world)
    : world_(world), values_(std::size(kObjects), 0) {}

std::vector<Option> CanOpenInstrument::Options() {
  return {
      {"homing-ms", "MS", "time the ND wheel takes to home after the command (default 3000)",
       [this](const std::string& v) { return ParseInt(v, 3600000, &homingMs_); }},
      {"ramp-ms", "MS",
       "time the lamp ramps, busy bit up, after each LightLevel write (default 500)",
       [this](const std::string& v) { return ParseInt(v, 3600000, &rampMs_); }},
      {"sdo-log", "N",
       "SDO exchanges kept in the state, the latest; older ones are only counted (default 20000)",
       [this](const std::string& v) {
         // Values below 1 are rejected, so the log always keeps at least the latest exchange.
         int kept = 0;
         if (!ParseInt(v, 1000000, &kept) || kept < 1) return false;
         trafficKept_ = static_cast<size_t>(kept);
         return true;
       }},
  };
}

std::vector<Fault> CanOpenInstrument::Faults() const {
  return {
      {"stays-busy", "", "InstrumentStatus always shows the busy bit: the instrument never idles"},
      {"no-homing", "", "the ND wheel never finishes homing: the homed bits never come"},
      {"check-read-abort", "[CODE]",
       "reads of Node127Word (the check read) are aborted with CODE (default 0x08000000)"},
  };
}

bool CanOpenInstrument::SetFault(const std::string& name, const std::string& value) {
  // The flag faults take an empty value to switch on and "off" to switch off; any other value is
  // rejected.
  bool off = value == "off";
  // Brings the wheel up to date first, so a homing that is already due completes before no-homing
  // can freeze it.
  UpdateWheel(world_.Now());
  if (name == "stays-busy" && (off || value.empty())) {
    staysBusy_ = !off;
  } else if (name == "no-homing" && (off || value.empty())) {
    noHoming_ = !off;
  } else if (name == "check-read-abort") {
    // An empty value uses the general error code; zero is rejected because a zero checkReadAbort_
    // means the fault is off.
    uint64_t code = sdo::kGeneralError;
    if (!off && !value.empty() && (!ParseUnsigned(value, 0xFFFFFFFF, &code) || code == 0))
      return false;
    checkReadAbort_ = off ? 0 : static_cast<uint32_t>(code);
  } else {
    return false;
  }
  return true;
}

bool CanOpenInstrument::Start(EventLoop&, std::vector<std::string>&) {
  return true;  // it listens on nothing of its own: the bridges bring it the frames
}

bool CanOpenInstrument::HasNode(int node) const {
  for (const auto& object : kObjects)
    if (object.node == node) return true;
  return false;
}

bool CanOpenInstrument::Busy(double now) const {
  return staysBusy_ || now < busyUntil_;
}

void CanOpenInstrument::UpdateWheel(double now) {
  // homingSince_ below zero means not homing; homing started at 10.0 s with 3000 ms completes at
  // the first check at or after 13.0 s.
  if (homingSince_ >= 0 && !noHoming_ && now >= homingSince_ + homingMs_ / 1000.0) {
    homingSince_ = -1;
    homed_ = true;
  }
}

// A running diffuser on a homed, idle, still wheel gives 0x01 | 0x18 = 0x19.
uint8_t CanOpenInstrument::StatusByte(double now) {
  UpdateWheel(now);
  uint8_t status = 0;
  if (diffuserRunning_) status |= kDiffuserRunningBit;
  if (Busy(now)) status |= kBusyBit;
  if (homingSince_ >= 0) status |= kWheelMovingBit;
  if (homed_) status |= kHomedBits;
  return status;
}

uint32_t CanOpenInstrument::Upload(int node, int index, int subindex, std::vector<uint8_t>& value) {
  const Object* object = Find(node, index, subindex);
  // On node 64, index 0x2020 subindex 1 gives kNoSubindex, while an index absent from the table
  // gives kNoObject.
  if (!object) return HasIndex(node, index) ? sdo::kNoSubindex : sdo::kNoObject;
  if (object->access == Access::WriteOnly) return sdo::kReadOfWriteOnly;
  size_t place = Place(object);
  // Only reads of Node127Word are aborted; writes to it still succeed.
  if (place == kNode127Word && checkReadAbort_) return checkReadAbort_;
  if (place == kInstrumentStatus) {
    ++counters_.statusReads;
    // The status is recomputed on every read and stored, so State shows the same value.
    values_[place] = StatusByte(world_.Now());
  }
  value = Bytes(values_[place], object->size);
  return 0;
}

uint32_t CanOpenInstrument::Download(int node, int index, int subindex,
                                     const std::vector<uint8_t>& value, bool sizeIndicated) {
  const Object* object = Find(node, index, subindex);
  if (!object) return HasIndex(node, index) ? sdo::kNoSubindex : sdo::kNoObject;
  if (object->access == Access::ReadOnly) return sdo::kWriteToReadOnly;
  // When the size is indicated, it must equal the object's size exactly.
  if (sizeIndicated && value.size() != static_cast<size_t>(object->size)) return sdo::kWrongLength;
  uint32_t raw = LittleEndian({value.begin(), value.begin() + object->size});
  size_t place = Place(object);
  double now = world_.Now();

  if (place == kDiffuserControl) {
    // DiffuserControl accepts only 0 and 1.
    if (raw > 1) return sdo::kValueRange;
    ++counters_.diffuserCommands;
    diffuserRunning_ = raw == 1;
    std::lock_guard lock(world_.mutex);
    world_.diffuserRunning = diffuserRunning_;
  } else if (place == kNdWheelCommand) {
    if (raw != kHomeCommand) return sdo::kValueRange;
    ++counters_.homingCommands;
    // A new home command clears homed and restarts the timer, even while a homing is under way.
    homed_ = false;
    homingSince_ = now;
  } else if (place == kLightLevel) {
    ++counters_.lightWrites;
    // Each write restarts the busy period from now: at 2.0 s with a 500 ms ramp, busy lasts until
    // 2.5 s.
    busyUntil_ = now + rampMs_ / 1000.0;
    std::lock_guard lock(world_.mutex);
    // Rewriting the current level leaves lampFrom and lightChangedAt alone, so the lamp's settling
    // is not restarted.
    if (world_.lightLevel != raw) {
      world_.lampFrom = world_.LampAt(now);  // a slow lamp moves on from where it had got to
      world_.lightChangedAt = now;
    }
    world_.lightLevel = static_cast<uint16_t>(raw);
  }
  // Rejected values return earlier, so only accepted writes are stored.
  values_[place] = raw;
  return 0;
}

std::optional<SdoFrame> CanOpenInstrument::Serve(int bridge, int node, const SdoFrame& request) {
  // A node absent from the table gets no answer at all.
  if (!HasNode(node)) return std::nullopt;
  NodeDictionary dictionary(*this, node);
  SdoExchange exchange;
  auto answer = ServeSdo(request, dictionary, exchange);

  // Every served request is counted and logged, including aborted ones; exchange holds what
  // ServeSdo decoded.
  ++counters_.requests;
  nlohmann::json entry{{"time", world_.Now()},
                       {"bridge", bridge},
                       {"node", node},
                       {"index", exchange.index},
                       {"subindex", exchange.subindex}};
  // The object name is added only when the address matches a table row.
  const Object* object = Find(node, exchange.index, exchange.subindex);
  if (object) entry["object"] = object->name;
  switch (exchange.kind) {
    case SdoExchange::Kind::Upload:
      ++counters_.reads;
      entry["op"] = "read";
      break;
    case SdoExchange::Kind::Download:
      ++counters_.writes;
      entry["op"] = "write";
      break;
    case SdoExchange::Kind::ClientAbort:
      entry["op"] = "client-abort";
      break;
    case SdoExchange::Kind::Other:
      entry["op"] = "other";
      break;
  }
  entry["command"] = exchange.command;
  if (!exchange.data.empty()) {
    entry["size"] = exchange.data.size();
    entry["data"] = Hex(exchange.data);
    entry["value"] = ValueJson(object, exchange.data);
  }
  entry["abort"] = exchange.abortCode;
  if (exchange.abortCode) ++counters_.aborts;
  traffic_.push_back(std::move(entry));
  // The log keeps the latest trafficKept_ entries; each one pushed out is counted in
  // trafficDropped_.
  if (traffic_.size() > trafficKept_) {
    traffic_.pop_front();
    ++trafficDropped_;
  }
  return answer;
}

nlohmann::json CanOpenInstrument::State() {
  double now = world_.Now();
  // Calls UpdateWheel through StatusByte, so a homing that has come due completes here too.
  values_[kInstrumentStatus] = StatusByte(now);
  nlohmann::json objects = nlohmann::json::object();
  for (const auto& object : kObjects)
    objects[object.name] = ValueJson(&object, Bytes(values_[Place(&object)], object.size));
  return {
      {"objects", objects},
      {"diffuser_running", diffuserRunning_},
      {"homed", homed_},
      {"homing", homingSince_ >= 0},
      {"busy", Busy(now)},
      {"light_level", values_[kLightLevel]},
      {"homing_ms", homingMs_},
      {"ramp_ms", rampMs_},
      {"faults",
       {{"stays-busy", staysBusy_},
        {"no-homing", noHoming_},
        {"check-read-abort", checkReadAbort_}}},
      {"counters",
       {{"requests", counters_.requests},
        {"reads", counters_.reads},
        {"writes", counters_.writes},
        {"aborts", counters_.aborts},
        {"status_reads", counters_.statusReads},
        {"light_writes", counters_.lightWrites},
        {"homing_commands", counters_.homingCommands},
        {"diffuser_commands", counters_.diffuserCommands}}},
      {"sdo", nlohmann::json(traffic_)},
      {"sdo_dropped", trafficDropped_},
  };
}

}  // namespace sim
