// `tapcal --check` against the whole bench: after a calibration the check finds the camera as the
// calibration left it and writes no page; once the bench's taps have drifted apart it finds the
// mode needing calibration, names the difference, and says so in its exit status; the next
// calibration's report shows that check as found. A seam column off its tap is named by the
// calibration and by the check alike, not called within tolerance: to the check a camera fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "full_run_checks.h"
#include "support/installation.h"

namespace {

using nlohmann::json;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

namespace fs = std::filesystem;

// The page writes the camera received.
int PageWrites(const json& state) {
  int writes = 0;
  for (const json& entry : state["camera"]["received"])
    writes += entry["command"].get<std::string>().rfind(":WRPG", 0) == 0;
  return writes;
}

// The checks' records in the folder, each as its events.
std::vector<std::vector<json>> CheckRecords(const std::string& folder) {
  std::vector<std::vector<json>> records;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    std::vector<json> events;
    for (std::string line; std::getline(in, line);)
      events.push_back(json::parse(line, nullptr, false));
    if (!events.empty() && events[0].is_object() && events[0].value("kind", "") == "check")
      records.push_back(events);
  }
  return records;
}

TEST(CheckTest, AsFoundAfterACalibrationThenDriftedTapsNeedCalibrationAndTheNextShowsItAsFound) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  const ToolRun calibration = testing_support::RunTool(installation, bench, "", 1100);
  ASSERT_EQ(calibration.exitCode, 0) << calibration.out;
  const json calibrated = bench.State();
  ASSERT_EQ(PageWrites(calibrated), 4);

  const auto check = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"--check"};
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::RunProgram(testing_support::BuildPath("src/tapcal"), all,
                                       installation.Environment(bench), "", installation.WorkDir(),
                                       600);
  };

  const ToolRun found = check({});
  EXPECT_EQ(found.exitCode, 0) << found.out;
  EXPECT_NE(found.out.find("Check: as found: within tolerance\n"), std::string::npos) << found.out;
  for (int mode = 0; mode < 4; ++mode)
    EXPECT_NE(found.out.find("Mode " + std::to_string(mode) + ": as found: within tolerance\n"),
              std::string::npos)
        << found.out;
  // No page written: the pages as the calibration left them, and no page write sent.
  const json afterCheck = bench.State();
  EXPECT_EQ(afterCheck["camera"]["pages"], calibrated["camera"]["pages"]);
  EXPECT_EQ(PageWrites(afterCheck), 4);

  ASSERT_EQ(bench.Control("fault tap-drift 2"), "ok");
  const ToolRun drifted = check({"--mode", "0"});
  EXPECT_EQ(drifted.exitCode, 3) << drifted.out;
  EXPECT_NE(drifted.out.find("Mode 0: needs calibration: tap A \u2212 B is "), std::string::npos)
      << drifted.out;
  EXPECT_NE(drifted.out.find("counts at the centre, the tolerance is "), std::string::npos)
      << drifted.out;
  EXPECT_EQ(drifted.out.find("Checking 640 x 240"), std::string::npos);  // mode 0 alone
  const json afterDrift = bench.State();
  EXPECT_EQ(afterDrift["camera"]["pages"], calibrated["camera"]["pages"]);
  EXPECT_EQ(PageWrites(afterDrift), 4);

  // A camera that refuses a command of the mode's preset runs on settings nobody knows: the check
  // names the command, measures nothing, and its record keeps the preset's answers.
  ASSERT_EQ(bench.Control("fault refuse-command ADS=1E0"), "ok");
  const ToolRun refused = check({"--mode", "0"});
  ASSERT_EQ(bench.Control("fault refuse-command off"), "ok");
  EXPECT_EQ(refused.exitCode, 4) << refused.out;
  EXPECT_NE(refused.out.find("Mode 0: could not check: the camera refused ':ADS=1E0' of the "
                             "mode's preset, so its settings are not known\n"),
            std::string::npos)
      << refused.out;

  // Each check left its record and its report.
  const std::string folder = installation.WorkDir() + "/records";
  const std::vector<std::vector<json>> records = CheckRecords(folder);
  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> states;
  for (const std::vector<json>& events : records) {
    const json& end = events.back();
    EXPECT_EQ(end["event"], "run_end");
    states.insert(end["check_verdict"]["state"].get<std::string>());
    for (const json& event : events) {
      if (event["event"] != "mode_start") continue;
      // The preset's answers, command by command, as a calibration's record keeps them.
      ASSERT_TRUE(event["preset"].is_array()) << event.dump();
      ASSERT_EQ(event["preset"].size(), 8u) << event.dump();
      EXPECT_EQ(event["preset"][3]["command"],
                event["mode"].get<int>() % 2 ? ":ADS=0F0" : ":ADS=1E0");
      const bool refusedRun = end["check_verdict"]["state"] == "could_not_check";
      EXPECT_EQ(event["preset"][3]["reply"], refusedRun ? "refused" : "acknowledged");
      EXPECT_EQ(event["preset"][4]["reply"], refusedRun ? "not_sent" : "acknowledged");
    }
  }
  EXPECT_EQ(states,
            (std::set<std::string>{"within_tolerance", "needs_calibration", "could_not_check"}));
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    reports += entry.path().extension() == ".html";
  EXPECT_EQ(reports, 4);  // the calibration's and the three checks'

  // The calibration that follows shows the drifted check as mode 0's as found: the latest check
  // since its page was written.
  std::set<fs::path> before;
  for (const auto& entry : fs::directory_iterator(folder))
    before.insert(entry.path());
  const ToolRun again = testing_support::RunTool(installation, bench, "", 1100);
  ASSERT_EQ(again.exitCode, 0) << again.out;
  std::string report;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!before.count(entry.path()) && entry.path().extension() == ".html")
      report = testing_support::FileText(entry.path().string());
  const size_t asFound = report.find("<h2>As found and as left</h2>");
  ASSERT_NE(asFound, std::string::npos);
  EXPECT_NE(report.find("needs calibration: tap A \u2212 B is ", asFound), std::string::npos);
}

