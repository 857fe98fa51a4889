/*
 * Turns verdict states into the record's names and back, builds a verdict's shown text from its
 * state and reasons, formats a reader's problem with its line, and gathers the values a mode's
 * page holds. StateFromName matches names through StateName, so the two stay inverse for the five
 * states. PageValuesOf reads the reference and light-search phase ends and the mode's balance end,
 * so the balance should be completed (JudgeRecord) before it is called.
 */
#include "record/record_model.h"

namespace record {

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
    case VerdictState::kCameraFault:
      return "camera_fault";
  }
  // Reached only for a value outside the five enumerators.
  return "";
}

// On an unknown name `*state` is left as it was and false is returned.
bool StateFromName(const std::string& name, VerdictState* state) {
  for (VerdictState s :
       {VerdictState::kWithinTolerance, VerdictState::kNeedsAttention, VerdictState::kFailed,
        VerdictState::kNotAttempted, VerdictState::kCameraFault})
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
    // Every reason is joined, for example "needs attention: r1; r2".
    case VerdictState::kNeedsAttention: {
      std::string text = "needs attention";
      for (size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? ": " : "; ") + reasons[i].words;
      return text;
    }
    case VerdictState::kFailed:
      // Failed and camera fault show only their first reason, with a stock phrase when there is
      // none.
      return "failed: " + (reasons.empty() ? std::string("no message") : reasons[0].words);
    case VerdictState::kNotAttempted:
      return "not attempted";
    case VerdictState::kCameraFault:
      return "camera fault: " + (reasons.empty() ? std::string("no reason") : reasons[0].words);
  }
  return "";
}

std::string Problem::Text() const {
  return "line " + std::to_string(line) + ": " + what;
}

const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase) {
  for (const PhaseEnd& end : mode.phaseEnds)
    if (end.phase == phase) return &end;
  return nullptr;
}

PageValues PageValuesOf(const Mode& mode) {
  PageValues values;
  // A reference phase that ended other than "found" leaves the reference unknown.
  if (const PhaseEnd* reference = FindPhaseEnd(mode, "reference");
      reference && reference->result == "found")
    values.reference = reference->setting;
  // The fine search is tried first; the coarse one's level counts only when fine has none.
  for (const char* phase : {"fine", "coarse"})
    if (const PhaseEnd* search = FindPhaseEnd(mode, phase); search && search->level) {
      values.light = search->level;
      break;
    }
  if (mode.balance) {
    values.gainA = mode.balance->gainA;
    values.gainB = mode.balance->gainB;
    values.difference = mode.balance->difference;
    // Without a recorded difference, a - b is taken from the kept means: a 120.4 and b 119.9 give
    // 0.5.
    if (!values.difference && mode.balance->a && mode.balance->b)
      values.difference = *mode.balance->a - *mode.balance->b;
  }
  return values;
}

}  // namespace record
