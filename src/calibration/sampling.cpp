#include "calibration/sampling.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "acquisition/frame_ring.h"
#include "platform/clock.h"
#include "vendor/corapi.h"

namespace {

constexpr int kRows = 10;
// The areas reach from row r0 to r0 + 9 and from column c0 - 10 to c0: smaller frames would be
// read outside their buffer.
constexpr int kMinRows = 19;
constexpr int kMinColumns = 20;
// A frame whose address cannot be had is taken again after the next sleep; this many extra
// attempts bound a measurement when the grabber keeps failing.
constexpr int kExtraAttempts = 100;

struct Area {
  int firstColumn;  // relative to the centre column
  int columns;
};
constexpr Area kCentreBlock{-10, 10};
constexpr Area kTapAColumn{-1, 1};
constexpr Area kTapBColumn{0, 1};
// The columns beside the seam on either side, c0-10..c0-2 and c0+1..c0+9 (inside the 20 columns
// every frame has): a seam column the balance reads may be off its tap by a fixed amount, which
// only its neighbours show. Each body is the mean of its middle columns: the two highest and two
// lowest of its nine are left out, so that a column off its tap does not pull the body either.
constexpr int kBodyColumns = 9;
constexpr int kBodyKept = 5;
constexpr int kTapABodyFirst = -10;
constexpr int kTapBBodyFirst = 1;

FramesUsed lastMeasurement{};
uint32_t countAtLastEnd = 0;
uint32_t countAtChange = 0;

// The sum of an area's samples and of their squares, from which its spread follows.
struct Sums {
  uint64_t sum = 0;
  uint64_t squares = 0;
};

void SumArea(const uint8_t* address, Area area, Sums& sums) {
  const int r0 = imageHeight / 2;
  const int c0 = imageWidth / 2;
  for (int row = r0; row < r0 + kRows; ++row)
    for (int column = c0 + area.firstColumn; column < c0 + area.firstColumn + area.columns;
         ++column) {
      const uint64_t sample = ReadPixel(address, row, column);
      sums.sum += sample;
      sums.squares += sample * sample;
    }
}

// The samples' standard deviation, from whole-number sums: exact until the last division.
double Spread(const Sums& sums, double samples) {
  if (samples < 2) return 0.0;
  const double n = samples;
  const double squaredDeviations =
      static_cast<double>(sums.squares) - static_cast<double>(sums.sum) * sums.sum / n;
  return std::sqrt(std::max(squaredDeviations, 0.0) / (n - 1));
}

// One distinct frame's sums of each area, and how many reads found it (more than one when no new
// frame was completed between them).
template <size_t N>
struct FrameSums {
  uint64_t sum[N];
  int reads;
};

// The standard uncertainty of a mean of the frames' values, each frame weighted by its reads,
// from the scatter of the distinct frames' values: s * sqrt(sum of reads^2) / (sum of reads).
double FrameUncertainty(const std::vector<double>& values, const std::vector<int>& reads) {
  const size_t n = values.size();
  if (n < 2) return 0.0;
  double mean = 0;
  for (double v : values)
    mean += v / static_cast<double>(n);
  double squares = 0, weightSquares = 0, weights = 0;
  for (size_t i = 0; i < n; ++i) {
    squares += (values[i] - mean) * (values[i] - mean);
    weightSquares += static_cast<double>(reads[i]) * reads[i];
    weights += reads[i];
  }
  return std::sqrt(squares / static_cast<double>(n - 1)) * std::sqrt(weightSquares) / weights;
}

// Each distinct frame's mean of each area, and how many reads found that frame.
template <size_t N>
struct FrameValues {
  std::vector<int> reads;
  std::vector<double> values[N];
};

// Sums each area over `frames` frames; the means in 8-bit counts. With every frame read, each
// mean is built from exactly 1000 samples and divided by 1000.0 (or 4000.0 above 8 bits). Each
// frame's sums are kept beside the running ones for the scatter from frame to frame: that of the
// first two areas and of their difference goes into lastMeasurement.
template <size_t N>
FrameValues<N> Measure(int frames, const Area (&areas)[N], double (&means)[N]) {
  const uint32_t countAtStart = frameCount.load();
  const bool fits = imageHeight >= kMinRows && imageWidth >= kMinColumns;
  Sums sums[N] = {};
  std::vector<FrameSums<N>> perFrame;
  perFrame.reserve(static_cast<size_t>(frames));
  uint32_t countAtLastRead = 0;
  int framesRead = 0, staleReads = 0;
  for (int attempt = 0; fits && framesRead < frames && attempt < frames + kExtraAttempts;
       ++attempt) {
    const uint8_t* address = RingFrameAddress();
    if (!address) continue;  // never read through a missing address
    const uint32_t count = frameCount.load();
    // The newest frame was completed before the change: it shows the picture from before it.
    staleReads += count == countAtChange ? 1 : 0;
    const bool sameFrame = !perFrame.empty() && count == countAtLastRead;
    countAtLastRead = count;
    FrameSums<N> frame{{}, 1};
    for (size_t i = 0; i < N; ++i) {
      Sums one;
      SumArea(address, areas[i], one);
      frame.sum[i] = one.sum;
      sums[i].sum += one.sum;
      sums[i].squares += one.squares;
    }
    if (sameFrame)
      ++perFrame.back().reads;
    else
      perFrame.push_back(frame);
    ++framesRead;
  }
  countAtLastEnd = frameCount.load();
  lastMeasurement = FramesUsed{};
  lastMeasurement.framesRead = framesRead;
  lastMeasurement.frameAdvance = countAtLastEnd - countAtStart;
  lastMeasurement.staleReads = staleReads;
  const double scale = pixelDepth <= 8 ? 1.0 : 4.0;
  for (size_t i = 0; i < N; ++i) {
    const double samples = static_cast<double>(framesRead) * kRows * areas[i].columns;
    means[i] = framesRead == 0 ? 0.0 : static_cast<double>(sums[i].sum) / (samples * scale);
    if (i < 2) lastMeasurement.spread[i] = Spread(sums[i], samples) / scale;
  }
  FrameValues<N> frameValues;
  for (const FrameSums<N>& frame : perFrame) {
    frameValues.reads.push_back(frame.reads);
    for (size_t i = 0; i < N; ++i)
      frameValues.values[i].push_back(static_cast<double>(frame.sum[i]) /
                                      (kRows * areas[i].columns * scale));
  }
  lastMeasurement.distinctFrames = static_cast<int>(perFrame.size());
  const size_t second = N > 1 ? 1 : 0;  // with one area there is no difference
  std::vector<double> difference;
  for (size_t f = 0; second > 0 && f < perFrame.size(); ++f)
    difference.push_back(frameValues.values[0][f] - frameValues.values[second][f]);
  for (size_t i = 0; i < std::min<size_t>(N, 2); ++i)
    lastMeasurement.frameUncertainty[i] =
        FrameUncertainty(frameValues.values[i], frameValues.reads);
  lastMeasurement.frameUncertainty[2] = FrameUncertainty(difference, frameValues.reads);
  return frameValues;
}

// A tap's body from its columns' means over the whole measurement: the mean of its middle columns,
// with each frame's mean of those same columns for the scatter.
struct Body {
  double mean = 0.0;
  std::vector<double> frames;
};
template <size_t N>
Body MiddleColumns(const FrameValues<N>& frameValues, const double (&means)[N], size_t first) {
  size_t order[kBodyColumns];
  for (size_t i = 0; i < kBodyColumns; ++i)
    order[i] = first + i;
  std::sort(std::begin(order), std::end(order),
            [&means](size_t x, size_t y) { return means[x] < means[y]; });
  constexpr size_t kLeftOut = (kBodyColumns - kBodyKept) / 2;
  Body body;
  body.frames.assign(frameValues.reads.size(), 0.0);
  for (size_t k = kLeftOut; k < kLeftOut + kBodyKept; ++k) {
    body.mean += means[order[k]] / kBodyKept;
    for (size_t f = 0; f < body.frames.size(); ++f)
      body.frames[f] += frameValues.values[order[k]][f] / kBodyKept;
  }
  return body;
}

}  // namespace

