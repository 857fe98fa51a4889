// Reading a record back, with all a killed or newer run may leave in it, and writing its report
// and the history of a records folder.
#include "report/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "record/judge_record.h"
#include "record/record_reader.h"
#include "record_checks.h"
#include "report/history.h"
#include "report/page.h"
#include "report/records_folder.h"
#include "report/svg_chart.h"
#include "support/bench_process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

// Resolves a fixture name to its path under tests/record in the source tree, through
// testing_support::SourcePath.
std::string Fixture(const std::string& name) {
  return testing_support::SourcePath("tests/record/" + name);
}

// A fixture's lines, each event changed by `edit` (which may drop it by making it null).
std::string Edited(const std::string& name,
                   const std::function<void(nlohmann::ordered_json&)>& edit) {
  // The fixture is read one line at a time, so each event keeps its own line and the result can be
  // split back into lines, as ShowsContradictionsLinesNotReadAndFramesHeldUp does.
  std::ifstream in(Fixture(name));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // With allow_exceptions false, nlohmann returns a discarded value on bad JSON instead of
    // throwing, and the nullptr callback keeps every value it parses.
    nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
    // A line that does not parse, an empty one included, is copied unchanged, so a fixture's
    // broken lines stay where they were.
    if (event.is_discarded()) {
      text += line + "\n";
      continue;
    }
    edit(event);
    // An edit drops an event by setting it to null; ordered_json keeps the fields in their order,
    // so a rewritten line differs from the fixture's only where the edit changed it.
    if (!event.is_null()) text += event.dump() + "\n";
  }
  // Every line written ends with a newline, even where the fixture's last line had none.
  return text;
}

// A fixture as a run of `host` that started at `utc`, with gain B of every mode's end raised by
// `gainB`, so that runs tell apart.
std::string RunAt(const std::string& name, const std::string& utc,
                  const std::string& host = "MEAS-07", int gainB = 0) {
  // Only run_start gets the new utc and host. For example, gainB 2 turns a kept gain B of 0x045
  // (69) into 0x047 (71), which is the earlier run's value that the Before and now test expects.
  return Edited(name, [&](nlohmann::ordered_json& event) {
    if (event["event"] == "run_start") {
      event["utc"] = utc;
      event["host"] = host;
    }
    // The balance kept the gain, and the mode's end copied it.
    const bool kept = event["event"] == "mode_end" ||
                      (event["event"] == "phase_end" && event["phase"] == "balance");
    // The is_number check leaves a null gain B null, so a mode that kept no gain is not given one.
    if (kept && event["gain_b"].is_number()) event["gain_b"] = event["gain_b"].get<int>() + gainB;
  });
}

// Events counted here are the six lines that parse as objects: run_start, lamp_check, mode_start
// and the three measurements. The array line and the line cut off by the kill are the two
// unreadable ones, and the empty line counts as neither.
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
  // Each test that parses a record calls JudgeRecord on it before checking its fields.
  record::Record record = record::ParseRecord(in);
  record::JudgeRecord(record);
  EXPECT_EQ(record.events, 6);
  EXPECT_EQ(record.unreadableLines, 2);
  ASSERT_TRUE(record.start);
  EXPECT_EQ(record.start->host, "MEAS-07");
  // A field the reader does not know, such as lamp, is ignored, and the known fields around it are
  // still read.
  EXPECT_EQ(record.start->lookup, "skipped");
  // A null cal_mac reads as an empty text, and a null bridge reads as absent.
  EXPECT_EQ(record.start->calMac, "");
  EXPECT_FALSE(record.start->bridge);
  // No run_end was written before the kill, so the record has no end.
  EXPECT_FALSE(record.end);
  // The lamp_check event and the measurement whose mode is the text "zero" make no mode of their
  // own, so mode 0 is the only one.
  ASSERT_EQ(record.modes.size(), 1u);
  const record::Mode& mode = record.modes[0];
  EXPECT_TRUE(mode.started);
  EXPECT_EQ(mode.cameraFile, "a.CCA");
  EXPECT_EQ(mode.bits, 8);
  // The kill came inside mode 0, so the mode is started and not ended.
  EXPECT_FALSE(mode.end);
  ASSERT_EQ(mode.measurements.size(), 2u);
  // A mean of the wrong type leaves that measurement without a mean, but the measurement itself is
  // kept, which is why there are two.
  EXPECT_FALSE(mode.measurements[0].mean);
  EXPECT_EQ(mode.measurements[1].mean, 3.364);
  EXPECT_EQ(mode.measurements[1].reference, 1);
  // The last time is 1.4 and not 1.6, because the measurement at 1.6 has no mode to be put in.
  EXPECT_EQ(mode.lastTime, 1.4);
}

// Checks ReadRecord against the raw events that record_checks::ReadEvents returns for each of the
// four fixtures: the same event count, the modes in the order they started, and every measurement
// placed in some mode.
TEST(ReadRecord, HoldsWhatTheFixturesHold) {
  for (const char* name :
       {"full_run.jsonl", "failed_run.jsonl", "killed_run.jsonl", "bench_run.jsonl"}) {
    SCOPED_TRACE(name);
    const std::vector<nlohmann::json> events = record_checks::ReadEvents(Fixture(name));
    record::Record record;
    std::string error;
    // The error text is streamed only when the assertion fails, so a fixture that cannot be read
    // names its reason.
    ASSERT_TRUE(record::ReadRecord(Fixture(name), &record, &error)) << error;
    record::JudgeRecord(record);
    EXPECT_EQ(record.events, static_cast<int>(events.size()));
    std::vector<int> started, ended;
    size_t measurements = 0, read = 0;
    bool runEnd = false;
    for (const nlohmann::json& event : events) {
      const std::string type = event["event"];
      if (type == "mode_start") started.push_back(event["mode"]);
      if (type == "mode_end") ended.push_back(event["mode"]);
      // A bool adds 0 or 1 to the count, so this counts the measurement events.
      measurements += type == "measurement";
      runEnd |= type == "run_end";
    }
    ASSERT_EQ(record.modes.size(), started.size());
    for (size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(record.modes[i].mode, started[i]);
      // The check is by index: the first ended.size() modes must have an end and any later ones
      // must not. This holds for these fixtures, where only the last mode started can be left
      // open.
      EXPECT_EQ(record.modes[i].end.has_value(), i < ended.size());
      read += record.modes[i].measurements.size();
    }
    EXPECT_EQ(read, measurements);
    EXPECT_EQ(record.end.has_value(), runEnd);
  }
}

