// Reading a record back, with all a killed or newer run may leave in it, and writing its report.
#include "report/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "record/record_reader.h"
#include "record_checks.h"
#include "support/bench_process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

std::string Fixture(const std::string& name) {
  return testing_support::SourcePath("tests/record/" + name);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ParseRecord, SkipsWhatItCannotReadAndKeepsTheRest) {
  std::istringstream in(
      // an unknown field
      R"({"event":"run_start","t":0.412,"record":1,"version":"1.4.0","host":"MEAS-07",)"
      R"("utc":"2026-12-12T15:14:13Z","lookup":"skipped","cal_mac":null,"bridge":null,"lamp":1})"
      "\n"
      // an unknown event, with a mode
      R"({"event":"lamp_check","t":0.5,"mode":0})"
      "\n\n[1, 2, 3]\n"  // an empty line, a line that is not an object
      // a line end written in text mode on Windows
      R"({"event":"mode_start","t":1.0,"mode":0,"camera_file":"a.CCA","vic_file":"a.CVI",)"
      R"("width":640,"height":480,"bits":8})"
      "\r\n"
      // a mistyped field
      R"({"event":"measurement","t":1.2,"mode":0,"phase":"reference","step":0,"what":"centre",)"
      R"("reference":0,"light":0,"gain_a":66,"gain_b":66,"mean":"high"})"
      "\n"
      R"({"event":"measurement","t":1.4,"mode":0,"phase":"reference","step":1,"what":"centre",)"
      R"("reference":1,"light":0,"gain_a":66,"gain_b":66,"mean":3.364})"
      "\n"
      // no mode to put it in
      R"({"event":"measurement","t":1.6,"mode":"zero","phase":"coarse"})"
      "\n"
      // cut short by the kill
      R"({"event":"measurement","t":2.6,"mode":0,"phase":"coa)");
  const record::Record record = record::ParseRecord(in);
  EXPECT_EQ(record.events, 6);
  EXPECT_EQ(record.unreadableLines, 2);
  ASSERT_TRUE(record.start);
  EXPECT_EQ(record.start->host, "MEAS-07");
  EXPECT_EQ(record.start->lookup, "skipped");
  EXPECT_EQ(record.start->calMac, "");
  EXPECT_FALSE(record.start->bridge);
  EXPECT_FALSE(record.end);
  ASSERT_EQ(record.modes.size(), 1u);
  const record::Mode& mode = record.modes[0];
  EXPECT_TRUE(mode.started);
  EXPECT_EQ(mode.cameraFile, "a.CCA");
  EXPECT_EQ(mode.bits, 8);
  EXPECT_FALSE(mode.end);
  ASSERT_EQ(mode.measurements.size(), 2u);
  EXPECT_FALSE(mode.measurements[0].mean);
  EXPECT_EQ(mode.measurements[1].mean, 3.364);
  EXPECT_EQ(mode.measurements[1].reference, 1);
  EXPECT_EQ(mode.lastTime, 1.4);
}

TEST(ReadRecord, HoldsWhatTheFixturesHold) {
  for (const char* name :
       {"full_run.jsonl", "failed_run.jsonl", "killed_run.jsonl", "bench_run.jsonl"}) {
    SCOPED_TRACE(name);
    const std::vector<nlohmann::json> events = record_checks::ReadEvents(Fixture(name));
    record::Record record;
    std::string error;
    ASSERT_TRUE(record::ReadRecord(Fixture(name), &record, &error)) << error;
    EXPECT_EQ(record.events, static_cast<int>(events.size()));
    std::vector<int> started, ended;
    size_t measurements = 0, read = 0;
    bool runEnd = false;
    for (const nlohmann::json& event : events) {
      const std::string type = event["event"];
      if (type == "mode_start") started.push_back(event["mode"]);
      if (type == "mode_end") ended.push_back(event["mode"]);
      measurements += type == "measurement";
      runEnd |= type == "run_end";
    }
    ASSERT_EQ(record.modes.size(), started.size());
    for (size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(record.modes[i].mode, started[i]);
      EXPECT_EQ(record.modes[i].end.has_value(), i < ended.size());
      read += record.modes[i].measurements.size();
    }
    EXPECT_EQ(read, measurements);
    EXPECT_EQ(record.end.has_value(), runEnd);
  }
}

std::string ReportOf(const std::string& recordPath) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(report::WriteReport(recordPath, dir.File("report.html"), &error)) << error;
  return Slurp(dir.File("report.html"));
}

