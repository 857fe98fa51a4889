#include "record/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace record {

namespace {

// The tap means of the balance, each with the raised tap's gain it was measured at, and their
// standard uncertainties where the record holds them.
struct BalancePoint {
  double gain, a, b;
  std::optional<Standard> uA, uB, uDifference;
  std::optional<double> bodyA, bodyDifference;
  std::optional<Standard> uBodyA, uBodyDifference;
};

std::vector<BalancePoint> BalancePoints(const Mode& mode, const std::string& raised) {
  std::vector<BalancePoint> points;
  for (const Measurement& m : mode.measurements) {
    if (m.phase != "balance" || !m.a || !m.b) continue;
    const std::optional<double>& gain = raised == "A" ? m.gainA : m.gainB;
    if (!gain) continue;
    points.push_back({*gain, *m.a, *m.b, StandardUncertainty(m, Of::kA),
                      StandardUncertainty(m, Of::kB), StandardUncertainty(m, Of::kDifference),
                      m.bodyA, std::nullopt, StandardUncertainty(m, Of::kBodyA),
                      StandardUncertainty(m, Of::kBodyDifference)});
    if (m.bodyA && m.bodyB) points.back().bodyDifference = *m.bodyA - *m.bodyB;
  }
  return points;
}

// The raised tap, from the measurements' gains where the phase's end does not name it.
std::string RaisedTap(const Mode& mode) {
  for (const Measurement& m : mode.measurements)
    if (m.phase == "balance" && m.gainA && m.gainB && *m.gainA != *m.gainB)
      return *m.gainA > *m.gainB ? "A" : "B";
  return "";
}

// The least-squares slope of the raised tap's lead over the other against its gain: what one raise
// gains it, as the balance measured it.
std::optional<double> StepPerRaise(const std::vector<BalancePoint>& points,
                                   const std::string& raised) {
  if (points.size() < 2) return std::nullopt;
  const auto lead = [&raised](const BalancePoint& p) {
    return raised == "A" ? p.a - p.b : p.b - p.a;
  };
  double meanGain = 0, meanLead = 0;
  for (const BalancePoint& p : points) {
    meanGain += p.gain;
    meanLead += lead(p);
  }
  meanGain /= static_cast<double>(points.size());
  meanLead /= static_cast<double>(points.size());
  double covariance = 0, variance = 0;
  for (const BalancePoint& p : points) {
    covariance += (p.gain - meanGain) * (lead(p) - meanLead);
    variance += (p.gain - meanGain) * (p.gain - meanGain);
  }
  if (variance == 0) return std::nullopt;
  return covariance / variance;
}

// A measured value against the raised gain, with its standard uncertainty.
struct Sample {
  double gain, value;
  std::optional<Standard> u;
};

// The straight line through the balance's samples, at one gain, and the standard uncertainties,
// from each sample's, of that value, of the slope and of |value| less `lead` times the slope (the
// gap less one step, when the samples are a - b and `lead` is +1 for a raised tap A, -1 for B): all
// three are weighted sums of the same samples, so the last is not the first two's in quadrature.
// Raises come at equal times, so a drift that is straight over the balance's seconds moves the line
// and leaves its value at the last gains alone; what the taps have in common leaves a - b alone.
//
// Each carries the Welch-Satterthwaite degrees of freedom of its weighted sum. Where the samples'
// uncertainties come from the frames' scatter, the readings' own scatter about the line counts
// too: with three samples or more, when it is wider than their uncertainties explain (their
// residuals' chi-square above its 95 % point), every uncertainty of the line grows by the root of
// chi-square over n - 2, the scatter's own: the larger of the two. The degrees of freedom stay the
// frames'; the residuals' n - 2 are too few to give t (docs/verdict.md says why).
struct Line {
  double at, slope;
  Standard uAt, uSlope, uGapLessStep;
};

// The value that a chi-square of `dof` degrees of freedom exceeds in 5 % of cases: a table to 10,
// Wilson and Hilferty's approximation (within 0.5 %) past it.
double ChiSquare95(int dof) {
  static constexpr double kTable[] = {3.841,  5.991,  7.815,  9.488,  11.070,
                                      12.592, 14.067, 15.507, 16.919, 18.307};
  if (dof <= 10) return kTable[std::max(dof, 1) - 1];
  const double a = 2.0 / (9.0 * dof);
  return dof * std::pow(1 - a + 1.6449 * std::sqrt(a), 3);
}

// A weighted sum's standard uncertainty with its effective degrees of freedom.
struct WeightedSum {
  double variance = 0, dofTerms = 0;
  bool notKnown = false;
  void Add(double weight, const Standard& u) {
    if (!u.Known()) {
      notKnown |= weight != 0;
      return;
    }
    const double part = weight * weight * u.u * u.u;
    variance += part;
    if (std::isfinite(u.dof) && u.dof > 0) dofTerms += part * part / u.dof;
  }
  Standard Result(double scale) const {
    if (notKnown) return Standard::NotKnown();
    const double dof =
        dofTerms > 0 ? variance * variance / dofTerms : std::numeric_limits<double>::infinity();
    return {std::sqrt(variance) * scale, dof};
  }
};

std::optional<Line> LineAt(const std::vector<Sample>& samples, double gain, double lead) {
  if (samples.size() < 2) return std::nullopt;
  const double n = static_cast<double>(samples.size());
  double meanGain = 0, meanValue = 0;
  for (const Sample& p : samples) {
    meanGain += p.gain / n;
    meanValue += p.value / n;
  }
  double variance = 0, covariance = 0;
  for (const Sample& p : samples) {
    variance += (p.gain - meanGain) * (p.gain - meanGain);
    covariance += (p.gain - meanGain) * (p.value - meanValue);
  }
  if (variance == 0) return std::nullopt;
  const double slope = covariance / variance;
  const double at = meanValue + slope * (gain - meanGain);
  const double side = at < 0 ? -1.0 : 1.0;  // |at| = side * at
  WeightedSum sumAt, sumSlope, sumGap;
  bool fromFrames = true;
  double chiSquare = 0;
  for (const Sample& p : samples) {
    if (!p.u) return std::nullopt;
    const double slopeWeight = (p.gain - meanGain) / variance;
    const double atWeight = 1.0 / n + (gain - meanGain) * slopeWeight;
    const double gapWeight = side * atWeight - lead * slopeWeight;
    sumAt.Add(atWeight, *p.u);
    sumSlope.Add(slopeWeight, *p.u);
    sumGap.Add(gapWeight, *p.u);
    // A reading whose uncertainty is not known is from the frames too: it stays in the test, where
    // it can show no scatter of its own.
    fromFrames = fromFrames && std::isfinite(p.u->dof);
    if (!p.u->Known()) continue;
    const double residual = p.value - (meanValue + slope * (p.gain - meanGain));
    chiSquare += p.u->u > 0 ? residual * residual / (p.u->u * p.u->u)
                            : (residual != 0 ? std::numeric_limits<double>::infinity() : 0.0);
  }
  const double dof = n - 2;
  const bool wider = fromFrames && dof >= 1 && std::isfinite(chiSquare) &&
                     chiSquare > ChiSquare95(static_cast<int>(dof));
  const double scale = wider ? std::sqrt(chiSquare / dof) : 1.0;
  return Line{at, slope, sumAt.Result(scale), sumSlope.Result(scale), sumGap.Result(scale)};
}

// The balance's lines at the gains kept: tap A's reading (the centre) and a - b.
void BalanceLines(const std::vector<BalancePoint>& points, double kept, BalanceEnd& balance) {
  std::vector<Sample> centre, difference;
  for (const BalancePoint& p : points) {
    centre.push_back({p.gain, p.a, p.uA});
    difference.push_back({p.gain, p.a - p.b, p.uDifference});
  }
  if (const std::optional<Line> line = LineAt(centre, kept, 0)) {
    balance.lineA = line->at;
    balance.standardLineA = line->uAt;
  }
  const double lead = balance.raised == "A" ? 1 : -1;
  if (const std::optional<Line> line = LineAt(difference, kept, lead)) {
    balance.lineDifference = line->at;
    balance.standardLine = line->uAt;
    balance.standardStep = line->uSlope;
    balance.standardGapLessStep = line->uGapLessStep;
  }
  // The bodies' line only where every measurement holds them: a line through some of the raises
  // would judge another balance than the one that ran.
  std::vector<Sample> bodies, bodyA;
  for (const BalancePoint& p : points)
    if (p.bodyDifference) {
      bodies.push_back({p.gain, *p.bodyDifference, p.uBodyDifference});
      bodyA.push_back({p.gain, *p.bodyA, p.uBodyA});
    }
  if (bodies.size() != points.size()) return;
  if (const std::optional<Line> line = LineAt(bodyA, kept, 0)) {
    balance.lineBodyA = line->at;
    balance.standardLineBodyA = line->uAt;
  }
  if (const std::optional<Line> line = LineAt(bodies, kept, lead)) {
    balance.lineBodyDifference = line->at;
    balance.bodyStepPerRaise = lead * line->slope;
    balance.standardLineBody = line->uAt;
    balance.standardBodyStep = line->uSlope;
    balance.standardBodyGapLessStep = line->uGapLessStep;
  }
}

}  // namespace

