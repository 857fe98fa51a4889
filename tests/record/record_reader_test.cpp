// The reader's care with files: what it refuses, what it names by line, and what it works out of a
// format-1 record that a format-2 record states.
#include "record/record_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "record/judge_record.h"
#include "record_lines.h"
#include "support/bench_process.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

using record_lines::ProblemTexts;

record::Record Read(const std::string& text) {
  return record_lines::Parse(text);
}

const std::string kRunStart =
    R"({"event":"run_start","t":0.4,"record":2,"version":"1.5.0","host":"MEAS-07",)"
    R"("utc":"2026-12-12T15:14:13Z","local_time":"2026-12-12T16:14:13+01:00","operator":"jkeller",)"
    R"("cal_file":"C:\\Norvale\\cfg\\MEAS-07.1","lookup":"connected","cal_mac":null,"bridge":null})"
    "\n";

TEST(ReadRecordFile, RefusesAFileThatIsNotARecordItKnows) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "it holds no event"},
      {"\n \r\n", "it holds no event"},
      {"<!DOCTYPE html>\n" + kRunStart, "its first line is not a JSON event"},
      {"[1, 2]\n", "its first line is not a JSON event"},
      {R"({"event":"measurement","t":1.0,"mode":0})"
       "\n" +
           kRunStart,
       "its first event is not a run_start"},
      {R"({"name":"package","version":"1.0"})"
       "\n",
       "its first event is not a run_start"},
      {R"({"event":"run_start","t":0.4,"host":"x"})"
       "\n",
       "its run_start names no record format"},
      {R"({"event":"run_start","t":0.4,"record":"2"})"
       "\n",
       "its run_start names no record format"},
      {R"({"event":"run_start","t":0.4,"record":5})"
       "\n",
       "its record format 5 is not one this reader knows (1 to 4)"},
      {R"({"event":"run_start","t":0.4,"record":0})"
       "\n",
       "its record format 0 is not one this reader knows (1 to 4)"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const record::Record record = Read(text);
    EXPECT_TRUE(record.refused);
    EXPECT_EQ(record.refusal.rfind(reason, 0), 0u) << record.refusal;
    EXPECT_EQ(record.events, 0);
    EXPECT_TRUE(record.modes.empty());
    EXPECT_FALSE(record.verdict);
  }
  // Both formats are known; a byte-order mark and blank lines before the first event are not a
  // reason to refuse.
  for (const std::string& text : {"\xEF\xBB\xBF" + kRunStart, "\n\n" + record_lines::RunStart(1)}) {
    const record::Record record = Read(text);
    EXPECT_FALSE(record.refused) << record.refusal;
    EXPECT_EQ(record.events, 1);
    EXPECT_TRUE(record.problems.empty());
  }
}

// Each line it cannot use is named by its number; the rest of the record is read.
TEST(ReadRecordFile, NamesEveryLineItCannotUseByItsNumber) {
  const std::string lines[] = {
      R"({"event":"run_start","t":0.4,"record":2,"version":"1.5.0","host":7,"lookup":"skipped"})",
      R"({"event":"mode_start","t":1.0,"mode":0,"width":640,"height":480,"bits":8})",
      R"({"event":"measurement","t":1.2,"mode":0,"phase":"reference","step":0,"what":"centre","me)",
      R"([1, 2, 3])",
      R"({"event":"measurement","t":1.4,"mode":0,"phase":"reference","step":1,"mean":"high"})",
      R"({"event":"measurement","t":1.6,"mode":"zero","phase":"reference","step":2,"mean":3.5})",
      R"({"t":1.7})",
      R"({"event":"run_start","t":1.8,"record":2})",
      R"({"event":"lamp_check","t":1.9,"mode":0,"hours":1200})",
      "",
      R"({"event":"measurement","t":2.0,"mode":0,"phase":"reference","step":3,"mean":3.25})",
      R"({"event":"run_end","t":3.0,"outcome":"completed","mode":null,"saved_pages":[1,"2"]})",
      R"({"event":"measurement","t":3.1,"mode":0,"pha)",
  };
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  text.pop_back();  // the last line cut short, without its line end

  const record::Record record = Read(text);
  EXPECT_FALSE(record.refused);
  EXPECT_THAT(
      ProblemTexts(record),
      ElementsAreArray({
          R"(line 1: run_start: "host" is a number (7), not a string)",
          "line 3: not a JSON event (it does not parse)",
          "line 4: not a JSON event (it is an array)",
          R"(line 5: measurement: "mean" is a string ("high"), not a number from 0 to 256)",
          R"(line 6: measurement: "mode" is a string ("zero"), not a whole number from 0 to 3)",
          "line 6: measurement without its mode; skipped",
          "line 7: an object without an event name",
          "line 8: a second run_start; the first one is kept",
          "line 12: run_end: a saved page is a string, not a whole number from 1 to 4",
          "line 13: cut short (the run ended while writing it)",
      }));
  EXPECT_EQ(record.unreadableLines, 3);
  EXPECT_EQ(record.events, 9);
  ASSERT_TRUE(record.start);
  EXPECT_EQ(record.start->host, "");
  EXPECT_EQ(record.start->lookup, "skipped");
  ASSERT_EQ(record.modes.size(), 1u);
  ASSERT_EQ(record.modes[0].measurements.size(), 2u);
  EXPECT_FALSE(record.modes[0].measurements[0].mean);
  EXPECT_EQ(record.modes[0].measurements[1].mean, 3.25);
  ASSERT_TRUE(record.end);
  EXPECT_THAT(record.end->savedPages, ElementsAreArray({1}));

  // The same last line with its line end was written whole, and wrong.
  const record::Record whole = Read(text + "\n");
  EXPECT_EQ(ProblemTexts(whole).back(), "line 13: not a JSON event (it does not parse)");
}

