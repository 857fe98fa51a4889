// What a check sends as the pages hold them now: the latest confirmed write of this host on
// record, a calibration's or a restore's, chosen from records made by hand.
#include "report/pages_held.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "record/judge_record.h"

namespace {

using nlohmann::ordered_json;

std::string Line(const ordered_json& event) {
  return event.dump() + "\n";
}

std::string Start(const std::string& host, const std::string& utc, const char* kind = nullptr,
                  const char* source = nullptr) {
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
    const std::map<int, report::HeldPage> pages = report::PagesHeldNow(runs, "bench", now);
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
  EXPECT_EQ(pages.at(1).light, 30001);
  EXPECT_EQ(pages.at(1).stepPerRaise, 0.8);
  EXPECT_EQ(pages.count(0), 0u);  // never written: nothing to send
}

}  // namespace

namespace {

// A check of mode 0 that sent the page's values as `source` wrote them.
std::string CheckOfMode0(const std::string& source) {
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
  const report::RunFile first = Recorded(
      "first.jsonl", Start("bench", "2026-12-01T09:00:00Z") + Calibrated(0, 4, 0x50) + End());
  const report::RunFile before =
      Recorded("before.jsonl", Start("bench", "2026-11-30T09:00:00Z", "check") +
                                   CheckOfMode0("older.jsonl") + End());
  const report::RunFile found1 =
      Recorded("found1.jsonl", Start("bench", "2026-12-02T09:00:00Z", "check") +
                                   CheckOfMode0("first.jsonl") + End());
  const report::RunFile found2 =
      Recorded("found2.jsonl", Start("bench", "2026-12-03T09:00:00Z", "check") +
                                   CheckOfMode0("first.jsonl") + End());
  const report::RunFile given =
      Recorded("given.jsonl", Start("bench", "2026-12-04T09:00:00Z", "check", "first.jsonl") +
                                  CheckOfMode0("first.jsonl") + End());
  const report::RunFile now = Recorded(
      "now.jsonl", Start("bench", "2026-12-05T09:00:00Z") + Calibrated(0, 5, 0x51) + End());
  const std::vector<report::RunFile> runs = {before, first, found1, found2, given};
  const std::map<int, report::Before> written =
      report::PreviousCalibrations(runs, now.record, now.path);
  const std::map<int, report::CheckOfPage> found =
      report::ChecksAsFound(runs, written, now.record, now.path);
  // The latest since first.jsonl wrote the page; a check of a record given to it is no check of
  // what the page held, and one before the write found another page.
  ASSERT_EQ(found.count(0), 1u);
  EXPECT_EQ(found.at(0).run->path, "records/found2.jsonl");
  const std::map<int, report::CheckOfPage> left = report::ChecksAsLeft(runs, "records/first.jsonl");
  ASSERT_EQ(left.count(0), 1u);
  EXPECT_EQ(left.at(0).run->path, "records/found1.jsonl");
  EXPECT_TRUE(report::ChecksAsLeft(runs, "records/now.jsonl").empty());
}

}  // namespace
