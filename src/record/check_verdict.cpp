/*
 * Turns a check run's record into verdicts. CheckFiguresOf collects a mode's figures: its dark
 * reading, its centre and light level, and the tap difference, using the bodies where they are
 * recorded. JudgeCheck first rules out a mode that could not be judged, then runs three judgements
 * that append reasons; StateOf derives the mode's state from those reasons. JudgeCheckRun combines
 * every mode's verdict with how the run ended into one state, summary and set of reasons.
 * CheckExitStatus maps that state to an exit status, and CheckRules gives each rule in words.
 */
#include "record/check_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "calibration/thresholds.h"
#include "record/guarded.h"
#include "record/verdict_words.h"

namespace record {

namespace {

using words::Format;
using words::Words;

// "4.70 ± 0.12", to a decimal more when the uncertainty is below 0.1.
std::string Shown(const Judged& figure) {
  return record::Shown(figure.value, figure.expanded);
}

// `value` of measurement `m`, with its uncertainty of `what`.
Judged JudgedOf(double value, const Measurement& m, Of what) {
  // The standard uncertainty may be absent; the expanded one is derived from it, and both are
  // kept.
  const std::optional<Standard> standard = StandardUncertainty(m, what);
  return Judged{value, Expanded(standard), standard};
}

// The text is built from verdict.reasons after the move, not from the moved-from parameter.
Verdict Make(VerdictState state, std::vector<Reason> reasons = {}) {
  Verdict verdict{state, std::move(reasons), ""};
  verdict.text = CheckVerdictText(state, verdict.reasons);
  return verdict;
}

// What a calibration cannot mend: the page's balance matches what the camera shows it, and the
// camera itself is at fault.
constexpr const char* kNotMended = "a calibration will not mend this";
// Only the seam_column rule counts as a camera fault; every other rule is one a calibration mends.
bool CameraFault(const Reason& reason) {
  return reason.rule == "seam_column";
}

// A mode's state from its reasons: needs calibration where a calibration mends one of them, else a
// camera fault.
VerdictState StateOf(const std::vector<Reason>& reasons) {
  // Checked first because all_of over no reasons is true and would call an empty list a camera
  // fault. For example, {seam_column} gives camera fault, while {seam_column, tap_difference}
  // gives needs attention.
  if (reasons.empty()) return VerdictState::kWithinTolerance;
  return std::all_of(reasons.begin(), reasons.end(), CameraFault) ? VerdictState::kCameraFault
                                                                  : VerdictState::kNeedsAttention;
}

// A failed verdict holding a single could_not_check reason whose words are `why`.
Verdict CouldNot(const std::string& why) {
  return Make(VerdictState::kFailed, {{"could_not_check", why}});
}

void JudgeDark(const CheckFigures& f, std::vector<Reason>& reasons) {
  const Judged& dark = *f.dark;
  // With no check page the setting prints as -1.
  const double setting = f.reference.value_or(-1);
  // The band's midpoint picks the limit to judge against. With limits of 2.5 and 6 the midpoint is
  // 4.25: a reading of 2.4 gives a margin of 2.5 − 2.4 = 0.1, positive because it lies past the
  // limit, while 4.0 gives −1.5, well inside.
  const bool low = dark.value < (kDarkReadingLow + kDarkReadingHigh) / 2;
  const double limit = low ? kDarkReadingLow : kDarkReadingHigh;
  // By their words, the three texts fit an outside call, an undecided call and an inside one, in
  // that order.
  Flag(reasons, low ? "dark_reading_low" : "dark_reading_high",
       Against(low ? kDarkReadingLow - dark.value : dark.value - kDarkReadingHigh, dark.expanded),
       Format("the dark picture at the page's reference setting %.0f reads %s counts, %s %g: %s",
              setting, Shown(dark).c_str(), low ? "at or below" : "above", limit,
              low ? "tap A's black level has fallen, and the page needs a higher setting"
                  : "tap A's black level has risen, and the page needs a lower setting"),
       Format("the dark picture at the page's reference setting %.0f reads %s counts, too close "
              "to %g to call inside",
              setting, Shown(dark).c_str(), limit),
       Format("the dark picture at the page's reference setting %.0f reads %.3f counts", setting,
              dark.value));
}

void JudgeCentre(const CheckFigures& f, std::vector<Reason>& reasons) {
  const Judged& centre = *f.centre;
  // The same midpoint scheme as the dark reading, with both sides flagged under one rule.
  const bool low = centre.value < (kCentreLow + kCentreHigh) / 2;
  const double limit = low ? kCentreLow : kCentreHigh;
  Flag(reasons, "centre_unreachable",
       Against(low ? kCentreLow - centre.value : centre.value - kCentreHigh, centre.expanded),
       Format("the centre reads %s counts at light level %.0f, %s %g: the light search could not "
              "bring it into %g to %g",
              Shown(centre).c_str(), f.centreLevel.value_or(0), low ? "below" : "above", limit,
              calibration::kWindowLow, calibration::kWindowHigh),
       Format("the centre reads %s counts at light level %.0f, too close to %g to call inside",
              Shown(centre).c_str(), f.centreLevel.value_or(0), limit),
       Format("the centre reads %.3f counts at light level %.0f", centre.value,
              f.centreLevel.value_or(0)));
}

std::string ToleranceWhence(const CheckFigures& f) {
  // Both step sources, the page's own and the bodies', are worded alike; any other source, empty
  // included, is worded as a gain unit.
  const bool step = f.toleranceFrom == "step_per_raise" || f.toleranceFrom == "body_step_per_raise";
  return step ? "one step per raise of the balance that set the page" : "one unit of gain";
}

void JudgeDifference(const CheckFigures& f, std::vector<Reason>& reasons) {
  const Judged& gap = *f.difference;
  // With a tolerance of 1.00 and a gap of −1.30, the margin is 1.30 − 1.00 = 0.30; the sign of the
  // gap plays no part.
  const double tolerance = f.tolerance.value_or(kGainUnitTolerance);
  const Call call = Against(std::fabs(gap.value) - tolerance, gap.expanded);
  // Taps apart whose seam columns are not: a seam column off its tap, which the page's balance
  // matched, and a calibration would match again.
  if (call != Call::kInside && f.columns) {
    const Judged& columns = *f.columns;
    const double columnsTolerance = f.columnsTolerance.value_or(kGainUnitTolerance);
    // Columns inside their own tolerance while the bodies are not: the same call is flagged as
    // seam_column. For example, a gap of 1.40 with columns at 0.20 shows an offset of about 1.20.
    if (Against(std::fabs(columns.value) - columnsTolerance, columns.expanded) == Call::kInside) {
      Flag(reasons, "seam_column", call,
           Format("tap A \u2212 B is %s counts at the centre, the tolerance is %.2f counts (%s), "
                  "where the seam columns differ by %.3f: a seam column differs from its tap by "
                  "about %.2f counts, and a calibration matches the columns, not the taps: %s",
                  Shown(gap).c_str(), tolerance, ToleranceWhence(f).c_str(), columns.value,
                  std::fabs(gap.value - columns.value), kNotMended),
           Format("tap A \u2212 B is %s counts at the centre, too close to the tolerance of %.2f "
                  "counts (%s) to call within it, where the seam columns differ by %.3f: a seam "
                  "column may be off its tap, and %s",
                  Shown(gap).c_str(), tolerance, ToleranceWhence(f).c_str(), columns.value,
                  kNotMended),
           Format("tap A \u2212 B is %.3f counts at the centre, the tolerance %.2f counts (%s), "
                  "where the seam columns differ by %.3f",
                  gap.value, tolerance, ToleranceWhence(f).c_str(), columns.value));
      // Returning here keeps the same gap from also being flagged as tap_difference.
      return;
    }
  }
  // Reached with any call, inside included, so the reasons always carry one entry for the taps.
  Flag(reasons, "tap_difference", call,
       Format("tap A \u2212 B is %s counts at the centre, the tolerance is %.2f counts (%s)",
              Shown(gap).c_str(), tolerance, ToleranceWhence(f).c_str()),
       Format("tap A \u2212 B is %s counts at the centre, too close to the tolerance of %.2f "
              "counts (%s) to call within it",
              Shown(gap).c_str(), tolerance, ToleranceWhence(f).c_str()),
       Format("tap A \u2212 B is %.3f counts at the centre, the tolerance %.2f counts (%s)",
              gap.value, tolerance, ToleranceWhence(f).c_str()));
}

}  // namespace

CheckFigures CheckFiguresOf(const Mode& mode) {
  CheckFigures f;
  if (mode.checkPage) {
    f.reference = mode.checkPage->reference;
    f.tolerance = mode.checkPage->tolerance;
    f.toleranceFrom = mode.checkPage->toleranceFrom;
  }
  // The taps are their bodies where the measurement holds them: a seam column may be off its tap.
  const auto bodies = [](const Measurement& m) { return m.bodyA && m.bodyB; };
  const auto tapsAt = [&](const Measurement& m) {
    if (!bodies(m))
      return TapsAt{*m.light, *m.a, *m.b, Expanded(StandardUncertainty(m, Of::kDifference))};
    return TapsAt{*m.light, *m.bodyA, *m.bodyB,
                  Expanded(StandardUncertainty(m, Of::kBodyDifference))};
  };
  const Measurement* centreTaps = nullptr;
  const Measurement* centre = nullptr;
  for (const Measurement& m : mode.measurements) {
    // Each reference reading with a mean overwrites the last, so the last one in the record is
    // judged.
    if (m.phase == "reference" && m.mean) f.dark = JudgedOf(*m.mean, m, Of::kMean);
    // The centre's last reading before the taps at its level: the level the search ended on.
    if (!centreTaps && m.what == "centre" && m.mean && m.phase != "reference") centre = &m;
    // Only range taps with both readings and a light level enter the range or can be the centre's
    // taps.
    if (m.phase != "range" || m.what != "taps" || !m.a || !m.b || !m.light) continue;
    // a - b from the frames' own differences: noise both taps share in a frame cancels.
    f.range.push_back(tapsAt(m));
    // The first range taps at the centre's own light level, after a centre reading, fix the
    // centre.
    if (!centreTaps && centre && m.light == centre->light) centreTaps = &m;
  }
  // Without both, centre and difference stay unset and JudgeCheck reports that it could not check.
  if (centre && centreTaps) {
    f.centre = JudgedOf(*centre->mean, *centre, Of::kMean);
    f.centreLevel = centre->light;
    // The column difference is always computed. With bodies it moves to columns, and its tolerance
    // is copied before the next step may replace f.tolerance with the bodies' own.
    const Judged columns = JudgedOf(*centreTaps->a - *centreTaps->b, *centreTaps, Of::kDifference);
    f.difference = columns;
    if (bodies(*centreTaps)) {
      f.difference =
          JudgedOf(*centreTaps->bodyA - *centreTaps->bodyB, *centreTaps, Of::kBodyDifference);
      f.columns = columns;
      f.columnsTolerance = f.tolerance;
      // The bodies' own step where the page's balance measured it; the columns' is the same gain's.
      if (mode.checkPage && mode.checkPage->bodyTolerance) {
        f.tolerance = mode.checkPage->bodyTolerance;
        f.toleranceFrom = "body_step_per_raise";
      }
    }
  }
  // A stable sort keeps taps at equal levels in record order; the strict > below keeps the
  // earliest of equal largest gaps.
  std::stable_sort(f.range.begin(), f.range.end(),
                   [](const TapsAt& x, const TapsAt& y) { return x.light < y.light; });
  for (const TapsAt& t : f.range)
    if (!f.largest || std::fabs(t.a - t.b) > std::fabs(f.largest->a - f.largest->b)) f.largest = t;
  return f;
}

Verdict JudgeCheck(const Mode& mode, const RunEnd* runEnd) {
  if (!mode.end) {
    // A mode with no end in which the run itself ended other than completed is judged by that
    // outcome.
    if (runEnd && runEnd->mode && *runEnd->mode == mode.mode && runEnd->outcome != "completed")
      return CouldNot(Words(runEnd->outcome));
    if (!mode.started) return Make(VerdictState::kNotAttempted);
    return CouldNot("the record ends before the mode's end (the check was killed or is running)");
  }
  // Where the camera did not take the mode's preset, that explains whatever followed it.
  if (const std::optional<std::string> preset = PresetNotTaken(mode)) return CouldNot(*preset);
  if (!mode.end->failure.empty()) return CouldNot(mode.end->failure);
  const CheckFigures f = CheckFiguresOf(mode);
  if (!f.dark) return CouldNot("the record holds no reading of the dark picture");
  if (!f.centre || !f.difference)
    return CouldNot("the record holds no measurement of the taps at the centre's level");
  std::vector<Reason> reasons;
  // This order fixes the order of the reasons and so of the verdict's words.
  JudgeDark(f, reasons);
  JudgeCentre(f, reasons);
  JudgeDifference(f, reasons);
  const VerdictState state = StateOf(reasons);
  return Make(state, std::move(reasons));
}

std::optional<std::string> PresetNotTaken(const Mode& mode) {
  const auto* stopped = PresetStop(mode);
  if (!stopped) return std::nullopt;
  const auto& [command, reply] = *stopped;
  const std::string quoted = "'" + command + "' of the mode's preset";
  // The reply picks the wording: refused, not answered, or anything else as not sent.
  return (reply == "refused"        ? "the camera refused " + quoted
          : reply == "not_answered" ? "the camera did not answer " + quoted
                                    : quoted + " was not sent") +
         ", so its settings are not known";
}

namespace {

// The modes of one state in the run's words: "mode 1 needs calibration", "modes 0 and 2 have a
// camera fault".
std::string ModesIn(VerdictState state, const std::vector<int>& modes) {
  std::vector<std::string> numbers;
  for (int mode : modes)
    numbers.push_back(std::to_string(mode));
  // The failed wording is the same for one mode or several.
  const bool one = modes.size() == 1;
  const char* what =
      state == VerdictState::kNeedsAttention ? (one ? "needs calibration" : "need calibration")
      : state == VerdictState::kCameraFault  ? (one ? "has a camera fault" : "have a camera fault")
      : state == VerdictState::kFailed       ? "could not be checked"
      : state == VerdictState::kWithinTolerance
          ? (one ? "is within tolerance" : "are within tolerance")
          : (one ? "was not checked" : "were not checked");
  return std::string(one ? "mode " : "modes ") + words::Listed(numbers) + " " + what;
}

}  // namespace

Verdict JudgeCheckRun(const Record& record) {
  // The most actionable state first: what a calibration mends, then what it cannot, then what
  // could not be checked.
  constexpr VerdictState kOrder[] = {VerdictState::kNeedsAttention, VerdictState::kCameraFault,
                                     VerdictState::kFailed, VerdictState::kWithinTolerance,
                                     VerdictState::kNotAttempted};
  std::map<VerdictState, std::vector<int>> modes;
  std::vector<Reason> reasons;
  for (const Mode& mode : record.modes) {
    // A verdict already in the record is used as it is; otherwise the mode is judged now.
    const Verdict verdict =
        mode.verdict ? *mode.verdict : JudgeCheck(mode, record.end ? &*record.end : nullptr);
    modes[verdict.state].push_back(mode.mode);
    for (const Reason& reason : verdict.reasons)
      reasons.push_back({reason.rule, "mode " + std::to_string(mode.mode) + ": " + reason.words});
  }
  std::string ended;
  if (!record.end)
    ended = "the record ends before the check's end";
  else if (record.end->outcome != "completed")
    ended = Words(record.end->outcome) +
            (record.end->mode ? Format(" in mode %.0f", *record.end->mode) : std::string());
  // Placed first, so how the run ended leads the reasons.
  if (!ended.empty()) reasons.insert(reasons.begin(), {"could_not_check", ended});
  VerdictState state = VerdictState::kWithinTolerance;
  // The last state that matches wins, so needs attention outranks camera fault, which outranks
  // failed. An early end or a record with no modes forces at least failed.
  for (VerdictState s :
       {VerdictState::kFailed, VerdictState::kCameraFault, VerdictState::kNeedsAttention})
    if (modes.count(s) || (s == VerdictState::kFailed && (!ended.empty() || record.modes.empty())))
      state = s;
  // Within tolerance carries no reasons, only the fixed wording.
  if (state == VerdictState::kWithinTolerance) return Make(state);
  if (record.modes.empty() && ended.empty())
    reasons.push_back({"could_not_check", "no mode was checked"});
  std::vector<std::string> parts;
  // Parts follow kOrder; the ending, if any, comes after the modes.
  for (VerdictState s : kOrder)
    if (modes.count(s)) parts.push_back(ModesIn(s, modes[s]));
  if (!ended.empty()) parts.push_back("the check ended early: " + ended);
  if (parts.empty()) parts.push_back("no mode was checked");
  std::string summary;
  for (const std::string& part : parts)
    summary += (summary.empty() ? "" : "; ") + part;
  // Failed takes the third headline, as does any state not named here.
  const char* headline = state == VerdictState::kNeedsAttention ? "needs calibration: "
                         : state == VerdictState::kCameraFault  ? "camera fault: "
                                                                : "could not check: ";
  return Verdict{state, std::move(reasons), headline + summary};
}

std::string CheckVerdictText(VerdictState state, const std::vector<Reason>& reasons) {
  // A mode that needs calibration may show what a calibration will not mend as well: both are said.
  std::string mended, faults;
  for (const Reason& reason : reasons) {
    // Seam reasons go to the fault text and all others to the mended text, which for a failed mode
    // holds its could_not_check words.
    std::string& text = CameraFault(reason) ? faults : mended;
    text += (text.empty() ? "" : "; ") + reason.words;
  }
  switch (state) {
    case VerdictState::kWithinTolerance:
      return "as found: within tolerance";
    case VerdictState::kNeedsAttention:
      return "needs calibration: " + mended + (faults.empty() ? "" : "; camera fault: " + faults);
    case VerdictState::kCameraFault:
      return "camera fault: " + faults;
    case VerdictState::kFailed:
      return "could not check: " + mended;
    case VerdictState::kNotAttempted:
      return "not checked";
  }
  return "";
}

int CheckExitStatus(const Verdict& run) {
  switch (run.state) {
    case VerdictState::kWithinTolerance:
      return 0;
    case VerdictState::kNeedsAttention:
      return kCheckNeedsCalibration;
    case VerdictState::kCameraFault:
      return kCheckCameraFault;
    case VerdictState::kFailed:
    case VerdictState::kNotAttempted:
      return kCheckCouldNotCheck;
  }
  return kCheckCouldNotCheck;
}

// Indexed by the enum's value, so this list must follow VerdictState's declaration order.
const char* CheckStateName(VerdictState state) {
  // In the order of VerdictState.
  constexpr const char* kNames[] = {"within_tolerance", "needs_calibration", "could_not_check",
                                    "not_checked", "camera_fault"};
  return kNames[static_cast<int>(state)];
}

const std::vector<VerdictRule>& CheckRules() {
  // Built once on first call, so the returned reference stays valid for the life of the program.
  static const std::vector<VerdictRule> rules = {
      {"dark_reading_low / dark_reading_high",
       "the dark picture at the page's reference setting at or below 2.5 counts or above 6, or "
       "too close to either to call inside",
       "The calibration chose the page's setting as the lowest that lifts the dark picture above "
       "3 counts, and judges that reading by the same band: one setting moves it by at most "
       "about 2.5 counts, so a page whose dark picture now reads outside 2.5 to 6 would be "
       "given another setting by a calibration."},
      {"centre_unreachable",
       "the centre outside 230 to 245 counts at the level the light search ends on, or too close "
       "to either to call inside",
       "The calibration's own window for the centre after its balance. A centre the search cannot "
       "bring there is a lamp or a camera the page no longer fits."},
      {"tap_difference",
       "tap A \u2212 B at the centre further apart than one step per raise of the balance that set "
       "the page (one unit of gain, about 1 count, where that balance is not on record), or too "
       "close to it to call within",
       "The calibration's balance leaves the taps at most half a step apart, and flags a page "
       "further apart than a whole step. Taps that have drifted further apart than that since "
       "would be balanced again by a calibration. The taps are their bodies, the nine columns "
       "beside each seam column, where the record holds them, judged by the bodies' own step."},
      {"seam_column",
       "the taps' bodies further apart than their step per raise at the centre, or too close to it "
       "to call within, where the seam columns are within theirs",
       "The balance matches the two seam columns. A seam column off its tap by the same amount "
       "in every frame leaves the taps apart after every calibration: what the page needs is not "
       "another balance, and the words say so."},
  };
  return rules;
}

}  // namespace record
