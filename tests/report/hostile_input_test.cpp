// Records and records folders as a careful attacker and a clumsy user leave them, each read by the
// reader, written into a report or into the history: every one fails safe, named with its file and
// its line where it has one, and leaves every good record readable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "record/evidence.h"
#include "record/judge_record.h"
#include "record/record_reader.h"
#include "record/utf8.h"
#include "record_lines.h"
#include "report/history.h"
#include "report/page.h"
#include "report/records_folder.h"
#include "report/report.h"
#include "support/bench_process.h"

namespace {

namespace fs = std::filesystem;
using record_lines::Parse;
using record_lines::ProblemTexts;
using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

// The example full run as a run of `host` started at `utc`.
std::string GoodRun(const std::string& utc, const std::string& host = "MEAS-07") {
  // Every good record in these rows comes from one fixture run, varied only by start time and
  // host. Where a row later checks that a file was left untouched, it calls GoodRun again with the
  // same arguments to get the text expected.
  return record_lines::FixtureRun("full_run.jsonl", utc, host);
}

const std::string kStart =
    R"({"event":"run_start","t":0.1,"record":2,"host":"MEAS-07","utc":"2026-12-12T15:14:13Z"})"
    "\n";

// The report of `record` beside it; its page, "" when it was not written.
std::string Report(const std::string& record, std::string* error = nullptr) {
  // ReportPathFor is asked twice, once to write and once to read back, so the page read is the one
  // WriteReport was given.
  std::string reason;
  if (!report::WriteReport(record, report::ReportPathFor(record), &reason)) {
    // The reason is handed back only when the caller asks for it. Either way a failed write yields
    // "", which rows compare against.
    if (error) *error = reason;
    return "";
  }
  return testing_support::FileText(report::ReportPathFor(record));
}

// History uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that
// returns a value. A failed write is still recorded, and whatever text the file holds is returned.
std::string History(const TempDir& dir) {
  std::string error;
  EXPECT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  return testing_support::FileText(dir.File("history.html"));
}

// Every href of the page.
std::vector<std::string> Links(const std::string& page) {
  // Collects every href value of the page, so rows can check which reports are linked and which
  // are not.
  std::vector<std::string> links;
  const std::string open = "href=\"";
  // Each search restarts one byte past the last match. For a page holding `<a href="x.html">`, the
  // value taken runs from after `href="` to the next quote, giving "x.html".
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const size_t start = at + open.size();
    links.push_back(page.substr(start, page.find('"', start) - start));
  }
  return links;
}

// Repeated("ab", 3) is "ababab", and zero times gives "". The reserve makes the loop append
// without reallocating.
std::string Repeated(const std::string& text, size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i)
    all += text;
  return all;
}

// One row of the table: the input as found, and the check that it fails safe.
struct Row {
  const char* input;
  // The check gets a fresh, empty TempDir of its own from the first test, so no row sees files
  // another row left.
  std::function<void(const TempDir& dir)> check;
};

