// Faults that strike at a random moment of a whole run, and single status answers lost on the
// bridge's link: the run control and the calibration for real, against seeded cameras of the
// sensor model, in virtual time. Whatever the moment, a page is written only by a mode that had a
// live picture up to its last measurement and an answered status read in every idle wait of its
// calibration; no mode is opened after one that failed, and lost single answers fail none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "acquisition/session.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"
#include "liveview/live_view.h"
#include "platform/console.h"
#include "platform/message_box.h"
#include "run/tapcal_run.h"
#include "scene.h"
#include "sensor_model.h"
#include "support/installation.h"

namespace {

// Narrow frames: the sampled columns are all the calibration reads, and rendering stays cheap.
constexpr scene::Geometry kFrames{64, 0};
// The calibration's last measurement before the save: both tap columns over 100 frames 10 ms apart.
constexpr uint64_t kLastMeasurementMs = 100 * 10;

std::vector<uint64_t> sessionOpenedAtMs;  // per mode opened, the virtual time

}  // namespace

// The parts of a run around the calibration: the scene's session, no window, no keys.
CORSTATUS OpenServers() {
  return 0;
}
void ReleaseServers() {}
bool OpenSession(int mode) {
  sessionOpenedAtMs.push_back(fake::VirtualNowMs());
  scene::OpenMode(mode, kFrames);
  return true;
}
bool StartGrab() {
  return true;
}
bool StopGrab() {
  return true;
}
void CloseSession() {
  scene::CloseMode();
}
void BuildDisplayTables() {}
void CreateWindowReadyEvent() {}
void LoadDisplayResources() {}
void StartWindowThread() {}
void EndWindowThread() {}
namespace platform {
void OpenKeyboard() {}
bool KeyWaiting() {
  return true;
}
int ReadKey() {
  return kEscapeKey;  // Escape: the set-up ends at once, and so does the closing key wait
}
void ShowMessageBox(const char*) {}
}  // namespace platform