// The report is written into a fresh TempDir and its text is returned. EXPECT_TRUE is used here
// and not ASSERT_TRUE, because an ASSERT macro returns void on failure and cannot appear in a
// function that returns a string.
std::string ReportOf(const std::string& recordPath) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(report::WriteReport(recordPath, dir.File("report.html"), &error)) << error;
  return testing_support::FileText(dir.File("report.html"));
}

// For each fixture the page must have no outside references and must show the words that name how
// every mode ended. The &#39; in the expected text is the apostrophe as the report escapes it.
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
        "1 problem, listed below", ">The record ends before the stabilisation.<", ">at least "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string page = ReportOf(Fixture(c.record));
    // An empty result from OutsideReferences is what the test takes as the page standing alone.
    EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
    for (const std::string& text : c.shown)
      EXPECT_THAT(page, HasSubstr(text));
  }
}

// A page the camera did not acknowledge is shown for what it is, never as saved.
TEST(Report, NeverCallsAPageSavedThatTheCameraDidNotConfirm) {
  // The edit makes this a format 3 record. Mode 2, which is page 3, is refused and mode 3, page 4,
  // is not answered; for both, saved_page is null and the run_end lists pages 1 and 2 as saved and
  // pages 3 and 4 as unconfirmed.
  std::istringstream in(Edited("full_run.jsonl", [](nlohmann::ordered_json& event) {
    if (event["event"] == "run_start") event["record"] = 3;
    if (event["event"] == "mode_end" && event["mode"].get<int>() >= 2) {
      event["saved_page"] = nullptr;
      event["page_write"] = event["mode"] == 2 ? "refused" : "not_answered";
    }
    if (event["event"] == "run_end") {
      event["saved_pages"] = {1, 2};
      event["unconfirmed_pages"] = {3, 4};
    }
  }));
  TempDir dir;
  const std::string path = dir.Write("run.jsonl", in.str());
  const std::string page = ReportOf(path);
  // Modes 0 and 1 keep their saved pages, so page 2 is still called saved while pages 3 and 4 are
  // not.
  EXPECT_THAT(page, HasSubstr(">saved page 2<"));
  EXPECT_THAT(page, Not(HasSubstr(">saved page 3<")));
  EXPECT_THAT(page, Not(HasSubstr(">saved page 4<")));
  EXPECT_THAT(page, HasSubstr("<th>Pages saved</th><td>1, 2</td>"));
  EXPECT_THAT(page, HasSubstr(">page 3 not saved: the camera refused the write<"));
  EXPECT_THAT(page, HasSubstr(">page 4 not confirmed: the camera did not answer the write<"));
  // The "Pages not confirmed" row joins each page's words with "; ", in page order.
  EXPECT_THAT(page, HasSubstr("<th>Pages not confirmed</th><td>page 3 not saved: the camera "
                              "refused the write; page 4 not confirmed"));
  EXPECT_THAT(page, HasSubstr("failed: the camera refused the write of page 3 on every sending"));
  EXPECT_THAT(page, HasSubstr("failed: the camera did not answer the write of page 4"));
}

// Every text taken from the record carries HTML: the host is an img tag, the version holds a "<",
// the file names hold "&" and quotes, and the failure is a script tag. Each one must appear on the
// page only in its escaped form.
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
  // Because the img tag is escaped, its src does not count as an outside reference either.
  EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
  for (const char* text : {"&lt;img src=x onerror=alert(1)&gt;", "1&lt;2", "a&amp;b.CCA",
                           "&quot;q&quot;.CVI", "&lt;script&gt;x&lt;/script&gt;"})
    EXPECT_THAT(page, HasSubstr(text));
}

