#include "record/verdict.h"

#include <cmath>
#include <cstdio>

#include "calibration/thresholds.h"
#include "record/record_reader.h"

namespace record {

namespace {

std::string Format(const char* format, auto... values) {
  char text[300];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// "calibration_failed" as "calibration failed".
std::string Words(std::string name) {
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

Verdict Make(VerdictState state, std::vector<Reason> reasons = {}) {
  Verdict verdict{state, std::move(reasons), ""};
  verdict.text = VerdictText(verdict.state, verdict.reasons);
  return verdict;
}

Verdict Failed(const std::string& message) {
  return Make(VerdictState::kFailed, {{"failed", message}});
}

const Measurement* LastOf(const Mode& mode, const std::string& phase) {
  for (auto m = mode.measurements.rbegin(); m != mode.measurements.rend(); ++m)
    if (m->phase == phase) return &*m;
  return nullptr;
}

// The dark reading that chose the reference setting: the search's last measurement.
void JudgeReference(const Mode& mode, std::vector<Reason>& reasons) {
  const PhaseEnd* end = FindPhaseEnd(mode, "reference");
  const Measurement* dark = LastOf(mode, "reference");
  if (!end || end->result != "found" || !dark || !dark->mean) return;
  if (*dark->mean <= kDarkReadingHigh) return;
  reasons.push_back(
      {"dark_reading_high",
       Format("reference setting %.0f was chosen from a dark reading of %.4f counts, far above "
              "the %.0f-count threshold: the light was not yet off, or the black level is far off",
              end->setting.value_or(dark->reference.value_or(0)), *dark->mean,
              calibration::kDarkThreshold)});
}

void JudgeBalance(const Mode& mode, std::vector<Reason>& reasons) {
  const std::optional<BalanceEnd> balance = CompletedBalance(mode);
  if (!balance || !balance->a || !balance->b) {
    reasons.push_back(
        {"no_balance", "the record holds no measurement of the taps at the gains kept"});
    return;
  }
  const double a = *balance->a, b = *balance->b;
  if (a >= kNearFullScale || b >= kNearFullScale) {
    const bool tapA = a >= b;
    reasons.push_back(
        {"full_scale", Format("tap %s reads %.3f counts at the gains kept, at or near "
                              "the converter's full scale (%.0f or more)",
                              tapA ? "A" : "B", tapA ? a : b, kNearFullScale)});
  }
  // The centre block lies on tap A's side; the tap-A column is its last column, measured at the
  // gains kept once the CCD had settled.
  if (a < kCentreLow || a > kCentreHigh)
    reasons.push_back(
        {"centre_outside",
         Format(
             "the centre reads %.3f counts after the balance, %s %.0f (the light search's "
             "window is %.0f to %.0f)%s",
             a, a < kCentreLow ? "below" : "above", a < kCentreLow ? kCentreLow : kCentreHigh,
             calibration::kWindowLow, calibration::kWindowHigh,
             balance->raised == "A" ? ": the balance raised tap A, which holds the centre" : "")});
  const double apart = std::fabs(a - b);
  const std::optional<double> step = balance->stepPerRaise;
  if (step && *step > 0) {
    // Kept a double: a tiny step read from a record must not overflow an integer.
    const double raises = std::floor(apart / *step);
    if (apart > kBalanceSteps * *step)
      reasons.push_back(
          {"balance_short",
           Format("the taps end %.3f counts apart, more than the balance's own step of %.3f "
                  "counts per raise: it stopped about %.0f raise%s short",
                  apart, *step, raises, raises == 1 ? "" : "s")});
  } else if (apart > 0) {
    reasons.push_back(
        {"balance_short",
         Format("the taps end %.3f counts apart and the balance's raises did not narrow the gap",
                apart)});
  }
  if (balance->result == "ceiling")
    reasons.push_back({"gain_ceiling",
                       "the balance reached the highest gain, 0xFFF: the camera may not take the "
                       "gain commands"});
}

void JudgeStabilisation(const Mode& mode, std::vector<Reason>& reasons) {
  const PhaseEnd* end = FindPhaseEnd(mode, "stabilisation");
  if (end && end->result == "not_settled")
    reasons.push_back({"not_settled",
                       "the CCD reading had not settled after ten passes: the balance measured a "
                       "picture still moving"});
}

bool Saved(const Mode& mode) {
  if (mode.end) return mode.end->savedPage.has_value();
  const PhaseEnd* save = FindPhaseEnd(mode, "save");
  return save && save->result == "saved";
}

// A page write the camera did not acknowledge, in words; empty when there was none.
std::string UnconfirmedWrite(const Mode& mode) {
  const PhaseEnd* save = FindPhaseEnd(mode, "save");
  const std::string reply = mode.end && !mode.end->pageWrite.empty() ? mode.end->pageWrite
                            : save                                   ? save->result
                                                                     : "";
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

}  // namespace

const std::vector<VerdictRule>& VerdictRules() {
  static const std::vector<VerdictRule> rules = {
      {"dark_reading_high",
       "the dark reading that chose the reference setting above 6 counts (the threshold is 3)",
       "The search steps up from below the threshold, and one setting moves tap A's dark level by "
       "at most about 2.5 counts, so a setting found by stepping reads at most about 5.5. A "
       "reading above 6 was not reached by a step: the light was not yet off when it was taken "
       "(a lamp that keeps settling after the instrument reports it idle), or the black level is "
       "far off. Either way the reference setting, and every page saved with it, is suspect."},
      {"full_scale", "a tap reading 250 counts or more at the gains kept",
       "The converter's full scale is 255 counts (255.75 in the 10-bit modes). A tap that close "
       "to it has its brightest pixels clipped: its mean no longer follows its gain, so the "
       "balance may have matched the taps against the clipping rather than each other."},
      {"centre_outside", "the centre after the balance outside 230 to 245 counts",
       "The light search sets the centre to 235 to 240 counts. The CCD's drift after the light "
       "was set and the fine search's 1 % steps move it by up to about 2 counts; 5 counts either "
       "way is more than they explain. The usual cause is a balance that raised tap A, which "
       "holds the centre, and lifted it with the gain."},
      {"balance_short", "the taps more than one measured step per raise apart at the end",
       "A balance that ends where it should leaves the taps at most half a step apart: the last "
       "raise either crossed over or was taken back. Further apart than a whole step of its own, "
       "as it measured it over all its raises, it stopped early: a raise that narrowed the gap "
       "measured wider through the noise and was taken back."},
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
  };
  return rules;
}

const char* StateName(VerdictState state) {
  switch (state) {
    case VerdictState::kWithinTolerance:
      return "within_tolerance";
    case VerdictState::kNeedsAttention:
      return "needs_attention";
    case VerdictState::kFailed:
      return "failed";
    case VerdictState::kNotAttempted:
      return "not_attempted";
  }
  return "";
}

bool StateFromName(const std::string& name, VerdictState* state) {
  for (VerdictState s : {VerdictState::kWithinTolerance, VerdictState::kNeedsAttention,
                         VerdictState::kFailed, VerdictState::kNotAttempted})
    if (name == StateName(s)) {
      *state = s;
      return true;
    }
  return false;
}

std::string VerdictText(VerdictState state, const std::vector<Reason>& reasons) {
  switch (state) {
    case VerdictState::kWithinTolerance:
      return "within tolerance";
    case VerdictState::kNeedsAttention: {
      std::string text = "needs attention";
      for (size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? ": " : "; ") + reasons[i].words;
      return text;
    }
    case VerdictState::kFailed:
      return "failed: " + (reasons.empty() ? std::string("no message") : reasons[0].words);
    case VerdictState::kNotAttempted:
      return "not attempted";
  }
  return "";
}

Verdict JudgeMode(const Mode& mode, const RunEnd* runEnd) {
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
  JudgeReference(mode, reasons);
  JudgeStabilisation(mode, reasons);
  JudgeBalance(mode, reasons);
  JudgeCommands(mode, reasons);
  return reasons.empty() ? Make(VerdictState::kWithinTolerance)
                         : Make(VerdictState::kNeedsAttention, std::move(reasons));
}

Verdict ModeVerdict(const Record& record, int number) {
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode)
    if (mode->mode == number)
      return mode->verdict ? *mode->verdict : JudgeMode(*mode, record.end ? &*record.end : nullptr);
  return Make(VerdictState::kNotAttempted);
}

Verdict JudgeRun(const Record& record) {
  std::vector<Reason> flagged;
  for (int number = 0; number < kModeCount; ++number) {
    const Verdict verdict = ModeVerdict(record, number);
    if (verdict.state == VerdictState::kWithinTolerance) continue;
    const std::string mode = "mode " + std::to_string(number) + ": ";
    if (verdict.state == VerdictState::kNeedsAttention)
      for (const Reason& reason : verdict.reasons)
        flagged.push_back({reason.rule, mode + reason.words});
    else if (record.end && record.end->outcome == "completed")
      flagged.push_back({StateName(verdict.state), mode + verdict.text});
  }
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
      for (const Mode& mode : record.modes)
        if (mode.mode == number) failed = &mode;
      message = failed && failed->end && !failed->end->failure.empty()
                    ? failed->end->failure
                    : message + " in mode " + std::to_string(number);
    }
    flagged.insert(flagged.begin(), {"failed", message});
  } else {
    return flagged.empty() ? Make(VerdictState::kWithinTolerance)
                           : Make(VerdictState::kNeedsAttention, std::move(flagged));
  }
  return Make(VerdictState::kFailed, std::move(flagged));
}

}  // namespace record
