// Faults that strike in the middle of a run: the real tool against the real bench, the fault
// switched on (or the bench killed) once the tool's console shows the run has reached the chosen
// point. Each run must end by itself within what its remaining waits allow, exit with 0 without a
// signal or a sanitizer's report, and say on its console what the tool says for that failure.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "full_run_checks.h"
#include "support/installation.h"

namespace {

using nlohmann::json;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::RunningProgram;
using testing_support::ToolRun;

// ---- How long what is left of a run may take ----
//
// Every wait the tool makes, at its longest, in seconds: its own sleeps and bounds, and the
// time-outs of the devices it waits on.
constexpr double kSdoAnswer = 0.5;       // the bridge library's wait for an SDO answer
constexpr double kIdleSleep = 1.0;       // before each status read of the idle wait ...
constexpr int kIdleReads = 10;           // ... of which there are at most ten
constexpr double kSerialWait = 1.0;      // each wait on a serial write or read
constexpr double kReplyPause = 0.02;     // between a command's write and its reply
constexpr int kSendings = 4;             // of one camera command
constexpr int kPresetCommands = 8;       // of a mode's preset
constexpr double kFrameSleep = 0.01;     // before each frame a measurement takes
constexpr double kAfterReference = 0.1;  // after each reference command
constexpr double kAfterGain = 0.5;       // after each gain command of the balance
constexpr double kFrameWait = 5.0;       // for frames to come back
constexpr double kWindowShown = 10.0;    // for the live view's window to show
constexpr double kTransferEnd = 2.0;     // for the transfer to end after its stop
constexpr double kWindowEnd = 1.0;       // for the window thread to end

struct Devices {
  bool cameraLinked = true;  // else every command fails at its first byte's write
};

double IdleWait() {
  // A read that fails, answered or not, leaves the wait reading on: ten reads at the most.
  return kIdleReads * (kIdleSleep + kSdoAnswer);
}

double Command(const Devices& devices) {
  // Each sending costs its pause and at most one read time-out; a write that fails on the first
  // sending ends the command.
  return devices.cameraLinked ? kSendings * (kReplyPause + kSerialWait) : kSerialWait;
}

// The longest a whole mode can take with the passes its console shows (each probe, stabilisation
// pass and balance pass prints a line or a dot): from its session's opening to its window's end.
double ModeBound(const transcript::ModeRun& mode, const Devices& devices) {
  const double idle = IdleWait(), command = Command(devices);
  const double centre = 10 * kFrameSleep, taps = 100 * kFrameSleep;
  const int settings = mode.referenceSetting >= 0 ? mode.referenceSetting + 1 : 20;
  const int probes = std::max(0, static_cast<int>(mode.averages.size()) - settings);
  const int passes = static_cast<int>(mode.iterations.size());
  double bound = kPresetCommands * command + kWindowShown;
  bound += kSdoAnswer + idle;                                // the mode's light
  bound += kSdoAnswer + idle + 2 * kSdoAnswer;               // light off, two instrument settings
  bound += settings * (command + kAfterReference + centre);  // reference search
  bound += probes * (kSdoAnswer + idle + centre);            // light searches
  if (mode.stabilisationDots >= 0) bound += (mode.stabilisationDots + 1) * taps;
  if (passes > 0) bound += passes * taps + (passes - 1) * (command + kAfterGain) + command;
  bound += command;     // the page
  bound += kFrameWait;  // frames that stopped, waited for once
  return bound + kTransferEnd + kWindowEnd;
}

// What is left of a run from the start of `fromMode` on, with room for sleeps that overshoot on a
// busy machine and for the work between the waits (grabber calls, process start and end).
double RemainingBound(const transcript::Run& run, size_t fromMode, const Devices& devices) {
  double bound = 0;
  for (size_t m = fromMode; m < run.modes.size(); ++m)
    bound += ModeBound(run.modes[m], devices);
  return 1.5 * bound + 10.0;
}

// A mode whose reference search failed after all twenty settings.
transcript::ModeRun FailedReferenceSearch() {
  transcript::ModeRun mode;
  mode.averages.assign(20, 0.0);
  return mode;
}

// What is left of a run whose first mode fails its reference search: that mode (its opening, long
// past, included), then the closing sequence.
double GuardFor(const Devices& devices) {
  transcript::Run left;
  left.modes.push_back(FailedReferenceSearch());
  return RemainingBound(left, 0, devices);
}

// ---- Runs ----

struct FaultRun {
  ToolRun tool;
  transcript::Run run;
  double injectedAt = 0;     // seconds into the run
  double left = 0;           // seconds from the fault to the tool's end
  std::vector<json> record;  // the run's record, an event a line
  std::string report;        // its report's page
};

// Runs the tool against `bench` with no keys (the set-up and the last key read Escape), waits for
// `marks` on its console one after another, then `inject`s the fault and lets the run end,
// killing it `guardSeconds` after the fault if it does not.
FaultRun RunWithFault(BenchProcess& bench, const std::vector<std::string>& marks,
                      const std::function<void()>& inject, double guardSeconds) {
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  RunningProgram tool(testing_support::BuildPath("src/tapcal"), {}, installation.Environment(bench),
                      installation.WorkDir());
  FaultRun result;
  EXPECT_TRUE(tool.Started());
  tool.CloseInput();
  for (const std::string& mark : marks) {
    bool seen = tool.WaitForOutput(mark, 300);
    EXPECT_TRUE(seen) << mark << "\n" << tool.Output();
    if (!seen) return result;
  }
  result.injectedAt = tool.Elapsed();
  inject();
  result.tool = tool.Finish(guardSeconds);
  result.left = result.tool.seconds - result.injectedAt;
  result.run = transcript::Parse(result.tool.out);
  full_run::FullRun written;
  full_run::ReadRunRecord(installation.WorkDir(), &written);
  result.record = std::move(written.record);
  result.report = std::move(written.report);
  return result;
}

// Ended by itself, cleanly: exit code 0, no signal, nothing but `err` on standard error (where a
// sanitizer would report).
void ExpectCleanEnd(const FaultRun& fault, const std::string& err) {
  EXPECT_FALSE(fault.tool.timedOut);
  EXPECT_EQ(fault.tool.signal, 0);
  EXPECT_EQ(fault.tool.exitCode, 0);
  EXPECT_EQ(fault.tool.err, err);
  EXPECT_TRUE(fault.run.unexpected.empty()) << testing::PrintToString(fault.run.unexpected);
}

constexpr char kExcessVref[] = "Calibration failed: excess Vref\n";
constexpr char kNoImage[] = "Calibration failed: no image from the camera\n";
constexpr char kNoInstrument[] = "Calibration failed: instrument not responding\n";

// The first mode ran into the fault before its reference search found a setting: the calibration
// stops with its message box (on standard error without a display), `averages` dark readings
// printed, the mode is closed and the closing sequence ends the run.
void ExpectTheFirstModeFailsItsReferenceSearch(const FaultRun& fault, const Devices& devices,
                                               const std::string& message) {
  ExpectCleanEnd(fault, message);
  ASSERT_EQ(fault.run.modes.size(), 1u) << fault.tool.out;
  const transcript::ModeRun& mode = fault.run.modes[0];
  EXPECT_EQ(mode.calibratingLine, "Calibrating 640 x 480 @ 8-bits.");
  EXPECT_TRUE(mode.setupPrompts);
  EXPECT_EQ(mode.referenceSetting, -1);
  ASSERT_FALSE(mode.averages.empty());
  EXPECT_LE(mode.averages.size(), 20u);
  if (message == kExcessVref) {
    EXPECT_EQ(mode.averages.size(), 20u);
  }
  for (double average : mode.averages)
    EXPECT_LE(average, 3.0);
  EXPECT_TRUE(fault.run.closingLine);

  const double bound = GuardFor(devices);
  EXPECT_LE(fault.left, bound);
  testing::Test::RecordProperty("seconds_after_fault", std::to_string(fault.left));
  testing::Test::RecordProperty("bound", std::to_string(bound));
}

// The run ended by itself within what its remaining waits allow, counted from `fromMode` on.
void ExpectEndWithinBound(const FaultRun& fault, size_t fromMode, const Devices& devices) {
  const double bound = RemainingBound(fault.run, fromMode, devices);
  EXPECT_LE(fault.left, bound);
  testing::Test::RecordProperty("seconds_after_fault", std::to_string(fault.left));
  testing::Test::RecordProperty("bound", std::to_string(bound));
}

// The camera's pages after the run: saved for exactly the pages in `saved`, 1..4.
void ExpectPages(const json& state, const std::vector<int>& saved) {
  for (int page = 1; page <= 4; ++page) {
    const bool expected = std::find(saved.begin(), saved.end(), page) != saved.end();
    EXPECT_EQ(state["camera"]["pages"][std::to_string(page)].is_object(), expected) << page;
  }
}

// The camera's cable pulled once mode 0 grabs, before the calibration's first command: the port
// fails every command at its first byte, unnoticed, so the camera keeps the preset's reference
// setting 0 and the dark centre never rises. Frames keep coming: the picture is live, and dark.
TEST(MidRunFault, CameraUnpluggedInTheFirstModeLeavesItsReferenceSearchInTheDark) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  const Devices devices{false};
  FaultRun fault = RunWithFault(
      bench, {"Calibrating 640 x 480 @ 8-bits.\n"},
      [&] { EXPECT_EQ(bench.Control("fault unplugged"), "ok"); }, GuardFor(devices));
  ExpectTheFirstModeFailsItsReferenceSearch(fault, devices, kExcessVref);