TEST(Report, OpensWithTheVerdictWhoRanItAndTheCalibrationBefore) {
  TempDir dir;
  // This earlier run of the same host keeps gain B two units higher, which gives the left side of
  // the arrows below.
  dir.Write("tapcal-MEAS-07-20261201-090000.jsonl",
            RunAt("full_run.jsonl", "2026-12-01T09:00:00Z", "MEAS-07", 2));
  // The current run is the unchanged full run, given record 2 and the operator, local time and CAL
  // file fields, so its own gains are the fixture's.
  const std::string now = dir.Write("tapcal-MEAS-07-20261212-151413.jsonl",
                                    Edited("full_run.jsonl", [](nlohmann::ordered_json& event) {
                                      if (event["event"] != "run_start") return;
                                      event["record"] = 2;
                                      event["operator"] = "mkessler";
                                      event["local_time"] = "2026-12-12T16:14:13+01:00";
                                      event["cal_file"] = "C:\\Norvale\\cfg\\MEAS-07.1";
                                    }));
  const std::string page = ReportOf(now);
  // Each position is found with find; asserting that three of them exist and comparing them pins
  // the order of the verdict, the operator, Before and now, and the summary.
  const size_t verdict = page.find("Verdict: ");
  const size_t who = page.find("<th>Operator</th><td>mkessler</td>");
  const size_t before = page.find("<h2>Before and now</h2>");
  const size_t summary = page.find("<h2>Summary</h2>");
  ASSERT_NE(verdict, std::string::npos);
  ASSERT_NE(who, std::string::npos);
  ASSERT_NE(before, std::string::npos);
  EXPECT_LT(verdict, who);
  EXPECT_LT(who, before);
  EXPECT_LT(before, summary);
  // The local start time is shown with a space and a spaced offset, beside the raw UTC time. The
  // CAL file's backslashes, single ones once the C++ escapes are read, are shown unchanged. The
  // reference is unchanged at 3, and gain B goes from 71 to 69.
  for (const char* shown :
       {"<th>Started</th><td>2026-12-12 16:14:13 +01:00</td>",
        "<th>Started (UTC)</th><td>2026-12-12T15:14:13Z</td>",
        "<th>CAL file</th><td>C:\\Norvale\\cfg\\MEAS-07.1</td>",
        // mode 0: the earlier run kept gain B 0x047, this one 0x045; the earlier balance measured
        // nothing at the gain it kept, so its tap difference there is not known
        ">2026-12-01 09:00:00 UTC<br><span class=\"files\">tapcal-MEAS-07-20261201-090000.jsonl<",
        ">3 \u2192 3<", ">0x047 (71) \u2192 0x045 (69)<", ">\u2014 \u2192 0.059<"})
    EXPECT_THAT(page, HasSubstr(shown));
  // Every mode saved again: no note on modes the camera keeps from before.
  EXPECT_THAT(page, Not(HasSubstr("after the arrow")));
  // A later run that failed in mode 1: modes 1 to 3 keep this run's pages.
  const std::string failed = dir.Write("tapcal-MEAS-07-20261213-090000.jsonl",
                                       RunAt("failed_run.jsonl", "2026-12-13T09:00:00Z"));
  // The failed run saved only mode 0, so in mode 2 or 3, whose gain B the run before kept at
  // 0x045, the right side of the arrow is a dash. Its page also gains the note about modes the
  // camera keeps from before.
  const std::string later = ReportOf(failed);
  EXPECT_THAT(later, HasSubstr("after the arrow"));
  EXPECT_THAT(later, HasSubstr(">0x045 (69) \u2192 \u2014<"));
}

// What the run's record says against itself, the lines it could not read and the measurements
// held up stand beside the verdict, in the report and in the history; the page's values are its
// phases', whatever mode_end's copies say.
TEST(Report, ShowsContradictionsLinesNotReadAndFramesHeldUp) {
  // Mode 1's end is given gain A 128, while its balance phase produced 69, so the record
  // contradicts itself.
  TempDir dir;
  std::string text = Edited("full_run.jsonl", [](nlohmann::ordered_json& event) {
    if (event["event"] == "run_start") event["record"] = 4;
    if (event["event"] == "mode_end" && event["mode"] == 1) event["gain_a"] = 128;
  });
  // Line 32 is inside mode 1: a frames_late of a stale measurement, then a broken line.
  std::vector<std::string> lines;
  // The text is split into pieces that each keep their own newline, because end − from + 1 counts
  // it. Nothing is lost, because Edited ends every line with one.
  for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from + 1));
  // Inserting at index 31 makes the frames_late event the record's 32nd line and the broken one
  // its 33rd, the number the expected text names. The second string holds a newline inside an
  // unfinished object, so it is a line that does not parse.
  lines.insert(lines.begin() + 31,
               {R"({"event":"frames_late","t":64.0,"mode":1,"phase":"balance","step":1,)"
                R"("repeat":0,"frames_read":100,"stale_reads":83,"resumed":true,"waited":1.25})"
                "\n",
                "{\"event\":\"measurement\",\"mode\":1,\n"});
  text.clear();
  for (const std::string& line : lines)
    text += line;
  const std::string path = dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", text);
  const std::string page = ReportOf(path);
  // The contradiction sentence must lie inside the verdict box: after its opening tag and before
  // the first closing div that follows it.
  const size_t verdictBox = page.find("<div class=\"verdict");
  const size_t contradiction = page.find(
      "The record contradicts itself: line 33, inside mode 1, could not be read; line 57: mode "
      "1&#39;s end holds gain A 0x080 (128), its balance produced gain A 0x045 (69) (line 55). "
      "Lines it could not read: line 33: not a JSON event (it does not parse).");
  // When the sentence is missing, the next 2000 characters of the verdict box are printed, to show
  // what was written instead.
  ASSERT_NE(contradiction, std::string::npos) << page.substr(verdictBox, 2000);
  EXPECT_LT(contradiction, page.find("</div>", verdictBox));
  // The summary and "before and now" show the balance's gain A, not the end's copy.
  EXPECT_THAT(page, Not(HasSubstr("0x080 (128)<")));
  // The inserted frames_late event waited 1.25 s, and its stale_reads makes the one measurement
  // count as stale; the page shows the wait as 1.2 s.
  EXPECT_THAT(page, HasSubstr("Frames held up: 1 measurement held up or stale (1 stale), 1.2 s "
                              "waited."));

  std::string error;
  // The history is written over the whole folder and repeats both the frames held up and the
  // contradiction on this run's row.
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  const std::string history = testing_support::FileText(dir.File("history.html"));
  EXPECT_THAT(history, HasSubstr("<th>Frames held up</th>"));
  EXPECT_THAT(history, HasSubstr(">1 measurement held up or stale (1 stale), 1.2 s waited<"));
  EXPECT_THAT(history, HasSubstr("The record contradicts itself: line 33, inside mode 1"));
}

