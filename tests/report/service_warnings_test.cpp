// The service warnings, each rule at its boundary, as the history finds them over a whole folder
// and as a run's report finds them from the few earlier records it reads; the lamp's time constant;
// the history's CSV; the checks' as-found chart.
#include "report/service_warnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "record/judge_record.h"
#include "report/check_history.h"
#include "report/history.h"
#include "report/report.h"
#include "report/svg_chart.h"
#include "service_records.h"
#include "support/bench_process.h"

namespace {

using service_records::ModeSpec;
using service_records::RunSpec;
using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

// `count` runs of MEAS-07 `days` apart from 2026-01-05, each made by `make(i, run)` from a healthy
// calibration of four modes.
std::vector<RunSpec> Series(int count, double days,
                            const std::function<void(int, RunSpec&)>& make) {
  std::vector<RunSpec> runs;
  for (int i = 0; i < count; ++i) {
    RunSpec run;
    run.utc = service_records::UtcAfter("2026-01-05T09:00:00Z", i * days);
    make(i, run);
    runs.push_back(run);
  }
  return runs;
}

// Runs at these days from 2026-01-05, mode 0's light at the levels given.
std::vector<RunSpec> Light(const std::vector<std::pair<double, int>>& levels) {
  std::vector<RunSpec> runs;
  for (const auto& [day, level] : levels) {
    RunSpec run;
    run.utc = service_records::UtcAfter("2026-01-05T09:00:00Z", day);
    run.modes[0].light = level;
    runs.push_back(run);
  }
  return runs;
}

// Mode `mode`'s dark readings in each of the runs from `from` on.
std::vector<RunSpec> Dark(int count, int from, int mode, std::vector<double> readings) {
  return Series(count, 7, [&](int i, RunSpec& run) {
    if (i >= from) run.modes[mode].dark = readings;
  });
}

std::vector<std::string> Rules(const std::vector<report::Warning>& warnings) {
  std::vector<std::string> rules;
  for (const report::Warning& warning : warnings)
    rules.push_back(warning.rule + (warning.mode < 0 ? "" : " " + std::to_string(warning.mode)));
  return rules;
}

std::vector<report::Warning> HistoryWarnings(const std::string& folder) {
  std::vector<std::string> skipped;
  const std::vector<report::RunFile> runs = report::ReadFolder(folder, &skipped);
  EXPECT_THAT(skipped, testing::IsEmpty());
  const std::vector<report::HostRuns> hosts = report::RunsByHost(runs);
  EXPECT_EQ(hosts.size(), 1u);
  return hosts.empty() ? std::vector<report::Warning>{} : report::HostWarnings(hosts[0].runs);
}

// Each rule at its boundary: the warnings of the folder's history, which the latest run's report
// must name too, in one line under its verdict, from only the earlier records it reads.
TEST(ServiceWarnings, EachRuleHoldsBeyondItsBoundaryOnly) {
  const struct {
    const char* name;
    std::vector<RunSpec> runs;
    std::vector<std::string> rules;
  } cases[] = {
      {"a healthy instrument", Series(14, 7, [](int, RunSpec&) {}), {}},
      // 90 % of 65535 is 58981.5.
      {"light at 58981 of 65535",
       Series(10, 7, [](int, RunSpec& r) { r.modes[0].light = 58981; }),
       {}},
      {"light at 58982 of 65535",
       Series(10, 7, [](int, RunSpec& r) { r.modes[0].light = 58982; }),
       {"light_high 0"}},
      {"above 90 % earlier, not in the latest run",
       Series(6, 7, [](int i, RunSpec& r) { r.modes[2].light = i == 4 ? 60000 : 40000; }),
       {}},
      // Rising 100 a day: full drive 90 days after the latest run, which is 120 days after the
      // first.
      {"full drive 90 days ahead",
       Light({{0, 44535}, {30, 47535}, {60, 50535}, {90, 53535}, {120, 56535}}),
       {"light_rising 0"}},
      {"full drive 91 days ahead",
       Light({{0, 44435}, {30, 47435}, {60, 50435}, {90, 53435}, {120, 56435}}),
       {}},
      // Rising 110 a day over 60 days: full drive 60 days ahead is as far as the runs reach back.
      {"full drive as far ahead as the runs reach back",
       Light({{0, 52335}, {20, 54535}, {40, 56735}, {60, 58935}}),
       {"light_rising 0"}},
      {"full drive further ahead than the runs reach back",
       Light({{0, 52225}, {20, 54425}, {40, 56625}, {60, 58825}}),
       {}},
      {"three runs on the line: fewer than a trend needs",
       Light({{0, 47535}, {60, 52035}, {120, 56535}}),
       {}},
      {"a rise within its own scatter",
       Light({{0, 50000}, {30, 57000}, {60, 50000}, {90, 57500}}),
       {}},
      {"the line's rise before the latest ten calibrations",
       Series(14, 7,
              [](int i, RunSpec& r) { r.modes[0].light = i < 4 ? 40000 + 5000 * i : 55000; }),
       {}},
      {"dark readings falling by 0.5 in the latest two", Dark(5, 3, 1, {3.5, 3.0}), {}},
      {"dark readings falling by 0.51 in the latest two",
       Dark(5, 3, 1, {3.51, 3.0}),
       {"lamp_slow"}},
      {"the lamp going out in the latest run only", Dark(5, 4, 1, {30.0, 10.0, 3.5, 1.2, 1.0}), {}},
      {"the lamp going out in another mode of each",
       Series(5, 7,
              [](int i, RunSpec& r) {
                if (i >= 3) r.modes[i == 3 ? 1 : 3].dark = {30.0, 10.0, 3.5, 1.2, 1.0};
              }),
       {"lamp_slow"}},
      {"the lamp going out in a record before the dark readings were kept",
       Series(5, 7,
              [](int i, RunSpec& r) {
                r.format = 2;
                if (i >= 3) r.modes[1].dark = {30.0, 10.0, 3.5, 1.2, 1.0};
              }),
       {}},
      {"gain B 16 units from the first record's",
       Series(12, 7, [](int i, RunSpec& r) { r.modes[2].gainB = 0x47 + (i == 11 ? 16 : i % 3); }),
       {}},
      {"gain B 17 units from the first record's",
       Series(12, 7, [](int i, RunSpec& r) { r.modes[2].gainB = 0x47 + (i == 11 ? 17 : i % 3); }),
       {"gain_drift 2"}},
      {"gain A 17 units below the first record's, the mode's page unsaved since",
       Series(12, 7,
              [](int i, RunSpec& r) {
                r.modes[1].gainA = i == 0 ? 0x60 : 0x4F;
                r.modes[1].saved = i < 5;
              }),
       {"gain_drift 1"}},
      // A host that stalls now and then is not one that stalls in most runs.
      {"frames held up in 2 of the latest 5 calibrations",
       Series(5, 7,
              [](int i, RunSpec& r) {
                r.format = 4;
                r.modes[1].heldUp = i >= 3 ? 1 : 0;
              }),
       {}},
      {"frames held up or stale in 3 of the latest 5 calibrations",
       Series(5, 7,
              [](int i, RunSpec& r) {
                r.format = 4;
                r.modes[i % 4].heldUp = i >= 2 ? 2 : 0;
                r.modes[i % 4].staleReads = i == 4 ? 83 : 0;
              }),
       {"frames_held"}},
      {"frames held up in 3 of the latest 6 calibrations: not most",
       Series(6, 7,
              [](int i, RunSpec& r) {
                r.format = 4;
                r.modes[0].heldUp = i % 2;
              }),
       {}},
      // An older record without the event does not say that none was held up: only those that
      // say count, and a warning needs at least three runs held up.
      {"frames held up in the 2 of 5 older records that say",
       Series(5, 7, [](int i, RunSpec& r) { r.modes[0].heldUp = i >= 3 ? 1 : 0; }),
       {}},
      {"frames held up in the 3 of 6 older records that say",
       Series(6, 7, [](int i, RunSpec& r) { r.modes[0].heldUp = i >= 3 ? 1 : 0; }),
       {"frames_held"}},
      {"gain B 17 units from the first record's in a restore",
       Series(6, 7,
              [](int i, RunSpec& r) {
                r.restore = i == 5;
                r.modes[0].gainB = 0x47 + (i == 5 ? 17 : 0);
              }),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> paths = service_records::WriteRuns(dir.Path(), c.runs);
    const std::vector<report::Warning> warnings = HistoryWarnings(dir.Path());
    EXPECT_THAT(Rules(warnings), testing::ElementsAreArray(c.rules));
    // Every rule that holds is one the page lists with its reason.
    for (const report::Warning& warning : warnings)
      EXPECT_TRUE(
          std::any_of(report::WarningRules().begin(), report::WarningRules().end(),
                      [&](const report::WarningRule& rule) { return rule.name == warning.rule; }))
          << warning.rule;

    // The latest run's report, from the records it reads (a restore's has no warnings).
    if (c.runs.back().restore) continue;
    const size_t latest = paths.size() - 1;
    record::Record record;
    std::string error;
    ASSERT_TRUE(record::ReadRecord(paths[latest], &record, &error)) << error;
    record::JudgeRecord(record);
    const std::vector<report::RunFile> earlier =
        report::ReadEarlierRuns(dir.Path(), record, paths[latest]);
    const std::vector<report::Warning> asOf = report::WarningsAsOf(earlier, record, paths[latest]);
    EXPECT_THAT(Rules(asOf), testing::ElementsAreArray(c.rules));
    ASSERT_TRUE(report::WriteReport(paths[latest], dir.File("report.html"), &error)) << error;
    const std::string page = testing_support::FileText(dir.File("report.html"));
    if (warnings.empty()) {
      EXPECT_THAT(page, Not(HasSubstr("Service warnings")));
      continue;
    }
    const size_t line =
        page.find("<p class=\"warnings attention\">Service warnings for <bdi>MEAS-07</bdi>");
    ASSERT_NE(line, std::string::npos);
    EXPECT_GT(line, page.find("<div class=\"verdict"));
    const std::string text = page.substr(line, page.find("</p>", line) - line);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    for (const report::Warning& warning : warnings)
      for (const report::WarningRule& rule : report::WarningRules()) {
        if (rule.name != warning.rule) continue;
        const std::string mode = warning.mode < 0 ? "" : " in mode " + std::to_string(warning.mode);
        EXPECT_THAT(text, HasSubstr(svg::Escape(rule.title) + mode));
      }
  }
}

TEST(ServiceWarnings, SayWhatMadeThem) {
  TempDir dir;
  service_records::WriteRuns(
      dir.Path(), Light({{0, 44535}, {30, 47535}, {60, 50535}, {90, 53535}, {120, 56535}}));
  const std::vector<report::Warning> warnings = HistoryWarnings(dir.Path());
  ASSERT_EQ(warnings.size(), 1u);
  // 100 a day from 56535 on 2026-05-05: 65535 on 2026-08-03.
  EXPECT_EQ(warnings[0].words,
            "mode 0: the light needed rose 1.1 % of full drive a week over the latest 5 "
            "calibrations; on that line it reaches full drive about 2026-08-03");
  ASSERT_TRUE(warnings[0].trend);
  EXPECT_DOUBLE_EQ(warnings[0].trend->perDay, 100);

  TempDir drift;
  service_records::WriteRuns(drift.Path(), Series(3, 7, [](int i, RunSpec& r) {
                               r.modes[2].gainB = i == 2 ? 0x60 : 0x47;
                             }));
  EXPECT_THAT(Rules(HistoryWarnings(drift.Path())), testing::ElementsAre("gain_drift 2"));
  EXPECT_EQ(HistoryWarnings(drift.Path())[0].words,
            "mode 2: gain B is 0x060, 25 units from the 0x047 the first record saved "
            "(2026-01-05), more than 16");

  TempDir held;
  service_records::WriteRuns(held.Path(), Series(4, 7, [](int i, RunSpec& r) {
                               r.format = 4;
                               r.modes[2].heldUp = i > 0 ? 1 : 0;
                               r.modes[2].staleReads = i == 3 ? 83 : 0;
                             }));
  const std::vector<report::Warning> heldUp = HistoryWarnings(held.Path());
  ASSERT_EQ(heldUp.size(), 1u);
  EXPECT_EQ(heldUp[0].words,
            "the host held the camera's frames up in 3 of its latest 4 calibrations: 3 "
            "measurements held up or stale (1 stale), 3.6 s waited");
}

// A lamp's readings a second apart; 40 counts of light over a level of 1.5 at the first.
std::vector<svg::Point> Lamp(double constant, int count, double start = 1.3) {
  std::vector<svg::Point> readings;
  for (int i = 0; i < count; ++i) {
    const double t = start + 1.05 * i;
    readings.push_back({t, 1.5 + 40 * std::exp(-(t - start) / constant)});
  }
  return readings;
}

TEST(DecayTimeConstant, EstimatesALampsConstantFromItsReadingsOnly) {
  for (double constant : {0.3, 0.9, 2.5}) {
    SCOPED_TRACE(constant);
    const std::optional<double> estimate = report::DecayTimeConstant(Lamp(constant, 6));
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(*estimate, constant, 0.01 * constant);
  }
  // Three readings are enough for the three unknowns.
  EXPECT_NEAR(report::DecayTimeConstant(Lamp(0.9, 3)).value_or(0), 0.9, 0.01);
  EXPECT_FALSE(report::DecayTimeConstant(Lamp(0.9, 2)));
  // Readings that fall in a straight line: a constant far longer than they last.
  EXPECT_FALSE(report::DecayTimeConstant({{1, 30}, {2, 29}, {3, 28}, {4, 27}}));
  EXPECT_FALSE(report::DecayTimeConstant(Lamp(30, 6)));
  // Rising, or level: no decay.
  EXPECT_FALSE(report::DecayTimeConstant({{1, 2}, {2, 10}, {3, 12}}));
  EXPECT_FALSE(report::DecayTimeConstant({{1, 5}, {2, 5}, {3, 5}}));
  EXPECT_FALSE(report::DecayTimeConstant({{1, 30}, {1, 10}, {1, 5}}));
}

TEST(ServiceFigures, TellTheLampFromTheRecordsDarkReadings) {
  // Readings 1.5 s apart, as the records made here take them.
  const struct {
    std::vector<double> dark;
    bool goingOut;
    std::optional<double> darkAfter;
    std::optional<double> timeConstant;  // within 0.1 s
  } cases[] = {
      {{1.2}, false, 0, std::nullopt},
      {{3.4, 3.2}, false, 0, std::nullopt},  // read again, and agreed at once
      // 41.2 counts of light over a level of 2.3, a constant of 1.19 s.
      {{43.5, 14.0, 5.62, 3.24, 2.57, 2.38}, true, 6.0, 1.19},
      // The same light over a level below the converter's floor: the tail is clipped.
      {{41.5, 12.22, 3.93, 1.60, 0.94, 0.70}, true, 6.0, std::nullopt},
      {{40, 30, 22, 16, 12}, true, std::nullopt, std::nullopt},  // never dark
  };
  TempDir dir;
  service_records::WriteRuns(dir.Path(), Series(std::size(cases), 7, [&](int i, RunSpec& r) {
                               r.modes[0].dark = cases[i].dark;
                             }));
  std::vector<std::string> skipped;
  const std::vector<report::RunFile> runs = report::ReadFolder(dir.Path(), &skipped);
  ASSERT_EQ(runs.size(), std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<report::ModeFigures> figures = report::FiguresOf(runs[i]);
    ASSERT_EQ(figures.size(), 4u);
    const std::optional<report::DarkReadings>& dark = figures[0].dark;
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->count, static_cast<int>(cases[i].dark.size()));
    EXPECT_NEAR(dark->fall, cases[i].dark.front() - cases[i].dark.back(), 1e-9);
    EXPECT_EQ(dark->goingOut, cases[i].goingOut);
    EXPECT_EQ(dark->darkAfter.has_value(), cases[i].darkAfter.has_value());
    if (dark->darkAfter && cases[i].darkAfter) {
      EXPECT_NEAR(*dark->darkAfter, *cases[i].darkAfter, 1e-9);
    }
    if (i < 4) {
      EXPECT_EQ(dark->timeConstant.has_value(), cases[i].timeConstant.has_value());
    }
    if (dark->timeConstant && cases[i].timeConstant) {
      EXPECT_NEAR(*dark->timeConstant, *cases[i].timeConstant, 0.1);
    }
    EXPECT_EQ(figures[0].light, 30000);
    EXPECT_NEAR(*figures[0].mismatch, 236.2 - 237.9, 1e-9);
    EXPECT_EQ(figures[0].gainB, 0x47);
  }
  // A record before the dark readings were kept: nothing known of the lamp.
  TempDir old;
  service_records::WriteRuns(old.Path(), Series(1, 7, [](int, RunSpec& r) { r.format = 2; }));
  const std::vector<report::RunFile> older = report::ReadFolder(old.Path(), &skipped);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_FALSE(report::FiguresOf(older[0])[0].dark);
}

// CSV: the fields of a row, quotes undone.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  for (size_t at = 0, end; at < csv.size(); at = end + 2) {
    end = csv.find("\r\n", at);
    if (end == std::string::npos) break;
    rows.push_back(CsvFields(csv.substr(at, end - at)));
  }
  return rows;
}

