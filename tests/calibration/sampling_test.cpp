#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition/frame_ring.h"
#include "calibration/sampling.h"
#include "fakes/fake_corapi.h"
#include "fakes/virtual_clock.h"
#include "scene.h"

namespace {

using PixelValue = std::function<int(int row, int column)>;

class SamplingTest : public testing::Test {
 protected:
  void Open(int width, int height, int depth) {
    fake::ResetGrabber();
    fake::ResetVirtualClock();
    scene::OpenFakeSession(width, height, depth);
  }
  // Fills the buffer at `position` and completes its frame.
  static void Deliver(int position, const PixelValue& value) {
    fake::DeliverFrame(position, [&](const fake::FakeBuffer& buffer, uint64_t) {
      for (uint32_t row = 0; row < buffer.height; ++row)
        for (uint32_t column = 0; column < buffer.width; ++column) {
          size_t index = row * buffer.width + column;
          int v = value(static_cast<int>(row), static_cast<int>(column));
          if (buffer.bytesPerPixel == 1)
            buffer.pixels[index] = static_cast<uint8_t>(v);
          else
            reinterpret_cast<uint16_t*>(buffer.pixels)[index] = static_cast<uint16_t>(v);
        }
    });
  }
  static void DeliverAll(const PixelValue& value) {
    for (int position = 0; position < 3; ++position)
      Deliver(position, value);
  }
  void TearDown() override {
    for (CORBUFFER& buffer : hHostBufferMono)
      buffer = 0;
    fake::ResetGrabber();
  }
};

TEST_F(SamplingTest, UniformCentreBlockIn8And10Bits) {
  Open(640, 480, 8);
  DeliverAll([](int, int) { return 240; });
  EXPECT_EQ(MeasureCentreMean(), 240.0);
  EXPECT_EQ(fake::Sleeps(), std::vector<uint32_t>(10, 10));

  Open(640, 240, 10);
  DeliverAll([](int, int) { return 960; });
  EXPECT_EQ(MeasureCentreMean(), 240.0);
  DeliverAll([](int, int) { return 1023; });
  EXPECT_EQ(MeasureCentreMean(), 255.75);
}

TEST_F(SamplingTest, TapColumnsAtTheSeamAndNothingOutsideTheAreasCounts) {
  Open(640, 480, 8);
  // Left half 100, right half 104 inside rows 240..249; everything else saturated.
  DeliverAll([](int row, int column) {
    if (row < 240 || row > 249) return 255;
    if (column < 310 || column > 320) return 255;
    return column < 320 ? 100 : 104;
  });
  TapMeans means = MeasureTapMeans();
  EXPECT_EQ(means.a, 100.0);
  EXPECT_EQ(means.b, 104.0);
  EXPECT_EQ(MeasureTapAMean(), 100.0);
  EXPECT_EQ(MeasureCentreMean(), 100.0);
  EXPECT_EQ(fake::Sleeps().size(), 210u);
}

TEST_F(SamplingTest, OddWidthPutsTheSeamAtColumn320) {
  Open(641, 480, 8);
  DeliverAll([](int, int column) { return column == 319 ? 50 : column == 320 ? 60 : 0; });
  TapMeans means = MeasureTapMeans();
  EXPECT_EQ(means.a, 50.0);
  EXPECT_EQ(means.b, 60.0);
}

TEST_F(SamplingTest, ReadsTheNewestCompletedFrame) {
  Open(640, 480, 8);
  Deliver(0, [](int, int) { return 10; });
  Deliver(1, [](int, int) { return 20; });
  Deliver(2, [](int, int) { return 30; });
  EXPECT_EQ(MeasureCentreMean(), 30.0);  // the head is back at slot 0, which the grabber refills
  Deliver(0, [](int, int) { return 40; });
  EXPECT_EQ(MeasureCentreMean(), 40.0);
}

TEST_F(SamplingTest, AFrameWithoutAnAddressIsTakenAgain) {
  Open(640, 480, 8);
  DeliverAll([](int, int) { return 120; });
  fake::FailCorCall("CorBufferGetPrm", 2, fake::kFakeBadHandle);
  fake::FailCorCall("CorBufferGetPrm", 5, fake::kFakeBadHandle);
  EXPECT_EQ(MeasureCentreMean(), 120.0);
  EXPECT_EQ(fake::CorCallsOf("CorBufferGetPrm").size(), 12u);
}

TEST_F(SamplingTest, NoAddressAtAllGivesZeroAfterABoundedNumberOfTries) {
  Open(640, 480, 8);
  DeliverAll([](int, int) { return 120; });
  for (int use = 1; use <= 1000; ++use)
    fake::FailCorCall("CorBufferGetPrm", use, 1);
  EXPECT_EQ(MeasureCentreMean(), 0.0);
  size_t tries = fake::CorCallsOf("CorBufferGetPrm").size();
  EXPECT_GT(tries, 10u);
  EXPECT_LT(tries, 1000u);
}

// Beside each mean, the spread of its samples: their standard deviation in 8-bit counts, tap B's
// apart from tap A's. Rows alternating one count either side of the mean spread by
// sqrt(1000 / 999) over a mean's 1000 samples, in either depth; a uniform area by nothing.
TEST_F(SamplingTest, KeepsTheSpreadOfEachMeansSamples) {
  const double alternating = std::sqrt(1000.0 / 999.0);
  for (int depth : {8, 10}) {
    SCOPED_TRACE(std::to_string(depth) + " bits");
    const int scale = depth == 8 ? 1 : 4;
    Open(640, 480, depth);
    // Tap A's columns alternate by row around 101 counts; tap B's column reads 90 throughout.
    DeliverAll(
        [scale](int row, int column) { return scale * (column < 320 ? 100 + 2 * (row % 2) : 90); });
    EXPECT_EQ(MeasureCentreMean(), 101.0);
    EXPECT_NEAR(LastMeasurementFrames().spread[0], alternating, 1e-12);
    const TapMeans taps = MeasureTapMeans();
    EXPECT_EQ(taps.a, 101.0);
    EXPECT_EQ(taps.b, 90.0);
    EXPECT_NEAR(LastMeasurementFrames().spread[0], alternating, 1e-12);
    EXPECT_EQ(LastMeasurementFrames().spread[1], 0.0);
  }
}

// A measurement tells how many frames it summed and how far the grabber's frame count moved while
// it ran: without a new frame it measured a frozen picture. Frames too small for the areas are
// never read at all.
TEST_F(SamplingTest, TellsWhetherItSawALivePicture) {
  Open(640, 480, 8);
  DeliverAll([](int, int) { return 120; });
  EXPECT_EQ(MeasureCentreMean(), 120.0);
  EXPECT_EQ(LastMeasurementFrames().framesRead, 10);
  EXPECT_EQ(LastMeasurementFrames().frameAdvance, 0u);
  EXPECT_FALSE(LastMeasurementHadPicture());

  int position = 0;
  fake::OnVirtualSleep([&](uint64_t) {
    Deliver(position, [](int, int) { return 80; });
    position = (position + 1) % 3;
  });
  EXPECT_EQ(MeasureTapAMean(), 80.0);
  EXPECT_EQ(LastMeasurementFrames().framesRead, 100);
  EXPECT_EQ(LastMeasurementFrames().frameAdvance, 100u);
  EXPECT_TRUE(LastMeasurementHadPicture());

  for (auto [width, height] : {std::pair{19, 480}, std::pair{640, 18}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Open(width, height, 8);
    fake::OnVirtualSleep([](uint64_t) { fake::DeliverFrame(0); });
    EXPECT_EQ(MeasureCentreMean(), 0.0);
    EXPECT_EQ(LastMeasurementFrames().framesRead, 0);
    EXPECT_FALSE(LastMeasurementHadPicture());
    EXPECT_TRUE(fake::CorCallsOf("CorBufferGetPrm").empty()) << "a frame too small was read";
  }
  fake::OnVirtualSleep(nullptr);
}

// What repeats from frame to frame is the measurement's noise; what stays is the camera's
// pattern. Each read takes the frame the sleep before it delivered (or, where none came, the one
// before again): the distinct frames, and the standard uncertainty of the centre's mean from the
// scatter of its frames' means, each frame weighted by its reads. Beside it, what the pixels'
// spread alone would claim (spread over the root of the 1000 samples).
TEST_F(SamplingTest, UncertaintyFromTheScatterOfItsFrames) {
  struct Case {
    const char* name;
    // The value of each frame a sleep delivers, uniform over the frame, or -1 for none; a
    // negative `pattern` alternates rows by that many counts either way within every frame.
    std::vector<int> frames;
    int pattern;
    int distinct;
    double u;
    double pixelU;  // spread / sqrt(1000)
  };
  const std::vector<int> ten(10, 100);
  std::vector<int> oneOff = ten;
  oneOff[4] = 110;
  const std::vector<int> lamp = {100, 104, 100, 104, 100, 104, 100, 104, 100, 104};
  const std::vector<int> readTwice = {100, 102, 100, 102, 100, 102, 100, 102, 100, -1};
  const Case cases[] = {
      {"ten frames alike", ten, 0, 10, 0.0, 0.0},
      // Nine at 100, one at 110: s = sqrt(90 / 9), over the root of ten.
      {"one frame off", oneOff, 0, 10, 1.0, std::sqrt(9000.0 / 999.0) / std::sqrt(1000.0)},
      // The lamp alike for every pixel of a frame, 100 and 104 by turns: the frames scatter by
      // 2 sqrt(10 / 9), ten times what the pixels claim.
      {"frame-common noise", lamp, 0, 10, 2.0 / 3.0,
       2.0 * std::sqrt(1000.0 / 999.0) / std::sqrt(1000.0)},
      // Rows alternating 99 and 101 in every frame: a pattern, not noise.
      {"fixed pattern", ten, 1, 10, 0.0, std::sqrt(1000.0 / 999.0) / std::sqrt(1000.0)},
      // The last read found no new frame: nine distinct frames, the last read twice (weights
      // 1, ..., 1, 2): s = sqrt(10 / 9), times sqrt(12) / 10.
      {"a frame read twice", readTwice, 0, 9, std::sqrt(10.0 / 9.0) * std::sqrt(12.0) / 10.0,
       std::sqrt((6 * 0.64 + 4 * 1.44) * 100 / 999.0) / std::sqrt(1000.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(640, 480, 8);
    size_t next = 0;
    int position = 0;
    fake::OnVirtualSleep([&](uint64_t) {
      const int value = next < c.frames.size() ? c.frames[next++] : -1;
      if (value < 0) return;
      Deliver(position, [&](int row, int) { return value + c.pattern * (row % 2 ? 1 : -1); });
      position = (position + 1) % 3;
    });
    MeasureCentreMean();
    const FramesUsed used = LastMeasurementFrames();
    EXPECT_EQ(used.framesRead, 10);
    EXPECT_EQ(used.distinctFrames, c.distinct);
    EXPECT_NEAR(used.frameUncertainty[0], c.u, 1e-9);
    EXPECT_NEAR(used.spread[0] / std::sqrt(1000.0), c.pixelU, 1e-9);
    fake::OnVirtualSleep(nullptr);
  }
}

// Both taps in the same frame share what the frame has in common: a lamp that varies by frame
// moves a and b alike and leaves a - b, whose uncertainty is from the frames' own differences.
TEST_F(SamplingTest, TheTapDifferenceScattersByItsOwnFrames) {
  Open(640, 480, 8);
  int frame = 0, position = 0;
  fake::OnVirtualSleep([&](uint64_t) {
    const int lamp = frame++ % 2 ? 4 : 0;
    Deliver(position, [&](int, int column) { return (column < 320 ? 100 : 90) + lamp; });
    position = (position + 1) % 3;
  });
  const TapMeans taps = MeasureTapMeans();
  EXPECT_EQ(taps.a, 102.0);
  EXPECT_EQ(taps.b, 92.0);
  const FramesUsed used = LastMeasurementFrames();
  EXPECT_EQ(used.distinctFrames, 100);
  // 50 frames at +0, 50 at +4: s = 2 sqrt(100 / 99), over the root of 100.
  const double u = 2.0 * std::sqrt(100.0 / 99.0) / 10.0;
  EXPECT_NEAR(used.frameUncertainty[0], u, 1e-9);
  EXPECT_NEAR(used.frameUncertainty[1], u, 1e-9);
  EXPECT_NEAR(used.frameUncertainty[2], 0.0, 1e-12);
  fake::OnVirtualSleep(nullptr);
}

// Beside the two seam columns the balance decides on, each tap's body: the middle five of the nine
// columns next to its seam column (310..318 and 321..329 of 640), the two highest and two lowest
// left out, so that a column off its tap pulls neither the body nor its scatter. Tap A reads 100
// and tap B 90 (times four at 10 bits) but for the columns each case sets; `lamp` adds 4 counts
// to every pixel of every other frame.
TEST_F(SamplingTest, EachTapsBodyBesideItsSeamColumn) {
  struct Case {
    const char* name;
    std::map<int, int> columns;  // column: its value where not the tap's
    std::map<int, int> flicker;  // column: what it reads on every other frame instead
    double a, b, bodyA, bodyB;
    double u;  // each body's standard uncertainty (the frames' scatter)
  };
  // 50 frames at +0 and 50 at +4: s = 2 sqrt(100 / 99), over the root of 100.
  const double lampU = 2.0 * std::sqrt(100.0 / 99.0) / 10.0;
  const Case cases[] = {
      {"columns alike their taps", {}, {}, 100, 90, 100, 90, 0},
      {"a seam column off its tap", {{319, 103}, {320, 88}}, {}, 103, 88, 100, 90, 0},
      {"the first and last column of each body off",
       {{310, 130}, {318, 70}, {321, 60}, {329, 95}},
       {},
       100,
       90,
       100,
       90,
       0},
      {"two columns high on each side",
       {{311, 200}, {312, 150}, {322, 91}, {328, 99}},
       {},
       100,
       90,
       100,
       90,
       0},
      // Six at 100 and three at 110: the middle five are four at 100 and one at 110.
      {"three columns high: one stays",
       {{313, 110}, {314, 110}, {315, 110}},
       {},
       100,
       90,
       102,
       90,
       0},
      {"a column left out flickering", {{316, 200}}, {{316, 250}}, 100, 90, 100, 90, 0},
      // Column 314 between two low and two high ones, 100 and 104 by turns: kept, it moves every
      // other frame's body by 0.8.
      {"a column kept flickering",
       {{310, 90}, {311, 90}, {317, 110}, {318, 110}},
       {{314, 104}},
       100,
       90,
       100.4,
       90,
       0.4 * std::sqrt(100.0 / 99.0) / 10.0},
  };
  for (int depth : {8, 10}) {
    const int scale = depth == 8 ? 1 : 4;
    for (bool lamp : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (lamp ? ", the lamp varying" : "") + ", " +
                     std::to_string(depth) + " bits");
        Open(640, 40, depth);  // rows 20..29 sampled: a short frame keeps the cases quick
        int frame = 0, position = 0;
        fake::OnVirtualSleep([&](uint64_t) {
          const bool odd = frame++ % 2;
          Deliver(position, [&](int, int column) {
            int value = column < 320 ? 100 : 90;
            if (auto at = c.columns.find(column); at != c.columns.end()) value = at->second;
            if (auto at = c.flicker.find(column); odd && at != c.flicker.end()) value = at->second;
            return scale * (value + (lamp && odd ? 4 : 0));
          });
          position = (position + 1) % 3;
        });
        const TapMeans taps = MeasureTapMeans();
        const double shift = lamp ? 2.0 : 0.0;
        EXPECT_DOUBLE_EQ(taps.a, c.a + shift);
        EXPECT_DOUBLE_EQ(taps.b, c.b + shift);
        EXPECT_NEAR(taps.bodyA, c.bodyA + shift, 1e-9);
        EXPECT_NEAR(taps.bodyB, c.bodyB + shift, 1e-9);
        const FramesUsed used = LastMeasurementFrames();
        // The lamp moves both bodies alike, on the same frames as a flicker: it widens each, and
        // leaves their difference alone.
        EXPECT_NEAR(used.bodyUncertainty[0], (lamp ? lampU : 0.0) + c.u, 1e-9);
        EXPECT_NEAR(used.bodyUncertainty[1], lamp ? lampU : 0.0, 1e-9);
        EXPECT_NEAR(used.bodyUncertainty[2], c.u, 1e-9);
        fake::OnVirtualSleep(nullptr);
      }
  }
}

}  // namespace