  // The camera got the preset and nothing after it.
  json state = full_run::StateAfterTheRun(bench);
  const json& received = state["camera"]["received"];
  ASSERT_EQ(received.size(), 8u) << received;
  EXPECT_EQ(received.back()["command"], ":VRB=000\r");
  EXPECT_EQ(state["camera"]["registers"]["VRA"], 0);
  EXPECT_EQ(state["frame_source"]["clients"], 0);
}

// The frame stream stopping once the reference search has begun: the next measurement sees no new
// frame, and the calibration stops there instead of measuring the last dark picture again and
// again; the camera gets no further setting.
TEST(MidRunFault, FrameStreamStoppingDuringTheReferenceSearchStopsTheCalibration) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  const Devices devices;
  FaultRun fault = RunWithFault(
      bench, {"Calibrating 640 x 480 @ 8-bits.\n", "Average = "},
      [&] { EXPECT_EQ(bench.Control("fault frames-stop"), "ok"); }, GuardFor(devices));
  ExpectTheFirstModeFailsItsReferenceSearch(fault, devices, kNoImage);
  EXPECT_LT(fault.run.modes[0].averages.size(), 20u);

  json state = full_run::StateAfterTheRun(bench);
  EXPECT_EQ(state["frame_source"]["frames_stopped"], true);
  // The last setting sent is the one whose measurement saw no picture.
  EXPECT_EQ(state["camera"]["registers"]["VRA"], fault.run.modes[0].averages.size() - 1);
  ExpectPages(state, {});
  EXPECT_EQ(state["frame_source"]["clients"], 0);
}

