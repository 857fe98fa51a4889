// The verdict of a check (`tapcal --check`): whether the camera, as its pages leave it, still
// reads as a calibration would leave it. Made only from the check's record, by the calibration's
// own rules on the figures a check can measure without writing a page; docs/verdict.md gives each
// tolerance and its reason. The states are those of a calibration's verdict, in a technician's
// words: "as found: within tolerance", "needs calibration: ..." (what a calibration mends),
// "camera fault: ..." (what it cannot), "could not check: ...".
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
// Why a check cannot judge a mode whose preset the camera did not take whole ("the camera refused
// ':ADS=1E0' of the mode's preset, so its settings are not known"); none when it took it, or the
// record holds no answers.
std::optional<std::string> PresetNotTaken(const Mode& mode);

// The check's own, with every mode's state named: its state the most actionable of theirs (needs
// calibration, then camera fault, then could not check, which a check that did not complete is
// too), within tolerance only when every mode checked is; each mode's reasons with its mode.
Verdict JudgeCheckRun(const Record& record);

// The exit status of a check whose own verdict is `run`, its most actionable state: 3 when a mode
// needs calibration, else 5 when a mode has a camera fault, else 4 when a mode could not be checked
// (or the check did not complete), and 0 only when every mode checked is within tolerance.
inline constexpr int kCheckNeedsCalibration = 3;
inline constexpr int kCheckCouldNotCheck = 4;
inline constexpr int kCheckCameraFault = 5;
int CheckExitStatus(const Verdict& run);

// The text of a check's verdict from its state and reasons.
std::string CheckVerdictText(VerdictState state, const std::vector<Reason>& reasons);

// The state as a check's record writes it: "within_tolerance", "needs_calibration",
// "camera_fault", "could_not_check", "not_checked".
const char* CheckStateName(VerdictState state);

// The check's rules with their tolerances and reasons, for a page to list.
const std::vector<VerdictRule>& CheckRules();

}  // namespace record
