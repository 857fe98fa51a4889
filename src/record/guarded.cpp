/*
 * Judges how far a figure lies past its limit using its expanded uncertainty as a guard band,
 * shows the figure with that band, and turns the resulting call into a rule's reason. Against
 * gives the call that Flag then turns into words.
 */
#include "record/guarded.h"

#include <cmath>

#include "record/verdict_words.h"

namespace record {

Call Against(double past, const std::optional<double>& expanded, bool limitOutside) {
  const double band = expanded.value_or(0.0);
  // An infinite band, such as Standard::NotKnown()'s, or a NaN one, gives kNotKnown before any
  // comparison.
  if (!std::isfinite(band)) return Call::kNotKnown;
  // A missing band reads as 0 here, so the value is judged at its face.
  if (band <= 0) return past > 0 || (limitOutside && past == 0) ? Call::kOutside : Call::kInside;
  // With a band of 0.26: past 0.3 is outside, past -0.2 or 0.1 is too close, and past -0.3 is
  // inside.
  if (past > band) return Call::kOutside;
  if (past >= -band) return Call::kTooClose;
  return Call::kInside;
}

std::string Shown(double value, const std::optional<double>& expanded, int decimals) {
  using words::Format;
  if (!expanded || !std::isfinite(*expanded)) return Format("%.*f", decimals, value);
  // An uncertainty of 0.05 shows as "244.990 ± 0.050"; one of 0.26 as "244.99 ± 0.26".
  const int shown = *expanded < 0.1 ? 3 : 2;
  return Format("%.*f \u00b1 %.*f", shown, value, shown, *expanded);
}

void Flag(std::vector<Reason>& reasons, const char* rule, Call call, const std::string& outside,
          const std::string& tooClose, const std::string& figure) {
  switch (call) {
    case Call::kOutside:
      reasons.push_back({rule, outside});
      break;
    case Call::kTooClose:
      reasons.push_back({rule, tooClose});
      break;
    case Call::kNotKnown:
      reasons.push_back({rule, figure +
                                   ", and its uncertainty is not known: a measurement behind it "
                                   "read fewer than two distinct frames, so it cannot be called "
                                   "within its limit"});
      break;
    // An inside call adds no reason; each other call adds exactly one under `rule`.
    case Call::kInside:
      break;
  }
}

}  // namespace record
