#include "report/service_figures.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "calibration/thresholds.h"
#include "record/verdict.h"

namespace report {

namespace {

using record::Measurement;
using record::Mode;
using record::PhaseEnd;

// The time constants tried, each 1 % above the last: finer than the readings' noise tells.
constexpr double kShortestConstant = 0.05;
constexpr double kLongestConstant = 100.0;
constexpr double kConstantStep = 1.01;
// Below this many counts a dark picture may be clipped at the converter's floor (its noise is up
// to about 2 counts): the light's last readings then vanish into the floor, and readings that
// settle there show a fall steeper than the lamp's.
constexpr double kClearOfFloor = 2.0;
// A record with more dark readings than the tool takes is not its own: the fit is not made (its
// cost grows with the readings).
constexpr size_t kMostDarkReadings = calibration::kDarkReadings;

const Measurement* First(const Mode& mode, const std::string& phase, const std::string& what) {
  for (const Measurement& measurement : mode.measurements)
    if (measurement.phase == phase && measurement.what == what && measurement.step == 0 &&
        measurement.repeat == 0)
      return &measurement;
  return nullptr;
}

// The level the light search ended at, and the centre its last probe read.
void LightOf(const Mode& mode, ModeFigures& figures) {
  for (const char* phase : {"fine", "coarse"})
    if (const PhaseEnd* end = record::FindPhaseEnd(mode, phase); end && end->level) {
      figures.light = end->level;
      break;
    }
  for (const Measurement& measurement : mode.measurements)
    if ((measurement.phase == "coarse" || measurement.phase == "fine") && measurement.mean)
      figures.lightCentre = measurement.mean;
}

// Format 3 reads the dark picture at setting 0 again while it darkens: the readings at step 0.
std::optional<DarkReadings> DarkOf(const record::Record& record, const Mode& mode) {
  if (!record.start || record.start->format.value_or(1) < 3) return std::nullopt;
  std::vector<svg::Point> readings;
  bool timed = true;
  for (const Measurement& measurement : mode.measurements)
    if (measurement.phase == "reference" && measurement.step == 0 && measurement.mean) {
      readings.push_back({measurement.t.value_or(0), *measurement.mean});
      timed &= measurement.t.has_value();
    }
  if (readings.empty()) return std::nullopt;
  DarkReadings dark;
  const size_t n = readings.size();
  dark.count = static_cast<int>(n);
  dark.fall = readings.front().y - readings.back().y;
  dark.goingOut = dark.fall > calibration::kSettledWithin;
  if (n == 1) {
    dark.darkAfter = 0;
  } else if (std::fabs(readings[n - 1].y - readings[n - 2].y) < calibration::kSettledWithin &&
             timed) {
    dark.darkAfter = readings[n - 2].x - readings.front().x;
  }
  if (dark.goingOut && timed && n <= kMostDarkReadings && readings.back().y >= kClearOfFloor)
    dark.timeConstant = DecayTimeConstant(readings);
  return dark;
}

ModeFigures CalibrationFigures(const RunFile& run, const Mode& mode) {
  const record::Record& record = run.record;
  ModeFigures figures;
  figures.run = &run;
  figures.mode = mode.mode;
  figures.verdict =
      mode.verdict
          ? mode.verdict->state
          : record::JudgeMode(mode, record.end ? &*record.end : nullptr, record.Format()).state;
  LightOf(mode, figures);
  figures.dark = DarkOf(record, mode);
  if (const Measurement* taps = First(mode, "balance", "taps"); taps && taps->a && taps->b)
    figures.mismatch = *taps->a - *taps->b;
  if (const std::optional<Calibration> saved = SavedCalibration(mode)) {
    figures.reference = saved->reference;
    figures.gainA = saved->gainA;
    figures.gainB = saved->gainB;
    figures.difference = saved->difference;
  }
  return figures;
}

}  // namespace

bool ModeFigures::LightShort() const {
  return light && *light >= kFullDrive && lightCentre && *lightCentre < calibration::kWindowLow;
}

std::vector<ModeFigures> FiguresOf(const RunFile& run) {
  std::vector<ModeFigures> all;
  // A check calibrated nothing: its figures are its own (CheckFiguresOf).
  if (run.record.IsCheck()) return all;
  if (!run.record.IsRestore()) {
    for (const Mode& mode : run.record.modes)
      all.push_back(CalibrationFigures(run, mode));
    return all;
  }
  for (const auto& [number, page] : PagesLeft(run.record)) {
    ModeFigures figures;
    figures.run = &run;
    figures.mode = number;
    figures.restore = true;
    figures.reference = page.reference;
    figures.gainA = page.gainA;
    figures.gainB = page.gainB;
    all.push_back(figures);
  }
  return all;
}

std::optional<double> DecayTimeConstant(const std::vector<svg::Point>& readings) {
  const size_t n = readings.size();
  if (n < 3) return std::nullopt;
  const double start = readings.front().x, span = readings.back().x - start;
  if (!(span > 0)) return std::nullopt;
  // For each constant the level and amplitude are a straight-line fit against exp(-t / constant);
  // the constant whose fit leaves the least is the estimate.
  double best = 0, leastResidual = INFINITY, bestAmplitude = 0;
  std::vector<double> x(n);
  for (double constant = kShortestConstant; constant <= kLongestConstant;
       constant *= kConstantStep) {
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < n; ++i) {
      x[i] = std::exp(-(readings[i].x - start) / constant);
      meanX += x[i] / static_cast<double>(n);
      meanY += readings[i].y / static_cast<double>(n);
    }
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
      sxx += (x[i] - meanX) * (x[i] - meanX);
      sxy += (x[i] - meanX) * (readings[i].y - meanY);
    }
    if (!(sxx > 0)) continue;
    const double amplitude = sxy / sxx;
    double residual = 0;
    for (size_t i = 0; i < n; ++i) {
      const double off = readings[i].y - meanY - amplitude * (x[i] - meanX);
      residual += off * off;
    }
    if (residual < leastResidual) {
      leastResidual = residual;
      best = constant;
      bestAmplitude = amplitude;
    }
  }
  // A best fit at either end of the range tried, or one that rises, is no decay it can tell.
  if (!(bestAmplitude > 0) || best <= kShortestConstant * kConstantStep ||
      best * kConstantStep > kLongestConstant || best > span)
    return std::nullopt;
  return best;
}