// Eight files are written. The six .jsonl files that are records are read, f.jsonl is skipped and
// named because it is not a record, and notes.txt is neither read nor named, even though it holds
// a newer run of the same host.
TEST(PreviousCalibrations, TakesTheNewestEarlierRunOfTheSameHostThatSavedEachMode) {
  TempDir dir;
  dir.Write("a.jsonl", RunAt("full_run.jsonl", "2026-12-01T09:00:00Z", "MEAS-07", 1));
  // saved mode 0 only, then failed in mode 1
  dir.Write("b.jsonl", RunAt("failed_run.jsonl", "2026-12-05T09:00:00Z", "MEAS-07", 2));
  dir.Write("c.jsonl", RunAt("full_run.jsonl", "2026-12-07T09:00:00Z", "MEAS-09", 3));
  dir.Write("d.jsonl", RunAt("full_run.jsonl", "2026-12-20T09:00:00Z", "MEAS-07", 4));
  // killed after it saved mode 0
  dir.Write("e.jsonl", RunAt("killed_run.jsonl", "2026-12-06T09:00:00Z", "MEAS-07", 5));
  dir.Write("f.jsonl", "not a record\n");
  dir.Write("notes.txt", RunAt("full_run.jsonl", "2026-12-11T09:00:00Z", "MEAS-07", 6));
  const std::string now =
      dir.Write("now.jsonl", RunAt("full_run.jsonl", "2026-12-12T15:14:13Z", "MEAS-07", 0));
  std::vector<std::string> skipped;
  // ReadFolder returns the runs ordered by their start, which the loop below checks pair by pair.
  const std::vector<report::RunFile> runs = report::ReadFolder(dir.Path(), &skipped);
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_THAT(skipped, testing::ElementsAre(HasSubstr("f.jsonl")));
  for (size_t i = 1; i < runs.size(); ++i)  // oldest first
    EXPECT_LT(*runs[i - 1].started, *runs[i].started);
  record::Record record;
  std::string error;
  ASSERT_TRUE(record::ReadRecord(now, &record, &error)) << error;
  record::JudgeRecord(record);
  // For the current run, c.jsonl is another host's and d.jsonl started later, so only a, b and e
  // count. The killed run e is the newest to have saved mode 0: 69 + 5 = 74. Modes 1 to 3 come
  // from a, which is older than b, because b failed before saving them.
  const std::map<int, report::Before> before = report::PreviousCalibrations(runs, record, now);
  const std::map<int, std::pair<std::string, double>> expected = {
      // the killed run's saved mode 0, read from its phases
      {0, {"e.jsonl", 69 + 5}},
      {1, {"a.jsonl", 66 + 1}},
      {2, {"a.jsonl", 69 + 1}},
      {3, {"a.jsonl", 69 + 1}}};
  ASSERT_EQ(before.size(), expected.size());
  for (const auto& [mode, source] : expected) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(before.count(mode));
    EXPECT_EQ(report::BaseName(before.at(mode).run->path), source.first);
    // Each mode's calibration is the page numbered one above the mode.
    EXPECT_EQ(before.at(mode).calibration.gainB, source.second);
    EXPECT_EQ(before.at(mode).calibration.page, mode + 1);
  }
  // The oldest run has nothing before it.
  EXPECT_THAT(report::PreviousCalibrations(runs, runs.front().record, runs.front().path),
              testing::IsEmpty());

  // A run's end reads only the earlier runs it needs, newest first, and finds the same.
  const auto names = [](const std::vector<report::RunFile>& read) {
    // Reduces the runs that were read to their base names, for comparing as a list.
    std::vector<std::string> names;
    for (const report::RunFile& run : read)
      names.push_back(report::BaseName(run.path));
    return names;
  };
  // a, b and e come back in start order: e gives mode 0, b gives nothing new, and a gives modes 1
  // to 3. The other host's run, the later run and the file that is not a record are left out.
  const std::vector<report::RunFile> needed = report::ReadEarlierRuns(dir.Path(), record, now);
  EXPECT_THAT(names(needed), testing::ElementsAre("a.jsonl", "b.jsonl", "e.jsonl"));
  const std::map<int, report::Before> same = report::PreviousCalibrations(needed, record, now);
  ASSERT_EQ(same.size(), expected.size());
  for (const auto& [mode, source] : expected)
    EXPECT_EQ(report::BaseName(same.at(mode).run->path), source.first) << "mode " << mode;
  // A newer run that saved every mode gives every mode's calibration before; the older ones are
  // read for the service warnings, which read the host's latest ten calibrations (their bound is
  // ReadEarlierRuns.ReadsTheLatestCalibrationsAndTheFirstForTheWarnings).
  dir.Write("g.jsonl", RunAt("full_run.jsonl", "2026-12-10T09:00:00Z", "MEAS-07", 7));
  // g is newer than e and saved every mode, and all four of this host's earlier runs are returned,
  // in start order.
  const std::vector<report::RunFile> newer = report::ReadEarlierRuns(dir.Path(), record, now);
  EXPECT_THAT(names(newer), testing::ElementsAre("a.jsonl", "b.jsonl", "e.jsonl", "g.jsonl"));
  for (const auto& [mode, earlier] : report::PreviousCalibrations(newer, record, now))
    EXPECT_EQ(report::BaseName(earlier.run->path), "g.jsonl") << "mode " << mode;
}