std::optional<BalanceEnd> CompletedBalance(const Mode& mode) {
  if (!mode.balance) return std::nullopt;
  BalanceEnd balance = *mode.balance;
  if (balance.raised.empty()) balance.raised = RaisedTap(mode);
  if (balance.raised == "A" || balance.raised == "B") {
    const std::vector<BalancePoint> points = BalancePoints(mode, balance.raised);
    if (!balance.stepPerRaise) balance.stepPerRaise = StepPerRaise(points, balance.raised);
    const std::optional<double>& kept = balance.raised == "A" ? balance.gainA : balance.gainB;
    if (!points.empty() && !balance.takenBack && balance.result == "widened")
      balance.takenBack = points.back().gain;
    // The latest measurement at the gain kept: the last one, or the one before a raise taken back.
    for (auto p = points.rbegin(); p != points.rend() && (!balance.a || !balance.b); ++p)
      if (kept && p->gain == *kept) {
        balance.a = p->a;
        balance.b = p->b;
      }
    for (auto p = points.rbegin(); p != points.rend(); ++p)
      if (kept && p->gain == *kept && balance.a == p->a && balance.b == p->b) {
        balance.standardA = p->uA;
        balance.standardB = p->uB;
        balance.standardDifference = p->uDifference;
        break;
      }
    if (kept) BalanceLines(points, *kept, balance);
    if (balance.raises == 0 && !points.empty())
      balance.raises = static_cast<int>(points.size()) - 1;
  }
  if (balance.a && balance.b) balance.difference = *balance.a - *balance.b;
  return balance;
}

