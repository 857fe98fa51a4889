// The campaign's code on ten cameras, four of them made by hand so that their outcome is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "campaign.h"

namespace {

using campaign::ModeOutcome;

constexpr int kRaises = 5;

// The bench's quick camera, without shot noise and with little read noise, so that every decision
// of the balance goes by the noise-free readings: the light window is met at a known level and
// both taps read 237.5 there.
sim::SensorParameters Exact() {
  sim::SensorParameters p = sim::QuickSensorParameters();
  p.readNoise = 0.5;
  p.shotNoisePerCount = 0.0;
  return p;
}

// Tap B 0.7 of a gain unit short of tap A after kRaises - 1 raises, so the kRaises-th raise
// catches it up and leaves it 0.3 of a unit ahead.
sim::SensorParameters NeedsRaises() {
  sim::SensorParameters p = Exact();
  p.fullScale[1] = p.fullScale[0] / (1.0 + (kRaises - 0.3) * p.gainPerUnit);
  return p;
}

// Tap A, which holds the centre, 6 % dimmer: the balance lifts it out of the window.
sim::SensorParameters DimTapA() {
  sim::SensorParameters p = Exact();
  p.fullScale[1] = p.fullScale[0] * 1.06;
  return p;
}

// Twenty reference settings lift the dark centre only to 2 counts.
sim::SensorParameters DarkAtEverySetting() {
  sim::SensorParameters p = Exact();
  p.blackOffset[0] = -17.0;
  p.blackPerStep[0] = 1.0;
  return p;
}

// A lamp that keeps settling for about a second after the busy bit clears, on a camera whose dark
// centre needs reference setting 8: the first dark reading still sees the set-up light.
sim::SensorParameters SlowLamp() {
  sim::SensorParameters p = Exact();
  p.blackOffset[0] = -4.6;
  p.blackPerStep[0] = 1.0;
  p.lightSettleSeconds = 0.9;
  return p;
}

bool HasRule(const ModeOutcome& o, const std::string& rule) {
  for (const record::Reason& reason : o.verdict.reasons)
    if (reason.rule == rule) return true;
  return false;
}

std::vector<ModeOutcome> Of(const std::vector<ModeOutcome>& outcomes, int camera) {
  std::vector<ModeOutcome> some;
  std::copy_if(outcomes.begin(), outcomes.end(), std::back_inserter(some),
               [camera](const ModeOutcome& o) { return o.camera == camera; });
  return some;
}

TEST(Campaign, TenCamerasAgainstHandMadeOnes) {
  std::vector<campaign::Camera> cameras = campaign::DrawCameras(10, 7);
  cameras[0].parameters = Exact();
  cameras[1].parameters = NeedsRaises();
  cameras[2].parameters = DimTapA();
  cameras[3].parameters = DarkAtEverySetting();
  cameras[4].parameters = SlowLamp();
  const std::vector<ModeOutcome> outcomes = campaign::CalibrateCameras(cameras);
  ASSERT_EQ(outcomes.size(), 40u);

  for (const ModeOutcome& o : Of(outcomes, 1)) {
    SCOPED_TRACE("no mismatch, mode " + std::to_string(o.mode));
    EXPECT_TRUE(o.saved);
    EXPECT_NEAR(o.centre, 237.5, 1e-6);
    EXPECT_NEAR(o.tapDifferenceUnits, 0.0, 1e-9);
    // The first raise widens the gap and is taken back.
    EXPECT_EQ(o.iterations, 1);
    EXPECT_EQ(o.balanceEnd, ModeOutcome::BalanceEnd::kSteppedBack);
    EXPECT_EQ(o.gainA, 0x42);
    EXPECT_EQ(o.gainB, 0x42);
    EXPECT_TRUE(o.causes.empty());
    EXPECT_EQ(o.verdict.text, "within tolerance");
    // Off, the dark probe, then the window at the first lit probe (binned: the second), and the
    // fine search's first probe: one idle second each.
    EXPECT_EQ(o.idleWaitSeconds, o.mode % 2 ? 5.0 : 4.0);
    // Its dark centre is above the threshold at setting 0: read again once, a second later.
    EXPECT_EQ(o.darkWaitSeconds, 1.0);
    EXPECT_DOUBLE_EQ(o.seconds, o.idleWaitSeconds + o.frameWaitSeconds + o.gainWaitSeconds +
                                    o.referenceWaitSeconds + o.darkWaitSeconds);
  }
  for (const ModeOutcome& o : Of(outcomes, 2)) {
    SCOPED_TRACE("tap B needs " + std::to_string(kRaises) + " raises, mode " +
                 std::to_string(o.mode));
    EXPECT_EQ(o.iterations, kRaises);
    EXPECT_EQ(o.raisedTap, 1);
    EXPECT_EQ(o.gainB, 0x42 + kRaises);
    EXPECT_EQ(o.balanceEnd, ModeOutcome::BalanceEnd::kCaughtUp);
    EXPECT_NEAR(o.tapDifferenceUnits, -0.3, 0.01);
    EXPECT_DOUBLE_EQ(o.gainWaitSeconds, 0.5 * kRaises);
    EXPECT_TRUE(o.causes.empty());
    EXPECT_EQ(o.verdict.text, "within tolerance");
  }
  for (const ModeOutcome& o : Of(outcomes, 3)) {
    SCOPED_TRACE("tap A dimmer, mode " + std::to_string(o.mode));
    EXPECT_TRUE(o.saved);
    EXPECT_GT(o.centre, campaign::kCentreHigh);
    ASSERT_EQ(o.causes.size(), 1u);
    EXPECT_EQ(o.causes[0].rfind("balance lifted the centre: ", 0), 0u) << o.causes[0];
    EXPECT_TRUE(HasRule(o, "centre_outside")) << o.verdict.text;
  }
  for (const ModeOutcome& o : Of(outcomes, 4)) {
    SCOPED_TRACE("dark at every setting, mode " + std::to_string(o.mode));
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(o.failure, "Calibration failed: excess Vref");
    EXPECT_EQ(o.reference, 19);
    ASSERT_EQ(o.causes.size(), 1u);
    EXPECT_EQ(o.causes[0].rfind("no reference setting: ", 0), 0u) << o.causes[0];
    EXPECT_EQ(o.verdict.text, "failed: Calibration failed: excess Vref");
  }
  for (const ModeOutcome& o : Of(outcomes, 5)) {
    SCOPED_TRACE("slow lamp, mode " + std::to_string(o.mode));
    EXPECT_TRUE(o.saved);
    // The dark picture is read again until the lamp is out: the setting a settled lamp gives.
    EXPECT_EQ(o.reference, o.settledLampReference);
    EXPECT_NEAR(o.reference, 8, 1);
    EXPECT_LE(o.darkReading, 5.5);
    EXPECT_GT(o.darkWaitSeconds, 1.0);
    EXPECT_FALSE(HasRule(o, "dark_reading_high")) << o.verdict.text;
    for (const std::string& cause : o.causes)
      EXPECT_EQ(cause.find("reference setting"), std::string::npos) << cause;
  }
  for (const ModeOutcome& o : outcomes) {
    if (o.camera != 5) {
      EXPECT_EQ(o.settledLampReference, -1);
    }
  }

  // The hand-made cameras' figures, known beforehand.
  std::vector<ModeOutcome> known = Of(outcomes, 1);
  for (const ModeOutcome& o : Of(outcomes, 2))
    known.push_back(o);
  const campaign::Figures exact = campaign::Summarise(known);
  EXPECT_EQ(exact.modes, 8);
  EXPECT_EQ(exact.saved, 8);
  EXPECT_EQ(exact.wrong, 0);
  EXPECT_NEAR(exact.differenceP50, 0.0, 1e-9);  // nearest rank: the fourth of 0, 0, 0, 0, 0.3, ...
  EXPECT_NEAR(exact.differenceMax, 0.3, 0.01);
  EXPECT_EQ(exact.iterationsP50, 1);
  EXPECT_EQ(exact.iterationsMax, kRaises);
  EXPECT_NEAR(exact.centreP1, 237.5, 1e-6);

  // Over all ten: the dark camera's four modes are neither saved nor in the saved figures.
  const campaign::Figures all = campaign::Summarise(outcomes);
  EXPECT_EQ(all.modes, 40);
  EXPECT_LE(all.saved, 36);
  EXPECT_GE(all.wrong, 8);
  EXPECT_GE(all.differenceMax, exact.differenceMax);
  EXPECT_EQ(campaign::Summarise(outcomes, 2).modes, 10);

  // The verdict against the truth, over all ten.
  int flaggedWrong = 0, flaggedRight = 0;
  for (const ModeOutcome& o : outcomes)
    if (campaign::Flagged(o)) ++(campaign::Wrong(o) ? flaggedWrong : flaggedRight);
  EXPECT_EQ(all.flaggedWrong, flaggedWrong);
  EXPECT_EQ(all.flaggedRight, flaggedRight);

  // The last line carries the figures, as other tools read them.
  int modes = 0, saved = 0;
  double p50 = 0, p99 = 0, max = 0, p1 = 0, centreP99 = 0, seconds = 0, ofWrong = 0, ofRight = 0;
  ASSERT_EQ(
      std::sscanf(campaign::FinalLine(all).c_str(),
                  "campaign: %d camera-modes, %d saved, tap difference p50 %lf p99 %lf max "
                  "%lf gain units, centre p1 %lf p99 %lf counts, mode time p50 %lf s, "
                  "verdict flags %lf %% of wrong and %lf %% of right camera-modes",
                  &modes, &saved, &p50, &p99, &max, &p1, &centreP99, &seconds, &ofWrong, &ofRight),
      10);
  EXPECT_NEAR(ofWrong, 100.0 * flaggedWrong / all.wrong, 0.05);
  EXPECT_NEAR(ofRight, 100.0 * flaggedRight / (all.modes - all.wrong), 0.05);
  EXPECT_EQ(modes, 40);
  EXPECT_EQ(saved, all.saved);
  EXPECT_NEAR(max, all.differenceMax, 0.005);
  EXPECT_NEAR(centreP99, all.centreP99, 0.005);
  EXPECT_NEAR(seconds, all.secondsP50, 0.05);
}

TEST(Campaign, NearestRankPercentiles) {
  std::vector<double> values;
  for (int i = 100; i >= 1; --i)
    values.push_back(i);
  EXPECT_EQ(campaign::Percentile(values, 50), 50);
  EXPECT_EQ(campaign::Percentile(values, 99), 99);
  EXPECT_EQ(campaign::Percentile(values, 1), 1);
  EXPECT_EQ(campaign::Percentile(values, 100), 100);
  EXPECT_EQ(campaign::Percentile({4, 1, 3, 2}, 50), 2);
  EXPECT_TRUE(std::isnan(campaign::Percentile({}, 50)));
}

}  // namespace
