/*
 * Turns one host's runs into service warnings. HostWarnings keeps only calibrations (no restore or
 * check, and a known start) and takes the latest kRecentCalibrations of them. It collects each
 * mode's runs that have a light level, oldest first, and applies the rules in the order
 * WarningRules lists them. LightHigh and LightRising work per mode on those light series;
 * LightRising relies on the straight-line fit of LightTrendOf. LampSlow and FramesHeldUp judge the
 * instrument as a whole, and GainDrift compares every calibration's pages, not just the recent
 * ones. The ModeFigures pointers point into the `recent` copy, so they are valid only inside
 * HostWarnings.
 */
#include "report/service_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calibration/thresholds.h"
#include "report/page.h"

namespace report {

namespace {

// Run starts are seconds since the epoch; the trend works in days, so every conversion divides or
// multiplies by this.
constexpr double kDay = 86400;
// A rise counts only when the slope is at least this many standard errors: not the scatter.
constexpr double kRiseErrors = 2;

// printf-style text through a 400-byte buffer: snprintf cuts anything longer at 399 characters, so
// a longer warning comes out shortened rather than overflowing.
std::string Format(const char* format, auto... values) {
  char text[400];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// A drive level as a share of kFullDrive, e.g. 32768 gives 100 * 32768 / 65535 ≈ 50.0, formatted
// by svg::FormatNumber with 1.
std::string Percent(double level) {
  return svg::FormatNumber(100 * level / kFullDrive, 1) + " %";
}

// One run's figures, with the run.
struct RunFigures {
  const RunFile* run;
  std::vector<ModeFigures> modes;
  // The first figures of the run for camera mode `number`, or nullptr when the run has none for
  // that mode.
  const ModeFigures* Mode(int number) const {
    for (const ModeFigures& figures : modes)
      if (figures.mode == number) return &figures;
    return nullptr;
  }
};

// Only the newest run in the series is judged. HostWarnings puts a run in the series only when it
// has a light level, so dereferencing `light` here is sound.
void LightHigh(const std::vector<const ModeFigures*>& series, int mode,
               std::vector<Warning>& warnings) {
  if (series.empty()) return;
  const ModeFigures& latest = *series.back();
  // The threshold is 0.90 * 65535 = 58981.5, so a level of 58982 warns and 58981 does not.
  if (!(*latest.light > kLightHighShare * kFullDrive)) return;
  std::string words = Format(
      "mode %d: the light search ended at %s of full drive (%.0f of %.0f) on %s, above %.0f %%",
      mode, Percent(*latest.light).c_str(), *latest.light, kFullDrive,
      DateText(*latest.run->started).c_str(), 100 * kLightHighShare);
  if (latest.LightShort())
    words += Format(", and the centre read %.1f counts there, below the %.0f-count window",
                    *latest.lightCentre, calibration::kWindowLow);
  warnings.push_back({"light_high", mode, words, {}});
}

// No warning when there is no trend, no full-drive date, or a date more than kLightRisingDays
// after the last run. A date already behind the last run passes and is worded as "reached".
void LightRising(const std::vector<const ModeFigures*>& series, int mode,
                 std::vector<Warning>& warnings) {
  const std::optional<LightTrend> trend = LightTrendOf(series);
  if (!trend || !trend->fullDrive || *trend->fullDrive - trend->last > kLightRisingDays * kDay)
    return;
  // perDay is in levels per day, so 7 * perDay is the weekly rise shown as a percentage.
  warnings.push_back(
      {"light_rising", mode,
       Format("mode %d: the light needed rose %s of full drive a week over the latest %d "
              "calibrations; on that line it %s full drive about %s",
              mode, Percent(7 * trend->perDay).c_str(), trend->runs,
              *trend->fullDrive > trend->last ? "reaches" : "reached",
              DateText(*trend->fullDrive).c_str()),
       trend});
}

// Every one of the latest kLampRuns calibrations must have at least one mode still going out; one
// run without such a mode ends the rule with no warning.
void LampSlow(const std::vector<RunFigures>& recent, std::vector<Warning>& warnings) {
  if (recent.size() < static_cast<size_t>(kLampRuns)) return;
  double fall = 0;
  std::optional<double> darkAfter;
  std::vector<double> constants;
  // Safe to step back kLampRuns from the end because the size was checked above.
  for (auto run = recent.end() - kLampRuns; run != recent.end(); ++run) {
    bool goingOut = false;
    for (const ModeFigures& figures : run->modes) {
      if (!figures.dark || !figures.dark->goingOut) continue;
      const DarkReadings& dark = *figures.dark;
      goingOut = true;
      // The fall and the dark time reported are the largest over all qualifying modes of those
      // runs; the time constants are kept so their range can be shown.
      fall = std::max(fall, dark.fall);
      if (dark.darkAfter) darkAfter = std::max(darkAfter.value_or(0), *dark.darkAfter);
      if (dark.timeConstant) constants.push_back(*dark.timeConstant);
    }
    if (!goingOut) return;
  }
  std::string words = Format(
      "the lamp was still going out after the idle wait in each of the latest %d calibrations: "
      "the dark picture fell by up to %.3f counts",
      kLampRuns, fall);
  if (darkAfter) words += Format(" and was dark up to %.1f s after its first reading", *darkAfter);
  if (!constants.empty()) {
    std::sort(constants.begin(), constants.end());
    words += Format(" (time constant %.1f", constants.front());
    if (constants.back() > constants.front()) words += Format(" to %.1f", constants.back());
    words += " s)";
  }
  warnings.push_back({"lamp_slow", -1, words, {}});
}

// Frames held up in most of the latest calibrations whose records say whether they were.
void FramesHeldUp(const std::vector<RunFigures>& recent, std::vector<Warning>& warnings) {
  // `said` counts runs whose record states whether frames were held; `runs` counts those among
  // them that had any held measurement.
  int said = 0, runs = 0;
  FramesHeld all;
  for (const RunFigures& run : recent) {
    const FramesHeld held = FramesHeldOf(run.run->record);
    if (!held.recorded) continue;
    ++said;
    if (held.measurements == 0) continue;
    ++runs;
    all.measurements += held.measurements;
    all.stale += held.stale;
    all.notBack += held.notBack;
    all.waited += held.waited;
  }
  // With said = 10, 5 runs give 2 * 5 <= 10 and no warning; 6 runs warn. At least kHeldRunsLeast
  // runs are needed either way.
  if (runs < kHeldRunsLeast || 2 * runs <= said) return;
  warnings.push_back({"frames_held",
                      -1,
                      Format("the host held the camera's frames up in %d of its latest %d "
                             "calibrations: ",
                             runs, said) +
                          FramesHeldText(all),
                      {}});
}

// Each tap's gain in the latest page a calibration saved for `mode`, against the first one's.
void GainDrift(const std::vector<RunFigures>& calibrations, int mode,
               std::vector<Warning>& warnings) {
  // Goes through all calibrations, not only the recent ones. `first` and `latest` are the oldest
  // and newest pages with any gain. When the same page is both, there is nothing to compare.
  const ModeFigures *first = nullptr, *latest = nullptr;
  for (const RunFigures& run : calibrations)
    if (const ModeFigures* figures = run.Mode(mode);
        figures && (figures->gainA || figures->gainB)) {
      if (!first) first = figures;
      latest = figures;
    }
  if (!first || latest == first) return;
  const struct {
    const char* tap;
    std::optional<double> was, is;
  } taps[] = {{"A", first->gainA, latest->gainA}, {"B", first->gainB, latest->gainB}};
  // A tap is compared only when both pages hold its gain. For example, 100 then 117 differ by 17,
  // which is more than 16, so it warns.
  for (const auto& [tap, was, is] : taps)
    if (was && is && std::fabs(*is - *was) > kGainDriftUnits)
      warnings.push_back(
          {"gain_drift",
           mode,
           Format("mode %d: gain %s is %s, %.0f units from the %s the first record saved (%s), "
                  "more than %.0f",
                  mode, tap, Hex(*is).c_str(), std::fabs(*is - *was), Hex(*was).c_str(),
                  DateText(*first->run->started).c_str(), kGainDriftUnits),
           {}});
}

}  // namespace

// Built once, on the first call. The numbers in these texts are written out by hand and not taken
// from the header's constants, so changing a threshold means changing its text too.
const std::vector<WarningRule>& WarningRules() {
  static const std::vector<WarningRule> rules = {
      {"light_high", "light needed above 90 % of full drive",
       "the light a mode's latest calibration needed above 90 % of full drive",
       "The light search raises the level until the centre reads 235 to 240 counts. An ageing "
       "lamp gives less light at the same level, so the search needs more. At 90 % of full drive "
       "the lamp can lose only a tenth of its light before full drive no longer reaches the "
       "window and the calibration fails for lack of light."},
      {"light_rising", "light reaching full drive within 90 days on its trend",
       "the light needed reaching full drive within 90 days of the latest run on a straight line "
       "over the mode's latest calibrations",
       "A lamp still below 90 % can be losing light fast. The line, fitted by least squares over "
       "at least 4 of the host's latest 10 calibrations, says when the light runs out if the lamp "
       "keeps ageing as it did; 90 days is time to get a lamp and plan the visit. It is claimed "
       "only where the line rises by at least twice its slope's standard error and the date lies "
       "no further ahead of the latest run than the runs fitted reach back: beyond that it would "
       "be a guess."},
      {"lamp_slow", "lamp still going out after the idle wait",
       "the lamp still going out after the idle wait in each of the host's latest 2 "
       "calibrations",
       "The instrument reports the light idle when its drive has reached the new level; a healthy "
       "lamp is dark by then. When the dark picture at reference setting 0 falls by more than "
       "0.5 counts while the tool reads it again, the lamp was still glowing. The calibration "
       "waits it out, so its page is right, but a lamp that keeps glowing is late in its life (or "
       "its driver is failing). Once may be chance; twice in a row is the lamp."},
      {"gain_drift", "a gain more than 16 units from the first record's",
       "a tap's gain in a mode's latest saved page more than 16 units from the first record's",
       "The balance raises the dimmer tap's gain one unit at a time, each some 0.2 to 0.6 % of "
       "its response; a healthy camera ends within a unit or two of where it ended before. 16 "
       "units is 3 to 10 % of a tap's response, more than two taps differ when new: a tap's "
       "amplifier or converter is ageing, or the camera or its board was changed. Restores put "
       "back an earlier page and are left out."},
      {"frames_held", "frames held up in most runs",
       "the camera's frames held up, or a measurement's frames stale, in more than half of the "
       "host's latest 10 calibrations whose records say, and in at least 3",
       "A measurement that saw no new frame, or read a frame from before the command it was to "
       "measure, was held up by the host: the grabber's callback waited its turn on a busy "
       "system. The tool sets it aside and takes it again, so its page is right. Once is a busy "
       "moment; in most runs the host is short of time for the grabber (other software, power "
       "saving, too little processor), and a stall of more than 5 s ends a mode without its "
       "page."},
  };
  return rules;
}

// x is days since the first run fitted and y is the light level. Needing at least kTrendLeast (4)
// runs keeps n - 2 above zero in the error term below.
std::optional<LightTrend> LightTrendOf(const std::vector<const ModeFigures*>& figures) {
  const size_t n = figures.size();
  if (n < static_cast<size_t>(kTrendLeast)) return std::nullopt;
  const double origin = *figures.front()->run->started;
  std::vector<svg::Point> points;
  double meanX = 0, meanY = 0;
  for (const ModeFigures* f : figures) {
    points.push_back({(*f->run->started - origin) / kDay, *f->light});
    meanX += points.back().x / static_cast<double>(n);
    meanY += points.back().y / static_cast<double>(n);
  }
  double sxx = 0, sxy = 0;
  for (const svg::Point& p : points) {
    sxx += (p.x - meanX) * (p.x - meanX);
    sxy += (p.x - meanX) * (p.y - meanY);
  }
  // All runs at one moment leave no spread in x and so no line.
  if (!(sxx > 0)) return std::nullopt;
  LightTrend trend;
  trend.perDay = sxy / sxx;
  trend.first = origin;
  trend.last = *figures.back()->run->started;
  trend.runs = static_cast<int>(n);
  double residual = 0;
  for (const svg::Point& p : points) {
    const double off = p.y - meanY - trend.perDay * (p.x - meanX);
    residual += off * off;
  }
  // The slope's standard error: the square root of residual / (n - 2) / sxx.
  const double slopeError = std::sqrt(residual / static_cast<double>(n - 2) / sxx);
  // A falling line, or one rising by less than twice its error, is still returned, but without a
  // full-drive date.
  if (!(trend.perDay > 0) || trend.perDay < kRiseErrors * slopeError) return trend;
  const double lastX = points.back().x;
  // Days from the last run until the line reaches full drive. For example, a fitted 60000 at the
  // last run with a rise of 100 a day gives (65535 - 60000) / 100 = 55.35 days.
  const double daysAhead = (kFullDrive - (meanY + trend.perDay * (lastX - meanX))) / trend.perDay;
  // The date is kept only if it lies no further ahead than the fitted runs reach back. A 60-day
  // span accepts 55.35 days; a negative result, meaning full drive was already reached, is kept as
  // well.
  if (daysAhead <= lastX - points.front().x) trend.fullDrive = trend.last + daysAhead * kDay;
  return trend;
}

std::vector<Warning> HostWarnings(const std::vector<const RunFile*>& runs) {
  std::vector<RunFigures> calibrations;
  for (const RunFile* run : runs)
    if (!run->record.IsRestore() && !run->record.IsCheck() && run->started)
      calibrations.push_back({run, FiguresOf(*run)});
  // The newest kRecentCalibrations calibrations, or all of them when there are fewer.
  const std::vector<RunFigures> recent(
      calibrations.end() - std::min<size_t>(calibrations.size(), kRecentCalibrations),
      calibrations.end());
  // One light series per mode. Modes outside 0 to kModeCount - 1, and runs without a light level,
  // are left out.
  std::vector<std::vector<const ModeFigures*>> light(record::kModeCount);
  for (const RunFigures& run : recent)
    for (const ModeFigures& figures : run.modes)
      if (figures.light && figures.mode >= 0 && figures.mode < record::kModeCount)
        light[figures.mode].push_back(&figures);
  std::vector<Warning> warnings;
  for (int mode = 0; mode < record::kModeCount; ++mode)
    LightHigh(light[mode], mode, warnings);
  for (int mode = 0; mode < record::kModeCount; ++mode)
    LightRising(light[mode], mode, warnings);
  LampSlow(recent, warnings);
  FramesHeldUp(recent, warnings);
  for (int mode = 0; mode < record::kModeCount; ++mode)
    GainDrift(calibrations, mode, warnings);
  return warnings;
}

// Floors the moment to the start of its UTC day. For example, 1.5 * 86400 becomes 86400, which is
// then labelled as a time tick with a one-day step.
std::string DateText(double seconds) {
  svg::Scale days;
  days.step = kDay;
  return svg::TickLabel(std::floor(seconds / kDay) * kDay, days, svg::TickFormat::kTime);
}

}  // namespace report