// The frame stream stopping in mode 1's light search, mode 0 long saved: the first probe without a
// picture stops mode 1 unsaved, and no further mode is opened.
TEST(MidRunFault, FrameStreamStoppingInTheSecondModesLightSearchKeepsOnlyTheFirstPage) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  const Devices devices;
  FaultRun fault = RunWithFault(
      bench, {"Calibrating 640 x 240 @ 8-bits.\n", "Setting Vref A to "},
      [&] { EXPECT_EQ(bench.Control("fault frames-stop"), "ok"); }, 300);
  ExpectCleanEnd(fault, kNoImage);
  ASSERT_EQ(fault.run.modes.size(), 2u) << fault.tool.out;
  const transcript::ModeRun& stopped = fault.run.modes[1];
  ASSERT_GE(stopped.referenceSetting, 0);
  EXPECT_EQ(stopped.averages.size(), static_cast<size_t>(stopped.referenceSetting) + 2)
      << "the first probe of the light search had no picture";
  EXPECT_FALSE(stopped.coarseComplete);
  EXPECT_TRUE(fault.run.closingLine);
  ExpectEndWithinBound(fault, 1, devices);

  json state = full_run::StateAfterTheRun(bench);
  ExpectPages(state, {1});
  EXPECT_EQ(state["frame_source"]["clients"], 0);
}

// The frame stream stopping once mode 0's balance has begun: the next pass has no picture, so the
// gains it would settle on were never measured; the mode stops unsaved and the run ends.
TEST(MidRunFault, FrameStreamStoppingDuringTheBalanceLeavesThePageUnwritten) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  const Devices devices;
  FaultRun fault = RunWithFault(
      bench, {"Iteration 0: "}, [&] { EXPECT_EQ(bench.Control("fault frames-stop"), "ok"); }, 300);
  ExpectCleanEnd(fault, kNoImage);
  ASSERT_EQ(fault.run.modes.size(), 1u) << fault.tool.out;
  EXPECT_LE(fault.run.modes[0].iterations.size(), 3u);
  EXPECT_TRUE(fault.run.closingLine);
  ExpectEndWithinBound(fault, 0, devices);

  json state = full_run::StateAfterTheRun(bench);
  ExpectPages(state, {});
  const json& received = state["camera"]["received"];
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back()["command"].get<std::string>().rfind(":MG", 0), 0u)
      << "nothing after the last gain command: " << received.back();
}