// The rules of mode 0's verdicts in the folder's records: a calibration's `mode_end`'s, a check's.
std::vector<std::set<std::string>> ModeZeroRules(const std::string& folder, const char* kind) {
  std::vector<std::set<std::string>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);
    if (json::parse(line, nullptr, false).value("kind", "calibration") != kind) continue;
    const char* verdict = std::string(kind) == "check" ? "check_verdict" : "verdict";
    while (std::getline(in, line)) {
      const json event = json::parse(line, nullptr, false);
      if (!event.is_object() || event.value("event", "") != "mode_end" || event["mode"] != 0 ||
          !event.contains(verdict))
        continue;
      std::set<std::string> rules;
      for (const json& reason : event[verdict]["reasons"])
        rules.insert(reason["rule"].get<std::string>());
      found.push_back(rules);
    }
  }
  return found;
}

TEST(CheckTest, ASeamColumnOffItsTapIsNamedByTheCalibrationAndTheCheck) {
  BenchProcess bench(full_run::BenchArgs(0));
  ASSERT_TRUE(bench.Ready());
  // Tap A's seam column two counts above its tap in every frame: the balance matches it to tap
  // B's seam column and leaves the taps about two counts apart.
  ASSERT_EQ(bench.Control("fault column-offset -1:2"), "ok");
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  const ToolRun calibration = testing_support::RunTool(installation, bench, "", 1100);
  ASSERT_EQ(calibration.exitCode, 0) << calibration.out;
  const std::string folder = installation.WorkDir() + "/records";
  const std::vector<std::set<std::string>> calibrated = ModeZeroRules(folder, "calibration");
  ASSERT_EQ(calibrated.size(), 1u);
  EXPECT_TRUE(calibrated[0].count("seam_column")) << testing::PrintToString(calibrated[0]);

  const ToolRun checked = testing_support::RunProgram(
      testing_support::BuildPath("src/tapcal"), {"--check", "--mode", "0"},
      installation.Environment(bench), "", installation.WorkDir(), 600);
  // What a calibration cannot mend is a camera fault, in the words and the exit status alike.
  EXPECT_EQ(checked.exitCode, 5) << checked.out;
  EXPECT_NE(checked.out.find("Mode 0: camera fault: tap A \u2212 B is "), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("a seam column differs from its tap by about "), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("a calibration will not mend this"), std::string::npos) << checked.out;
  const std::vector<std::set<std::string>> found = ModeZeroRules(folder, "check");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], std::set<std::string>{"seam_column"});
}

}  // namespace
