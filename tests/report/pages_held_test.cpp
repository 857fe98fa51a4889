// What a check sends as the pages hold them now: the latest confirmed write of this host on
// record, a calibration's or a restore's, chosen from records made by hand; and what the history
// says of a host's checks.
#include "report/pages_held.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "record/check_verdict.h"
#include "record/judge_record.h"
#include "report/check_history.h"

namespace {

using nlohmann::ordered_json;

// ordered_json keeps keys in insertion order, so every event is dumped as one JSON line with
// "event" first.
std::string Line(const ordered_json& event) {
  return event.dump() + "\n";
}

std::string Start(const std::string& host, const std::string& utc, const char* kind = nullptr,
                  const char* source = nullptr) {
  // Record 3 is used, with a fixed version. kind and source are added only when given; the tests
  // use them for check and restore runs.
  ordered_json start = {{"event", "run_start"}, {"t", 0},       {"record", 3},
                        {"version", "test"},    {"host", host}, {"utc", utc}};
  if (kind) start["kind"] = kind;
  if (source) start["source"] = source;
  return Line(start);
}

// A calibration's mode that saved its page (or whose write the camera refused) with these values.
std::string Calibrated(int mode, int reference, int gainA, bool acknowledged = true) {
  std::string text = Line({{"event", "mode_start"}, {"t", 1}, {"mode", mode}});
  text += Line({{"event", "phase_end"},
                {"t", 1},
                {"mode", mode},
                {"phase", "reference"},
                {"result", "found"},
                {"setting", reference}});
  text += Line({{"event", "phase_end"},
                {"t", 1},
                {"mode", mode},
                {"phase", "fine"},
                {"result", "below_240"},
                {"level", 30000 + mode}});
  text += Line({{"event", "phase_end"},
                {"t", 1},
                {"mode", mode},
                {"phase", "balance"},
                {"result", "caught_up"},
                {"raised", "A"},
                {"gain_a", gainA},
                {"gain_b", 0x42},
                {"iterations", 3},
                {"a", 236.0},
                {"b", 236.2},
                {"step_per_raise", 0.8}});
  text += Line({{"event", "phase_end"},
                {"t", 1},
                {"mode", mode},
                {"phase", "save"},
                {"result", acknowledged ? "saved" : "refused"},
                {"page", mode + 1}});
  text += Line({{"event", "mode_end"},
                {"t", 2},
                {"mode", mode},
                {"saved_page", acknowledged ? ordered_json(mode + 1) : ordered_json(nullptr)},
                {"page_write", acknowledged ? "acknowledged" : "refused"},
                {"reference", reference},
                {"light", 30000 + mode},
                {"gain_a", gainA},
                {"gain_b", 0x42}});
  return text;
}

std::string Restored(int mode, int reference, int gainA) {
  // A restore writes page mode + 1 with the given reference and gains, with no commands, and its
  // result is "written".
  return Line({{"event", "restore_page"},
               {"t", 1},
               {"mode", mode},
               {"page", mode + 1},
               {"reference", reference},
               {"gain_a", gainA},
               {"gain_b", 0x42},
               {"commands", ordered_json::array()},
               {"result", "written"}});
}

std::string End(const char* outcome = "completed") {
  return Line({{"event", "run_end"}, {"t", 3}, {"outcome", outcome}});
}

// Parses and judges the text as a record file would be, under a records/ path. started is taken
// from run_start's utc, so the text must begin with Start.
report::RunFile Recorded(const std::string& name, const std::string& text) {
  report::RunFile run;
  run.path = "records/" + name;
  std::istringstream in(text);
  run.record = record::ParseRecord(in);
  record::JudgeRecord(run.record);
  run.started = report::UtcSeconds(run.record.start->utc);
  return run;
}

TEST(PagesHeld, TheLatestConfirmedWriteOfThisHostBeforeTheCheck) {
  const std::string now = "2026-12-13T12:00:00Z";
  const report::RunFile calibration =
      Recorded("cal.jsonl", Start("bench", "2026-12-10T09:00:00Z") + Calibrated(0, 4, 0x50) +
                                Calibrated(1, 5, 0x51) + Calibrated(2, 6, 0x52) + End());
  struct Case {
    const char* name;
    // Runs are appended after the calibration, so the list is oldest first.
    std::vector<report::RunFile> later;  // after the calibration above
    // Per mode 0..2: the reference and gain A expected, and the record; a reference of -1: none.
    int reference[3];
    int gainA[3];
    const char* source[3];
  };
  const Case cases[] = {
      {"the calibration alone",
       {},
       {4, 5, 6},
       {0x50, 0x51, 0x52},
       {"cal.jsonl", "cal.jsonl", "cal.jsonl"}},
      {"a later calibration's refused write leaves the page as it was",
       {Recorded("refused.jsonl", Start("bench", "2026-12-11T09:00:00Z") +
                                      Calibrated(0, 9, 0x60, false) + Calibrated(1, 9, 0x61) +
                                      End())},
       {4, 9, 6},
       {0x50, 0x61, 0x52},
       {"cal.jsonl", "refused.jsonl", "cal.jsonl"}},
      {"a restore's page is a write",
       {Recorded("restore.jsonl", Start("bench", "2026-12-11T10:00:00Z", "restore", "old.jsonl") +
                                      Restored(2, 3, 0x4F) + End("restored"))},
       {4, 5, 3},
       {0x50, 0x51, 0x4F},
       {"cal.jsonl", "cal.jsonl", "restore.jsonl"}},
      {"another host's, a check and a later run are not this page's",
       {Recorded("other.jsonl",
                 Start("lab", "2026-12-11T09:00:00Z") + Calibrated(0, 9, 0x60) + End()),
        Recorded("check.jsonl", Start("bench", "2026-12-12T09:00:00Z", "check") + End()),
        Recorded("later.jsonl",
                 Start("bench", "2026-12-14T09:00:00Z") + Calibrated(1, 9, 0x61) + End())},
       {4, 5, 6},
       {0x50, 0x51, 0x52},
       {"cal.jsonl", "cal.jsonl", "cal.jsonl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<report::RunFile> runs = {calibration};
    runs.insert(runs.end(), c.later.begin(), c.later.end());
    // `now` is the check's start time; only writes before it count.
    const std::map<int, report::HeldPage> pages = report::PagesHeldNow(runs, "bench", now);
    // All three modes are expected in every case, whatever the later runs did.
    ASSERT_EQ(pages.size(), 3u);
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const report::HeldPage& page = pages.at(mode);
      EXPECT_EQ(page.reference, c.reference[mode]);
      EXPECT_EQ(page.gainA, c.gainA[mode]);
      EXPECT_EQ(page.gainB, 0x42);
      EXPECT_EQ(page.source, c.source[mode]);
    }
  }
}

// The restore gives reference and gains but no light or step. Those are taken from the calibration
// named in its run_start source.
TEST(PagesHeld, ARestoredPageTakesItsLevelAndStepFromTheCalibrationItRestored) {
  const std::vector<report::RunFile> runs = {
      Recorded("cal.jsonl",
               Start("bench", "2026-12-10T09:00:00Z") + Calibrated(1, 5, 0x51) + End()),
      Recorded("restore.jsonl", Start("bench", "2026-12-11T10:00:00Z", "restore", "cal.jsonl") +
                                    Restored(1, 5, 0x51) + End("restored"))};
  const std::map<int, report::HeldPage> pages =
      report::PagesHeldNow(runs, "bench", "2026-12-13T12:00:00Z");
  ASSERT_EQ(pages.count(1), 1u);
  EXPECT_EQ(pages.at(1).source, "restore.jsonl");
  // 30001 is Calibrated's 30000 + mode for mode 1, and 0.8 is its step_per_raise.
  EXPECT_EQ(pages.at(1).light, 30001);
  EXPECT_EQ(pages.at(1).stepPerRaise, 0.8);
  // Mode 0 was never written in either run, so it has no entry.
  EXPECT_EQ(pages.count(0), 0u);  // never written: nothing to send
}

}  // namespace

namespace {

// A check of mode 0 that sent the page's values as `source` wrote them.
std::string CheckOfMode0(const std::string& source) {
  // Sends mode 0 with reference 4 and gain A 0x50, the values first.jsonl writes below, and names
  // `source` as their origin.
  std::string text = Line({{"event", "mode_start"}, {"t", 1}, {"mode", 0}});
  text += Line({{"event", "check_page"},
                {"t", 1},
                {"mode", 0},
                {"page", 1},
                {"reference", 4},
                {"gain_a", 0x50},
                {"gain_b", 0x42},
                {"source", source},
                {"tolerance", 0.8},
                {"tolerance_from", "step_per_raise"}});
  return text;
}

TEST(PagesHeld, AsFoundIsTheLatestCheckSinceTheWriteAndAsLeftTheFirstAfterIt) {
  // first.jsonl is the write that later checks either found or left.
  const report::RunFile first = Recorded(
      "first.jsonl", Start("bench", "2026-12-01T09:00:00Z") + Calibrated(0, 4, 0x50) + End());
  // This check ran before first.jsonl's write, so it checked an older page.
  const report::RunFile before =
      Recorded("before.jsonl", Start("bench", "2026-11-30T09:00:00Z", "check") +
                                   CheckOfMode0("older.jsonl") + End());
  const report::RunFile found1 =
      Recorded("found1.jsonl", Start("bench", "2026-12-02T09:00:00Z", "check") +
                                   CheckOfMode0("first.jsonl") + End());
  const report::RunFile found2 =
      Recorded("found2.jsonl", Start("bench", "2026-12-03T09:00:00Z", "check") +
                                   CheckOfMode0("first.jsonl") + End());
  // This check's run_start names first.jsonl as its source.
  const report::RunFile given =
      Recorded("given.jsonl", Start("bench", "2026-12-04T09:00:00Z", "check", "first.jsonl") +
                                  CheckOfMode0("first.jsonl") + End());
  // now.jsonl is the run being reported. It is kept out of `runs` and passed separately.
  const report::RunFile now = Recorded(
      "now.jsonl", Start("bench", "2026-12-05T09:00:00Z") + Calibrated(0, 5, 0x51) + End());
  const std::vector<report::RunFile> runs = {before, first, found1, found2, given};
  // For each mode, the calibration before `now` is looked up, which is what ChecksAsFound measures
  // from.
  const std::map<int, report::Before> written =
      report::PreviousCalibrations(runs, now.record, now.path);
  const std::map<int, report::CheckOfPage> found =
      report::ChecksAsFound(runs, written, now.record, now.path);
  // The latest since first.jsonl wrote the page; a check of a record given to it is no check of
  // what the page held, and one before the write found another page.
  ASSERT_EQ(found.count(0), 1u);
  // found2 is the latest check after the write. given is ignored because a check of a record
  // handed to it is not a check of the page, and before is ignored because it predates the write.
  EXPECT_EQ(found.at(0).run->path, "records/found2.jsonl");
  const std::map<int, report::CheckOfPage> left = report::ChecksAsLeft(runs, "records/first.jsonl");
  ASSERT_EQ(left.count(0), 1u);
  // The first check after first.jsonl's write is found1.
  EXPECT_EQ(left.at(0).run->path, "records/found1.jsonl");
  // No check in `runs` comes after now.jsonl, so nothing was checked as it left it.
  EXPECT_TRUE(report::ChecksAsLeft(runs, "records/now.jsonl").empty());
}

// A check made by hand whose one mode, `mode`, was found in `state`: the history reads only the
// verdicts a check's record gives.
report::RunFile Check(const std::string& utc, int mode, record::VerdictState state) {
  // The run is built in memory rather than parsed, with a single mode and a verdict that has no
  // reasons.
  report::RunFile run;
  run.path = "records/check-" + utc + ".jsonl";
  run.record.start = record::RunStart{};
  run.record.start->kind = "check";
  run.record.start->host = "bench";
  run.record.start->utc = utc;
  record::Mode checked;
  checked.mode = mode;
  checked.checkPage = record::CheckPage{};
  const std::vector<record::Reason> reasons;
  checked.verdict = record::Verdict{state, reasons, record::CheckVerdictText(state, reasons)};
  // Only a needs-attention check gets this exact text, which the warning for mode 0 quotes below.
  if (state == record::VerdictState::kNeedsAttention)
    checked.verdict->text = "needs calibration: tap A \u2212 B is 4.700 counts at the centre";
  run.record.modes.push_back(checked);
  run.record.verdict = checked.verdict;
  run.started = report::UtcSeconds(utc);
  return run;
}

TEST(CheckHistory, AServiceWarningOnlyWhileTheLatestCheckOfAModeStandsUnanswered) {
  using State = record::VerdictState;
  const report::RunFile needs = Check("2026-12-02T09:00:00Z", 0, State::kNeedsAttention);
  const report::RunFile within = Check("2026-12-03T09:00:00Z", 0, State::kWithinTolerance);
  const report::RunFile mode1Needs = Check("2026-12-03T10:00:00Z", 1, State::kNeedsAttention);
  const report::RunFile wroteMode0 = Recorded(
      "wrote0.jsonl", Start("bench", "2026-12-04T09:00:00Z") + Calibrated(0, 4, 0x50) + End());
  const report::RunFile refusedMode0 =
      Recorded("refused0.jsonl",
               Start("bench", "2026-12-04T09:00:00Z") + Calibrated(0, 4, 0x50, false) + End());
  const report::RunFile wroteMode2 = Recorded(
      "wrote2.jsonl", Start("bench", "2026-12-04T09:00:00Z") + Calibrated(2, 4, 0x50) + End());
  struct Case {
    const char* name;
    std::vector<const report::RunFile*> runs;  // oldest first
    std::vector<int> warned;                   // modes
  };
  // Only the latest check of a mode counts, and only an acknowledged write of that same mode
  // answers it. A refused write, or a write of another mode, leaves the warning standing.
  const Case cases[] = {
      {"found needing calibration", {&needs}, {0}},
      {"a later check found it within tolerance", {&needs, &within}, {}},
      {"the latest found it needing calibration", {&within, &mode1Needs}, {1}},
      {"its page written since", {&needs, &wroteMode0}, {}},
      {"a write the camera refused answers nothing", {&needs, &refusedMode0}, {0}},
      {"another mode's page written since", {&needs, &wroteMode2}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> warned;
    for (const report::Warning& warning : report::CheckWarnings(c.runs)) {
      EXPECT_EQ(warning.rule, "needs_calibration");
      warned.push_back(warning.mode);
      // Every case that warns on mode 0 does so because of `needs`, so the words quote that
      // check's day and verdict text.
      if (warning.mode == 0) {
        EXPECT_EQ(warning.words,
                  "mode 0: the latest check, on 2026-12-02, found it needs calibration: tap A "
                  "\u2212 B is 4.700 counts at the centre");
      }
    }
    EXPECT_EQ(warned, c.warned);
  }
}

TEST(CheckHistory, WithinToleranceOverTheLastYearWithTheChecksCountAndSpan) {
  using State = record::VerdictState;
  // This check is more than a year before the others, so its needing calibration no longer counts.
  const report::RunFile old = Check("2025-11-01T09:00:00Z", 0, State::kNeedsAttention);
  const report::RunFile first = Check("2026-01-10T09:00:00Z", 0, State::kWithinTolerance);
  const report::RunFile second = Check("2026-06-20T09:00:00Z", 1, State::kWithinTolerance);
  const report::RunFile needs = Check("2026-07-01T09:00:00Z", 0, State::kNeedsAttention);
  // kFailed means the check could not judge, and it withholds the line just as a
  // needing-calibration result does.
  const report::RunFile blind = Check("2026-07-01T09:00:00Z", 0, State::kFailed);
  const report::RunFile calibrated = Recorded(
      "cal.jsonl", Start("bench", "2026-12-04T09:00:00Z") + Calibrated(0, 4, 0x50) + End());
  struct Case {
    const char* name;
    std::vector<const report::RunFile*> runs;
    std::optional<std::string> line;
  };
  const std::string every = "Every check of the last year found the camera within tolerance: ";
  // The line gives the number of checks and their first and last days. A later calibration does
  // not widen that span, and there is no line at all without a check or if any check of the year
  // was not within tolerance.
  const Case cases[] = {
      {"no check", {&calibrated}, std::nullopt},
      {"one check", {&first}, every + "1 check, on 2026-01-10."},
      {"the span is the checks', not the calibration after them",
       {&first, &second, &calibrated},
       every + "2 checks, from 2026-01-10 to 2026-06-20."},
      {"one that needed calibration before the year counts no more",
       {&old, &first, &second, &calibrated},
       every + "2 checks, from 2026-01-10 to 2026-06-20."},
      {"one of the year needed calibration", {&first, &needs, &second}, std::nullopt},
      {"one of the year could not check", {&first, &blind}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report::WithinToleranceLine(c.runs), c.line);
  }
}

}  // namespace
