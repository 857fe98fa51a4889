/*
 * Judges a calibration record mode by mode and then as a whole run. JudgeRun walks every mode
 * number, and ModeVerdict picks the last attempt of each, returning its stored verdict or judging
 * it with JudgeMode. JudgeMode fails a mode that saved no confirmed page. Otherwise it gathers the
 * figures once with JudgedFiguresOf: the dark reading and its settled extrapolation, centre, tap
 * gap, step and body gap. It then passes them to rule checks in a fixed order, each appending
 * reasons named after a VerdictRules entry. No reasons means within tolerance and any reason means
 * needs attention; mode reasons are then prefixed and merged into the run's verdict, with a failed
 * run's own message put first.
 */
#include "record/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "calibration/thresholds.h"
#include "record/evidence.h"
#include "record/guarded.h"
#include "record/verdict_words.h"

namespace record {

namespace {

using words::Format;
using words::Words;

// The text is built from verdict.reasons after the move into the verdict, so the moved-from
// parameter is never read again.
Verdict Make(VerdictState state, std::vector<Reason> reasons = {}) {
  Verdict verdict{state, std::move(reasons), ""};
  verdict.text = VerdictText(verdict.state, verdict.reasons);
  return verdict;
}

// A failed verdict carries one reason, ruled "failed", whose words are the message.
Verdict Failed(const std::string& message) {
  return Make(VerdictState::kFailed, {{"failed", message}});
}

// Searches from the back, so a phase measured more than once yields its latest measurement.
// Returns nullptr when the phase has none.
const Measurement* LastOf(const Mode& mode, const std::string& phase) {
  for (auto m = mode.measurements.rbegin(); m != mode.measurements.rend(); ++m)
    if (m->phase == phase) return &*m;
  return nullptr;
}

// A figure with its standard uncertainty, and the expanded one from that.
Judged Figure(double value, const std::optional<Standard>& standard) {
  return Judged{value, Expanded(standard), standard};
}

// Only the spread is scaled: the degrees of freedom stay as they were, and a missing uncertainty
// stays missing.
std::optional<Standard> Scaled(const std::optional<Standard>& standard, double factor) {
  if (!standard) return std::nullopt;
  return Standard{standard->u * factor, standard->dof};
}

// Returns none when the figure is absent or carries no expanded uncertainty.
std::optional<double> UncertaintyOf(const std::optional<Judged>& figure) {
  if (!figure || !figure->expanded) return std::nullopt;
  return *figure->expanded;
}

// The limit as a person writes it: "245", "0.5".
std::string Limit(double limit) {
  return Format("%g", limit);
}

// The dark picture at the chosen setting once the light was out: from a later look, the least it
// may settle to.
void JudgeSettledDark(const JudgedFigures& figures, double setting, std::vector<Reason>& reasons) {
  // Without both the settled figure and the later look there is nothing to judge, and no reason is
  // added. SettledDark sets the two together, and only after darkReading.
  if (!figures.darkSettled || !figures.darkLater) return;
  const Judged& settled = *figures.darkSettled;
  const double later = figures.darkLater->value;
  // The settled figure lies below the later look only when SettledDark extrapolated a lamp still
  // going out. Otherwise it is the later look itself.
  const bool darkening = settled.value < later;
  const std::string seen =
      darkening ? Format(
                      "read %s counts when chosen and %s later, still darkening: once dark it "
                      "may read as little as %s",
                      Shown(figures.darkReading->value, figures.darkReading->expanded).c_str(),
                      Shown(later, figures.darkLater->expanded).c_str(),
                      Shown(settled.value, settled.expanded).c_str())
                : Format("read %s counts once the light was off",
                         Shown(later, figures.darkLater->expanded).c_str());
  // Read below the limit with the light off, the setting is too low; darkening, it may be. At the
  // limit itself it is half a count under the threshold, which the procedure calls two readings
  // apart, not the same.
  Flag(reasons, "dark_reading_low",
       Against(kDarkReadingLow - settled.value, settled.expanded, true),
       Format("the dark picture at reference setting %.0f %s, %s %s: the setting %s chosen from "
              "the glow of a light still going out, and the camera %s a higher one",
              setting, seen.c_str(), settled.value < kDarkReadingLow ? "below" : "at",
              Limit(kDarkReadingLow).c_str(), darkening ? "may have been" : "was",
              darkening ? "may need" : "needs"),
       Format("the dark picture at reference setting %.0f %s, too close to the %s limit to call "
              "above it",
              setting, seen.c_str(), Limit(kDarkReadingLow).c_str()),
       Format("the dark picture at reference setting %.0f %s", setting, seen.c_str()));
}

// The dark reading that chose the reference setting: the search's last measurement.
void JudgeReference(const Mode& mode, const JudgedFigures& figures, std::vector<Reason>& reasons) {
  const PhaseEnd* end = FindPhaseEnd(mode, "reference");
  const Measurement* dark = LastOf(mode, "reference");
  // Judged only when the search reports "found" and its last measurement has a judged figure. A
  // search that ended otherwise adds nothing here.
  if (!end || end->result != "found" || !dark || !figures.darkReading) return;
  // The phase end's setting wins, then the setting on the last dark measurement; 0 is used only
  // when neither is recorded.
  const double setting = end->setting.value_or(dark->reference.value_or(0));
  const Judged& reading = *figures.darkReading;
  // The figure is passed as its distance past the limit, positive when above it. The three
  // wordings are for a reading past the limit, one too close to call, and a plain reading.
  Flag(reasons, "dark_reading_high", Against(reading.value - kDarkReadingHigh, reading.expanded),
       Format("reference setting %.0f was chosen from a dark reading of %s counts, far above "
              "the %.0f-count threshold: the light was not yet off, or the black level is far "
              "off",
              setting, Shown(reading.value, reading.expanded, 4).c_str(),
              calibration::kDarkThreshold),
       Format("reference setting %.0f was chosen from a dark reading of %s "
              "counts, too close to the %s limit to call inside",
              setting, Shown(reading.value, reading.expanded).c_str(),
              Limit(kDarkReadingHigh).c_str()),
       Format("reference setting %.0f was chosen from a dark reading of %.3f counts", setting,
              reading.value));
  // The settled check runs only behind a found search, because the figures it reads are set only
  // then.
  JudgeSettledDark(figures, setting, reasons);
}

// The taps' gap at the end of the balance against one step per raise: the balance_short
// reason for a gap past it or too close to call.
void FlagShort(std::vector<Reason>& reasons, Call call, double apart,
               const std::optional<double>& uApart, double step, const std::optional<double>& uStep,
               double past, const std::optional<double>& uShort) {
  // Kept a double: a tiny step read from a record must not overflow an integer.
  const double raises = std::floor(apart / step);
  // Raises counts whole steps in the whole gap, not in the excess: 2.3 counts apart with a step of
  // 1.0 reads "about 2 raises short".
  Flag(reasons, "balance_short", call,
       Format("the taps end %s counts apart, more than the balance's own step of %s counts "
              "per raise: it stopped about %.0f raise%s short",
              Shown(apart, uApart).c_str(), Shown(step, uStep).c_str(), raises,
              raises == 1 ? "" : "s"),
       Format("the taps end %s counts apart, %s counts %s the balance's own step of %s "
              "counts per raise: too close to that limit to call within it",
              Shown(apart, uApart).c_str(), Shown(std::fabs(past), uShort).c_str(),
              past > 0 ? "more than" : "less than", Shown(step, uStep).c_str()),
       Format("the taps end %.3f counts apart, against the balance's own step of %.3f counts per "
              "raise",
              apart, step));
}

// The taps as their bodies show them: the columns beside the seam, from the same frames and more
// pixels. A seam column off its tap by a fixed amount is the tap's level to the balance, which
// matches the columns; only the bodies show the taps. So where the record holds them they judge
// the gap, and a gap that the columns passed is named for the seam column.
bool JudgeBodies(const BalanceEnd& balance, const JudgedFigures& figures, double columns,
                 Call columnsCall, std::vector<Reason>& reasons) {
  // Returns false without body figures or with a body step that is not positive, so the caller
  // judges the seam columns instead.
  if (!figures.bodyDifference || !balance.bodyStepPerRaise || *balance.bodyStepPerRaise <= 0)
    return false;
  const Judged& bodies = *figures.bodyDifference;
  const double step = *balance.bodyStepPerRaise;
  const double apart = std::fabs(bodies.value);
  // The excess of the body gap over the allowed steps is positive when the bodies are further
  // apart than allowed. Its uncertainty is taken from the balance's own standard for gap less
  // step.
  const double past = apart - kBalanceSteps * step;
  const std::optional<double> uPast = Expanded(balance.standardBodyGapLessStep);
  const Call call = Against(past, uPast);
  // When the columns were already past or too close to call, the reason stays balance_short but is
  // worded and called from the bodies. It is named seam_column only when the columns passed.
  if (columnsCall != Call::kInside) {
    FlagShort(reasons, call, apart, bodies.expanded, step, Expanded(balance.standardBodyStep), past,
              uPast);
    return true;
  }
  Flag(reasons, "seam_column", call,
       Format("the taps' bodies end %s counts apart, more than their step of %.3f counts per "
              "raise, where the seam columns the balance matched end %.3f apart: a seam column "
              "differs from its tap by about %.2f counts, and the balance matched the columns, "
              "not the taps",
              Shown(apart, bodies.expanded).c_str(), step, std::fabs(columns),
              std::fabs(bodies.value - columns)),
       Format("the taps' bodies end %s counts apart, %s counts %s their step of %.3f counts per "
              "raise, where the seam columns the balance matched end %.3f apart: too close to "
              "that limit to call within it",
              Shown(apart, bodies.expanded).c_str(), Shown(std::fabs(past), uPast).c_str(),
              past > 0 ? "more than" : "less than", step, std::fabs(columns)),
       Format("the taps' bodies end %.3f counts apart, against their step of %.3f counts per "
              "raise, where the seam columns the balance matched end %.3f apart",
              apart, step, std::fabs(columns)));
  return true;
}

void JudgeBalance(const Mode& mode, const JudgedFigures& figures, std::vector<Reason>& reasons) {
  const std::optional<BalanceEnd> balance = CompletedBalance(mode);
  // Without a completed balance holding both taps' levels, none of the other balance checks can
  // run, so only no_balance is added.
  if (!balance || !balance->a || !balance->b) {
    reasons.push_back(
        {"no_balance", "the record holds no measurement of the taps at the gains kept"});
    return;
  }
  const double a = *balance->a, b = *balance->b;
  const std::optional<double> uA = Expanded(balance->standardA), uB = Expanded(balance->standardB);
  // The brighter tap is the one judged for clipping, and a tie goes to tap A.
  const bool tapA = a >= b;
  const double brighter = tapA ? a : b;
  const std::optional<double>& uBrighter = tapA ? uA : uB;
  // As for the low dark limit, a reading at the limit itself is worded as past it ("at or near").
  Flag(reasons, "full_scale", Against(brighter - kNearFullScale, uBrighter, true),
       Format("tap %s reads %s counts at the gains kept, at or near "
              "the converter's full scale (%.0f or more)",
              tapA ? "A" : "B", Shown(brighter, uBrighter).c_str(), kNearFullScale),
       Format("tap %s reads %s counts at the gains kept, too "
              "close to the %s limit to call below it",
              tapA ? "A" : "B", Shown(brighter, uBrighter).c_str(), Limit(kNearFullScale).c_str()),
       Format("tap %s reads %.3f counts at the gains kept", tapA ? "A" : "B", brighter));
  // The centre block lies on tap A's side; the tap-A column is its last column, measured at the
  // gains kept once the CCD had settled.
  const double centre = figures.centre ? figures.centre->value : a;
  // Only the nearer limit is judged. With the 230 to 245 window the rules describe, the midpoint
  // is 237.5: a centre of 244 is judged against 245 (distance -1), and one of 231 against 230.
  const bool low = centre < (kCentreLow + kCentreHigh) / 2;
  const double limit = low ? kCentreLow : kCentreHigh;
  const std::optional<double> uCentre = UncertaintyOf(figures.centre);
  Flag(reasons, "centre_outside",
       Against(low ? kCentreLow - centre : centre - kCentreHigh, uCentre),
       Format("the centre reads %s counts after the balance, %s %.0f (the light search's "
              "window is %.0f to %.0f)%s",
              Shown(centre, uCentre).c_str(), low ? "below" : "above", limit,
              calibration::kWindowLow, calibration::kWindowHigh,
              balance->raised == "A" ? ": the balance raised tap A, which holds the centre" : ""),
       Format("the centre reads %s counts, too close to the %s limit to call "
              "inside",
              Shown(centre, uCentre).c_str(), Limit(limit).c_str()),
       Format("the centre reads %.3f counts after the balance", centre));
  // Without a judged gap, the raw a - b is used with no uncertainty.
  const Judged gap = figures.tapDifference.value_or(Judged{a - b, std::nullopt, std::nullopt});
  const double apart = std::fabs(gap.value);
  const std::optional<double> step = balance->stepPerRaise;
  const std::optional<double> uStep = UncertaintyOf(figures.stepPerRaise);
  if (step && *step > 0) {
    // The gap against a step of the balance's own: both measured, so both uncertain.
    const std::optional<double> uShort =
        figures.tapDifference && balance->lineDifference
            ? Expanded(balance->standardGapLessStep)
            : Expanded(Quadrature(gap.standard, figures.stepPerRaise
                                                    ? figures.stepPerRaise->standard
                                                    : std::nullopt));
    const double past = apart - kBalanceSteps * *step;
    const Call call = Against(past, uShort);
    // Body figures, when recorded, take over the verdict. FlagShort on the columns runs only when
    // JudgeBodies returns false.
    if (!JudgeBodies(*balance, figures, gap.value, call, reasons))
      FlagShort(reasons, call, apart, gap.expanded, *step, uStep, past, uShort);
  } else if (apart > 0) {
    reasons.push_back(
        {"balance_short",
         Format("the taps end %s counts apart and the balance's raises did not narrow the gap",
                Shown(apart, gap.expanded).c_str())});
  }
  // Added whatever the gap checks found.
  if (balance->result == "ceiling")
    reasons.push_back({"gain_ceiling",
                       "the balance reached the highest gain, 0xFFF: the camera may not take the "
                       "gain commands"});
}

void JudgeStabilisation(const Mode& mode, std::vector<Reason>& reasons) {
  const PhaseEnd* end = FindPhaseEnd(mode, "stabilisation");
  // A missing stabilisation end adds no reason here.
  if (end && end->result == "not_settled")
    reasons.push_back({"not_settled",
                       "the CCD reading had not settled after ten passes: the balance measured a "
                       "picture still moving"});
}

// These are the two write replies that leave the page unconfirmed. Any other reply, an empty one
// included, does not.
bool Unconfirmed(const std::string& pageWrite) {
  return pageWrite == "refused" || pageWrite == "not_answered";
}

bool Saved(const Mode& mode) {
  return SavedPage(mode).has_value();
}

// A page write the camera did not acknowledge, in words; empty when there was none.
std::string UnconfirmedWrite(const Mode& mode) {
  const PhaseEnd* save = FindPhaseEnd(mode, "save");
  // The mode end's page-write reply wins, then the save phase's result. When neither exists the
  // reply is empty, which yields no words.
  const std::string reply = mode.end && !mode.end->pageWrite.empty() ? mode.end->pageWrite
                            : save                                   ? save->result
                                                                     : "";
  // Pages count from 1 and modes from 0, so mode 0 writes page 1.
  const int page = mode.mode + 1;
  if (reply == "refused")
    return Format(
        "the camera refused the write of page %d on every sending: the page keeps what "
        "it held before this run",
        page);
  if (reply == "not_answered")
    return Format(
        "the camera did not answer the write of page %d: whether it saved the page is "
        "not known",
        page);
  return "";
}

// Commands the camera did not acknowledge: what it holds may not be what the record says.
void JudgeCommands(const Mode& mode, std::vector<Reason>& reasons) {
  if (!mode.end) return;
  const CommandCount& gain = mode.end->gainCommands;
  const CommandCount& reference = mode.end->referenceCommands;
  // Counts are formatted with %.0f. With no sent count, the total falls back to the unacknowledged
  // count and reads, for example, "3 of 3".
  if (gain.unacknowledged.value_or(0) > 0)
    reasons.push_back(
        {"gain_unacknowledged",
         Format("the camera did not acknowledge %.0f of the balance's %.0f gain commands: the "
                "gains it holds, and those the balance measured with, may not be the ones "
                "recorded",
                *gain.unacknowledged, gain.sent.value_or(*gain.unacknowledged))});
  if (reference.unacknowledged.value_or(0) > 0)
    reasons.push_back(
        {"reference_unacknowledged",
         Format("the camera did not acknowledge %.0f of the reference search's %.0f reference "
                "commands: the reference setting it holds may not be the one chosen",
                *reference.unacknowledged, reference.sent.value_or(*reference.unacknowledged))});
}

// A preset the camera did not take whole: the chain stops at the command not acknowledged, so the
// camera kept what it had for that command and every one after it.
void JudgePreset(const Mode& mode, std::vector<Reason>& reasons) {
  // PresetStop returns a pointer into mode.preset, so the loop below can walk the commands after
  // it by pointer up to the vector's end.
  const auto* stopped = PresetStop(mode);
  if (!stopped) return;
  const auto& [command, reply] = *stopped;
  // Any reply other than the three named ones is worded as an unknown answer.
  std::string words =
      reply == "refused"        ? "the camera refused the preset's " + command
      : reply == "not_answered" ? "the camera did not answer the preset's " + command
      : reply == "not_sent"     ? "the preset's " + command + " was not sent"
                            : "the camera's answer to the preset's " + command + " is not known";
  std::string unsent;
  // For example, with read-out acknowledged, depth refused, then lines and gain, this reads "the
  // camera refused the preset's depth, so lines, gain never reached it".
  for (const auto* next = stopped + 1; next != mode.preset.data() + mode.preset.size(); ++next)
    unsent += (unsent.empty() ? "" : ", ") + next->first;
  if (!unsent.empty()) words += ", so " + unsent + " never reached it";
  reasons.push_back({"preset_incomplete",
                     words + ": the mode ran from settings not known (what the camera kept from "
                             "before), and the page may hold them"});
}

}  // namespace

const std::vector<VerdictRule>& VerdictRules() {
  // Built once on the first call and returned by reference. Each entry pairs the rule name used in
  // reasons with its condition and its explanation.
  static const std::vector<VerdictRule> rules = {
      {"preset_incomplete", "a command of the mode's preset the camera refused or did not answer",
       "The preset sets the camera's read-out, depth, lines, both gains and both references "
       "before the calibration measures anything; its chain stops at the first command the "
       "camera does not acknowledge, and the session goes on. The camera then keeps what it had "
       "for that command and every one after it: another mode's read-out, or the gains and "
       "references an earlier calibration left. The calibration measured with those, and the "
       "page may hold them; the record does not know them."},
      {"dark_reading_high",
       "the dark reading that chose the reference setting above 6 counts (the threshold is 3), "
       "or too close to 6 to call below it",
       "The search steps up from below the threshold, and one setting moves tap A's dark level by "
       "at most about 2.5 counts, so a setting found by stepping reads at most about 5.5. A "
       "reading above 6 was not reached by a step: the light was not yet off when it was taken "
       "(a lamp that keeps settling after the instrument reports it idle), or the black level is "
       "far off. Either way the reference setting, and every page saved with it, is suspect."},
      {"dark_reading_low",
       "the dark picture at the chosen reference setting, once the light is out, at or below 2.5 "
       "counts, or too close to 2.5 to call above it",
       "The search stops at the first setting whose dark picture reads above 3 counts. A light "
       "still going out when that reading was taken lifts it: the coarse search's first probe, at "
       "light 0 a second or more later, reads the same setting's dark picture again, and a lamp "
       "still darkening then may darken by as much again. At or below 2.5 counts (half a count, "
       "the procedure's own measure of two readings agreeing, under the threshold) the setting "
       "was chosen from the glow, or may have been while the picture was still darkening, and "
       "the camera needs a higher one."},
      {"full_scale", "a tap reading 250 counts or more at the gains kept, or too close to 250",
       "The converter's full scale is 255 counts (255.75 in the 10-bit modes). A tap that close "
       "to it has its brightest pixels clipped: its mean no longer follows its gain, so the "
       "balance may have matched the taps against the clipping rather than each other."},
      {"centre_outside",
       "the centre after the balance outside 230 to 245 counts, or too close to either to call "
       "inside",
       "The light search sets the centre to 235 to 240 counts. The CCD's drift after the light "
       "was set and the fine search's 1 % steps move it by up to about 2 counts; 5 counts either "
       "way is more than they explain. The usual cause is a balance that raised tap A, which "
       "holds the centre, and lifted it with the gain."},
      {"balance_short",
       "the taps more than one measured step per raise apart at the end, or too close to one "
       "step to call within it",
       "A balance that ends where it should leaves the taps at most half a step apart: the last "
       "raise either crossed over or was taken back. Further apart than a whole step of its own, "
       "as it measured it over all its raises, it stopped early: a raise that narrowed the gap "
       "measured wider through the noise and was taken back."},
      {"seam_column",
       "the taps' bodies, the nine columns beside each seam column, more than their step per "
       "raise apart at the end, or too close to one step to call within it, where the seam "
       "columns the balance matched are not",
       "The balance reads one column per tap, the two at the seam, and matches them. A seam "
       "column that is off its tap by the same amount in every frame (the sensor's column "
       "pattern) is the tap's level to the balance: it matches the columns and leaves the taps "
       "apart. The columns beside it, read from the same frames, show the taps themselves; their "
       "difference is judged by the balance's own tolerance, one step per raise as their line "
       "measures it."},
      {"gain_ceiling", "the raised gain at 0xFFF, the highest the command holds",
       "The balance stops there whatever the taps read; a camera that ignores its gain commands "
       "ends there too."},
      {"not_settled", "the CCD reading not settled after the ten stabilisation passes",
       "The balance compares the taps a second apart; on a picture still moving it measures the "
       "movement as well as the gain."},
      {"gain_unacknowledged", "a gain command of the balance the camera did not acknowledge",
       "The balance judges each raise by measuring the taps after it. A gain command the camera "
       "refused or did not answer may not have been taken: the balance then measured other gains "
       "than it recorded, and the page may hold them."},
      {"reference_unacknowledged",
       "a reference command of the search the camera did not acknowledge",
       "The reference search judges each setting by the dark picture it measures after sending "
       "it. A command the camera did not acknowledge may not have been taken: the setting the "
       "page holds may not be the one the search chose."},
      {"no_balance", "no measurement of the taps at the gains kept in the record",
       "A page was saved, but the record cannot show what the taps read with it."},
      {"no_evidence",
       "a saved page whose record (format 4 on) lacks evidence its verdict rests on: the "
       "preset's answers, the reference phase with its dark reading and the later look at it, the "
       "light search's end, the stabilisation's end and readings, the balance's end with its kept "
       "gains and every reading it counts, the page write's answer",
       "No evidence, no pass. A rule that finds no figure to judge cannot flag it, so a record "
       "with a phase or its measurements taken out would pass every rule. Every run of the tool "
       "writes them; a record without one was cut or edited, and nothing it says of that mode can "
       "be vouched for. Records of older formats did not have to hold all of them: they are "
       "judged as they were, and the report and the restore say what they lack."},
  };
  return rules;
}

Uncertainties JudgedFigures::Expanded() const {
  // The braces fill Uncertainties by position, so this order must match its members.
  return {UncertaintyOf(darkReading),   UncertaintyOf(darkSettled),  UncertaintyOf(centre),
          UncertaintyOf(tapDifference), UncertaintyOf(stepPerRaise), UncertaintyOf(bodyDifference)};
}

// The dark picture at the chosen setting once the light was out, from the reading that chose it
// and a later look at it: the coarse search's first probe, at light 0. A lamp still going out when
// the setting was chosen reads darker there, and may not be out yet: what it loses after the later
// look is taken as at most what it lost between the two (a glow that at least halves in that time,
// about 1.3 s).
void SettledDark(const Mode& mode, double setting, JudgedFigures& figures) {
  // Keeps the last coarse measurement at light 0 with the chosen setting and a mean. When there is
  // none, both darkLater and darkSettled stay unset.
  const Measurement* later = nullptr;
  for (const Measurement& m : mode.measurements)
    if (m.phase == "coarse" && m.mean && m.light && *m.light == 0 && m.reference &&
        *m.reference == setting)
      later = &m;
  if (!later) return;
  figures.darkLater = Figure(*later->mean, StandardUncertainty(*later, Of::kMean));
  // Requires darkReading to be set already, as JudgedFiguresOf does before calling.
  const Judged& chosen = *figures.darkReading;
  // Example: chosen 4.0 and later 3.2, with an expanded uncertainty of 0.3 on their difference.
  // The loss of 0.8 exceeds it, so the settled figure is 3.2 - 0.8 = 2.4. The later reading enters
  // that twice, so its standard is doubled.
  const double lost = chosen.value - *later->mean;
  // Darker by no more than the two readings' own noise is not darkening.
  if (lost <= Expanded(Quadrature(chosen.standard, figures.darkLater->standard)).value_or(0)) {
    figures.darkSettled = figures.darkLater;
    return;
  }
  // Once dark it may read 2 later - chosen; both readings' uncertainties go into that.
  figures.darkSettled = Figure(*later->mean - lost,
                               Quadrature(Scaled(figures.darkLater->standard, 2), chosen.standard));
}

JudgedFigures JudgedFiguresOf(const Mode& mode) {
  JudgedFigures figures;
  const PhaseEnd* reference = FindPhaseEnd(mode, "reference");
  // The dark figures need a found search and a mean on its last measurement. The setting for the
  // later look comes from the phase end, then from that measurement's reference, then -1.
  if (const Measurement* dark = LastOf(mode, "reference");
      dark && dark->mean && reference && reference->result == "found") {
    figures.darkReading = Figure(*dark->mean, StandardUncertainty(*dark, Of::kMean));
    SettledDark(mode, reference->setting.value_or(dark->reference.value_or(-1)), figures);
  }
  const std::optional<BalanceEnd> balance = CompletedBalance(mode);
  // Without a completed balance only the dark figures are returned, and JudgeBalance then reports
  // no_balance.
  if (!balance) return figures;
  // The centre prefers the tap-A body line, then the tap-A line, then tap A's level, each with its
  // own standard.
  if (balance->lineBodyA)
    figures.centre = Figure(*balance->lineBodyA, balance->standardLineBodyA);
  else if (balance->lineA)
    figures.centre = Figure(*balance->lineA, balance->standardLineA);
  else if (balance->a)
    figures.centre = Figure(*balance->a, balance->standardA);
  // The gap prefers the line difference over the plain difference. JudgeBalance relies on this to
  // pick the matching uncertainty.
  if (balance->lineDifference)
    figures.tapDifference = Figure(*balance->lineDifference, balance->standardLine);
  else if (balance->difference)
    figures.tapDifference = Figure(*balance->difference, balance->standardDifference);
  if (balance->stepPerRaise)
    figures.stepPerRaise = Figure(*balance->stepPerRaise, balance->standardStep);
  if (balance->lineBodyDifference)
    figures.bodyDifference = Figure(*balance->lineBodyDifference, balance->standardLineBody);
  return figures;
}

Verdict JudgeMode(const Mode& mode, const RunEnd* runEnd, int format) {
  // An unsaved mode fails with the first explanation found: an unconfirmed page write, then the
  // mode's own failure, then the run's outcome when the run stopped uncompleted in this mode, else
  // a record cut short.
  if (!Saved(mode)) {
    if (const std::string write = UnconfirmedWrite(mode); !write.empty()) return Failed(write);
    if (mode.end)
      return Failed(mode.end->failure.empty() ? "the mode closed without saving a page"
                                              : mode.end->failure);
    if (runEnd && runEnd->mode && *runEnd->mode == mode.mode && runEnd->outcome != "completed")
      return Failed(Words(runEnd->outcome.empty() ? "ended" : runEnd->outcome));
    return Failed("the record ends before the mode's end (the run was killed or is still running)");
  }
  std::vector<Reason> reasons;
  // Records older than the current format are not asked for full evidence.
  if (format >= kRecordFormat)
    for (std::string& missing : MissingEvidence(mode))
      reasons.push_back({"no_evidence", std::move(missing)});
  const JudgedFigures figures = JudgedFiguresOf(mode);
  // The rule checks run in this order, and it is the order their reasons appear in the verdict.
  JudgePreset(mode, reasons);
  JudgeReference(mode, figures, reasons);
  JudgeStabilisation(mode, reasons);
  JudgeBalance(mode, figures, reasons);
  JudgeCommands(mode, reasons);
  return reasons.empty() ? Make(VerdictState::kWithinTolerance)
                         : Make(VerdictState::kNeedsAttention, std::move(reasons));
}

const std::pair<std::string, std::string>* PresetStop(const Mode& mode) {
  // Returns the first answer that is not "acknowledged", or nullptr when every answer is, an empty
  // preset included.
  for (const auto& answer : mode.preset)
    if (answer.second != "acknowledged") return &answer;
  return nullptr;
}

std::optional<int> SavedPage(const Mode& mode) {
  // When the mode end exists it alone decides: a refused or unanswered write means no page, even
  // when a page number was recorded. Otherwise a save phase ending "saved" counts, with the page
  // defaulting to mode + 1.
  if (mode.end) {
    if (!mode.end->savedPage || Unconfirmed(mode.end->pageWrite)) return std::nullopt;
    return static_cast<int>(*mode.end->savedPage);
  }
  const PhaseEnd* save = FindPhaseEnd(mode, "save");
  if (!save || save->result != "saved") return std::nullopt;
  return static_cast<int>(save->page.value_or(mode.mode + 1));
}

Verdict ModeVerdict(const Record& record, int number) {
  // Searches from the back, so a mode attempted twice is judged by its last attempt. A stored
  // verdict is returned as recorded rather than judged again.
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode)
    if (mode->mode == number)
      return mode->verdict ? *mode->verdict
                           : JudgeMode(*mode, record.end ? &*record.end : nullptr, record.Format());
  // A mode number absent from the record is not attempted.
  return Make(VerdictState::kNotAttempted);
}