// Each row pairs a description, used as the SCOPED_TRACE text so that a failure names its row,
// with the check that builds the input and asserts the outcome.
const Row kRows[] = {
    {"a first line nested 100 000 deep in one record of the folder",
     [](const TempDir& dir) {
       // Builds a run_start whose host is `levels` opening brackets followed by as many closing
       // ones. The line is therefore about twice `levels` bytes long.
       const auto deep = [](int levels) {
         return R"({"event":"run_start","t":0,"record":2,"host":)" + std::string(levels, '[') +
                std::string(levels, ']') + "}\n";
       };
       // Longer than a line may be, and, within that length, deeper than a value may be.
       dir.Write("tapcal-MEAS-07-20261101-090000.jsonl", deep(100000));
       // At 30 000 levels the line is about 60 000 bytes, so it is under the 65536-byte line
       // limit. It is still far deeper than 16 levels, so this file tests the depth check rather
       // than the length check.
       dir.Write("tapcal-MEAS-07-20261102-090000.jsonl", deep(30000));
       const std::string good =
           dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", GoodRun("2026-12-12T15:14:13Z"));
       // The good record shares the folder with both refused ones and is still reported in full.
       EXPECT_THAT(Report(good), HasSubstr("<h2>Summary</h2>"));
       // The history names each refused file with its own reason: the 100 000-level record by
       // length, the 30 000-level one by depth.
       EXPECT_THAT(History(dir),
                   AllOf(HasSubstr("tapcal-MEAS-07-20261101-090000.jsonl: its first line is "
                                   "longer than 65536 bytes"),
                         HasSubstr("tapcal-MEAS-07-20261102-090000.jsonl: its first line holds a "
                                   "value nested deeper than 16 levels")));
       // Deeper than a record holds in a later line: that line is named, the rest is read.
       const record::Record read =
           Parse(kStart + R"({"event":"mode_start","mode":0,"x":)" + std::string(17, '[') +
                 std::string(17, ']') + "}\n" + R"({"event":"mode_start","mode":1,"x":)" +
                 std::string(15, '[') + std::string(15, ']') + "}\n");
       // The record's second line holds 17 nested arrays, one past the limit of 16, and is the
       // only line reported. The third line's 15 are within the limit, so its mode_start is read
       // and mode 1 is the one mode left.
       EXPECT_THAT(ProblemTexts(read),
                   testing::ElementsAre("line 2: a value nested deeper than 16 levels; not read"));
       ASSERT_EQ(read.modes.size(), 1u);
       EXPECT_EQ(read.modes[0].mode, 1);
     }},
    {"a record named javascript:document.title='X';x.jsonl",
     [](const TempDir& dir) {
       // Both the record and a report file with a matching name exist. The test is therefore about
       // whether the history links them, not whether they are present.
       dir.Write("javascript:document.title='X';x.jsonl", GoodRun("2026-12-02T09:00:00Z"));
       dir.Write("javascript:document.title='X';x.html", "<p>its report</p>");
       dir.Write("tapcal-MEAS-07-20261201-090000.jsonl", GoodRun("2026-12-01T09:00:00Z"));
       dir.Write("tapcal-MEAS-07-20261201-090000.html", "<p>its report</p>");
       const std::string page = History(dir);
       // Only the tapcal-named record's report is linked. The other record's existing report gets
       // no href at all.
       EXPECT_THAT(Links(page), testing::ElementsAre("tapcal-MEAS-07-20261201-090000.html"));
       // The odd name still appears, as table text, with each apostrophe escaped as &#39;.
       EXPECT_THAT(page, HasSubstr("<td>javascript:document.title=&#39;X&#39;;x.jsonl</td>"));
       // Space, colon, slash and percent each become %XX with upper-case hex, as does each byte of
       // the two-byte character. Letters and the dot are kept as they are.
       EXPECT_EQ(report::PercentEncoded("a b:c/%\xC3\xA4.html"), "a%20b%3Ac%2F%25%C3%A4.html");
     }},
    {"x.html and history.html symbolic links to other files, one of them dangling",
     [](const TempDir& dir) {
       const std::string victim = dir.Write("victim.txt", "kept as it was");
       const std::string good =
           dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", GoodRun("2026-12-12T15:14:13Z"));
       // x.html is a link to a file that exists, and history.html is a link to created.txt, which
       // does not exist yet.
       fs::create_symlink(victim, dir.File("x.html"));
       fs::create_symlink(dir.File("created.txt"), dir.File("history.html"));
       std::string error;
       // Writing a report through a linked name must still succeed; the checks after this call
       // show where the bytes went.
       EXPECT_TRUE(report::WriteReport(good, dir.File("x.html"), &error)) << error;
       History(dir);
       EXPECT_EQ(testing_support::FileText(victim), "kept as it was");
       // Neither link's target is written: the victim keeps its text and the dangling target is
       // not created.
       EXPECT_FALSE(fs::exists(dir.File("created.txt")));
       for (const char* page : {"x.html", "history.html"}) {
         // symlink_status looks at the name itself rather than at what it points to. A regular
         // file there means the link was replaced by the new page, and the page was not written
         // through the link.
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.File(page)))) << page;
         EXPECT_THAT(testing_support::FileText(dir.File(page)), HasSubstr("<svg")) << page;
       }
     }},
    {"a failed rewrite of a report (the file may not grow: a full disk)",
     [](const TempDir& dir) {
       const std::string good =
           dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", GoodRun("2026-12-12T15:14:13Z"));
       const std::string before = Report(good);
       ASSERT_THAT(before, HasSubstr("</html>"));
       // Saves the current limits so they can be put back exactly as they were.
       rlimit unlimited;
       ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
       // signal returns the previous disposition, which is put back after the write. With SIGXFSZ
       // ignored, a write past the limit fails with EFBIG rather than killing the test process.
       const auto handler = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
       rlimit full = unlimited;
       // 4096 bytes becomes the soft cap on any file this process writes. The row expects the
       // report to need more, so that the rewrite fails partway.
       full.rlim_cur = 4096;
       setrlimit(RLIMIT_FSIZE, &full);
       std::string error;
       const std::string after = Report(good, &error);
       // The limit and the handler are restored right after the one call under test, so nothing
       // else in this row or later rows runs capped.
       setrlimit(RLIMIT_FSIZE, &unlimited);
       signal(SIGXFSZ, handler);
       EXPECT_EQ(after, "");
       // The reason is "cannot write" followed by the path and the system's text for EFBIG.
       EXPECT_EQ(error, "cannot write " + report::ReportPathFor(good) + ": File too large");
       // The report from before is intact byte for byte. The failed rewrite therefore did not
       // truncate or partly overwrite it.
       EXPECT_EQ(testing_support::FileText(report::ReportPathFor(good)), before);
       // No file with a .tmp extension is left in the folder after the failure.
       for (const auto& entry : fs::directory_iterator(dir.Path()))
         EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
     }},
    {"tapcal-report a.jsonl b.jsonl; --history DIR DIR/b.jsonl; a page over a record",
     [](const TempDir& dir) {
       const std::string a = dir.Write("a.jsonl", GoodRun("2026-12-01T09:00:00Z"));
       const std::string b = dir.Write("b.jsonl", GoodRun("2026-12-02T09:00:00Z"));
       // copy.txt holds a good run but lacks the .jsonl name, so it can only be recognised by its
       // content.
       const std::string copy = dir.Write("copy.txt", GoodRun("2026-12-03T09:00:00Z"));
       // A newer tool's record, which this reader does not know, is a record all the same.
       const std::string newer = R"({"event":"run_start","record":99})"
                                 "\n";
       const std::string future = dir.Write("future.txt", newer);
       const std::string program = testing_support::BuildPath("src/tapcal-report");
       const struct {
         std::vector<std::string> args;
         std::string said;
       } cases[] = {
           {{a, b}, "will not write a page to " + b + ": the name is a record's"},
           {{"--history", dir.Path(), b}, "will not write the report over its record " + b},
           {{a, copy}, "will not write a page over " + copy + ": it is a record"},
           {{a, future}, "will not write a page over " + future + ": it is a record"},
           {{a, a}, "will not write the report over its record " + a},
       };
       // Each case runs the real program. The exact stderr expected is one line prefixed
       // "tapcal-report: ".
       for (const auto& c : cases) {
         const testing_support::ToolRun run =
             testing_support::RunProgram(program, c.args, {}, "", "", 30);
         EXPECT_EQ(run.exitCode, 1);
         EXPECT_EQ(run.err, "tapcal-report: " + c.said + "\n");
       }
       // None of the four records changed, including the ones that were refused as pages only
       // after their content was inspected.
       EXPECT_EQ(testing_support::FileText(b), GoodRun("2026-12-02T09:00:00Z"));
       EXPECT_EQ(testing_support::FileText(copy), GoodRun("2026-12-03T09:00:00Z"));
       EXPECT_EQ(testing_support::FileText(future), newer);
       EXPECT_EQ(testing_support::FileText(a), GoodRun("2026-12-01T09:00:00Z"));
     }},
    {"20 000 measurements with distinct mode numbers; a mode_start again and again",
     [](const TempDir&) {
       std::string text = kStart;
       // Modes 4 through 20003 give 20000 measurement lines, none of them in the range 0 to 3.
       for (int mode = 4; mode < 20004; ++mode)
         text += R"({"event":"measurement","mode":)" + std::to_string(mode) + "}\n";
       const record::Record distinct = Parse(text);
       // Every measurement is refused, so no mode is created.
       EXPECT_TRUE(distinct.modes.empty());
       EXPECT_EQ(distinct.problems.size(), record::kProblemLimit);
       EXPECT_EQ(distinct.problems[0].Text(),
                 R"(line 2: measurement: "mode" is 4, not a whole number from 0 to 3)");
       // Each line makes two problems, 40000 in all. The ones beyond the 100 the expected overflow
       // subtracts are counted rather than kept.
       EXPECT_EQ(distinct.moreProblems, 2 * 20000 - 100);  // its value, then the event skipped
       text = kStart;
       for (int n = 0; n < 100; ++n)
         text += R"({"event":"mode_start","mode":)" + std::to_string(n % 4) + "}\n";
       text += R"({"event":"measurement","mode":0,"mean":1})"
               "\n";
       const record::Record again = Parse(text);
       EXPECT_EQ(again.modes.size(), record::kModeLimit);
       // Sixteen are kept and the other 84 are counted as left out.
       EXPECT_EQ(again.modesLeftOut, 100 - 16);
       // Only one problem is reported for the whole overflow: the 17th mode_start, which is the
       // record's eighteenth line after kStart.
       EXPECT_THAT(ProblemTexts(again),
                   testing::ElementsAre("line 18: more than 16 modes in one record; this one and "
                                        "those after it are not read"));
       // The final measurement is for mode 0, but the mode_start it follows was among those left
       // out. It therefore attaches to no kept mode, and every kept mode stays without
       // measurements.
       for (const record::Mode& mode : again.modes)
         EXPECT_TRUE(mode.measurements.empty()) << "the last mode 0 was left out";
     }},
    {"a 200 KB first line; a 5000-byte host; 100 000 bad lines; 20 000 measurements",
     [](const TempDir& dir) {
       const record::Record huge = Parse(R"({"event":"run_start","record":2,"host":")" +
                                         std::string(200000, 'h') + "\"}\n");
       // A first line over the limit refuses the whole record rather than one line of it.
       EXPECT_EQ(huge.refusal,
                 "its first line is longer than 65536 bytes, so it is not a tapcal record");
       const record::Record longHost = Parse(R"({"event":"run_start","record":2,"host":")" +
                                             Repeated("\xC3\xBC", 2500) + "\"}\n");
       ASSERT_TRUE(longHost.start);
       // The kept host may run at most three bytes past kTextLimit and must still be valid UTF-8.
       // The cut therefore falls on a character boundary.
       EXPECT_LE(longHost.start->host.size(), record::kTextLimit + 3);
       EXPECT_TRUE(record::IsUtf8(longHost.start->host));
       EXPECT_THAT(ProblemTexts(longHost),
                   testing::ElementsAre(R"(line 1: run_start: "host" is 5000 bytes long; )"
                                        "only its first 1000 are shown"));

       // A run's verdict joins every mode's reasons: longer than a text on its own, and whole.
       const std::string words = "mode 0: " + std::string(300, 'w');
       // Each reason's words are 308 bytes: "mode 0: " followed by 300 letters.
       const std::string reason = R"({"rule":"full_scale","words":")" + words + R"("})";
       // The verdict text is "needs attention: " followed by ten 308-byte copies joined by "; ".
       // That is 17 + 3080 + 18 = 3115 bytes, over the 3000 checked below.
       const record::Record judged =
           Parse(kStart + R"({"event":"run_end","outcome":"completed","saved_pages":[1],)" +
                 R"("verdict":{"state":"needs_attention","text":"needs attention: )" +
                 Repeated(words + "; ", 9) + words + R"(","reasons":[)" +
                 Repeated(reason + ",", 9) + reason + "]}}\n");
       // No problem is raised, so this joined text is not held to the per-text length limit.
       EXPECT_THAT(ProblemTexts(judged), testing::IsEmpty());
       ASSERT_TRUE(judged.verdict);
       EXPECT_GT(judged.verdict->text.size(), 3000u);

       const std::string bad =
           dir.Write("tapcal-MEAS-07-20261212-151413.jsonl",
                     GoodRun("2026-12-12T15:14:13Z") + Repeated("not json\n", 100000));
       const std::string page = Report(bad);
       // The page lists some of the problems and counts the other 99 900 in one line, which keeps
       // its size under a megabyte.
       EXPECT_THAT(page, HasSubstr("<li>and 99900 more</li>"));
       EXPECT_THAT(page, HasSubstr("100000 problems, listed below"));
       EXPECT_LT(page.size(), 1000000u);

       std::string many =
           kStart + R"({"event":"mode_start","mode":0,"width":640,"height":480})" + "\n";
       for (int i = 0; i < 20000; ++i)
         many += R"({"event":"measurement","mode":0,"phase":"balance","what":"taps","gain_a":66,)"
                 R"("gain_b":)" +
                 std::to_string(66 + i % 4000) + R"(,"a":238,"b":231})" + "\n";
       const std::string measured = dir.Write("tapcal-MEAS-07-20261213-151413.jsonl", many);
       record::Record record;
       std::string error;
       ASSERT_TRUE(record::ReadRecord(measured, &record, &error)) << error;
       // The record is judged as the report would judge it before its problems are searched.
       record::JudgeRecord(record);
       ASSERT_EQ(record.modes.size(), 1u);
       // 20000 valid measurements in one mode: 10000 are kept and 10000 are counted as left out.
       EXPECT_EQ(record.modes[0].measurements.size(), record::kMeasurementLimit);
       EXPECT_EQ(record.modes[0].measurementsLeftOut, 10000);
       EXPECT_THAT(ProblemTexts(record),
                   Contains("line 10003: more than 10000 measurements in mode 0; this one and "
                            "those after it are not read"));
       const std::string charts = Report(measured);
       // The chart draws one point in ten of the 10 000 kept, and says so on the page.
       EXPECT_THAT(charts, HasSubstr("thinned: 1 in 10 of 10000 points drawn"));
       EXPECT_LT(charts.size(), 1000000u);
     }},
    {"run_end.mode 1e300, saved_pages [1e300, 2]",
     [](const TempDir&) {
       const record::Record read =
           Parse(kStart + R"({"event":"run_end","outcome":"calibration_failed","mode":1e300,)"
                          R"("saved_pages":[1e300,2]})"
                          "\n");
       ASSERT_TRUE(read.end);
       // 1e300 is no whole number from 0 to 3, so the run's end keeps no mode.
       EXPECT_FALSE(read.end->mode);
       // Within saved_pages only the bad value is dropped; the valid 2 is kept.
       EXPECT_THAT(read.end->savedPages, testing::ElementsAre(2));
       EXPECT_THAT(ProblemTexts(read),
                   testing::ElementsAre(
                       R"(line 2: run_end: "mode" is 1e+300, not a whole number from 0 to 3)",
                       "line 2: run_end: a saved page is 1e+300, not a whole number from 1 to 4"));
       ASSERT_TRUE(read.verdict);
       // The verdict still comes from the outcome, even though two of the run_end fields were
       // refused.
       EXPECT_EQ(read.verdict->text, "failed: calibration failed");
     }},
    {"mode 99 or -1, width -640, a preset command that is a number, 1e308 gains, a duplicated key",
     [](const TempDir&) {
       const record::Record read = Parse(
           kStart +
           R"({"event":"mode_start","mode":99})"
           "\n"
           R"({"event":"mode_start","mode":-1})"
           "\n"
           R"({"event":"mode_start","mode":0,"width":-640,"height":480,"bits":17,)"
           R"("preset":[{"command":":SMDA","reply":"refused"},7]})"
           "\n"
           R"({"event":"measurement","mode":0,"phase":"balance","gain_a":1e308,"gain_b":66.5,"a":1,"a":300})"
           "\n"
           R"({"event":"mode_end","mode":0,"saved_page":5,"light":70000})"
           "\n");
       // Problems are listed in record line order. A bad mode_start value produces two problems:
       // the value itself, and the event skipped for want of its mode.
       EXPECT_THAT(
           ProblemTexts(read),
           testing::ElementsAre(
               R"(line 2: mode_start: "mode" is 99, not a whole number from 0 to 3)",
               "line 2: mode_start without its mode; skipped",
               R"(line 3: mode_start: "mode" is -1, not a whole number from 0 to 3)",
               "line 3: mode_start without its mode; skipped",
               R"(line 4: mode_start: "width" is -640, not a whole number from 0 to 65535)",
               R"(line 4: mode_start: "bits" is 17, not a whole number from 1 to 16)",
               "line 4: mode_start: a command is a number, not an object",
               R"(line 5: the key "a" is given more than once in one object; none of its values is taken)",
               R"(line 5: measurement: "gain_a" is 1e+308, not a whole number from 0 to 4095)",
               R"(line 5: measurement: "gain_b" is 66.5, not a whole number from 0 to 4095)",
               R"(line 6: mode_end: "saved_page" is 5, not a whole number from 1 to 4)",
               R"(line 6: mode_end: "light" is 70000, not a whole number from 0 to 65535)"));
       ASSERT_EQ(read.modes.size(), 1u);
       const record::Mode& mode = read.modes[0];
       EXPECT_FALSE(mode.width);
       // Only the bad fields of a line are dropped. The same line's valid height is kept.
       EXPECT_EQ(mode.height, 480);
       EXPECT_FALSE(mode.bits);
       // The valid preset entry is kept, and the number beside it is reported and skipped.
       EXPECT_THAT(mode.preset,
                   testing::ElementsAre(std::pair<std::string, std::string>(":SMDA", "refused")));
       ASSERT_EQ(mode.measurements.size(), 1u);
       // The measurement itself is kept. Both values of the repeated key "a" are discarded, as is
       // the out-of-range gain_a.
       EXPECT_FALSE(mode.measurements[0].gainA);
       EXPECT_FALSE(mode.measurements[0].a);
       ASSERT_TRUE(mode.end);
       // mode_end is kept with no saved page, since 5 is out of range.
       EXPECT_FALSE(mode.end->savedPage);
     }},
    {"a problem's text cut in the middle of a character",
     [](const TempDir&) {
       // The value is shown in the problem cut to 40 bytes, here inside a two-byte letter.
       const record::Record read = Parse(kStart + R"({"event":"mode_start","mode":0,"width":"x)" +
                                         Repeated("\xC3\xA4", 30) + "\"}\n");
       // The width is a text of 61 bytes, so the one problem shows it cut to 40 bytes.
       ASSERT_EQ(read.problems.size(), 1u);
       EXPECT_TRUE(record::IsUtf8(read.problems[0].what)) << read.problems[0].what;
       // The cut backs off to a character boundary before appending "...", so the shown text stays
       // valid UTF-8.
       EXPECT_THAT(read.problems[0].what, HasSubstr("\xC3\xA4..."));
     }},
    {"invalid UTF-8 in the first line, and in a later one",
     [](const TempDir&) {
       const record::Record first = Parse(R"({"event":"run_start","record":2,"host":"J)"
                                          "\xFC"
                                          R"(rgen"})"
                                          "\n");
       // Bad UTF-8 on the first line refuses the whole record.
       EXPECT_EQ(first.refusal, "its first line is not UTF-8 text, so it is not a tapcal record");
       const record::Record later =
           Parse(kStart + R"({"event":"mode_start","mode":0,"camera_file":")"
                          "\xFC"
                          "\"}\n");
       // On a later line, the same kind of byte costs only that line.
       EXPECT_THAT(ProblemTexts(later), testing::ElementsAre("line 2: not UTF-8 text; not read"));
       // A killed run's last line may end inside a character.
       const record::Record cut = Parse(kStart + R"({"event":"mode_start","mode":0,"camera_file":")"
                                                 "\xC3");
       // A final line with no newline that ends partway through a character is reported as cut
       // short, not as bad UTF-8.
       EXPECT_THAT(ProblemTexts(cut),
                   testing::ElementsAre("line 2: cut short (the run ended while writing it)"));
     }},
    {"a folder with two instruments' records",
     [](const TempDir& dir) {
       dir.Write("tapcal-MEAS-07-20261201-090000.jsonl", GoodRun("2026-12-01T09:00:00Z"));
       dir.Write("tapcal-MEAS-09-20261202-090000.jsonl",
                 GoodRun("2026-12-02T09:00:00Z", "MEAS-09"));
       // MEAS-07's two runs surround MEAS-09's in time, so a history ordered only by time would
       // interleave the hosts.
       dir.Write("tapcal-MEAS-07-20261203-090000.jsonl", GoodRun("2026-12-03T09:00:00Z"));
       const std::string page = History(dir);
       const size_t seven = page.find("<h2>Host <bdi>MEAS-07</bdi></h2>");
       const size_t nine = page.find("<h2>Host <bdi>MEAS-09</bdi></h2>");
       ASSERT_NE(seven, std::string::npos);
       ASSERT_NE(nine, std::string::npos);
       // The MEAS-07 section comes first, and each section runs to the next host heading or to the
       // end of the page.
       ASSERT_LT(seven, nine);
       const std::string first = page.substr(seven, nine - seven);
       const std::string second = page.substr(nine);
       EXPECT_THAT(first, AllOf(HasSubstr(">2026-12-01 09:00:00 UTC<"),
                                HasSubstr(">2026-12-03 09:00:00 UTC<"),
                                Not(HasSubstr(">2026-12-02 09:00:00 UTC<"))));
       EXPECT_THAT(second, AllOf(HasSubstr(">2026-12-02 09:00:00 UTC<"),
                                 Not(HasSubstr(">2026-12-01 09:00:00 UTC<"))));
       // Each host's trends are its own: six charts a mode, one point per run of its own.
       for (const std::string& section : {first, second}) {
         size_t charts = 0;
         for (size_t at = section.find("<svg"); at != std::string::npos;
              at = section.find("<svg", at + 1))
           ++charts;
         // 24 charts at six per mode means four modes. Each host gets the full set, even MEAS-09
         // with a single run.
         EXPECT_EQ(charts, 24u);
       }
       const size_t line = second.find("<polyline");
       ASSERT_NE(line, std::string::npos);
       const std::string points = second.substr(line, second.find("/>", line) - line);
       // MEAS-09 has one run, so its trend line holds a single "x,y" pair and therefore one comma.
       EXPECT_EQ(std::count(points.begin(), points.end(), ','), 1) << points;
     }},
    {"a record that cannot be read; a report that cannot be written",
     [](const TempDir& dir) {
       const std::string good =
           dir.Write("tapcal-MEAS-07-20261212-151413.jsonl", GoodRun("2026-12-12T15:14:13Z"));
       std::string error;
       // A page in a folder that does not exist fails with the system's reason after "cannot
       // write".
       EXPECT_FALSE(report::WriteReport(good, dir.File("no/such/folder/x.html"), &error));
       EXPECT_EQ(error, "cannot write " + dir.File("no/such/folder/x.html") +
                            ": No such file or directory");
       // A missing record fails at opening, before any page is attempted.
       EXPECT_FALSE(report::WriteReport(dir.File("gone.jsonl"), dir.File("y.html"), &error));
       EXPECT_EQ(error, "cannot open " + dir.File("gone.jsonl") + ": No such file or directory");
     }},
};

