#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_parts.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"
#include "record/run_record.h"
#include "run/tapcal_run.h"
#include "support/bench_process.h"

namespace {

using Events = std::vector<std::string>;

const Events kStartUp = {"OpenKeyboard",
                         "BuildDisplayTables",
                         "CreateWindowReadyEvent",
                         "CAN_EnumerateBridges",
                         "CAN_Connect",
                         "CAN_SDORead",  // the check read
                         "OpenServers",
                         "LoadDisplayResources",
                         "Diffuser",
                         "Home",
                         "StatusRead"};
const char kSetupPrompt[] =
    "Setup cavity with no features across center vertical strip.\n"
    "Use '/' and '*' keys to change light. Press 'ESC' to start.\n";
const char kClosing[] = "Application Terminating, press any key...\n";

std::string CalibratingLine(int mode) {
  return std::string("Calibrating 640 x ") + (mode % 2 ? "240" : "480") + " @ " +
         (mode < 2 ? "8" : "10") + "-bits.\n";
}

// One mode's events from its session to its window's end, with what runs between grab and
// calibration given by `middle`.
Events Mode(int mode, const Events& middle, int level = 32768) {
  Events events = {"OpenSession " + std::to_string(mode), "StartWindowThread", "StartGrab",
                   "Light " + std::to_string(level), "StatusRead"};
  events.insert(events.end(), middle.begin(), middle.end());
  Events end = {"CalibrateMode " + std::to_string(mode), "StopGrab", "CloseSession",
                "EndWindowThread"};
  events.insert(events.end(), end.begin(), end.end());
  return events;
}

Events Join(std::initializer_list<Events> parts) {
  Events all;
  for (auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The run's record, one event per line.
std::vector<nlohmann::json> RecordEvents() {
  std::vector<nlohmann::json> events;
  std::ifstream in(record::RecordPath());
  for (std::string line; std::getline(in, line);)
    events.push_back(nlohmann::json::parse(line));
  return events;
}

class ModeLoopTest : public testing::Test {
 protected:
  // The runs write their records into the working directory: a fresh one of the test's own.
  static void SetUpTestSuite() {
    workDir_ = new testing_support::TempDir;
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(workDir_->Path());
  }
  static void TearDownTestSuite() {
    std::filesystem::current_path(previousDir_);
    delete workDir_;
  }
  void TearDown() override { unsetenv("TAPCAL_REGISTRY"); }

  static inline testing_support::TempDir* workDir_ = nullptr;
  static inline std::filesystem::path previousDir_;

  std::string Run(const fake_parts::Script& script) {
    fake_parts::Reset(script);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunTapcal(), 0);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ModeLoopTest, FullRunCalibratesFourModes) {
  std::string out = Run({});
  EXPECT_EQ(fake_parts::Events(), Join({kStartUp,
                                        Mode(0, {"Key ESC"}),
                                        Mode(1, {}),
                                        Mode(2, {}),
                                        Mode(3, {}),
                                        {"ReleaseServers", "Key ESC"}}));
  EXPECT_EQ(out, "Starting diffuser disk\nHoming ND wheel\n" + CalibratingLine(0) + kSetupPrompt +
                     CalibratingLine(1) + CalibratingLine(2) + CalibratingLine(3) + kClosing);

  // The record: the run's start, each mode's start (with its files and geometry) and end, the
  // run's end; written into records/ of the working directory.
  EXPECT_EQ(record::RecordPath().rfind("records/tapcal-", 0), 0u) << record::RecordPath();
  std::vector<std::string> names;
  for (const auto& event : RecordEvents())
    names.push_back(event["event"]);
  Events expected = {"run_start"};
  for (int mode = 0; mode < 4; ++mode) {
    expected.push_back("mode_start");
    expected.push_back("mode_end");
  }
  expected.push_back("run_end");
  EXPECT_EQ(names, expected);
  const auto events = RecordEvents();
  EXPECT_EQ(events[3]["camera_file"], ".\\x64tm6740b2d_8_x.CCA");
  EXPECT_EQ(events[3]["vic_file"], ".\\x64tm6740b2d_8_x.CVI");
  EXPECT_EQ(std::tie(events[3]["width"], events[3]["height"], events[3]["bits"]),
            std::make_tuple(640, 240, 8));
  EXPECT_EQ(events.back()["outcome"], "completed");
}

TEST_F(ModeLoopTest, LightKeysDriveTheLevelThatLaterModesKeep) {
  fake_parts::Script script;
  // '/' from 32768; digits; 'x' writes nothing yet waits; '*' clamps at the top; '/' stops at 0.
  script.keys = {'/', fake_parts::kNoKeyYet, '0', '*', 'x', '5', '1', '1', '/'};
  for (int i = 0; i < 131; ++i)
    script.keys.push_back('/');  // 6553 - 132 * 50 < 0
  std::string out = Run(script);

  Events setup = {"Key /",       "Light 32718", "StatusRead", "NoKey",       "Key 0",
                  "Light 65535", "StatusRead",  "Key *",      "Light 65535", "StatusRead",
                  "Key x",       "StatusRead",  "Key 5",      "Light 32768", "StatusRead",
                  "Key 1",       "Light 6553",  "StatusRead", "Key 1",       "Light 6553",
                  "StatusRead"};
  int level = 6553;
  for (int i = 0; i < 132; ++i) {
    level = level >= 50 ? level - 50 : 0;
    Events step = {"Key /", "Light " + std::to_string(level), "StatusRead"};
    setup.insert(setup.end(), step.begin(), step.end());
  }
  setup.push_back("Key ESC");
  ASSERT_EQ(level, 0);
  EXPECT_EQ(fake_parts::Events(), Join({kStartUp,
                                        Mode(0, setup),
                                        Mode(1, {}, 0),
                                        Mode(2, {}, 0),
                                        Mode(3, {}, 0),
                                        {"ReleaseServers", "Key ESC"}}));
  // The 10 ms look while no key was waiting.
  auto sleeps = fake::Sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 10u), sleeps.end());
  EXPECT_NE(out.find(kSetupPrompt), std::string::npos);
}

// Light writes of the set-up keys and of every mode's start that fail, and idle waits whose
// reads fail: nothing is printed, and the run goes on as with a healthy instrument; only each
// idle wait reads on, ten times, since no read tells that the instrument is idle.
TEST_F(ModeLoopTest, FailedLightWritesAndStatusReadsChangeNothing) {
  fake_parts::Script script;
  script.keys = {'5', '*', 'x'};
  std::string healthyOut = Run(script);
  Events expected;
  for (const std::string& event : fake_parts::Events()) {
    const bool idleWaitRead = event == "StatusRead" && expected.size() >= kStartUp.size();
    expected.insert(expected.end(), idleWaitRead ? 10 : 1, event);
  }

  // The check read, the start-up's two writes and homing read go through; everything after them
  // fails.
  for (int use = 3; use < 40; ++use)
    script.canFailures.emplace_back("CAN_SDOWrite", use, use % 2 ? 0 : -1);
  for (int use = 3; use < 100; ++use)
    script.canFailures.emplace_back("CAN_SDORead", use, 0);
  std::string out = Run(script);
  EXPECT_EQ(fake_parts::Events(), expected);
  EXPECT_EQ(out, healthyOut);

  // Six light writes (four modes, two keys) and an idle wait after each, plus one after 'x'.
  int failedWrites = 0, failedReads = 0;
  for (const fake::CanCall& call : fake::CanCalls()) {
    failedWrites += call.function == "CAN_SDOWrite" && call.result != 1;
    failedReads += call.function == "CAN_SDORead" && call.result != 1;
  }
  EXPECT_EQ(failedWrites, 6);
  EXPECT_EQ(failedReads, 7 * 10);
  EXPECT_EQ(fake::ObjectValue({64, 0x2028, 0}), std::vector<uint8_t>{}) << "no write arrived";
}

// Without an installation record nothing is connected: the run control still issues every
// request of its start-up and modes, silently, and each of them fails; homing and every idle wait
// read their ten times. (The calibration itself stops at its first idle wait: see the run against
// the bench without one.)
TEST_F(ModeLoopTest, WithoutInstallationRecordEveryRequestIsStillIssued) {
  fake_parts::Script script;
  script.installationRecord = false;
  script.calibrationFailsInMode = 0;
  const std::string out = Run(script);
  Events expected = {"OpenKeyboard", "BuildDisplayTables",   "CreateWindowReadyEvent",
                     "OpenServers",  "LoadDisplayResources", "Diffuser",
                     "Home"};
  expected.insert(expected.end(), 10, "StatusRead");
  Events mode0 = Mode(0, {"Key ESC"});
  auto wait = std::find(mode0.begin(), mode0.end(), "StatusRead");
  mode0.insert(wait, 9, "StatusRead");
  EXPECT_EQ(fake_parts::Events(), Join({expected, mode0, {"ReleaseServers", "Key ESC"}}));
  EXPECT_EQ(out, "Starting diffuser disk\nHoming ND wheel\n" + CalibratingLine(0) + kSetupPrompt +
                     kClosing);
  for (const fake::CanCall& call : fake::CanCalls())
    EXPECT_NE(call.result, 1) << call.function << " answered without a connection";
  EXPECT_EQ(RecordEvents().front()["lookup"], "skipped");
}

TEST_F(ModeLoopTest, DigitLevelsAreTheFixedConstants) {
  const std::pair<char, int> digits[] = {{'1', 6553},  {'2', 13107}, {'3', 19660}, {'4', 26214},
                                         {'5', 32768}, {'6', 39321}, {'7', 45875}, {'8', 52428},
                                         {'9', 58982}, {'0', 65535}};
  for (auto [key, level] : digits) {
    SCOPED_TRACE(key);
    fake_parts::Script script;
    script.keys = {key};
    Run(script);
    auto events = fake_parts::Events();
    EXPECT_EQ(events[kStartUp.size() + 6], "Light " + std::to_string(level));
    EXPECT_EQ(events[kStartUp.size() + 5], std::string("Key ") + key);
  }
}

TEST_F(ModeLoopTest, EarlyEnds) {
  struct EarlyEnd {
    const char* name;
    fake_parts::Script script;
    Events events;
    std::string out;
    std::string outcome;  // the record's
    nlohmann::json mode;  // where the run ended early
  };
  fake_parts::Script openServersFails, sessionFailsInMode2, grabFails, calibrationFailsInMode1;
  openServersFails.openServersStatus = 0xC0000001;
  sessionFailsInMode2.openSessionFailsInMode = 2;
  grabFails.startGrabFails = true;
  calibrationFailsInMode1.calibrationFailsInMode = 1;
  const std::string startUpText = "Starting diffuser disk\nHoming ND wheel\n";

  const EarlyEnd cases[] = {
      {"OpenServers fails: straight to the closing sequence",
       openServersFails,
       {"OpenKeyboard", "BuildDisplayTables", "CreateWindowReadyEvent", "CAN_EnumerateBridges",
        "CAN_Connect", "CAN_SDORead", "OpenServers", "ReleaseServers", "Key ESC"},
       kClosing,
       "servers_failed",
       nullptr},
      {"OpenSession fails in mode 2: return at once, nothing released", sessionFailsInMode2,
       Join({kStartUp, Mode(0, {"Key ESC"}), Mode(1, {}), {"OpenSession 2"}}),
       startUpText + CalibratingLine(0) + kSetupPrompt + CalibratingLine(1), "session_failed", 2},
      {"StartGrab fails: closing sequence without closing the mode", grabFails,
       Join({kStartUp,
             {"OpenSession 0", "StartWindowThread", "StartGrab", "ReleaseServers", "Key ESC"}}),
       startUpText + kClosing, "grab_failed", 0},
      {"CalibrateMode fails in mode 1: mode closed, no further mode", calibrationFailsInMode1,
       Join({kStartUp, Mode(0, {"Key ESC"}), Mode(1, {}), {"ReleaseServers", "Key ESC"}}),
       startUpText + CalibratingLine(0) + kSetupPrompt + CalibratingLine(1) + kClosing,
       "calibration_failed", 1},
  };
  for (const EarlyEnd& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Run(c.script);
    EXPECT_EQ(fake_parts::Events(), c.events);
    EXPECT_EQ(out, c.out);
    // The record tells how the run ended, and holds a start and an end for each mode it closed.
    const auto events = RecordEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["event"], "run_start");
    EXPECT_EQ(events.front()["lookup"], "connected");
    EXPECT_EQ(events.back()["event"], "run_end");
    EXPECT_EQ(events.back()["outcome"], c.outcome);
    EXPECT_EQ(events.back()["mode"], c.mode);
  }
}

}  // namespace