// Without mode_end and run_end, the saved page must be read from the mode's phases alone.
TEST(SavedCalibration, ReadsAModeCutShortAfterItsSaveFromItsPhases) {
  std::istringstream in(Edited("full_run.jsonl", [](nlohmann::ordered_json& event) {
    if (event["event"] == "mode_end" || event["event"] == "run_end") event = nullptr;
  }));
  record::Record record = record::ParseRecord(in);
  record::JudgeRecord(record);
  ASSERT_FALSE(record.modes.empty());
  const std::optional<report::Calibration> saved = report::SavedCalibration(record.modes[0]);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->page, 1);
  // The phases give page 1, reference 3, and gains A 66 and B 69, the same values the Before and
  // now test shows for mode 0.
  EXPECT_EQ(saved->reference, 3);
  EXPECT_EQ(saved->gainA, 66);
  EXPECT_EQ(saved->gainB, 69);
  ASSERT_TRUE(saved->difference);
  // The difference is taken from the balance measurements made at the gains kept: 238.802 −
  // 238.743 = 0.059, the value that test shows after its arrow.
  EXPECT_NEAR(*saved->difference, 238.802 - 238.743, 1e-9);  // at the gains kept
}

// In the bench run the raise to 0x04B made the gap wider, from 0.105 to 0.868, so gain B went back
// to 0x04A (74). In the full run's mode 1 it was tap A that was raised, up to 0x045, while gain B
// stayed at 0x042.
TEST(Report, SaysHowTheBalanceEndedAndWhatTheCameraKeeps) {
  const struct {
    const char* record;
    int mode;
    std::vector<std::string> said;
  } cases[] = {
      // The last raise widened the gap and was taken back: the console's last line (0.868 apart)
      // is not what the camera keeps (0.105 apart).
      {"bench_run.jsonl",
       0,
       {"Tap B, the dimmer one, was raised one gain unit at a time from 0x042.",
        "The raise to 0x04B (iteration 9) widened the gap from 0.105 to 0.868 counts, so it was "
        "taken back",
        "The camera keeps gain A 0x042 (66) and gain B 0x04A (74), where tap A \u2212 tap B = "
        "0.105 counts (iteration 8).",
        ">kept 0x04A<", ">raise taken back<", ">gain of tap B (raised)<"}},
      {"full_run.jsonl",
       1,
       {"It stopped when tap A caught up with the other tap at 0x045 (iteration 3).",
        "The camera keeps gain A 0x045 (69) and gain B 0x042 (66)", ">kept 0x045<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string page = ReportOf(Fixture(c.record));
    // The exact opening markup of a mode's section is searched for, and the section is cut at the
    // next closing section tag, so a check cannot be passed by another mode's text.
    const std::string open = "<section class=\"mode\">\n<h2>Mode " + std::to_string(c.mode);
    const size_t at = page.find(open);
    ASSERT_NE(at, std::string::npos);
    // If there were no closing tag, find would return npos, and substr would then take the rest of
    // the page.
    const std::string section = page.substr(at, page.find("</section>", at) - at);
    for (const std::string& text : c.said)
      EXPECT_THAT(section, HasSubstr(text));
  }
}

// The failed run names the reference it left in the camera and the phases it did not attempt. The
// killed run names the phase the record stopped in and the phases it did not reach.
TEST(Report, SaysWhatAFailedOrKilledRunDidNotAttempt) {
  const struct {
    const char* record;
    std::vector<std::string> shown;
  } cases[] = {
      {"failed_run.jsonl",
       {"The reference setting 19 left in the camera is the failed search&#39;s last try, not a "
        "result.",
        "Not attempted: the coarse light search, the fine light search, the stabilisation, the "
        "tap balance and the save.",
        ">19 (not a result)<", ">not attempted<"}},
      {"killed_run.jsonl",
       {"The record ends during the coarse light search. Not reached: the fine light search, the "
        "stabilisation, the tap balance and the save.",
        ">not reached: the record ends before it<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string page = ReportOf(Fixture(c.record));
    for (const std::string& text : c.shown)
      EXPECT_THAT(page, HasSubstr(text));
  }
  // A run that completed has nothing left out.
  const std::string full = ReportOf(Fixture("full_run.jsonl"));
  // "ot attempted" leaves out the first letter, so it matches both "Not attempted" and "not
  // attempted".
  EXPECT_THAT(full, Not(HasSubstr("ot attempted")));
  EXPECT_THAT(full, Not(HasSubstr("not a result")));
}

// Two problems are made: mode 2's end gets gain B as a text, and a cut-off measurement line is
// appended after the last line.
TEST(Report, NamesWhatItCouldNotReadByLine) {
  TempDir dir;
  const std::string recordPath =
      dir.Write("run.jsonl", Edited("full_run.jsonl", [](nlohmann::ordered_json& event) {
                               if (event["event"] == "mode_end" && event["mode"] == 2)
                                 event["gain_b"] = "0x45";
                             }) + "{\"event\":\"measurement\",\"t\":\n");
  const std::string page = ReportOf(recordPath);
  EXPECT_THAT(page, HasSubstr("<h2>Problems in the record</h2>"));
  std::istringstream in(testing_support::FileText(recordPath));
  record::Record record = record::ParseRecord(in);
  record::JudgeRecord(record);
  // Both problems are listed, each escaped with svg::Escape and isolated in a bdi. The mistyped
  // field comes first, because it comes first in the record.
  ASSERT_EQ(record.problems.size(), 2u);
  for (const record::Problem& problem : record.problems)
    EXPECT_THAT(page, HasSubstr("<li><bdi>" + svg::Escape(problem.Text()) + "</bdi></li>"));
  EXPECT_THAT(record.problems[0].Text(), HasSubstr("gain_b"));
}

// A right-to-left override in the host's name reverses no word of the page's own: in a sentence
// the name stands in <bdi>, and the title, which holds no markup, shows the override escaped.
TEST(Report, IsolatesTheRecordsTextInTheSentencesOfThePage) {
  // The host begins with U+202E, the right-to-left override, and is followed by reversed text.
  const std::string host = "\u202e70-SAEM";
  TempDir dir;
  const std::string recordPath = dir.Write("tapcal-MEAS-07-20261201-090000.jsonl",
                                           RunAt("full_run.jsonl", "2026-12-01T09:00:00Z", host));
  std::string error;
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  const std::string history = testing_support::FileText(dir.File("history.html"));
  const std::string report = ReportOf(recordPath);
  const std::pair<std::string, std::string> cases[] = {
      {report, "<h1>Camera calibration on <bdi>" + host + "</bdi></h1>"},
      {report, "<title>tapcal report: \\u202e70-SAEM, 2026-12-01T09:00:00Z</title>"},
      {history, "<h1>Calibration history of <bdi>" + host + "</bdi></h1>"},
      {history, "<h2>Host <bdi>" + host + "</bdi></h2>"},
      {history, "<title>tapcal history: \\u202e70-SAEM</title>"}};
  for (const auto& [page, shown] : cases)
    EXPECT_THAT(page, HasSubstr(shown));
}

// Three runs of one host: completed, failed and killed. A report sits beside the first run, and
// broken.jsonl holds an array instead of events.
TEST(History, HasARowPerRunAndMarksFailedAndKilledRunsOnEveryTrend) {
  TempDir dir;
  dir.Write("tapcal-MEAS-07-20261201-090000.jsonl",
            RunAt("full_run.jsonl", "2026-12-01T09:00:00Z", "MEAS-07", 1));
  dir.Write("tapcal-MEAS-07-20261203-090000.jsonl",
            RunAt("failed_run.jsonl", "2026-12-03T09:00:00Z", "MEAS-07", 2));
  dir.Write("tapcal-MEAS-07-20261205-090000.jsonl",
            RunAt("killed_run.jsonl", "2026-12-05T09:00:00Z", "MEAS-07", 3));
  dir.Write("tapcal-MEAS-07-20261201-090000.html", "<p>its report</p>");
  dir.Write("broken.jsonl", "[]\n");
  std::string error;
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  const std::string page = testing_support::FileText(dir.File("history.html"));
  EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
  const size_t table = page.find("<table class=\"runs\">");
  ASSERT_NE(table, std::string::npos);
  // The checks below look only inside the runs table, from its opening tag to its closing one.
  const std::string rows = page.substr(table, page.find("</table>", table) - table);
  const size_t first = rows.find(">2026-12-01 09:00:00 UTC<");
  const size_t second = rows.find(">2026-12-03 09:00:00 UTC<");
  const size_t third = rows.find(">2026-12-05 09:00:00 UTC<");
  // Only the last position is asserted. The two comparisons then require the rows to be in start
  // order.
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The .html file beside the first record gives that run's row a link to it.
  for (const char* shown : {"<td class=\"saved\">completed</td>",
                            "<td class=\"failed\">failed: calibration failed in mode 1</td>",
                            "<td class=\"open\">killed: the record ends before the run&#39;s end",
                            "<a href=\"tapcal-MEAS-07-20261201-090000.html\">"})
    EXPECT_THAT(rows, HasSubstr(shown));
  EXPECT_THAT(page, HasSubstr("broken.jsonl"));  // left out, and named
  // Per mode six trends, each that has a point marking the failed and the killed run. These
  // records are older than the dark picture's readings again: no lamp chart has a point.
  size_t charts = 0, drawn = 0;
  // Each chart is the text from an svg tag up to its closing tag. A lamp chart must carry a note
  // and is not checked for markers; every other chart must mark both the failed run and the killed
  // run.
  for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) {
    const std::string chart = page.substr(at, page.find("</svg>", at) - at);
    ++charts;
    const bool lamp = chart.find("aria-label=\"Lamp going out") != std::string::npos;
    EXPECT_EQ(chart.find("class=\"note\"") != std::string::npos, lamp);
    if (lamp) continue;
    EXPECT_THAT(chart, HasSubstr(">failed<"));
    EXPECT_THAT(chart, HasSubstr(">killed<"));
    ++drawn;
  }
  // Six trends for each of four modes make 24 charts. With 20 drawn, that leaves four lamp charts,
  // one per mode.
  EXPECT_EQ(charts, 24u);
  EXPECT_EQ(drawn, 20u);
  // Mode 0 was saved by all three runs: three gains B, 0x046, 0x047, 0x048 apart.
  const size_t mode0 = page.find("<h3>Mode 0");
  const size_t gains = page.find("aria-label=\"Gains\"", mode0);
  ASSERT_NE(gains, std::string::npos);
  const std::string chart = page.substr(gains, page.find("</svg>", gains) - gains);
  EXPECT_THAT(chart, HasSubstr(">0x046<"));
  EXPECT_THAT(chart, HasSubstr(">0x048<"));
}

// Seven ways WriteReport can fail: a missing record, a directory, an empty file, lines that are
// not JSON, an output in a directory that does not exist, an output that is a directory, and an
// output that is the record itself. Each must return false, print nothing and give its reason in
// error.
TEST(WriteReport, FailsWithAReasonAndPrintsNothing) {
  TempDir dir;
  const std::string record =
      dir.Write("record.jsonl", testing_support::FileText(Fixture("full_run.jsonl")));
  const std::string empty = dir.Write("empty.jsonl", "");
  const std::string garbage = dir.Write("garbage.jsonl", "not json\n\x01\x02\n");
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    std::string record, report, reason;
  } cases[] = {
      {dir.File("missing.jsonl"), dir.File("a.html"), "cannot open " + dir.File("missing.jsonl")},
      {dir.File("folder"), dir.File("b.html"), dir.File("folder") + ": it is a directory"},
      {empty, dir.File("c.html"), empty + ": "},
      {garbage, dir.File("d.html"), garbage + ": "},
      {record, dir.File("no/such/dir/e.html"), "cannot write " + dir.File("no/such/dir/e.html")},
      {record, dir.File("folder"), "cannot write " + dir.File("folder")},
      {record, record, "will not write the report over its record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " -> " + c.report);
    std::string error;
    // gtest's internal capture collects whatever WriteReport prints, so that the test can require
    // it to print nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(report::WriteReport(c.record, c.report, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
  // Only the outputs that the failing input left unwritten are checked for absence. The other
  // outputs are a path under a missing directory, the existing folder and the record itself.
  for (const char* name : {"a.html", "b.html", "c.html", "d.html"})
    EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
  // The record is still byte for byte the fixture, so the refusal to write over it left it
  // untouched.
  EXPECT_EQ(testing_support::FileText(record),
            testing_support::FileText(Fixture("full_run.jsonl")));
}

TEST(WriteReport, AFullDiskIsAFailure) {
  // Writes to /dev/full fail for lack of space, so the test is skipped where that device does not
  // exist.
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  EXPECT_FALSE(report::WriteReport(Fixture("full_run.jsonl"), "/dev/full", &error));
  EXPECT_THAT(error, HasSubstr("cannot write /dev/full"));
  // After the failed write, /dev/full is still a character device, so the failure did not replace
  // or remove it.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));  // a device is never removed
}

// Only a ".jsonl" ending that follows a name becomes ".html". A ".json" record, or one whose whole
// name is ".jsonl", gets ".html" added instead. Windows separators are kept as they are.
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

// Runs the built tapcal-report program. Exit code 0 prints the path written, 1 gives one error
// line starting with "tapcal-report: ", and 2 gives the usage line, for no arguments, for
// --history alone, and for three arguments.
TEST(TapcalReport, WritesTheReportAndPrintsItsPath) {
  TempDir dir;
  const std::string recordPath =
      dir.Write("run.jsonl", testing_support::FileText(Fixture("killed_run.jsonl")));
  // JSON of the wrong shape: a first event that is not a run's start.
  const std::string notRecord = dir.Write("other.jsonl", "{\"name\":\"x\",\"value\":1}\n");
  const std::string program = testing_support::BuildPath("src/tapcal-report");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{recordPath}, 0, dir.File("run.html") + "\n", ""},
      {{recordPath, dir.File("other.html")}, 0, dir.File("other.html") + "\n", ""},
      {{dir.File("gone.jsonl")}, 1, "", "tapcal-report: cannot open " + dir.File("gone.jsonl")},
      {{notRecord}, 1, "", "tapcal-report: " + notRecord + ": "},
      {{"--history", dir.Path()}, 0, dir.Path() + "/history.html\n", ""},
      {{"--history", dir.Path(), dir.File("h.html")}, 0, dir.File("h.html") + "\n", ""},
      {{"--history", dir.File("none")}, 1, "", "tapcal-report: cannot read " + dir.File("none")},
      {{}, 2, "", "usage: tapcal-report RECORD.jsonl [REPORT.html]"},
      {{"--history"}, 2, "", "usage: tapcal-report RECORD.jsonl [REPORT.html]"},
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
      // On success, the printed path without its newline names the file written, which must hold
      // at least one SVG chart.
      EXPECT_THAT(testing_support::FileText(c.out.substr(0, c.out.size() - 1)), HasSubstr("<svg"));
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err));
      if (c.exitCode == 1) {
        // Exactly one newline in the error output means the failure took a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);  // one line
      }
    }
  }
}

}  // namespace