// Runs every row in its own TempDir under the row's description.
TEST(HostileInput, FailsSafeNamesTheFileAndItsLineAndKeepsEveryGoodRecordReadable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.input);
    TempDir dir;
    row.check(dir);
  }
}

// A file named like a record that is no file to read: each is named with its reason and left out,
// never opened (a pipe would wait for a writer, the zero device never ends) or read (a file larger
// than any record; a read that fails), and the records beside it are read, reported and listed.
struct NotRead {
  const char* input;
  std::function<void(const std::string& path)> make;
  // The expected text is appended after "cannot read" and the path, so every entry point can be
  // compared against the same message.
  std::string reason;  // after "cannot read PATH: "
};

// None of these may be opened for reading: the pipe would block waiting for a writer, and the zero
// device never reaches end of file.
const NotRead kNotRead[] = {
    {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "it is a pipe"},
    {"a link to the zero device",
     [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
     "it links to a device"},
    {"a sparse file one byte larger than any record",
     [](const std::string& path) {
       // The file is created empty and then extended by resize_file, whose new bytes are zeros.
       std::ofstream(path).close();
       fs::resize_file(path, record::kRecordLimit + 1);
     },
     "it is " + std::to_string(record::kRecordLimit + 1) + " bytes, more than a record may hold (" +
         std::to_string(record::kRecordLimit) + ")"},
    // Reading the process's own memory from offset 0 fails as a damaged medium does.
    {"a link to the process's memory file, whose read fails",
     [](const std::string& path) { fs::create_symlink("/proc/self/mem", path); },
     "Input/output error"},
};

// Each bad file is named to sort between two good runs, so any search across the folder has to
// step past it.
TEST(HostileInput, AFileNotToReadIsNamedAndLeftOutAndItsNeighboursAreRead) {
  for (const NotRead& row : kNotRead) {
    SCOPED_TRACE(row.input);
    TempDir dir;
    dir.Write("tapcal-MEAS-07-20261201-090000.jsonl", GoodRun("2026-12-01T09:00:00Z"));
    const std::string bad = dir.File("tapcal-MEAS-07-20261202-090000.jsonl");
    row.make(bad);
    const std::string good =
        dir.Write("tapcal-MEAS-07-20261203-090000.jsonl", GoodRun("2026-12-03T09:00:00Z"));
    // The same message is expected from every reader below.
    const std::string reason = "cannot read " + bad + ": " + row.reason;

    record::Record read;
    std::string error;
    // The full read, the start-only read and the run_start probe all refuse the file; none of them
    // hangs or reports success.
    EXPECT_FALSE(record::ReadRecord(bad, &read, &error));
    EXPECT_EQ(error, reason);
    EXPECT_FALSE(record::ReadRecordStart(bad, &read, &error));
    EXPECT_EQ(error, reason);
    EXPECT_FALSE(record::StartsWithRunStart(bad));

    // The newest run's report takes its calibration before from the oldest, past the bad one.
    EXPECT_THAT(Report(good), AllOf(HasSubstr("<h2>Summary</h2>"),
                                    HasSubstr("tapcal-MEAS-07-20261201-090000.jsonl")));
    const std::string history = History(dir);
    // In the history, the reason is a list item wrapped in bdi.
    EXPECT_THAT(history, HasSubstr("<li><bdi>" + reason + "</bdi></li>"));
    // The bad record gets no report link, while its good neighbour does.
    EXPECT_THAT(Links(history), AllOf(Contains("tapcal-MEAS-07-20261203-090000.html"),
                                      Not(Contains("tapcal-MEAS-07-20261202-090000.html"))));
  }
}

// The largest record the reader takes is read: the limit is the file's size, not one byte less.
TEST(HostileInput, AFileOfTheLargestSizeIsRead) {
  TempDir dir;
  // The file is created empty and then grown to exactly the limit with zero bytes.
  const std::string path = dir.Write("tapcal-MEAS-07-20261202-090000.jsonl", "");
  fs::resize_file(path, record::kRecordLimit);
  record::Record read;
  std::string error;
  // A file of exactly kRecordLimit bytes passes the size check, so the read itself succeeds.
  EXPECT_TRUE(record::ReadRecord(path, &read, &error)) << error;
  // Holding no newline, the whole file is one first line, which exceeds 65536 bytes and is refused
  // as not a record.
  EXPECT_EQ(read.refusal,
            "its first line is longer than 65536 bytes, so it is not a tapcal record");
}

// tapcal-report over a folder holding every kind at once, as a process: a run's report (which
// reads the folder for the calibration before) and the history each end by themselves with
// nothing on standard error; the history names each and links the good record's report.
TEST(HostileInput, TheReportToolOverAFolderOfFilesNotToReadEndsNormally) {
  TempDir dir;
  const std::string good =
      dir.Write("tapcal-MEAS-07-20261201-090000.jsonl", GoodRun("2026-12-01T09:00:00Z"));
  // Days 2 to 5 name the four bad files. One digit is enough while kNotRead has fewer than eight
  // entries.
  int day = 2;
  std::vector<std::string> reasons;
  for (const NotRead& row : kNotRead) {
    const std::string bad =
        dir.File("tapcal-MEAS-07-2026120" + std::to_string(day++) + "-090000.jsonl");
    row.make(bad);
    reasons.push_back("cannot read " + bad + ": " + row.reason);
  }
  const std::string program = testing_support::BuildPath("src/tapcal-report");
  const std::string page = dir.File("history.html");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{good}, std::vector<std::string>{"--history", dir.Path(), page}}) {
    SCOPED_TRACE(args[0]);
    // The 60 given here is matched by the timedOut check below. A tool that opened the pipe or
    // read the zero device would fail that check rather than hang the test.
    const testing_support::ToolRun run = testing_support::RunProgram(program, args, {}, "", "", 60);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_THAT(testing_support::FileText(report::ReportPathFor(good)), HasSubstr("</html>"));
  const std::string text = testing_support::FileText(page);
  for (const std::string& reason : reasons)
    EXPECT_THAT(text, HasSubstr("<li><bdi>" + reason + "</bdi></li>"));
  EXPECT_THAT(Links(text), Contains("tapcal-MEAS-07-20261201-090000.html"));
}

}  // namespace

