#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sensor_model.h"

namespace {

// The mean of tap A over `rows` rendered rows.
double LongAverage(sim::SensorModel& model, const sim::Exposure& exposure, int rows) {
  constexpr int kWidth = 64;
  const size_t count = static_cast<size_t>(kWidth) * static_cast<size_t>(rows);
  std::vector<uint16_t> pixels(count);  // room for either depth
  model.Render(exposure, kWidth, rows, pixels.data());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
  double sum = 0;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < kWidth / 2; ++column) {
      const size_t i = static_cast<size_t>(row) * kWidth + static_cast<size_t>(column);
      sum += exposure.bits == 8 ? bytes[i] : pixels[i] / 4.0;
    }
  return sum / (rows * (kWidth / 2));
}

// The expected reading is what a long average of frames shows, also near the ends of the range,
// where the converter clips the noise along with the signal.
TEST(SensorModel, ExpectedReadingIsTheLongAverageOfFrames) {
  struct Case {
    double signal;
    int bits;
  };
  const Case cases[] = {{0.5, 8},   {2.9, 8},    {120.3, 8}, {237.5, 10},
                        {253.5, 8}, {255.0, 10}, {256.0, 8}, {258.0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " counts at " + std::to_string(c.bits) + " bits");
    sim::SensorParameters p;
    p.blackOffset[0] = c.signal;  // unlit, tap A reads its black level
    p.readNoise = 2.0;
    p.shotNoisePerCount = 0.02;
    sim::SensorModel model(p, 3);
    sim::Exposure exposure;
    exposure.bits = c.bits;
    EXPECT_NEAR(model.ExpectedReading(0, exposure), LongAverage(model, exposure, 4000), 0.02);
  }
}

// Without noise the reading is the signal rounded by the converter and clipped to its range.
TEST(SensorModel, ExpectedReadingWithoutNoise) {
  sim::SensorParameters p;
  p.readNoise = 0.0;
  p.shotNoisePerCount = 0.0;
  sim::Exposure exposure;
  for (const auto& [signal, reading] : std::vector<std::pair<double, double>>{
           {-3.0, 0.0}, {2.4, 2.0}, {2.6, 3.0}, {240.0, 240.0}, {300.0, 255.0}}) {
    p.blackOffset[0] = signal;
    EXPECT_EQ(sim::SensorModel(p).ExpectedReading(0, exposure), reading) << signal;
  }
}

// A slow lamp moves from where it was towards the new level with its time constant; a lamp of the
// default kind is at the new level at once.
TEST(SensorModel, ASlowLampKeepsSettlingAfterALightChange) {
  sim::SensorParameters p;
  p.driftCounts = 0.0;
  sim::Exposure off;
  off.previousLight = 32768;  // turned off from half light
  off.light = 0;
  for (double seconds : {0.0, 1.0, 5.0}) {
    off.secondsSinceLightChange = seconds;
    EXPECT_EQ(sim::SensorModel(p).Lamp(off), 0.0) << seconds;
  }
  p.lightSettleSeconds = 0.8;
  const sim::SensorModel slow(p);
  const double halfLight = slow.Signal(0, [] {
    sim::Exposure on;
    on.light = on.previousLight = 32768;
    return on;
  }());
  const double dark = p.blackOffset[0];
  for (double seconds : {0.0, 0.4, 1.15, 3.0}) {
    off.secondsSinceLightChange = seconds;
    EXPECT_NEAR(slow.Lamp(off), 32768 * std::exp(-seconds / 0.8), 1e-9) << seconds;
    EXPECT_NEAR(slow.Signal(0, off), dark + (halfLight - dark) * std::exp(-seconds / 0.8), 1e-9);
  }
  // The first dark reading of the reference search, 1.15 s after the light went off, still sees a
  // quarter of it: far above the 3-count threshold.
  off.secondsSinceLightChange = 1.15;
  EXPECT_GT(slow.ExpectedReading(0, off), 30.0);
}

}  // namespace