namespace {

enum class Fault { None, FramesStop, StatusReadsFail };

struct Schedule {
  uint64_t seed;
  Fault fault;
  uint64_t atMs;  // virtual time from which the fault holds
  int loseEvery;  // 0: no answer lost; else each status read's answer is lost with odds 1 in this
};

std::string Describe(const Schedule& s) {
  std::ostringstream text;
  text << "seed " << s.seed << ", "
       << (s.fault == Fault::FramesStop        ? "frames stop"
           : s.fault == Fault::StatusReadsFail ? "status reads fail"
                                               : "no fault")
       << " from " << s.atMs << " ms";
  if (s.loseEvery) text << ", one status answer in " << s.loseEvery << " lost";
  return text.str();
}

struct Mode {
  uint64_t openedAtMs = 0;
  uint64_t savedAtMs = 0;  // 0: no page written
};

struct RunLog {
  std::vector<Mode> modes;  // the modes opened, in order
  std::vector<uint64_t> frames;
  std::vector<fake::CanCall> instrument;
};

constexpr BridgeRecord kBridge{1, {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};

RunLog RunTapcalOn(sim::SensorModel& model, const std::function<void()>& fault) {
  scene::Reset(&model);
  fake::SetBridges({kBridge});  // the one the installation's CAL file names
  sessionOpenedAtMs.clear();
  if (fault) fault();
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunTapcal(), 0);
  testing::internal::GetCapturedStdout();
  RunLog run;
  for (uint64_t at : sessionOpenedAtMs)
    run.modes.push_back({at, 0});
  for (const auto& [atMs, command] : scene::TimedCameraCommands())
    if (command.rfind(":WRPG", 0) == 0) {
      const size_t mode = static_cast<size_t>(command[5] - '1');
      if (mode < run.modes.size()) run.modes[mode].savedAtMs = atMs;
    }
  run.frames = scene::FrameTimes();
  run.instrument = fake::CanCalls();
  scene::Stop();
  return run;
}

bool IsLightWrite(const fake::CanCall& call) {
  return call.function == "CAN_SDOWrite" && call.node == 64 && call.index == 0x2028;
}

bool IsAnsweredStatusRead(const fake::CanCall& call) {
  return call.function == "CAN_SDORead" && call.index == 0x2021 && call.result == 1;
}

// Every idle wait of the mode's calibration heard the instrument: after each of its light writes
// (all but the mode's first, which is the run control's) an answered status read comes before the
// next write. (The next mode's first write comes at the very time of the save: no time passes
// between them.)
bool EveryIdleWaitHeard(const RunLog& run, const Mode& mode) {
  bool first = true, waiting = false, heard = false;
  for (const fake::CanCall& call : run.instrument) {
    if (call.atMs < mode.openedAtMs || call.atMs >= mode.savedAtMs) continue;
    if (call.function == "CAN_SDOWrite") {
      if (waiting && !heard) return false;
      waiting = IsLightWrite(call) && !first;
      first = first && !IsLightWrite(call);
      heard = false;
    }
    heard = heard || (waiting && IsAnsweredStatusRead(call));
  }
  return !waiting || heard;
}

// A new frame came while the last measurement before the save ran; frames stop for good, so every
// measurement before it had one too.
bool PictureLive(const RunLog& run, const Mode& mode) {
  return std::any_of(run.frames.begin(), run.frames.end(), [&](uint64_t at) {
    return at > mode.savedAtMs - kLastMeasurementMs && at <= mode.savedAtMs;
  });
}

TEST(FaultSchedules, PagesComeOnlyFromLightAndALivePictureAndNothingOpensAfterAFailure) {
  // Every run writes its record into the working directory: a fresh one of the test's own.
  testing_support::Installation installation("MACADDRESS 02-1A-2B-3C-4D-5E");
  setenv("TAPCAL_REGISTRY", installation.RegistryFile().c_str(), 1);
  const auto previousDir = std::filesystem::current_path();
  std::filesystem::current_path(installation.WorkDir());
  std::mt19937_64 random(20261212);
  int schedules = 0, savedAfterFault = 0, failed = 0, lostAnswers = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    sim::SensorModel healthyModel(sim::DrawSensorParameters(seed), seed);
    const RunLog healthy = RunTapcalOn(healthyModel, {});
    ASSERT_EQ(healthy.modes.size(), 4u) << "seed " << seed;
    const uint64_t end = healthy.modes.back().savedAtMs + 1;
    for (int i = 0; i < 6; ++i, ++schedules) {
      const Schedule s{seed, static_cast<Fault>(random() % 3),
                       std::uniform_int_distribution<uint64_t>(0, end)(random),
                       random() % 3 ? static_cast<int>(3 + random() % 6) : 0};
      SCOPED_TRACE(Describe(s));
      sim::SensorModel model(sim::DrawSensorParameters(seed), seed);
      const RunLog run = RunTapcalOn(model, [&s, &random] {
        if (s.fault == Fault::FramesStop)
          scene::StopFramesWhen(
              [at = s.atMs](const sim::Exposure&, uint64_t now) { return now >= at; });
        else if (s.fault == Fault::StatusReadsFail)
          fake::FailCallsFrom("CAN_SDORead", s.atMs, 0);
        // Single answers lost on the bridge's link; the first read, the lookup's check, is kept.
        for (int use = 2; s.loseEvery && use < 2000; ++use)
          if (random() % static_cast<uint64_t>(s.loseEvery) == 0)
            fake::FailCall("CAN_SDORead", use, 0);
      });
      for (const fake::CanCall& call : run.instrument)
        lostAnswers += call.function == "CAN_SDORead" && call.result != 1 && call.atMs < s.atMs;

      ASSERT_FALSE(run.modes.empty());
      for (size_t m = 0; m < run.modes.size(); ++m) {
        const Mode& mode = run.modes[m];
        SCOPED_TRACE("mode " + std::to_string(m));
        if (mode.savedAtMs == 0) {
          ++failed;
          EXPECT_EQ(m + 1, run.modes.size()) << "a mode was opened after a failed one";
          EXPECT_NE(s.fault, Fault::None) << "lost single answers failed a mode";
          continue;
        }
        EXPECT_TRUE(healthy.modes[m].savedAtMs != 0);
        EXPECT_TRUE(EveryIdleWaitHeard(run, mode)) << "a page under a light nobody confirmed";
        if (s.fault != Fault::None && mode.savedAtMs >= s.atMs) ++savedAfterFault;
        if (s.fault == Fault::FramesStop && mode.savedAtMs >= s.atMs) {
          EXPECT_TRUE(PictureLive(run, mode)) << "a page from a frozen picture";
        }
      }
      if (s.fault == Fault::None) {
        EXPECT_EQ(run.modes.size(), 4u);
      }
      if (HasFailure()) {
        ADD_FAILURE() << "failing schedule: " << Describe(s);
        std::filesystem::current_path(previousDir);
        return;
      }
    }
  }
  // The schedules reached every outcome: modes that failed, modes saved after the fault began
  // (their light and picture already complete), and answers lost on the way.
  EXPECT_GT(failed, schedules / 4);
  EXPECT_GT(savedAfterFault, 0);
  EXPECT_GT(lostAnswers, schedules);
  RecordProperty("schedules", schedules);
  std::filesystem::current_path(previousDir);
}

}  // namespace