FramesHeld FramesHeldOf(const record::Mode& mode) {
  FramesHeld held;
  for (const record::FramesLate& late : mode.framesLate) {
    ++held.measurements;
    held.stale += late.staleReads.value_or(0) > 0 ? 1 : 0;
    held.notBack += late.resumed ? 0 : 1;
    held.waited += late.waited.value_or(0);
  }
  held.recorded = held.measurements > 0;
  return held;
}

FramesHeld FramesHeldOf(const record::Record& record) {
  FramesHeld held;
  for (const record::Mode& mode : record.modes) {
    const FramesHeld one = FramesHeldOf(mode);
    held.measurements += one.measurements;
    held.stale += one.stale;
    held.notBack += one.notBack;
    held.waited += one.waited;
  }
  held.recorded = held.measurements > 0 || record.Format() >= record::kRecordFormat;
  return held;
}

std::string FramesHeldText(const FramesHeld& held) {
  if (held.measurements == 0) return "none";
  char waited[32];
  std::snprintf(waited, sizeof waited, "%.1f", held.waited);
  std::string text = std::to_string(held.measurements) +
                     (held.measurements == 1 ? " measurement" : " measurements") +
                     " held up or stale";
  if (held.stale > 0) text += " (" + std::to_string(held.stale) + " stale)";
  text += ", " + std::string(waited) + " s waited";
  if (held.notBack > 0)
    text += "; frames did not come back within the wait " + std::to_string(held.notBack) +
            (held.notBack == 1 ? " time" : " times");
  return text;
}

}  // namespace report
