// An instrument whose lamp ages, calibrated once a week by the procedure's real code against the
// sensor model: the light it needs rises run by run until full drive no longer reaches the window.
// Fed through the history, the runs' records must raise a warning before that run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/thresholds.h"
#include "campaign.h"
#include "record/run_record.h"
#include "report/history.h"
#include "report/records_folder.h"
#include "report/service_warnings.h"

namespace {

constexpr int kRuns = 30;
// The lamp gives this share of its first light less each week.
constexpr double kLossPerWeek = 0.02;

// 2026-01-05 09:00 UTC and a week more per run.
std::string Utc(int week) {
  return report::DateText(1767603600.0 + week * 7 * 86400.0) + "T09:00:00Z";
}

// The run's record as the history reads it: the four modes as the tool recorded them.
report::RunFile RunOf(int week, const std::vector<record::Mode>& modes) {
  report::RunFile run;
  run.path = "tapcal-MEAS-07-week" + std::to_string(week) + ".jsonl";
  record::RunStart start;
  start.format = record::kRecordFormat;
  start.host = "MEAS-07";
  start.utc = Utc(week);
  run.record.start = start;
  run.record.modes = modes;
  record::RunEnd end;
  end.outcome = "completed";
  for (const record::Mode& mode : modes)
    if (mode.end && mode.end->savedPage) end.savedPages.push_back(mode.mode + 1);
  run.record.end = end;
  run.started = report::UtcSeconds(start.utc);
  return run;
}

bool LightWarning(const report::Warning& warning) {
  return warning.rule == "light_high" || warning.rule == "light_rising";
}

TEST(AgeingLamp, TheHistoryWarnsBeforeACalibrationFailsForLackOfLight) {
  campaign::Camera camera = campaign::DrawCameras(1, 11)[0];
  sim::SensorParameters& p = camera.parameters;
  p.lightSettleSeconds = 0;
  // Dark at reference setting 0 reads 2.5 counts, clear of the converter's floor: the lamp's time
  // constant shows in the readings.
  p.blackOffset[0] = 2.5;
  // A new lamp lights the window at some 60 % of full drive in the unbinned modes.
  p.fullScale[0] = 400;
  p.fullScale[1] = 400 * 1.02;
  const double fullScale[2] = {p.fullScale[0], p.fullScale[1]};

  std::vector<report::RunFile> runs;
  runs.reserve(kRuns);
  int firstWarning = -1, firstShort = -1, timed = 0;
  for (int week = 0; week < kRuns && firstShort < 0; ++week) {
    SCOPED_TRACE("week " + std::to_string(week));
    for (int tap = 0; tap < 2; ++tap)
      p.fullScale[tap] = fullScale[tap] * (1 - kLossPerWeek * week);
    // Late in its life the lamp keeps glowing after the instrument reports it idle.
    p.lightSettleSeconds = week >= 14 ? 0.5 + 0.05 * (week - 14) : 0;
    sim::SensorModel model(p, camera.seed + week);
    std::vector<record::Mode> modes;
    bool lightShort = false;
    for (int mode = 0; mode < 4; ++mode) {
      const campaign::ModeOutcome outcome = campaign::CalibrateCameraMode(camera, model, mode);
      modes.push_back(record::WrittenRecord().modes.back());
      // The truth from the model: at full drive the settled centre is below the window.
      lightShort |= outcome.light >= 65535 && outcome.centreBeforeBalance < calibration::kWindowLow;
    }
    runs.push_back(RunOf(week, modes));
    std::vector<const report::RunFile*> history;
    for (const report::RunFile& run : runs)
      history.push_back(&run);
    const std::vector<report::Warning> warnings = report::HostWarnings(history);
    if (lightShort) {
      firstShort = week;
      // The history tells it too: the light at full drive left the centre below the window.
      bool seen = false;
      for (const report::ModeFigures& figures : report::FiguresOf(runs.back()))
        seen |= figures.LightShort();
      EXPECT_TRUE(seen);
    }
    const bool warned = std::any_of(warnings.begin(), warnings.end(), LightWarning);
    if (warned && firstWarning < 0) firstWarning = week;
    // Once raised, it stays while the lamp keeps ageing.
    if (firstWarning >= 0) {
      EXPECT_TRUE(warned);
    }
    // The slow lamp from its second run on; its time constant as the model has it.
    bool lampSlow = false;
    for (const report::Warning& warning : warnings)
      lampSlow |= warning.rule == "lamp_slow";
    EXPECT_EQ(lampSlow, week >= 15);
    for (const report::ModeFigures& figures : report::FiguresOf(runs.back()))
      if (figures.dark && figures.dark->timeConstant) {
        ++timed;
        EXPECT_NEAR(*figures.dark->timeConstant, p.lightSettleSeconds, 0.25 * p.lightSettleSeconds)
            << "mode " << figures.mode;
      }
  }
  ASSERT_GE(firstShort, 0) << "the lamp never ran short within " << kRuns << " weeks";
  ASSERT_GE(firstWarning, 0);
  EXPECT_GT(timed, 0);
  EXPECT_LT(firstWarning, firstShort);
  // A lamp with years left raises nothing: no warning in its first half.
  EXPECT_GT(firstWarning, firstShort / 2);
  std::printf(
      "ageing lamp: first warning in week %d, first calibration short of light in week %d; %d "
      "time constants estimated\n",
      firstWarning, firstShort, timed);

  // The page of that history lists the warnings first.
  const std::string page = report::HistoryHtml(runs, {}, "records");
  const size_t warningsAt = page.find("<section class=\"warnings\">");
  EXPECT_NE(warningsAt, std::string::npos);
  EXPECT_LT(warningsAt, page.find("<section class=\"host\">"));
  EXPECT_NE(page.find("mode 0: the light search ended at"), std::string::npos);
}

}  // namespace