// A busy host that does not run the frame source for 2.5 s, right after mode 0's first balance
// measurement: the next one (a gain command, 0.5 s, then 100 frames over 1 s) reads only the
// ring's last frames. It is taken again once frames come back, and all four pages are saved.
TEST(MidRunFault, FramesHeldUpInTheBalanceAreWaitedForAndNoPageIsLost) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  FaultRun fault = RunWithFault(
      bench, {"Iteration 0: "},
      [&] {
        EXPECT_EQ(bench.Control("fault frames-stop"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(bench.Control("fault frames-stop off"), "ok");
      },
      600);
  ExpectCleanEnd(fault, "");
  ASSERT_EQ(fault.run.modes.size(), 4u) << fault.tool.out;
  EXPECT_TRUE(fault.run.closingLine);
  ExpectPages(full_run::StateAfterTheRun(bench), {1, 2, 3, 4});

  std::vector<json> late;
  for (const json& event : fault.record)
    if (event["event"] == "frames_late") late.push_back(event);
  ASSERT_FALSE(late.empty()) << "no measurement was held up";
  EXPECT_EQ(std::tie(late[0]["mode"], late[0]["phase"], late[0]["step"]),
            std::make_tuple(json(0), json("balance"), json(1)));
  for (const json& event : late) {
    EXPECT_EQ(event["resumed"], true) << event;
    EXPECT_LT(event["waited"].get<double>(), 5.0) << event;
  }
}

// A host that does not run the frame source for 1.2 s right after mode 0's first balance gain
// command (the next one after the stabilisation begins), on the quick camera: the measurement after it (0.5 s, then 100 reads over a second)
// reads the picture from before the command until the frames come back. It is set aside as stale
// and taken again, all four pages are saved, and the report says so.
TEST(MidRunFault, AStaleBalanceMeasurementIsTakenAgain) {
  std::vector<std::string> args = full_run::BenchArgs(0);
  args.push_back("--quick-camera");
  BenchProcess bench(args);
  ASSERT_TRUE(bench.Ready());
  FaultRun fault = RunWithFault(
      bench, {"Stabilizing CCD."},
      [&] { EXPECT_EQ(bench.Control("fault frames-pause-after MG:1.2"), "ok"); }, 600);
  ExpectCleanEnd(fault, "");
  ASSERT_EQ(fault.run.modes.size(), 4u) << fault.tool.out;
  ExpectPages(full_run::StateAfterTheRun(bench), {1, 2, 3, 4});

  std::vector<json> late;
  for (const json& event : fault.record)
    if (event["event"] == "frames_late") late.push_back(event);
  std::string balance;
  for (const json& event : fault.record)
    if (event["event"] == "measurement" && event["mode"] == 0 && event["phase"] == "balance")
      balance += event.dump() + "\n";
  ASSERT_EQ(late.size(), 1u) << "the stale measurement, taken again once\n" << balance;
  EXPECT_EQ(std::tie(late[0]["mode"], late[0]["phase"], late[0]["step"], late[0]["resumed"]),
            std::make_tuple(json(0), json("balance"), json(1), json(true)));
  // About 0.7 s of its reads, from 0.5 s after the command to the frames' return at 1.2 s.
  EXPECT_GT(late[0]["stale_reads"].get<int>(), 30) << late[0];
  EXPECT_LT(late[0]["stale_reads"].get<int>(), 100) << late[0];
  // The measurement that stands is the one taken again, after the event.
  bool setAside = false, takenAgain = false;
  for (const json& event : fault.record) {
    setAside |= event["event"] == "frames_late";
    takenAgain |= setAside && event["event"] == "measurement" && event["mode"] == 0 &&
                  event["phase"] == "balance" && event["step"] == 1;
  }
  EXPECT_TRUE(takenAgain);
  EXPECT_NE(fault.report.find("Frames held up: 1 measurement held up or stale (1 stale)"),
            std::string::npos);
}

// The whole bench killed once the reference search has begun: the camera's port, the bridge and
// the frame stream all gone at once, and nobody to remove the camera's link. The next measurement
// has no picture.
TEST(MidRunFault, SimulatorKilledDuringTheReferenceSearchEndsTheRunAsEveryDeviceFails) {
  testing_support::TempDir dir;
  BenchProcess bench([&] {
    auto args = full_run::BenchArgs(0);
    args.insert(args.end(), {"--camera-link", dir.File("COM3")});
    return args;
  }());
  ASSERT_TRUE(bench.Ready());
  const Devices devices{false};
  FaultRun fault = RunWithFault(
      bench, {"Calibrating 640 x 480 @ 8-bits.\n", "Average = "},
      [&] { EXPECT_EQ(kill(bench.Pid(), SIGKILL), 0); }, GuardFor(devices));
  ExpectTheFirstModeFailsItsReferenceSearch(fault, devices, kNoImage);
}

// The bridges taken off the network once mode 0's balance has begun: mode 0's light was set,
// confirmed and stays on, so its page is right and saved. Mode 1's calibration then waits for an
// idle instrument that never answers and stops before its first measurement; no further mode is
// opened.
TEST(MidRunFault, BridgeGoneDuringTheFirstBalanceStopsTheNextModeAtItsFirstIdleWait) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  const Devices devices;
  double faultAt = 0;
  FaultRun fault = RunWithFault(
      bench, {"Iteration 0: "},
      [&] {
        faultAt = bench.State()["uptime_s"];
        EXPECT_EQ(bench.Control("fault gone"), "ok");
      },
      300);
  ExpectCleanEnd(fault, kNoInstrument);
  ASSERT_EQ(fault.run.modes.size(), 2u) << fault.tool.out;
  EXPECT_GE(fault.run.modes[0].iterations.size(), 2u);
  const transcript::ModeRun& stopped = fault.run.modes[1];
  EXPECT_EQ(stopped.calibratingLine, "Calibrating 640 x 240 @ 8-bits.");
  EXPECT_TRUE(stopped.averages.empty());
  EXPECT_TRUE(fault.run.closingLine);
  ExpectEndWithinBound(fault, 1, devices);

  // No request reached the instrument after the fault, though the tool kept sending them; the
  // light stayed where mode 0's search left it; only mode 0's page was written.
  json state = full_run::StateAfterTheRun(bench);
  for (const json& entry : state["instrument"]["sdo"])
    EXPECT_LT(entry["time"].get<double>(), faultAt) << entry;
  EXPECT_GT(state["instrument"]["light_level"], 0);
  ExpectPages(state, {1});
  const json& received = state["camera"]["received"];
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back()["command"], ":VRB=000\r") << "mode 1 got its preset and nothing more";
}

