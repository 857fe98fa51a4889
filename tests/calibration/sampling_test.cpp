#include <gtest/gtest.h>

#include <cmath>
#include <functional>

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

}  // namespace
