// The main job end to end: tapcal calibrating all four camera modes against tapcal-sim, checked
// on the console line by line and on the device: the pages the camera saved, and the sensor's own
// readings for the light and settings the run left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "full_run_checks.h"
#include "support/installation.h"

namespace {

using full_run::ExpectFourCalibratedModes;
using full_run::FullRun;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::RunTool;

FullRun RunFullCalibration(const std::vector<std::string>& benchArgs) {
  BenchProcess bench(benchArgs);
  EXPECT_TRUE(bench.Ready());
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  FullRun result;
  // No keys: standard input ends at once, so the set-up reads Escape and so does the last key.
  result.tool = RunTool(installation, bench, "", 1100);
  result.run = transcript::Parse(result.tool.out);
  result.state = full_run::StateAfterTheRun(bench);
  full_run::ReadRunRecord(installation.WorkDir(), &result);
  return result;
}

FullRun RunFullCalibration(uint64_t sensorSeed, const std::vector<std::string>& faults = {}) {
  return RunFullCalibration(full_run::BenchArgs(sensorSeed, faults));
}

// The quick camera with `faults` that the run must take to its end as ever: all four modes on the
// console and the closing sequence.
FullRun RunToTheEndOnTheQuickCamera(const std::vector<std::string>& faults) {
  std::vector<std::string> args = full_run::BenchArgs(0, faults);
  args.push_back("--quick-camera");
  FullRun full = RunFullCalibration(args);
  EXPECT_EQ(full.tool.exitCode, 0);
  EXPECT_TRUE(full.run.unexpected.empty()) << testing::PrintToString(full.run.unexpected);
  EXPECT_EQ(full.run.modes.size(), 4u) << full.tool.out;
  EXPECT_TRUE(full.run.closingLine);
  return full;
}

TEST(FullRunTest, CalibratesAllFourModesAndSavesTheirPages) {
  FullRun full = RunFullCalibration(0);
  ExpectFourCalibratedModes(full, 0);
}

// Other cameras: different tap mismatches, black levels and light responses.
class SeededCameraTest : public testing::TestWithParam<uint64_t> {};

TEST_P(SeededCameraTest, CalibratesAllFourModes) {
  FullRun full = RunFullCalibration(GetParam());
  ExpectFourCalibratedModes(full, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededCameraTest, testing::Values(3, 7, 11));

// A lossy instrument link: the answer to one status read in six is lost on the way. Each idle
// wait reads on past a lost answer, so the run calibrates and saves all four modes as on a
// healthy link.
TEST(FullRunTest, ALinkThatLosesOneStatusAnswerInSixStillCalibratesAllFourModes) {
  FullRun full = RunFullCalibration(0, {"lose-status-answers=6"});
  ExpectFourCalibratedModes(full, 0);
  EXPECT_EQ(full.tool.out.find("Calibration failed"), std::string::npos);
  EXPECT_EQ(full.tool.err.find("Calibration failed"), std::string::npos);
  // About forty idle waits and the homing's reads: several answers were lost on the way.
  EXPECT_GE(full.state["bridges"]["list"][0]["lost_answers"].get<int>(), 5);
}

// A lamp that keeps settling for about a second after the busy bit clears: the first dark reading
// still sees the set-up light. The tool reads the dark picture again until it is dark, so every
// page gets the reference setting the same camera gets with a settled lamp.
TEST(FullRunTest, ASlowLampGetsTheReferenceSettingOfASettledOne) {
  FullRun full = RunFullCalibration(0, {"slow-light=0.9"});
  EXPECT_EQ(full.tool.exitCode, 0);
  EXPECT_TRUE(full.run.unexpected.empty()) << testing::PrintToString(full.run.unexpected);
  ASSERT_EQ(full.run.modes.size(), 4u) << full.tool.out;

  // The lowest setting whose settled dark centre reads above the 3-count threshold.
  const sim::SensorModel model(sim::DefaultSensorParameters());
  int settled = 0;
  for (sim::Exposure dark; settled < 19; dark.vra = ++settled)
    if (model.ExpectedReading(0, dark) > 3.0) break;
  ASSERT_GT(settled, 1) << "the camera must need a setting above 0 for this to show anything";

  std::vector<nlohmann::json> modeEnds;
  std::vector<int> confirmations;
  for (const nlohmann::json& event : full.record) {
    if (event["event"] == "mode_end") modeEnds.push_back(event);
    if (event["event"] == "phase_end" && event["phase"] == "reference")
      confirmations.push_back(event["confirmations"]);
  }
  ASSERT_EQ(modeEnds.size(), 4u);
  ASSERT_EQ(confirmations.size(), 4u);
  const nlohmann::json& pages = full.state["camera"]["pages"];
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    const transcript::ModeRun& mode = full.run.modes[m];
    EXPECT_GT(mode.averages.front(), 6.0);  // the first dark reading saw the light
    EXPECT_GE(confirmations[m], 1);         // and was read again, each on the console
    EXPECT_GE(mode.averages.size(), static_cast<size_t>(1 + confirmations[m] + settled));
    EXPECT_NEAR(mode.referenceSetting, settled, 1);
    EXPECT_EQ(pages[std::to_string(m + 1)]["VRA"], mode.referenceSetting);
    EXPECT_EQ(modeEnds[m]["saved_page"], m + 1);
    for (const nlohmann::json& reason : modeEnds[m]["verdict"]["reasons"])
      EXPECT_NE(reason["rule"], "dark_reading_high") << reason;
  }
  EXPECT_EQ(full.record.back()["outcome"], "completed");
}

// A lamp whose output varies by 1 % from frame to frame, alike for every pixel of a frame: each
// lit measurement's recorded uncertainty comes from the scatter of its frames, more than twice
// what its pixels' spread over the root of its 1000 samples would claim (that spread holds the
// lamp's variation too, or it would be more), and each mode's expanded uncertainty of the centre
// grows with it (about 0.05 to 0.1 counts on a steady lamp, 0.2 or more here).
TEST(FullRunTest, ALampVaryingFromFrameToFrameGivesALargerRecordedUncertainty) {
  FullRun full = RunFullCalibration(0, {"lamp-ripple=0.01"});
  EXPECT_EQ(full.tool.exitCode, 0);
  ASSERT_EQ(full.run.modes.size(), 4u) << full.tool.out;
  int lit = 0, modeEnds = 0;
  for (const nlohmann::json& e : full.record) {
    if (e["event"] == "mode_end") {
      ++modeEnds;
      EXPECT_GT(e["uncertainty"]["centre"].get<double>(), 0.15) << e.dump();
    }
    if (e["event"] != "measurement" || e["phase"] != "balance") continue;
    ++lit;
    ASSERT_TRUE(e.contains("frame_u")) << e.dump();
    // A frame every 5 ms, a read every 10: a frame read twice only where the machine stalled.
    EXPECT_LE(e["frames_distinct"], e["frames_read"]) << e.dump();
    EXPECT_GE(e["frames_distinct"], 50) << e.dump();
    for (const char* tap : {"a", "b"}) {
      const double pixels = e[std::string("spread_") + tap].get<double>() / std::sqrt(1000.0);
      EXPECT_GT(e["frame_u"][tap].get<double>(), 2.0 * pixels) << e.dump();
    }
  }
  EXPECT_EQ(modeEnds, 4);
  EXPECT_GE(lit, 8);
}

// The camera refuses the write of page 1 and never answers that of page 2: the run goes on as
// ever, but neither page is called saved; the two others are.
TEST(FullRunTest, APageTheCameraDidNotConfirmIsNeverCalledSaved) {
  FullRun full = RunToTheEndOnTheQuickCamera({"refuse-command=WRPG1", "silent-command=WRPG2"});
  const nlohmann::json& pages = full.state["camera"]["pages"];
  EXPECT_TRUE(pages["1"].is_null());
  EXPECT_TRUE(pages["2"].is_null());
  EXPECT_TRUE(pages["3"].is_object());
  EXPECT_TRUE(pages["4"].is_object());

  std::vector<nlohmann::json> modeEnds;
  for (const nlohmann::json& event : full.record)
    if (event["event"] == "mode_end") modeEnds.push_back(event);
  ASSERT_EQ(modeEnds.size(), 4u);
  const char* const writes[] = {"refused", "not_answered", "acknowledged", "acknowledged"};
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    EXPECT_EQ(modeEnds[m]["page_write"], writes[m]);
    EXPECT_EQ(modeEnds[m]["saved_page"], m < 2 ? nlohmann::json(nullptr) : nlohmann::json(m + 1));
    EXPECT_EQ(modeEnds[m]["verdict"]["state"], m < 2 ? "failed" : "within_tolerance");
  }
  const nlohmann::json& end = full.record.back();
  EXPECT_EQ(end["outcome"], "completed");
  EXPECT_EQ(end["saved_pages"], nlohmann::json::array({3, 4}));
  EXPECT_EQ(end["unconfirmed_pages"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(end["verdict"]["state"], "needs_attention");

  // One line on standard error for each, naming the report; standard output as ever (above).
  std::string err;
  for (int page : {1, 2})
    err += "Page " + std::to_string(page) +
           ": the camera did not confirm its write; it may not hold this run's values, see " +
           full.reportPath + "\n";
  EXPECT_EQ(full.tool.err, err);

  // The report lists only the confirmed pages as saved.
  ASSERT_TRUE(full.reportWritten);
  const std::string& report = full.report;
  EXPECT_NE(report.find("<th>Pages saved</th><td>3, 4</td>"), std::string::npos);
  EXPECT_EQ(report.find(">saved page 1<"), std::string::npos);
  EXPECT_EQ(report.find(">saved page 2<"), std::string::npos);
  EXPECT_NE(report.find(">page 1 not saved: the camera refused the write<"), std::string::npos);
  EXPECT_NE(report.find(">page 2 not confirmed: the camera did not answer the write<"),
            std::string::npos);
}

// A camera that does not take one command of every mode's preset: the chain stops there and the
// run goes on as ever, but the record names the command, claims no gain the camera did not take,
// and no mode is within tolerance; the report says why.
struct PresetCase {
  const char* name;
  const char* fault;    // for the bench's command line
  const char* stopped;  // the command the chain stopped at
  const char* reply;    // the camera's answer to it, as the record names it
  const char* words;    // the verdict's reason, as the report shows it
  bool gainBKnown;      // the preset set gain B
};

void PrintTo(const PresetCase& c, std::ostream* out) {
  *out << c.name;
}

class PresetNotTakenTest : public testing::TestWithParam<PresetCase> {};

TEST_P(PresetNotTakenTest, IsNamedAndNoModeIsWithinTolerance) {
  const PresetCase& c = GetParam();
  FullRun full = RunToTheEndOnTheQuickCamera({c.fault});
  const nlohmann::json& pages = full.state["camera"]["pages"];
  int mode = -1;
  std::vector<nlohmann::json> modeEnds;
  for (const nlohmann::json& event : full.record) {
    if (event["event"] == "mode_start") {
      mode = event["mode"];
      SCOPED_TRACE("mode " + std::to_string(mode));
      // Every command up to the one that stopped the chain acknowledged, none sent after it.
      bool stopped = false;
      for (const nlohmann::json& answer : event["preset"]) {
        const bool here = answer["command"] == c.stopped;
        EXPECT_EQ(answer["reply"], here      ? c.reply
                                   : stopped ? "not_sent"
                                             : "acknowledged")
            << answer;
        stopped = stopped || here;
      }
      EXPECT_TRUE(stopped) << event["preset"];
    }
    // Before the balance sends a gain, gain B is the preset's only where the camera took it.
    if (event["event"] == "measurement" && event["phase"] != "balance") {
      EXPECT_EQ(event["gain_b"], c.gainBKnown ? nlohmann::json(0x42) : nlohmann::json(nullptr))
          << event;
    }
    if (event["event"] == "mode_end") modeEnds.push_back(event);
  }
  ASSERT_EQ(modeEnds.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    const nlohmann::json& end = modeEnds[m];
    EXPECT_EQ(end["saved_page"], m + 1);
    EXPECT_EQ(end["verdict"]["state"], "needs_attention");
    ASSERT_FALSE(end["verdict"]["reasons"].empty());
    EXPECT_EQ(end["verdict"]["reasons"][0]["rule"], "preset_incomplete");
    EXPECT_THAT(end["verdict"]["reasons"][0]["words"].get<std::string>(),
                testing::StartsWith(std::string(c.words) + " "));
    // What the record says the page holds, it holds; what it does not know, it does not say.
    const nlohmann::json& page = pages[std::to_string(m + 1)];
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(end["gain_a"], page["MGA"]);
    // A gain the balance sent and the camera refused is recorded as sent (and flagged as not
    // acknowledged): :MGB=042 again, when a raise of tap B is taken back.
    if (!end["gain_b"].is_null() && end["unacknowledged"]["gain"] == 0) {
      EXPECT_EQ(end["gain_b"], page["MGB"]);
    }
  }
  const nlohmann::json& runEnd = full.record.back();
  EXPECT_EQ(runEnd["outcome"], "completed");
  EXPECT_EQ(runEnd["verdict"]["state"], "needs_attention");

  ASSERT_TRUE(full.reportWritten);
  std::string shown = c.words;
  for (size_t at; (at = shown.find('\'')) != std::string::npos;)
    shown.replace(at, 1, "&#39;");
  EXPECT_NE(full.report.find(shown), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Camera, PresetNotTakenTest,
    testing::Values(PresetCase{"GainBRefused", "refuse-command=MGB=042", ":MGB=042", "refused",
                               "the camera refused the preset's :MGB=042, so :VRA=000, :VRB=000 "
                               "never reached it: the mode ran from settings not known",
                               false},
                    PresetCase{"LastReferenceNotAnswered", "silent-command=VRB", ":VRB=000",
                               "not_answered",
                               "the camera did not answer the preset's :VRB=000: the mode ran "
                               "from settings not known",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullRunTest, BlackLevelThatNeverRisesFailsTheFirstModeAndEndsTheRun) {
  FullRun full = RunFullCalibration(0, {"black-stuck"});
  // Without a display the message box's text goes to standard error.
  EXPECT_EQ(full.tool.err, "Calibration failed: excess Vref\n");
  full_run::ExpectExcessVrefEndsTheRun(full);
}

}  // namespace