// A host without the instrument's installation record: the lookup is skipped, silently, and no
// bridge is connected, so no request reaches the instrument. Mode 0 opens with its live view and
// the operator's light set-up all the same; its calibration then stops at its first idle wait,
// where not one status read is answered, and no page is written.
TEST(WithoutInstallationRecord, ModeZeroStopsAtTheCalibrationsFirstIdleWait) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  auto environment = installation.Environment(bench);
  environment["TAPCAL_REGISTRY"] = installation.WorkDir() + "/no-such-registry.reg";
  FaultRun run;
  run.tool = testing_support::RunProgram(testing_support::BuildPath("src/tapcal"), {}, environment,
                                         "", installation.WorkDir(), 300);
  run.run = transcript::Parse(run.tool.out);
  ExpectCleanEnd(run, kNoInstrument);
  EXPECT_EQ(run.run.startUp,
            (std::vector<std::string>{"Starting diffuser disk", "Homing ND wheel"}));
  ASSERT_EQ(run.run.modes.size(), 1u) << run.tool.out;
  const transcript::ModeRun& mode = run.run.modes[0];
  EXPECT_EQ(mode.calibratingLine, "Calibrating 640 x 480 @ 8-bits.");
  EXPECT_TRUE(mode.setupPrompts);
  EXPECT_TRUE(mode.averages.empty()) << "nothing measured under an unknown light";
  EXPECT_TRUE(run.run.closingLine);

  // Homing, the mode's light and the calibration's first idle wait each read ten times, in vain;
  // nothing reached the instrument and the camera saved no page.
  EXPECT_GE(run.tool.seconds, 3 * kIdleReads * kIdleSleep);
  const json state = full_run::StateAfterTheRun(bench);
  EXPECT_EQ(state["bridges"]["list"][0]["sdo_requests"], 0);
  EXPECT_TRUE(state["instrument"]["sdo"].empty());
  ExpectPages(state, {});
  full_run::FullRun full;
  full_run::ReadRunRecord(installation.WorkDir(), &full);
  ASSERT_FALSE(full.record.empty());
  EXPECT_EQ(full.record.front()["lookup"], "skipped");
  EXPECT_EQ(full.record.back()["outcome"], "calibration_failed");
}

}  // namespace
