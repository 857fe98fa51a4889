// Guarded acceptance: a measured figure against a limit it must not pass, with its expanded
// uncertainty as the guard band (docs/verdict.md). The calibration's verdict and the check's call
// these, so both judge a figure and name an uncertainty not known alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/record_model.h"

namespace record {

// kNotKnown: the figure's uncertainty is not known (a measurement behind it read fewer than two
// distinct frames), so it can be called neither inside nor outside: never within tolerance.
enum class Call { kInside, kTooClose, kOutside, kNotKnown };

// `past` is how far the value lies beyond the limit (below 0: inside). Inside only when inside by
// more than `expanded`, outside when past it by more than that, too close to call between.
// Without an uncertainty (a record that holds no spreads) the value is taken at its face, the limit
// itself inside, or outside with `limitOutside` ("250 or more").
Call Against(double past, const std::optional<double>& expanded, bool limitOutside = false);

// "244.99 ± 0.26" (to a decimal more when the uncertainty is below 0.1), or the value alone to
// `decimals` without an uncertainty or with one not known.
std::string Shown(double value, const std::optional<double>& expanded, int decimals = 3);

// The rule's reason for a figure not inside: `outside` past its limit, `tooClose` within the guard
// band, and for one whose uncertainty is not known `figure` (what it reads, "the centre reads
// 240.100 counts after the balance") with the words that say so.
void Flag(std::vector<Reason>& reasons, const char* rule, Call call, const std::string& outside,
          const std::string& tooClose, const std::string& figure);

}  // namespace record
