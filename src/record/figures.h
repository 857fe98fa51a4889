// What the verdict works out from a record's model before it judges: the uncertainty arithmetic,
// a measurement's standard uncertainty and the balance's end completed from its measurements.
#pragma once

#include <optional>

#include "record/record_model.h"

namespace record {

// The expanded uncertainty is at least this many standard uncertainties: about 95 % coverage
// where the degrees of freedom are many (or the uncertainty comes from the pixels' spread of an
// older record); Student's t for 95 % where they are few.
inline constexpr double kCoverageFactor = 2.0;

// Student's t for two-sided 95 % coverage at `dof` degrees of freedom (a fraction truncated to the
// whole number below, at least 1), but never below kCoverageFactor: 12.71 at 1, 2.26 at 9, 2 from
// about 60 on.
double CoverageFactor(double dof);
// The expanded uncertainty of `standard`: CoverageFactor(dof) * u.
std::optional<double> Expanded(const std::optional<Standard>& standard);
// sqrt(x^2 + y^2), with the effective degrees of freedom of the sum of two independent estimates.
std::optional<Standard> Quadrature(const std::optional<Standard>& x,
                                   const std::optional<Standard>& y);

// What a measurement's standard uncertainty is of.
// kBodyA, kBodyDifference: tap A's body, body A - body B, known only from their frames' scatter.
enum class Of { kMean, kA, kB, kDifference, kBodyA, kBodyDifference };

// The standard uncertainty of a measurement's mean (or a, b, a - b), from the scatter of its
// per-frame means with the distinct frames less one as its degrees of freedom. Where the record
// counts the distinct frames and there are fewer than two (or no scatter), Standard::NotKnown().
// A record without them is judged as before: the samples' spread over the root of the samples
// (100 a frame for the centre block, 10 for a tap column; a - b from a's and b's in quadrature),
// every pixel taken as independent. None without either.
std::optional<Standard> StandardUncertainty(const Measurement& measurement, Of what);

// The balance's end of `mode`, with what its phase_end does not hold (format 1) taken from the
// balance's measurements; none when the mode has no balance phase_end.
std::optional<BalanceEnd> CompletedBalance(const Mode& mode);

}  // namespace record
