// tapcal.exe --check under Wine: the page an earlier record saved is sent to the bench's camera
// and measured across the range, mode 0 alone to keep the run short; no page is written, and the
// check leaves its own record and report beside the one it checked against.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "saved_pages_record.h"
#include "support/bench_process.h"
#include "support/installation.h"
#include "wine_host.h"
#include "wine_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

std::vector<json> Events(const fs::path& path) {
  std::ifstream in(path);
  std::vector<json> events;
  for (std::string line; std::getline(in, line);)
    events.push_back(json::parse(line, nullptr, false));
  return events;
}

TEST(WineCheck, FindsAFittingPageWithinToleranceAndWritesNoPage) {
  auto& host = wine_run::Host();
  ASSERT_TRUE(host.Ready()) << host.Failure();
  // The quick camera has no tap mismatch and both taps 4 counts dark at reference setting 0: at
  // the preset's settings the taps agree across the range, so the page below fits it and the
  // verdict does not hang on noise.
  BenchProcess bench({"--homing-ms", "0", "--ramp-ms", "300", "--quick-camera"});
  ASSERT_TRUE(bench.Ready());
  Installation installation("MACADDRESS " + bench.ReadyValue("BRIDGE_MACS").substr(0, 17));
  ASSERT_TRUE(host.Prepare(installation, bench));
  const fs::path records = fs::path(installation.WorkDir()) / "records";
  fs::create_directories(records);
  const std::string name = "tapcal-x-20261201-090000.jsonl";
  const saved_pages::SavedMode page{0, 0, 0x42, 0x42};
  std::ofstream(records / name, std::ios::binary)
      << saved_pages::Record({page}, testing_support::HostName());
  const json before = bench.State()["camera"];

  testing_support::WineProcess check(host, installation, bench, {},
                                     {"--check", "records\\" + name, "--mode", "0"});
  check.CloseInput();  // the light set-up's keys: Escape at once
  const ToolRun run = check.Wait(300);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Mode 0: as found: within tolerance\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Check: as found: within tolerance\n"), std::string::npos) << run.out;

  // No page written.
  const json after = bench.State()["camera"];
  EXPECT_EQ(after["pages"], before["pages"]);
  for (const json& entry : after["received"])
    EXPECT_NE(entry["command"].get<std::string>().rfind(":WRPG", 0), 0u) << entry;

  // The check's own record, naming the record it checked against, and its report beside it.
  int checks = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() != ".jsonl" || entry.path().filename() == name) continue;
    ++checks;
    const std::vector<json> events = Events(entry.path());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value("kind", ""), "check") << events.front();
    EXPECT_EQ(events.front().value("source", ""), name);
    int sent = 0;
    std::set<int> levels;  // where both taps were measured
    for (const json& event : events) {
      if (!event.is_object()) continue;
      if (event["event"] == "check_page") {
        ++sent;
        EXPECT_EQ(event["mode"], 0);
        EXPECT_EQ(event["reference"], page.reference);
        EXPECT_EQ(event["gain_a"], page.gainA);
        EXPECT_EQ(event["gain_b"], page.gainB);
        EXPECT_EQ(event["source"], name);
        // The page's values sent through COM3, each acknowledged.
        EXPECT_EQ(event["commands"], json::parse(R"([
            {"command": ":VRA=000", "reply": "acknowledged"},
            {"command": ":MGA=042", "reply": "acknowledged"},
            {"command": ":MGB=042", "reply": "acknowledged"}])"));
      }
      if (event["event"] == "measurement" && event["phase"] == "range" && event["what"] == "taps")
        levels.insert(event["light"].get<int>());
      if (event["event"] == "mode_end") {
        EXPECT_EQ(event["failure"], nullptr) << event;
      }
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(levels.size(), 5u);  // dark, the centre's level and three down the range
    EXPECT_EQ(events.back()["event"], "run_end");
    EXPECT_EQ(events.back()["outcome"], "completed");
    EXPECT_EQ(events.back()["check_verdict"]["state"], "within_tolerance") << events.back();
    EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".html")));
  }
  EXPECT_EQ(checks, 1);
}

}  // namespace