std::optional<Standard> StandardUncertainty(const Measurement& m, Of what) {
  const std::optional<double>& frameU = what == Of::kMean         ? m.frameU
                                        : what == Of::kA          ? m.frameUA
                                        : what == Of::kB          ? m.frameUB
                                        : what == Of::kDifference ? m.frameUDifference
                                        : what == Of::kBodyA      ? m.frameUBodyA
                                                                  : m.frameUBodyDifference;
  if (frameU && m.framesDistinct && *m.framesDistinct >= 2)
    return Standard{*frameU, *m.framesDistinct - 1};
  // The bodies came with the frames' scatter; older records have neither.
  if (what == Of::kBodyA || what == Of::kBodyDifference)
    return (what == Of::kBodyA ? m.bodyA.has_value() : m.bodyA && m.bodyB) && m.framesDistinct
               ? std::optional<Standard>(Standard::NotKnown())
               : std::nullopt;
  // A record that counts the distinct frames judges by their scatter: with fewer than two of them,
  // or without it, the uncertainty is not known, never the pixels' spread, which noise common to a
  // frame can leave ten times too small.
  if (m.framesDistinct) return Standard::NotKnown();
  if (what == Of::kDifference)
    return Quadrature(StandardUncertainty(m, Of::kA), StandardUncertainty(m, Of::kB));
  const std::optional<double>& spread = what == Of::kMean ? m.spread
                                        : what == Of::kA  ? m.spreadA
                                                          : m.spreadB;
  const double perFrame = m.what == "centre" ? 100.0 : 10.0;
  const std::optional<double>& frames = m.framesRead;
  if (!spread || !frames || *frames < 1) return std::nullopt;
  return Standard{*spread / std::sqrt(perFrame * *frames)};
}

double CoverageFactor(double dof) {
  // Student's t, two-sided 95 %, for 1 to 30 degrees of freedom.
  static constexpr double kT[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                  2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                  2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                  2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  constexpr int kTable = static_cast<int>(sizeof kT / sizeof kT[0]);
  if (!(dof < kTable + 1)) {
    // Past the table the expansion in 1/dof (Cornish-Fisher) is within 0.001; 2 wins from about
    // 60 on, and there is no t for infinitely many.
    if (!std::isfinite(dof)) return kCoverageFactor;
    const double z = 1.959964, n = std::floor(dof);
    const double t = z + (z * z * z + z) / (4 * n) +
                     (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
    return std::max(t, kCoverageFactor);
  }
  return kT[std::clamp(static_cast<int>(std::floor(dof)), 1, kTable) - 1];
}

std::optional<double> Expanded(const std::optional<Standard>& standard) {
  if (!standard) return std::nullopt;
  return CoverageFactor(standard->dof) * standard->u;
}

std::optional<Standard> Quadrature(const std::optional<Standard>& x,
                                   const std::optional<Standard>& y) {
  if (!x || !y) return std::nullopt;
  if (!x->Known() || !y->Known()) return Standard::NotKnown();
  const double x2 = x->u * x->u, y2 = y->u * y->u;
  const double terms = (std::isfinite(x->dof) && x->dof > 0 ? x2 * x2 / x->dof : 0.0) +
                       (std::isfinite(y->dof) && y->dof > 0 ? y2 * y2 / y->dof : 0.0);
  const double dof =
      terms > 0 ? (x2 + y2) * (x2 + y2) / terms : std::numeric_limits<double>::infinity();
  return Standard{std::sqrt(x2 + y2), dof};
}

}  // namespace record