TEST(Report, StandsAloneAndNamesWhatEveryModeEndedWith) {
  const struct {
    const char* record;
    std::vector<std::string> shown;
  } cases[] = {
      {"full_run.jsonl", {">completed<", ">saved page 4<", ">1, 2, 3, 4<"}},
      {"failed_run.jsonl",
       {">calibration failed in mode 1<", ">Calibration failed: excess Vref<",
        ">The calibration did not reach the light search.<"}},
      {"killed_run.jsonl",
       {">not closed: the record ends before the run&#39;s end", ">not closed<",
        "1 skipped line that is not a whole event", ">The record ends before the stabilisation.<",
        ">at least "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string page = ReportOf(Fixture(c.record));
    EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
    for (const std::string& text : c.shown)
      EXPECT_THAT(page, HasSubstr(text));
  }
}

TEST(Report, EscapesTheRecordsText) {
  TempDir dir;
  const std::string recordPath = dir.Write(
      "tapcal-x.jsonl",
      R"({"event":"run_start","t":0.1,"record":1,"version":"1<2","host":"<img src=x onerror=alert(1)>",)"
      R"("utc":"2026-12-12T15:14:13Z","lookup":"connected","cal_mac":null,"bridge":null})"
      "\n"
      R"({"event":"mode_start","t":1,"mode":0,"camera_file":"a&b.CCA","vic_file":"\"q\".CVI",)"
      R"("width":640,"height":480,"bits":8})"
      "\n"
      R"({"event":"mode_end","t":9,"mode":0,"saved_page":null,"failure":"<script>x</script>",)"
      R"("reference":null,"light":0,"gain_a":66,"gain_b":66,"tap_difference":null,"seconds":8})"
      "\n");
  const std::string page = ReportOf(recordPath);
  EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
  for (const char* text : {"&lt;img src=x onerror=alert(1)&gt;", "1&lt;2", "a&amp;b.CCA",
                           "&quot;q&quot;.CVI", "&lt;script&gt;x&lt;/script&gt;"})
    EXPECT_THAT(page, HasSubstr(text));
}

TEST(WriteReport, FailsWithAReasonAndPrintsNothing) {
  TempDir dir;
  const std::string record = dir.Write("record.jsonl", Slurp(Fixture("full_run.jsonl")));
  const std::string empty = dir.Write("empty.jsonl", "");
  const std::string garbage = dir.Write("garbage.jsonl", "not json\n\x01\x02\n");
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    std::string record, report, reason;
  } cases[] = {
      {dir.File("missing.jsonl"), dir.File("a.html"), "cannot open " + dir.File("missing.jsonl")},
      {dir.File("folder"), dir.File("b.html"), dir.File("folder") + ": it is a directory"},
      {empty, dir.File("c.html"), "no event in " + empty},
      {garbage, dir.File("d.html"), "no event in " + garbage},
      {record, dir.File("no/such/dir/e.html"), "cannot write " + dir.File("no/such/dir/e.html")},
      {record, dir.File("folder"), "cannot write " + dir.File("folder")},
      {record, record, "will not write the report over its record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " -> " + c.report);
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(report::WriteReport(c.record, c.report, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
  for (const char* name : {"a.html", "b.html", "c.html", "d.html"})
    EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
  EXPECT_EQ(Slurp(record), Slurp(Fixture("full_run.jsonl")));
}

TEST(WriteReport, AFullDiskIsAFailure) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  EXPECT_FALSE(report::WriteReport(Fixture("full_run.jsonl"), "/dev/full", &error));
  EXPECT_THAT(error, HasSubstr("cannot write /dev/full"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));  // a device is never removed
}

TEST(ReportPathFor, PutsTheReportBesideTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"records/tapcal-MEAS-07-20261212-151413.jsonl",
       "records/tapcal-MEAS-07-20261212-151413.html"},
      {"C:\\tapcal\\records\\run.jsonl", "C:\\tapcal\\records\\run.html"},
      {"run.json", "run.json.html"},
      {".jsonl", ".jsonl.html"},
  };
  for (const auto& [recordPath, reportPath] : cases)
    EXPECT_EQ(report::ReportPathFor(recordPath), reportPath);
}

TEST(TapcalReport, WritesTheReportAndPrintsItsPath) {
  TempDir dir;
  const std::string recordPath = dir.Write("run.jsonl", Slurp(Fixture("killed_run.jsonl")));
  const std::string program = testing_support::BuildPath("src/tapcal-report");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{recordPath}, 0, dir.File("run.html") + "\n", ""},
      {{recordPath, dir.File("other.html")}, 0, dir.File("other.html") + "\n", ""},
      {{dir.File("gone.jsonl")}, 1, "", "tapcal-report: cannot open " + dir.File("gone.jsonl")},
      {{}, 2, "", "usage: tapcal-report RECORD.jsonl [REPORT.html]"},
      {{"a", "b", "c"}, 2, "", "usage: tapcal-report RECORD.jsonl [REPORT.html]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    const testing_support::ToolRun run =
        testing_support::RunProgram(program, c.args, {}, "", "", 30);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(Slurp(c.out.substr(0, c.out.size() - 1)), HasSubstr("<svg"));
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
  }
}

}  // namespace
