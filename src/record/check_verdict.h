// The verdict of a check (`tapcal --check`): whether the camera, as its pages leave it, still
// reads as a calibration would leave it. Made only from the check's record, by the calibration's
// own rules on the figures a check can measure without writing a page; docs/verdict.md gives each
// tolerance and its reason. The states are those of a calibration's verdict, in a technician's
// words: "as found: within tolerance", "needs calibration: ...", "could not check: ...".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/verdict.h"

namespace record {

struct CheckPage;

// The tap difference's tolerance at the centre when the balance that set the page is not on
// record: one unit of gain moves a tap by about 0.4 % of its reading, a count at the centre.
inline constexpr double kGainUnitTolerance = 1.0;

// Both taps at one light level: their bodies, the columns beside the seam, where the record holds
// them, else the two seam columns.
struct TapsAt {
  double light = 0;
  double a = 0, b = 0;
  std::optional<double> expanded;  // of a - b
};

// What a check measured in one mode, from its record.
struct CheckFigures {
  std::optional<double> reference;  // the setting the dark picture was read at
  std::optional<Judged> dark;       // the dark centre at light 0, its last reading
  std::optional<Judged> centre;     // the centre at the level the taps were measured at
  std::optional<double> centreLevel;
  std::optional<Judged> difference;  // a - b there
  std::optional<double> tolerance;
  std::string toleranceFrom;
  // Where the taps are their bodies: the two seam columns there, which the page's balance matched,
  // and their tolerance.
  std::optional<Judged> columns;
  std::optional<double> columnsTolerance;
  std::vector<TapsAt> range;      // by light level, lowest first
  std::optional<TapsAt> largest;  // the largest |a - b| of the range
};

CheckFigures CheckFiguresOf(const Mode& mode);

// "not checked" when the mode was not reached; else as above. `runEnd`: the check's end, for a
// mode it ended in without closing.
Verdict JudgeCheck(const Mode& mode, const RunEnd* runEnd = nullptr);
// The check's own: "could not check" when it did not complete or any mode could not be checked,
// "needs calibration" when any mode does (each reason with its mode), else within tolerance.
Verdict JudgeCheckRun(const Record& record);

// The text of a check's verdict from its state and reasons.
std::string CheckVerdictText(VerdictState state, const std::vector<Reason>& reasons);

// The state as a check's record writes it: "within_tolerance", "needs_calibration",
// "could_not_check", "not_checked".
const char* CheckStateName(VerdictState state);

// The check's rules with their tolerances and reasons, for a page to list.
const std::vector<VerdictRule>& CheckRules();

}  // namespace record