Verdict JudgeRun(const Record& record) {
  std::vector<Reason> flagged;
  for (int number = 0; number < kModeCount; ++number) {
    const Verdict verdict = ModeVerdict(record, number);
    // Passing modes add nothing. Needs-attention reasons are prefixed "mode N: " but keep their
    // rule names.
    if (verdict.state == VerdictState::kWithinTolerance) continue;
    const std::string mode = "mode " + std::to_string(number) + ": ";
    // Failed or not-attempted modes are listed only for a completed run. Otherwise the run's own
    // failure, put first below, accounts for them.
    if (verdict.state == VerdictState::kNeedsAttention)
      for (const Reason& reason : verdict.reasons)
        flagged.push_back({reason.rule, mode + reason.words});
    else if (record.end && record.end->outcome == "completed")
      flagged.push_back({StateName(verdict.state), mode + verdict.text});
  }
  // A run failure goes to the front of the list, ahead of any mode reasons, and the run then fails
  // whatever the modes say.
  if (!record.end)
    flagged.insert(flagged.begin(),
                   {"failed",
                    "the record ends before the run's end (the run was killed or is still "
                    "running)"});
  else if (record.end->outcome != "completed") {
    // The calibration's own message where it stopped, else the outcome and its mode.
    std::string message = Words(record.end->outcome.empty() ? "ended" : record.end->outcome);
    if (record.end->mode) {
      const int number = static_cast<int>(*record.end->mode);
      const Mode* failed = nullptr;
      // The last mode with the stopping number is used, matching ModeVerdict.
      for (const Mode& mode : record.modes)
        if (mode.mode == number) failed = &mode;
      message = failed && failed->end && !failed->end->failure.empty()
                    ? failed->end->failure
                    : message + " in mode " + std::to_string(number);
    }
    flagged.insert(flagged.begin(), {"failed", message});
  } else {
    // Only a completed run can pass, and it is within tolerance only when no mode added a reason.
    return flagged.empty() ? Make(VerdictState::kWithinTolerance)
                           : Make(VerdictState::kNeedsAttention, std::move(flagged));
  }
  return Make(VerdictState::kFailed, std::move(flagged));
}

}  // namespace record