namespace {

// A restore's record: page 1 written, page 2 stopped at a gain command the camera refused.
std::string RestoreRecord(const std::string& utc) {
  using nlohmann::json;
  // Each restore page sends the command ":SMDA", which is acknowledged, and then a last command
  // with its reply and result. Page numbers are one above the mode, and every page carries
  // reference 6 and gains 0x45 and 0x47.
  auto page = [](int mode, const char* last, const char* reply, const char* result) {
    return json({{"event", "restore_page"},
                 {"t", 1.0 + mode},
                 {"mode", mode},
                 {"page", mode + 1},
                 {"reference", 6},
                 {"gain_a", 0x45},
                 {"gain_b", 0x47},
                 {"commands",
                  {{{"command", ":SMDA"}, {"reply", "acknowledged"}},
                   {{"command", last}, {"reply", reply}}}},
                 {"result", result}})
               .dump() +
           "\n";
  };
  // A record of format 3 whose kind is restore and whose source names the run it restores from.
  // Page 1 ends in ":WRPG1" acknowledged and is written; page 2 stops at ":MGB=047" refused. The
  // run ends as restore_failed, with page 1 saved and no page left unconfirmed.
  return json({{"event", "run_start"},
               {"t", 0.0},
               {"record", 3},
               {"kind", "restore"},
               {"source", "tapcal-MEAS-07-20261201-090000.jsonl"},
               {"version", "1.1.0"},
               {"host", "MEAS-07"},
               {"utc", utc},
               {"operator", "jkeller"}})
             .dump() +
         "\n" + page(0, ":WRPG1", "acknowledged", "written") +
         page(1, ":MGB=047", "refused", "refused") +
         json({{"event", "run_end"},
               {"t", 3.0},
               {"outcome", "restore_failed"},
               {"mode", nullptr},
               {"saved_pages", {1}},
               {"unconfirmed_pages", json::array()}})
             .dump() +
         "\n";
}

}  // namespace