namespace {

// A record that says one thing and another against it: the verdict, the report's "before", the
// history and the restore all take one answer to whether a page was saved, and the restore names
// the contradiction with its line.
TEST(SavedPage, OneAnswerForTheVerdictTheReportAndTheRestore) {
  const std::string start =
      R"({"event":"run_start","record":3,"host":"MEAS-07","utc":"2026-12-12T15:14:13Z"})"
      "\n"
      R"({"event":"mode_start","mode":0})"
      "\n";
  // The save phase's result, which is "saved" or "refused" in the cases below, always for page 1.
  const auto save = [](const char* result) {
    return std::string(R"({"event":"phase_end","mode":0,"phase":"save","result":")") + result +
           R"(","page":1})" + "\n";
  };
  // mode_end's saved page, either "1" or "null", together with the camera's answer to the page
  // write.
  const auto end = [](const char* savedPage, const char* pageWrite) {
    return std::string(R"({"event":"mode_end","mode":0,"saved_page":)") + savedPage +
           R"(,"page_write":")" + pageWrite + R"(","reference":5,"gain_a":66,"gain_b":67})" + "\n";
  };
  const auto runEnd = [](const char* pages) {
    return std::string(R"({"event":"run_end","outcome":"completed","saved_pages":)") + pages +
           "}\n";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> saved;
    std::vector<std::string> contradictions;
  };
  // The record's lines are run_start, mode_start, the save phase, mode_end and run_end, in that
  // order, which gives the line numbers in the contradiction texts.
  const Case cases[] = {
      {"saved and acknowledged",
       start + save("saved") + end("1", "acknowledged") + runEnd("[1]"),
       1,
       {}},
      {"the mode's end saved no page though its save phase says saved",
       start + save("saved") + end("null", "not_answered") + runEnd("[]"),
       std::nullopt,
       {}},
      {"a saved page beside a refused write",
       start + save("refused") + end("1", "refused") + runEnd("[1]"),
       std::nullopt,
       {"line 4: mode 0's end holds saved page 1 beside a page write the camera refused",
        "line 5: the run's end lists saved pages 1, the modes' ends saved none"}},
      {"cut short after its save", start + save("saved"), 1, {}},
      {"the run's end lists a page no mode saved",
       start + save("refused") + end("null", "refused") + runEnd("[1]"),
       std::nullopt,
       {"line 5: the run's end lists saved pages 1, the modes' ends saved none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Record record = Parse(c.text);
    ASSERT_EQ(record.modes.size(), 1u);
    const record::Mode& mode = record.modes[0];
    // Four readers of the same mode must agree: SavedPage, the report's calibration before,
    // PagesLeft and the mode's verdict. A mode is failed exactly when no page was saved.
    EXPECT_EQ(record::SavedPage(mode), c.saved);
    EXPECT_EQ(report::SavedCalibration(mode).has_value(), c.saved.has_value());
    EXPECT_EQ(report::PagesLeft(record).count(0), c.saved ? 1u : 0u);
    EXPECT_EQ(record::JudgeMode(mode).state == record::VerdictState::kFailed, !c.saved);
    std::vector<std::string> texts;
    for (const record::Contradiction& contradiction : record::Contradictions(record))
      texts.push_back(contradiction.text);
    EXPECT_EQ(texts, c.contradictions);
  }
}

}  // namespace
