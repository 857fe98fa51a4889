// The service warnings: rules over an instrument's runs together that tell of wear before it stops
// a calibration. Each rule's threshold is here with its reason in WarningRules() and, for people,
// in docs/service-warnings.md. The history lists the warnings per host, a run's report those of
// its host; a page shows them, it never makes one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/records_folder.h"
#include "report/service_figures.h"

namespace report {

// The rules read the host's latest calibrations, this many (restores measure nothing; a run
// without a readable start has no place in time and is left out).
inline constexpr int kRecentCalibrations = 10;
// light_high: the light needed above this share of full drive.
inline constexpr double kLightHighShare = 0.90;
// light_rising: the light's straight-line trend reaches full drive within this many days of the
// latest run, fitted over at least kTrendLeast of the recent calibrations.
inline constexpr double kLightRisingDays = 90;
inline constexpr int kTrendLeast = 4;
// lamp_slow: the lamp still going out after the idle wait in each of this many latest
// calibrations.
inline constexpr int kLampRuns = 2;
// gain_drift: a tap's gain more than this many units from what the first record saved.
inline constexpr double kGainDriftUnits = 16;
// frames_held: frames held up (or read stale) in more than half of the host's latest calibrations
// whose records say, and in at least this many of them.
inline constexpr int kHeldRunsLeast = 3;

struct WarningRule {
  const char* name;
  const char* title;  // what it names, in a few words
  const char* holds;  // when it holds
  const char* reason;
};
const std::vector<WarningRule>& WarningRules();

// The straight line of the light level against the date over a mode's runs.
struct LightTrend {
  double perDay = 0;           // the level's rise a day
  double first = 0, last = 0;  // the first and last run fitted, seconds since 1970-01-01 UTC
  int runs = 0;
  // When the line reaches full drive: only where it rises beyond its own scatter (by at least
  // twice the slope's standard error) and the runs fitted reach back at least as far as that lies
  // ahead of the last one. None else: the data does not support the claim.
  std::optional<double> fullDrive;
};

struct Warning {
  std::string rule;                 // a rule of WarningRules()
  int mode = -1;                    // -1: the instrument's, not one mode's
  std::string words;                // in plain words, with the numbers that made it
  std::optional<LightTrend> trend;  // light_rising: the line
};

// The trend of `figures` (one mode's, oldest first, each with a light level and a start); none for
// fewer than kTrendLeast runs or runs all on one moment.
std::optional<LightTrend> LightTrendOf(const std::vector<const ModeFigures*>& figures);

// The warnings that hold for one host's runs (oldest first), in the order of WarningRules(), and
// by mode within a rule.
std::vector<Warning> HostWarnings(const std::vector<const RunFile*>& runs);

// A moment (seconds since 1970-01-01 UTC) as its date, "2027-04-12".
std::string DateText(double seconds);

}  // namespace report