TEST(HistoryCsv, HasARowPerRunAndModeBesideThePage) {
  TempDir dir;
  std::vector<RunSpec> runs = Series(3, 7, [](int i, RunSpec& r) {
    r.modes[0].light = 40000 + i;
    if (i == 1) r.modes[3].dark = {43.5, 14.0, 5.62, 3.24, 2.57, 2.38};
  });
  runs[2].killed = true;
  runs[2].modes.resize(2);
  RunSpec restore;
  restore.utc = "2026-02-01T09:00:00Z";
  restore.restore = true;
  restore.modes.resize(1);
  runs.push_back(restore);
  // A host name a spreadsheet would run as a formula, with a comma and a quote in it.
  RunSpec hostile;
  hostile.host = "=HYPERLINK(\"http://127.0.0.1:9/\",\"x\")";
  hostile.modes.resize(1);
  runs.push_back(hostile);
  service_records::WriteRuns(dir.Path(), runs);
  std::string error;
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
  const std::string csv = testing_support::FileText(dir.File("history.csv"));
  const auto rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), 1u + 1 + 4 + 4 + 2 + 1);  // heading, hostile, 3 runs, restore
  EXPECT_EQ(csv.size(), csv.find_last_of('\n') + 1);
  const std::vector<std::string>& heading = rows[0];
  for (const auto& row : rows)
    EXPECT_EQ(row.size(), heading.size());
  const auto column = [&](const std::string& name) {
    return std::find(heading.begin(), heading.end(), name) - heading.begin();
  };
  // The hostile host's section comes first ("=" sorts before "M"); its name is text.
  EXPECT_EQ(rows[1][column("host")], "'" + hostile.host);
  EXPECT_THAT(csv, HasSubstr("\"'=HYPERLINK(\"\"http://127.0.0.1:9/\"\",\"\"x\"\")\""));
  EXPECT_EQ(rows[2][column("started_utc")], "2026-01-05T09:00:00Z");
  EXPECT_EQ(rows[2][column("record")], "tapcal-MEAS-07-20260105-090000.jsonl");
  EXPECT_EQ(rows[2][column("kind")], "calibration");
  EXPECT_EQ(rows[2][column("outcome")], "completed");
  EXPECT_EQ(rows[2][column("mode")], "0");
  EXPECT_EQ(rows[2][column("verdict")], "within_tolerance");
  EXPECT_EQ(rows[2][column("light_level")], "40000");
  EXPECT_EQ(rows[2][column("light_share")], "0.61036");
  EXPECT_EQ(rows[2][column("light_centre")], "237.50000");
  EXPECT_EQ(rows[2][column("dark_readings")], "1");
  EXPECT_EQ(rows[2][column("dark_after_s")], "0.000");  // settled at once
  EXPECT_EQ(rows[2][column("lamp_time_constant_s")], "");
  EXPECT_EQ(rows[2][column("reference")], "4");
  EXPECT_EQ(rows[2][column("gain_b")], "71");
  EXPECT_EQ(rows[2][column("tap_mismatch")], "-1.70000");
  EXPECT_EQ(rows[2][column("tap_difference")], "-0.10000");
  const std::vector<std::string>& lamp = rows[2 + 4 + 3];  // the second run's mode 3
  EXPECT_EQ(lamp[column("mode")], "3");
  EXPECT_EQ(lamp[column("dark_readings")], "6");
  EXPECT_EQ(lamp[column("dark_fall")], "41.12000");
  EXPECT_EQ(lamp[column("dark_after_s")], "6.000");
  EXPECT_NEAR(std::stod(lamp[column("lamp_time_constant_s")]), 1.19, 0.1);
  // The killed run: its last mode unsaved and without a verdict of the tool's.
  const std::vector<std::string>& killed = rows[2 + 8 + 1];
  EXPECT_EQ(killed[column("outcome")], "not_closed");
  EXPECT_EQ(killed[column("verdict")], "failed");
  EXPECT_EQ(killed[column("gain_a")], "");
  // The restore: its page's values only.
  const std::vector<std::string>& restored = rows.back();
  EXPECT_EQ(restored[column("kind")], "restore");
  EXPECT_EQ(restored[column("verdict")], "");
  EXPECT_EQ(restored[column("light_level")], "");
  EXPECT_EQ(restored[column("gain_b")], "71");

  // Beside a page named elsewhere; never over a record.
  ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("h.html"), &error)) << error;
  EXPECT_EQ(testing_support::FileText(dir.File("h.csv")), csv);
  std::filesystem::copy_file(dir.File("tapcal-MEAS-07-20260105-090000.jsonl"), dir.File("x.csv"));
  EXPECT_FALSE(report::WriteHistory(dir.Path(), dir.File("x.html"), &error));
  EXPECT_THAT(error, HasSubstr("it is a record"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.html")));
  EXPECT_EQ(report::CsvPathFor("/dev/null", "records"), "records/history.csv");
  EXPECT_EQ(report::CsvPathFor("records/history.html", "records"), "records/history.csv");
  EXPECT_EQ(report::CsvPathFor("page", "records"), "page.csv");
}

// A run's end reads the host's latest ten calibrations and its first, however many lie between.
TEST(ReadEarlierRuns, ReadsTheLatestCalibrationsAndTheFirstForTheWarnings) {
  TempDir dir;
  std::vector<RunSpec> runs = Series(30, 7, [](int, RunSpec&) {});
  runs[27].restore = true;
  RunSpec other;
  other.host = "MEAS-08";
  runs.push_back(other);
  const std::vector<std::string> paths = service_records::WriteRuns(dir.Path(), runs);
  record::Record record;
  std::string error;
  ASSERT_TRUE(record::ReadRecord(paths[29], &record, &error)) << error;
  record::JudgeRecord(record);
  std::vector<std::string> read;
  for (const report::RunFile& run : report::ReadEarlierRuns(dir.Path(), record, paths[29]))
    read.push_back(run.path);
  // The first, then nine calibrations and the restore among them, oldest first.
  std::vector<std::string> expected = {paths[0]};
  for (int i = 19; i < 29; ++i)
    expected.push_back(paths[i]);
  EXPECT_THAT(read, testing::ElementsAreArray(expected));
}

// A check of these modes `days` after 2026-01-05, each with the taps it found at the centre; a
// mode given with `saved` false could not be checked.
RunSpec Check(double days, std::vector<ModeSpec> modes) {
  RunSpec run;
  run.utc = service_records::UtcAfter("2026-01-05T09:00:00Z", days);
  run.check = true;
  run.modes = std::move(modes);
  return run;
}

ModeSpec Found(int mode, double a, double b, bool checked = true) {
  ModeSpec m;
  m.mode = mode;
  m.a = a;
  m.b = b;
  m.saved = checked;
  return m;
}

// Per mode, the history draws the checks' chart only where a check measured the mode: each point
// the tap difference that check found at the centre, at the check's start.
TEST(History, DrawsTheAsFoundChartOfAModeOnlyWhereAChecksFoundItsTaps) {
  const std::vector<RunSpec> calibrations = Series(2, 7, [](int, RunSpec&) {});
  const auto with = [&](std::vector<RunSpec> checks) {
    std::vector<RunSpec> runs = calibrations;
    runs.insert(runs.end(), checks.begin(), checks.end());
    return runs;
  };
  using Points = std::vector<std::pair<double, double>>;  // days from 2026-01-05, a - b
  const struct {
    const char* name;
    std::vector<RunSpec> runs;
    Points points[4];  // per mode
  } cases[] = {
      {"calibrations alone", calibrations, {}},
      {"mode 0 checked twice, mode 2 once",
       with({Check(10, {Found(0, 237.2, 236.8)}),
             Check(12, {Found(0, 238.0, 236.5), Found(2, 236.9, 237.3)})}),
       {{{10, 0.4}, {12, 1.5}}, {}, {{12, -0.4}}, {}}},
      {"a mode the check could not measure",
       with({Check(10, {Found(1, 0, 0, false), Found(3, 237.5, 237.4)})}),
       {{}, {}, {}, {{10, 0.1}}}},
  };
  const std::string title = "aria-label=\"Tap difference as found by the checks\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    service_records::WriteRuns(dir.Path(), c.runs);
    std::vector<std::string> skipped;
    const std::vector<report::RunFile> runs = report::ReadFolder(dir.Path(), &skipped);
    EXPECT_THAT(skipped, testing::IsEmpty());
    const std::vector<report::HostRuns> hosts = report::RunsByHost(runs);
    ASSERT_EQ(hosts.size(), 1u);
    std::string error;
    ASSERT_TRUE(report::WriteHistory(dir.Path(), dir.File("history.html"), &error)) << error;
    const std::string page = testing_support::FileText(dir.File("history.html"));
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const Points& expected = c.points[mode];
      const svg::Chart chart = report::AsFoundChart(hosts[0].runs, mode);
      ASSERT_EQ(chart.series.size(), 1u);
      const std::vector<svg::Point>& points = chart.series[0].points;
      ASSERT_EQ(points.size(), expected.size());
      for (size_t i = 0; i < points.size(); ++i) {
        const std::optional<double> started = report::UtcSeconds(
            service_records::UtcAfter("2026-01-05T09:00:00Z", expected[i].first));
        ASSERT_TRUE(started);
        EXPECT_EQ(points[i].x, *started);
        EXPECT_NEAR(points[i].y, expected[i].second, 1e-9);
      }
      // The mode's section of the page: the chart there, with a marker per check, or none.
      const size_t section = page.find("<h3>Mode " + std::to_string(mode) + "</h3>");
      ASSERT_NE(section, std::string::npos);
      const std::string trends = page.substr(section, page.find("</section>", section) - section);
      const size_t at = trends.find(title);
      ASSERT_EQ(at != std::string::npos, !expected.empty());
      if (at == std::string::npos) continue;
      const std::string drawn = trends.substr(at, trends.find("</svg>", at) - at);
      size_t markers = 0;
      for (size_t m = drawn.find("<circle"); m != std::string::npos;
           m = drawn.find("<circle", m + 1))
        ++markers;
      EXPECT_EQ(markers, expected.size());
    }
  }
}

}  // namespace
