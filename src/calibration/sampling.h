// Mean intensities of three small areas at the image centre, over frames taken from the running
// acquisition, in 8-bit counts (deeper samples count a quarter).
#pragma once

#include <cstdint>

// Sleeps 10 ms, then the pixels of the newest completed frame; nullptr when the grabber gives no
// address for it.
const uint8_t* RingFrameAddress();

// The element of pixel (row, column): a byte at depth 8, a little-endian 16-bit word above.
uint32_t ReadPixel(const uint8_t* address, int row, int column);

struct TapMeans {
  double a;
  double b;
  // The tap's body beside each seam column (MeasureTapMeans); 0 where not measured.
  double bodyA = 0.0;
  double bodyB = 0.0;
};

// How the latest measurement went: the frames it summed, how many frames the grabber completed
// from its start to its end, and the spread of the samples behind each mean (their standard
// deviation, in 8-bit counts; 0 with fewer than two): the centre block's or tap A's first, tap B's
// second.
//
// Beside them, what repeats from frame to frame: the distinct frames read (a read that found no
// new frame since the one before it is the same frame, counted once), and each mean's standard
// uncertainty from the scatter of its per-frame means, in the same order, then that of a - b from
// the per-frame differences (noise common to both taps of a frame leaves it). Its degrees of
// freedom are distinctFrames - 1; with fewer than two distinct frames there is no scatter (0).
struct FramesUsed {
  int framesRead;
  uint32_t frameAdvance;
  // Reads of a frame completed before the latest MarkSettingsChanged: of the picture before it.
  int staleReads = 0;
  double spread[2];
  int distinctFrames = 0;
  double frameUncertainty[3] = {0.0, 0.0, 0.0};
  // The same of the taps' bodies where they were measured (MeasureTapMeans), else 0: body A,
  // body B, body A - body B.
  double bodyUncertainty[3] = {0.0, 0.0, 0.0};
};
FramesUsed LastMeasurementFrames();
// The camera or the light has just changed (a command answered, a light write done): the frame
// count now is what a later measurement's frames must pass to show the change. The counts are only
// compared; nothing waits here.
void MarkSettingsChanged();
// False when the latest measurement did not measure the camera: not one new frame was completed
// while it ran (the stream has stopped, the picture is frozen), or the frames are too small for the
// sampling areas (fewer than 19 rows or 20 columns), so none was read.
bool LastMeasurementHadPicture();
// Waits in 10 ms sleeps, at most `boundMs`, for the grabber to complete a frame after the latest
// measurement ended; the milliseconds waited, or -1 when none came.
int AwaitFrameAfterMeasurement(int boundMs);

// The centre block (rows r0..r0+9, columns c0-10..c0-1) over 10 frames.
double MeasureCentreMean();
// The tap-A column (c0-1) over 100 frames.
double MeasureTapAMean();
// The tap-A and tap-B columns (c0-1, c0) from the same 100 frames, and beside them each tap's
// body, the nine columns next to its seam column (c0-10..c0-2, c0+1..c0+9).
TapMeans MeasureTapMeans();