TEST(ReadRecordFile, ReadsWhoRanItAndWhere) {
  const record::Record record = Read(kRunStart);
  ASSERT_TRUE(record.start);
  EXPECT_EQ(record.start->format, 2);
  EXPECT_EQ(record.start->operatorName, "jkeller");
  EXPECT_EQ(record.start->localTime, "2026-12-12T16:14:13+01:00");
  EXPECT_EQ(record.start->calFile, "C:\\Norvale\\cfg\\MEAS-07.1");
  // A format-1 record has none of them: not known, and no problem.
  const record::Record old = Read(record_lines::RunStart(1));
  EXPECT_EQ(old.start->operatorName, "");
  EXPECT_TRUE(old.problems.empty());
}

// The balance of tap B raised to 0x04B, which widened the gap and was taken back: the camera kept
// 0x04A. A format-1 record names only the gains kept; the rest comes from its measurements.
TEST(ReadRecordFile, WorksOutTheBalancesEndFromItsMeasurements) {
  record_lines::ModeScript script;
  script.taps.clear();
  for (int raise = 0; raise <= 9; ++raise)
    script.taps.push_back({238.0, 231.6 + 0.72 * raise});
  script.taps.back()[1] = 237.6;  // measured wider than 238.0 - 237.36 before it
  script.balanceEnd = "widened";
  const record::Record record = Read(record_lines::RunStart(1) + record_lines::Mode(script) +
                                     record_lines::RunEnd("completed"));
  ASSERT_EQ(record.modes.size(), 1u);
  ASSERT_TRUE(record.modes[0].balance);
  const record::BalanceEnd& balance = *record.modes[0].balance;
  EXPECT_EQ(balance.result, "widened");
  EXPECT_EQ(balance.raised, "B");
  EXPECT_EQ(balance.gainA, 0x42);
  EXPECT_EQ(balance.gainB, 0x4A);
  EXPECT_EQ(balance.takenBack, 0x4B);
  EXPECT_EQ(balance.raises, 9);
  // The tap means the camera was left with: those measured at 0x04A, not the last ones.
  EXPECT_EQ(balance.a, 238.0);
  EXPECT_DOUBLE_EQ(*balance.b, 231.6 + 0.72 * 8);
  EXPECT_NEAR(*balance.difference, 0.64, 1e-9);
  // Over all ten measurements, the one taken back too.
  ASSERT_TRUE(balance.stepPerRaise);
  EXPECT_GT(*balance.stepPerRaise, 0.6);
  EXPECT_LT(*balance.stepPerRaise, 0.72);
  EXPECT_EQ(record.modes[0].verdict->text, "within tolerance");
}

// The records kept as fixtures, written by format 1, read with a verdict for every mode and run.
TEST(ReadRecordFile, JudgesTheFormatOneFixtures) {
  const struct {
    const char* file;
    std::string run;
    size_t problems;
  } cases[] = {
      {"full_run.jsonl", "within tolerance", 0},
      {"bench_run.jsonl", "within tolerance", 0},
      {"failed_run.jsonl", "failed: Calibration failed: excess Vref", 0},
      {"killed_run.jsonl", "failed: the record ends before the run's end", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    record::Record record;
    std::string error;
    ASSERT_TRUE(record::ReadRecord(
        testing_support::SourcePath(std::string("tests/record/") + c.file), &record, &error))
        << error;
    record::JudgeRecord(record);
    EXPECT_FALSE(record.refused);
    EXPECT_EQ(record.problems.size(), c.problems);
    ASSERT_TRUE(record.verdict);
    EXPECT_FALSE(record.verdictRecorded);
    EXPECT_EQ(record.verdict->text.rfind(c.run, 0), 0u) << record.verdict->text;
    for (const record::Mode& mode : record.modes)
      EXPECT_TRUE(mode.verdict) << mode.mode;
  }
}

}  // namespace