const uint8_t* RingFrameAddress() {
  platform::SleepMs(10);
  void* address = nullptr;
  if (CorBufferGetPrm(hHostBufferMono[NewestFrameBuffer()], CORBUFFER_PRM_ADDRESS, &address) != 0)
    return nullptr;
  return static_cast<const uint8_t*>(address);
}

FramesUsed LastMeasurementFrames() {
  return lastMeasurement;
}

void MarkSettingsChanged() {
  countAtChange = frameCount.load();
}

bool LastMeasurementHadPicture() {
  return lastMeasurement.framesRead > 0 && lastMeasurement.frameAdvance > 0;
}

int AwaitFrameAfterMeasurement(int boundMs) {
  for (int waitedMs = 0; waitedMs < boundMs;) {
    platform::SleepMs(10);
    waitedMs += 10;
    if (frameCount.load() != countAtLastEnd) return waitedMs;
  }
  return -1;
}

uint32_t ReadPixel(const uint8_t* address, int row, int column) {
  const size_t element =
      static_cast<size_t>(row) * static_cast<size_t>(imageWidth) + static_cast<size_t>(column);
  if (pixelDepth <= 8) return address[element];  // byte elements, as the buffers hold them
  return address[2 * element] | static_cast<uint32_t>(address[2 * element + 1]) << 8;
}

double MeasureCentreMean() {
  const Area areas[] = {kCentreBlock};
  double means[1];
  Measure(10, areas, means);
  return means[0];
}

double MeasureTapAMean() {
  const Area areas[] = {kTapAColumn};
  double means[1];
  Measure(100, areas, means);
  return means[0];
}

TapMeans MeasureTapMeans() {
  // The two seam columns, then the nine columns of tap A's body, then tap B's.
  Area areas[2 + 2 * kBodyColumns] = {kTapAColumn, kTapBColumn};
  for (int i = 0; i < kBodyColumns; ++i) {
    areas[2 + i] = {kTapABodyFirst + i, 1};
    areas[2 + kBodyColumns + i] = {kTapBBodyFirst + i, 1};
  }
  double means[std::size(areas)];
  const auto frameValues = Measure(100, areas, means);
  const Body bodyA = MiddleColumns(frameValues, means, 2);
  const Body bodyB = MiddleColumns(frameValues, means, 2 + kBodyColumns);
  std::vector<double> difference;
  for (size_t f = 0; f < bodyA.frames.size(); ++f)
    difference.push_back(bodyA.frames[f] - bodyB.frames[f]);
  lastMeasurement.bodyUncertainty[0] = FrameUncertainty(bodyA.frames, frameValues.reads);
  lastMeasurement.bodyUncertainty[1] = FrameUncertainty(bodyB.frames, frameValues.reads);
  lastMeasurement.bodyUncertainty[2] = FrameUncertainty(difference, frameValues.reads);
  return {means[0], means[1], bodyA.mean, bodyB.mean};
}
