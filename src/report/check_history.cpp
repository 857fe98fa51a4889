/*
 * Builds the check-related parts of a host's history: a per-mode "needs_calibration" warning, a
 * line stating that every check of the past year was within tolerance, and a chart of the tap
 * difference each check found. All three find a run's check of a mode through Checked, which
 * returns the last Mode of that number holding a checkPage. Runs with no start time are skipped
 * everywhere. Start times are compared in seconds, the unit kYear is counted in.
 */
#include "report/check_history.h"

#include <algorithm>

#include "record/check_verdict.h"

namespace report {

namespace {

// 365 days of 86400 seconds; leap days are not counted.
constexpr double kYear = 365.0 * 24 * 3600;

// The checked mode `number` of `run`, or null.
const record::Mode* Checked(const RunFile& run, int number) {
  // Walks backwards, so a run that checked the same mode twice yields its last attempt; a mode
  // without a checkPage is not a check.
  for (auto mode = run.record.modes.rbegin(); mode != run.record.modes.rend(); ++mode)
    if (mode->mode == number && mode->checkPage) return &*mode;
  return nullptr;
}

}  // namespace

std::vector<Warning> CheckWarnings(const std::vector<const RunFile*>& runs) {
  std::vector<Warning> warnings;
  // The inner loop keeps the last qualifying run in the order given, so `latest` is the newest
  // check only where `runs` come in start order.
  for (int number = 0; number < record::kModeCount; ++number) {
    const RunFile* latest = nullptr;
    const record::Mode* mode = nullptr;
    for (const RunFile* run : runs)
      if (run->record.IsCheck() && run->started)
        if (const record::Mode* checked = Checked(*run, number)) {
          latest = run;
          mode = checked;
        }
    // Only a written kNeedsAttention verdict warns: a failed check or one whose verdict was never
    // written gives no warning.
    if (!mode || !mode->verdict || mode->verdict->state != record::VerdictState::kNeedsAttention)
      continue;
    // A page written since answers it.
    bool written = false;
    // Any run, check or calibration, started strictly after that check and leaving a page of this
    // mode clears the warning; `latest->started` holds a value because only started runs were
    // chosen.
    for (const RunFile* run : runs)
      written |= run->started && *run->started > *latest->started &&
                 PagesLeft(run->record).count(number) > 0;
    if (written) continue;
    warnings.push_back({"needs_calibration",
                        number,
                        "mode " + std::to_string(number) + ": the latest check, on " +
                            DateText(*latest->started) + ", found it " + mode->verdict->text,
                        {}});
  }
  return warnings;
}

std::optional<std::string> WithinToleranceLine(const std::vector<const RunFile*>& runs) {
  // The window is anchored at the newest run of any kind, so a recent calibration moves the year
  // forward even though it is not counted.
  double last = 0;
  for (const RunFile* run : runs)
    if (run->started) last = std::max(last, *run->started);
  int checks = 0;
  // `first` starts at `last` so the minimum below can only move it earlier; every counted check
  // starts at or before `last`.
  double first = last, latest = 0;
  for (const RunFile* run : runs) {
    // A check exactly one year before `last` still counts.
    if (!run->record.IsCheck() || !run->started || *run->started < last - kYear) continue;
    // A single check in the window that is not within tolerance, or has no written verdict,
    // withholds the whole line rather than leaving that check out.
    if (!run->record.verdict ||
        run->record.verdict->state != record::VerdictState::kWithinTolerance)
      return std::nullopt;
    ++checks;
    first = std::min(first, *run->started);
    latest = std::max(latest, *run->started);
  }
  if (checks == 0) return std::nullopt;
  // The span is the checks': a calibration after the last of them is no check.
  return "Every check of the last year found the camera within tolerance: " +
         std::to_string(checks) + (checks == 1 ? " check, on " : " checks, from ") +
         DateText(first) + (checks == 1 ? "" : " to " + DateText(latest)) + ".";
}

// One line-points series, with a point for each started check of mode `number` whose figures hold
// a difference; the axis always includes 0, and a line is drawn there.
svg::Chart AsFoundChart(const std::vector<const RunFile*>& runs, int number) {
  svg::Chart chart;
  chart.title = "Tap difference as found by the checks";
  chart.x.label = "check started (UTC)";
  chart.x.format = svg::TickFormat::kTime;
  chart.y.label = "tap A \u2212 tap B at the centre (counts)";
  chart.y.include = {0};
  chart.lines = {{0, ""}};
  chart.emptyNote = "No check of this mode.";
  svg::Series series;
  series.style = svg::Style::kLinePoints;
  for (const RunFile* run : runs) {
    const record::Mode* mode =
        run->record.IsCheck() && run->started ? Checked(*run, number) : nullptr;
    if (!mode) continue;
    const record::CheckFigures figures = record::CheckFiguresOf(*mode);
    if (figures.difference) series.points.push_back({*run->started, figures.difference->value});
  }
  chart.series = {series};
  return chart;
}

}  // namespace report
