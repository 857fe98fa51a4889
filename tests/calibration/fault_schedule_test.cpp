// Faults that strike at a random moment of a whole run: the run control and the calibration for
// real, against seeded cameras of the sensor model, in virtual time. Whatever the moment, a page is
// written only by a mode that had a live picture and a confirmed light up to its last measurement,
// and no mode is opened after one that failed.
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
#include "support/bench_process.h"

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

enum class Fault { FramesStop, StatusReadsFail };

struct Schedule {
  uint64_t seed;
  Fault fault;
  uint64_t atMs;  // virtual time from which the fault holds
};

std::string Describe(const Schedule& s) {
  std::ostringstream text;
  text << "seed " << s.seed << ", "
       << (s.fault == Fault::FramesStop ? "frames stop" : "status reads fail") << " from " << s.atMs
       << " ms";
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

RunLog RunTapcalOn(sim::SensorModel& model, const std::function<void()>& fault) {
  scene::Reset(&model);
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

// The light that stayed on for the mode's last measurements was confirmed: an answered status read
// follows the mode's last light write. (The next mode's first write comes at the very time of the
// save: no time passes between them.)
bool LightConfirmed(const RunLog& run, const Mode& mode) {
  uint64_t lastLightMs = 0;
  for (const fake::CanCall& call : run.instrument)
    if (call.function == "CAN_SDOWrite" && call.node == 64 && call.index == 0x2028 &&
        call.atMs >= mode.openedAtMs && call.atMs < mode.savedAtMs)
      lastLightMs = call.atMs;
  return std::any_of(run.instrument.begin(), run.instrument.end(), [&](const fake::CanCall& call) {
    return call.function == "CAN_SDORead" && call.index == 0x2021 && call.result == 1 &&
           call.atMs > lastLightMs && call.atMs < mode.savedAtMs;
  });
}

// A new frame came while the last measurement before the save ran; frames stop for good, so every
// measurement before it had one too.
bool PictureLive(const RunLog& run, const Mode& mode) {
  return std::any_of(run.frames.begin(), run.frames.end(), [&](uint64_t at) {
    return at > mode.savedAtMs - kLastMeasurementMs && at <= mode.savedAtMs;
  });
}

TEST(FaultSchedules, PagesComeOnlyFromLightAndALivePictureAndNothingOpensAfterAFailure) {
  setenv("TAPCAL_REGISTRY", "/nonexistent/registry.reg", 1);  // no installation record
  // Every run writes its record into the working directory: a fresh one of the test's own.
  testing_support::TempDir workDir;
  const auto previousDir = std::filesystem::current_path();
  std::filesystem::current_path(workDir.Path());
  std::mt19937_64 random(20261212);
  int schedules = 0, savedAfterFault = 0, failed = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    sim::SensorModel healthyModel(sim::DrawSensorParameters(seed), seed);
    const RunLog healthy = RunTapcalOn(healthyModel, {});
    ASSERT_EQ(healthy.modes.size(), 4u) << "seed " << seed;
    const uint64_t end = healthy.modes.back().savedAtMs + 1;
    for (int i = 0; i < 5; ++i, ++schedules) {
      const Schedule s{seed, random() % 2 ? Fault::FramesStop : Fault::StatusReadsFail,
                       std::uniform_int_distribution<uint64_t>(0, end)(random)};
      SCOPED_TRACE(Describe(s));
      sim::SensorModel model(sim::DrawSensorParameters(seed), seed);
      const RunLog run = RunTapcalOn(model, [&s] {
        if (s.fault == Fault::FramesStop)
          scene::StopFramesWhen(
              [at = s.atMs](const sim::Exposure&, uint64_t now) { return now >= at; });
        else
          fake::FailCallsFrom("CAN_SDORead", s.atMs, 0);
      });

      ASSERT_FALSE(run.modes.empty());
      for (size_t m = 0; m < run.modes.size(); ++m) {
        const Mode& mode = run.modes[m];
        SCOPED_TRACE("mode " + std::to_string(m));
        if (mode.savedAtMs == 0) {
          ++failed;
          EXPECT_EQ(m + 1, run.modes.size()) << "a mode was opened after a failed one";
          continue;
        }
        EXPECT_TRUE(healthy.modes[m].savedAtMs != 0);
        if (mode.savedAtMs < s.atMs) continue;  // calibrated before the fault
        ++savedAfterFault;
        if (s.fault == Fault::FramesStop)
          EXPECT_TRUE(PictureLive(run, mode)) << "a page from a frozen picture";
        else
          EXPECT_TRUE(LightConfirmed(run, mode)) << "a page under a light nobody confirmed";
      }
      if (HasFailure()) {
        ADD_FAILURE() << "failing schedule: " << Describe(s);
        std::filesystem::current_path(previousDir);
        return;
      }
    }
  }
  // The schedules reached both outcomes: modes that failed, and modes saved after the fault began
  // (its light and picture already complete).
  EXPECT_GT(failed, schedules / 2);
  EXPECT_GT(savedAfterFault, 0);
  RecordProperty("schedules", schedules);
  std::filesystem::current_path(previousDir);
}

}  // namespace