// A restore's report: the pages it wrote, from which record, each command with the answer.
TEST(Report, ARestoresReportShowsEachPageAndTheCamerasAnswers) {
  TempDir dir;
  const std::string path =
      dir.Write("tapcal-MEAS-07-20261205-090000.jsonl", RestoreRecord("2026-12-05T09:00:00Z"));
  // The restore's report shows the source, the pages written, each command with the camera's
  // answer and why it stopped. It gives no verdict.
  const std::string page = ReportOf(path);
  EXPECT_THAT(record_checks::OutsideReferences(page), testing::IsEmpty());
  for (const char* shown : {">Camera pages restored on <bdi>MEAS-07</bdi><",
                            "<th>Restored from</th><td>tapcal-MEAS-07-20261201-090000.jsonl</td>",
                            "<th>Pages written</th><td>1</td>", ">restore failed<", ">written<",
                            ">stopped: <bdi>refused</bdi><", ":MGB=047 refused",
                            "The restore stopped at a command the camera did not acknowledge."})
    EXPECT_THAT(page, HasSubstr(shown));
  EXPECT_THAT(page, Not(HasSubstr("Verdict:")));
}

// Where a run left a page in doubt, its report names the command that puts back the newest
// earlier page the camera confirmed and its run judged within tolerance; a restore counts as what
// the camera held before.
TEST(Report, NamesTheRestoreOfTheNewestEarlierPageWithinTolerance) {
  TempDir dir;
  // format3 makes a format 3 record that starts at utc, has every page write acknowledged, and
  // flags only flaggedMode as needing attention, for the centre's reading.
  const auto format3 = [](const std::string& utc, int flaggedMode) {
    return Edited("full_run.jsonl", [=](nlohmann::ordered_json& event) {
      if (event["event"] == "run_start") {
        event["record"] = 3;
        event["utc"] = utc;
      }
      // A page write the camera acknowledged, as a record of format 3 says it.
      if (event["event"] == "mode_end") event["page_write"] = "acknowledged";
      if (event["event"] == "mode_end" && event["mode"] == flaggedMode)
        event["verdict"] = {
            {"state", "needs_attention"},
            {"text", "needs attention: the centre reads 249.600 counts"},
            {"reasons",
             {{{"rule", "centre_outside"}, {"words", "the centre reads 249.600 counts"}}}}};
    });
  };
  // Format 1: whether the camera saved its pages is not known, so it is never offered.
  dir.Write("tapcal-MEAS-07-20261120-090000.jsonl",
            RunAt("full_run.jsonl", "2026-11-20T09:00:00Z"));
  // Of the three format 3 runs, the first flags mode 3, and the second and the current one both
  // flag mode 2.
  dir.Write("tapcal-MEAS-07-20261201-090000.jsonl", format3("2026-12-01T09:00:00Z", 3));
  dir.Write("tapcal-MEAS-07-20261203-090000.jsonl", format3("2026-12-03T09:00:00Z", 2));
  const std::string now =
      dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", format3("2026-12-12T15:14:13Z", 2));
  // Mode 2 of the current run is in doubt and the run before it flagged mode 2 too, so the restore
  // names the first format 3 run. The format 1 run, which is older still, is never offered.
  const std::string page = ReportOf(now);
  // Mode 2 of the run before was flagged too: the one before that is within tolerance.
  EXPECT_THAT(page,
              HasSubstr("tapcal --restore " +
                        (std::filesystem::path(dir.Path()) / "tapcal-MEAS-07-20261201-090000.jsonl")
                            .generic_string() +
                        " --mode 2"));
  // Only mode 2 of the current run was flagged, so no other mode has a restore named.
  EXPECT_THAT(page, Not(HasSubstr("--mode 0")));
  EXPECT_THAT(page, Not(HasSubstr("--mode 3")));

  // A restore after that run: what the camera held before the next run.
  dir.Write("tapcal-MEAS-07-20261213-090000.jsonl", RestoreRecord("2026-12-13T09:00:00Z"));
  const std::string next =
      dir.Write("tapcal-MEAS-07-20261214-090000.jsonl", format3("2026-12-14T09:00:00Z", 9));
  const std::string after = ReportOf(next);
  // The restore counts as what the camera held before this run: its time is marked "restored", and
  // page 1's gain B 0x047 (71) stands left of the arrow.
  EXPECT_THAT(after, HasSubstr(">2026-12-13 09:00:00 UTC, restored<"));
  EXPECT_THAT(after, HasSubstr(">0x047 (71) \u2192"));  // gain B as restored into page 1
  EXPECT_THAT(after, Not(HasSubstr("tapcal --restore")));
}

// In the history the restore has its own row: a failed cell naming the source it restored from and
// that it stopped, and a none cell saying it was a restore.
TEST(History, ShowsARestoreAsARowOfItsOwn) {
  TempDir dir;
  dir.Write("tapcal-MEAS-07-20261201-090000.jsonl",
            RunAt("full_run.jsonl", "2026-12-01T09:00:00Z", "MEAS-07"));
  dir.Write("tapcal-MEAS-07-20261205-090000.jsonl", RestoreRecord("2026-12-05T09:00:00Z"));
  std::string error;
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  const std::string page = testing_support::FileText(dir.File("history.html"));
  EXPECT_THAT(page, HasSubstr("<td class=\"failed\">restore from "
                              "tapcal-MEAS-07-20261201-090000.jsonl stopped</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"none\">a restore</td>"));
}
