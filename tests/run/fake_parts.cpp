/*
 * Implements the fake session, grab, window, calibration and console-key functions the run control
 * links against, each appending one text line to a shared event list under one mutex. Reset
 * installs a Script that decides which of these calls fail and which keys arrive, clears the list,
 * and resets the bridge fake and virtual clock. It also hooks the bridge fake's observer so that
 * instrument traffic lands in the same list, interleaved in call order. Tests call Reset before
 * each run and read Events afterwards. OpenSession also fills the image geometry globals the run
 * reads.
 */
#include "fake_parts.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "acquisition/frame_ring.h"
#include "acquisition/session.h"
#include "calibration/calibration.h"
#include "camera/camera_protocol.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"
#include "liveview/live_view.h"
#include "platform/console.h"
#include "support/installation.h"

namespace {

// Guards script, events and currentMode, which are touched both by the run's threads and by the
// bridge fake's observer.
std::mutex mutex;
fake_parts::Script script;
std::vector<std::string> events;
int currentMode = -1;

void Event(const std::string& text) {
  std::lock_guard lock(mutex);
  events.push_back(text);
}

// The caller must already hold mutex, since this pushes directly. A light write's level is the
// first two data bytes, low byte first: 0x00, 0x80 gives "Light 32768".
void LogInstrument(const fake::CanCall& call) {
  if (call.function == "CAN_SDOWrite" && call.node == 64 && call.index == 0x2028)
    events.push_back("Light " + std::to_string(call.data[0] | call.data[1] << 8));
  else if (call.function == "CAN_SDORead" && call.node == 64 && call.index == 0x2021)
    events.push_back("StatusRead");
  else if (call.function == "CAN_SDOWrite" && call.node == 70)
    events.push_back("Diffuser");
  else if (call.function == "CAN_SDOWrite" && call.node == 64 && call.index == 0x2020)
    events.push_back("Home");
  else
    events.push_back(call.function);
}

}  // namespace

namespace fake_parts {

void Reset(const Script& newScript) {
  // One installation for every run: its CAL file names the bridge the fake lists.
  static const testing_support::Installation installation("MACADDRESS 02-1A-2B-3C-4D-5E");
  // Without the record, the registry path leads nowhere, so the lookup is skipped and no SDO call
  // is answered.
  setenv("TAPCAL_REGISTRY",
         newScript.installationRecord ? installation.RegistryFile().c_str()
                                      : "/nonexistent/registry.reg",
         1);
  fake::ResetBridge();
  fake::SetBridges({BridgeRecord{1, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}});
  for (const auto& [function, use, result] : newScript.canFailures)
    fake::FailCall(function, use, result);
  fake::ResetVirtualClock();
  {
    std::lock_guard lock(mutex);
    // The whole script is copied, so the key queue is consumed from this copy and the caller's
    // Script stays unchanged.
    script = newScript;
    events.clear();
    currentMode = -1;
  }
  // The bridge fake calls its observer with its own lock held, so its lock comes first, never
  // after ours: the observer is set with ours released.
  fake::OnCanCall([](const fake::CanCall& call) {
    std::lock_guard inner(mutex);
    LogInstrument(call);
  });
}

std::vector<std::string> Events() {
  std::lock_guard lock(mutex);
  return events;
}

}  // namespace fake_parts

int32_t imageWidth = 0;
int32_t imageHeight = 0;
int32_t pixelDepth = 0;

CORSTATUS OpenServers() {
  Event("OpenServers");
  return script.openServersStatus;
}
void ReleaseServers() {
  Event("ReleaseServers");
}
bool OpenSession(int mode) {
  Event("OpenSession " + std::to_string(mode));
  // On failure the geometry globals keep whatever the previous mode set.
  if (mode == script.openSessionFailsInMode) return false;
  currentMode = mode;
  imageWidth = 640;
  // Odd modes have half height and modes 2 and 3 are 10-bit: mode 3 gives 640 x 240 at 10 bits.
  imageHeight = mode % 2 ? 240 : 480;
  pixelDepth = mode < 2 ? 8 : 10;
  return true;
}
bool StartGrab() {
  Event("StartGrab");
  return !script.startGrabFails;
}
bool StopGrab() {
  Event("StopGrab");
  return true;
}
void CloseSession() {
  Event("CloseSession");
}

void BuildDisplayTables() {
  Event("BuildDisplayTables");
}
void CreateWindowReadyEvent() {
  Event("CreateWindowReadyEvent");
}
void LoadDisplayResources() {
  Event("LoadDisplayResources");
}
void StartWindowThread() {
  Event("StartWindowThread");
}
void EndWindowThread() {
  Event("EndWindowThread");
}

// The session is a stand-in: no preset was sent.
const std::vector<PresetAnswer>& LastPresetAnswers() {
  static const std::vector<PresetAnswer> none;
  return none;
}

int CalibrateMode(int mode, PresetGains) {
  Event("CalibrateMode " + std::to_string(mode));
  // Zero marks the calibration as failed.
  return mode == script.calibrationFailsInMode ? 0 : 1;
}

namespace platform {

void OpenKeyboard() {
  Event("OpenKeyboard");
}

bool KeyWaiting() {
  std::lock_guard lock(mutex);
  // Only a kNoKeyYet at the front says no key is waiting, and looking consumes it. An empty queue
  // still reports a key, so the next ReadKey returns Escape once input has ended.
  if (!script.keys.empty() && script.keys.front() == fake_parts::kNoKeyYet) {
    script.keys.pop_front();
    events.push_back("NoKey");
    return false;
  }
  return true;
}

int ReadKey() {
  std::lock_guard lock(mutex);
  if (script.keys.empty()) {
    events.push_back("Key ESC");
    return kEscapeKey;
  }
  int key = script.keys.front();
  script.keys.pop_front();
  events.push_back(std::string("Key ") + static_cast<char>(key));
  return key;
}

}  // namespace platform
