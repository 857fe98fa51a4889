// The main job end to end: tapcal calibrating all four camera modes against tapcal-sim, checked
// on the console line by line and on the device: the pages the camera saved, and the sensor's own
// readings for the light and settings the run left.
#include <gtest/gtest.h>

#include "full_run_checks.h"
#include "support/installation.h"

namespace {

using full_run::ExpectFourCalibratedModes;
using full_run::FullRun;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::RunTool;

FullRun RunFullCalibration(uint64_t sensorSeed, const std::vector<std::string>& faults = {}) {
  BenchProcess bench(full_run::BenchArgs(sensorSeed, faults));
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
// still sees the set-up light, the search takes setting 0 and every page is saved with it, as the
// procedure does. The console shows nothing amiss; the record's verdict flags every mode.
TEST(FullRunTest, ASlowLampIsFlaggedInEveryModeOfTheRecord) {
  FullRun full = RunFullCalibration(0, {"slow-light=0.9"});
  EXPECT_EQ(full.tool.exitCode, 0);
  EXPECT_TRUE(full.run.unexpected.empty()) << testing::PrintToString(full.run.unexpected);
  ASSERT_EQ(full.run.modes.size(), 4u) << full.tool.out;
  std::vector<nlohmann::json> modeEnds;
  for (const nlohmann::json& event : full.record)
    if (event["event"] == "mode_end") modeEnds.push_back(event);
  ASSERT_EQ(modeEnds.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    EXPECT_EQ(full.run.modes[m].referenceSetting, 0);
    EXPECT_GT(full.run.modes[m].averages.front(), 6.0);  // the first dark reading
    EXPECT_EQ(modeEnds[m]["saved_page"], m + 1);
    const nlohmann::json& verdict = modeEnds[m]["verdict"];
    EXPECT_EQ(verdict["state"], "needs_attention");
    EXPECT_EQ(verdict["reasons"][0]["rule"], "dark_reading_high") << verdict;
  }
  EXPECT_EQ(full.record.back()["outcome"], "completed");
  EXPECT_EQ(full.record.back()["verdict"]["state"], "needs_attention");
}

TEST(FullRunTest, BlackLevelThatNeverRisesFailsTheFirstModeAndEndsTheRun) {
  FullRun full = RunFullCalibration(0, {"black-stuck"});
  // Without a display the message box's text goes to standard error.
  EXPECT_EQ(full.tool.err, "Calibration failed: excess Vref\n");
  full_run::ExpectExcessVrefEndsTheRun(full);
}

}  // namespace
