// The verdict of a camera mode and of a run: whether what the calibration left in the camera can be
// trusted. It is made only from what the run's record holds (the measurements, the phases' ends,
// the modes' ends), by the rules below; each rule's tolerance and reason is in VerdictRules() and,
// for people, in docs/verdict.md. A page shows a verdict, it never makes one.
//
// The tool judges each mode as it closes it and the run as it ends, and writes the verdict into
// mode_end and run_end. A reader takes the written verdict; a record without one (format 1, or a
// run killed before the mode's end) is judged by the same rules after it is read (JudgeRecord in
// record/judge_record.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/figures.h"

namespace record {

// The tolerances, in 8-bit counts (the scale of every mean in the record).
//
// A tap at the gains kept reading this much or more is at or near the converter's full scale
// (255; 255.75 in the 10-bit modes): its brightest pixels clip, so its mean no longer follows its
// gain and a balance against it means nothing.
inline constexpr double kNearFullScale = 250.0;
// The centre after the balance must lie within these (both ends included): the light search's
// window 235..240 with 5 counts either way for the CCD's drift after the light was set and the fine
// search's 1 % steps.
inline constexpr double kCentreLow = 230.0;
inline constexpr double kCentreHigh = 245.0;
// The dark reading that chose the reference setting must not exceed this. The search steps up from
// below the 3-count threshold, and one reference setting moves tap A's dark level by at most about
// 2.5 counts, so a setting found by stepping reads at most about 5.5; a reading above 6 counts was
// not reached by a step: the light was not yet off, or the black level is far off.
inline constexpr double kDarkReadingHigh = 6.0;
// The dark picture at the chosen setting, read again once the light is off, must read above this:
// the 3-count threshold less the half count by which the procedure calls two readings the same.
inline constexpr double kDarkReadingLow = 2.5;
// The balance may end at most this many of its own measured steps per raise apart. A balance that
// ends where it should leaves the taps at most half a step apart (the last raise either crossed
// over or was taken back); a whole step is room for the measurements' noise.
inline constexpr double kBalanceSteps = 1.0;

// A figure the verdict judges, in 8-bit counts, with its expanded uncertainty.
struct Judged {
  double value = 0;
  std::optional<double> expanded;
  std::optional<Standard> standard;  // where `expanded` comes from
};

// The figures the verdict judges: the dark reading that chose the reference setting, the least the
// dark picture at that setting may settle to once the light is out (from every look at it: the
// later one is the coarse search's first probe, at light 0), the centre after the balance (the
// tap-A column at the gains kept), the tap difference a - b at the gains kept (on the balance's
// straight line through its measurements where they hold their spreads, else as measured there)
// and the balance's step per raise. None where the record does not hold the figure.
struct JudgedFigures {
  std::optional<Judged> darkReading, darkLater, darkSettled, centre, tapDifference, stepPerRaise;
  // Body A - body B at the gains kept, on the line through every balance measurement's bodies:
  // the taps' difference where a seam column is off its tap. None where a measurement lacks them.
  std::optional<Judged> bodyDifference;
  Uncertainties Expanded() const;
};

// A rule with its tolerance and reason, in words, for a page to list.
struct VerdictRule {
  const char* name;       // as the record writes it: "full_scale", "centre_outside", ...
  const char* tolerance;  // "a tap at 250 counts or more at the gains kept"
  const char* reason;
};
const std::vector<VerdictRule>& VerdictRules();

// The figures of `mode`, with their uncertainties from its measurements' spreads.
JudgedFigures JudgedFiguresOf(const Mode& mode);

// The first command of the mode's preset that the camera did not acknowledge, with its answer as
// the record names it ("refused", "not_answered", ...): where the chain stopped, so the camera kept
// what it had for that command and every one after it. Null when it took the whole preset or the
// record holds no answers.
const std::pair<std::string, std::string>* PresetStop(const Mode& mode);

// The page the mode saved, the one definition of "saved" for the verdict, the report, the history
// and the restore: from the mode's end where the record holds one (its saved_page, unless its
// page_write says the camera refused or did not answer it), else from the save phase's end of a
// run cut short after it. None when the mode saved nothing.
std::optional<int> SavedPage(const Mode& mode);

// The verdict of one mode. `runEnd`, when given, is the run's end: a mode that the run ended in
// without closing it (a failed grab) is failed with the run's outcome. `format`, the record's: from
// kRecordFormat a saved page without the evidence its verdict rests on is flagged (no_evidence).
Verdict JudgeMode(const Mode& mode, const RunEnd* runEnd = nullptr, int format = kRecordFormat);
// The verdict of a run: "failed" when it did not complete; else "needs attention" when any mode
// is not within tolerance, with the mode named in each reason (a mode that saved no page is one
// reason, under its state's name); else "within tolerance". Uses the modes' verdicts as
// the record holds them (Mode::verdict), judging those that have none.
Verdict JudgeRun(const Record& record);
// The verdict of mode `number` of the run: its latest Mode's, or "not attempted" when the record
// holds no such mode.
Verdict ModeVerdict(const Record& record, int number);

}  // namespace record
