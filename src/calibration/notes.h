// What the calibration tells the run's record as it goes: one note per measurement, one per camera
// command of its own, one per phase end, one for a failure. A note appends to the record when one
// is open and does nothing else; the calibration neither waits for it nor learns whether it was
// written.
#pragma once

#include <cstdint>

#include "calibration/thresholds.h"

namespace record {

// Range: a check's measurements across the light range (it has no balance and no save).
enum class Phase { Preparation, Reference, Coarse, Fine, Stabilisation, Balance, Save, Range };

// What the camera and the light were set to.
struct Settings {
  int reference = -1;  // the tap-A reference setting last sent; -1 before the first
  int32_t light = 0;   // the level the calibration last wrote
  // The tap gains: the preset's until the balance sends one; -1 while not known (the camera did not
  // take the preset's, and the balance has sent none).
  int gainA = calibration::kStartGain;
  int gainB = calibration::kStartGain;
};

struct MeasurementNote {
  Phase phase;
  int step;    // within the phase, from 0
  int repeat;  // 0; n for the n-th reading again at the same step (the dark picture's confirmation)
  Settings settings;
  bool taps;    // both tap columns (a, b); else the centre block or, while stabilising, tap A
  double mean;  // when not taps
  double a, b;  // when taps
  // The samples' spread (standard deviation) behind each mean: `spread` beside `mean`, `spreadA`
  // and `spreadB` beside `a` and `b`.
  double spread, spreadA, spreadB;
  int framesRead;
  uint32_t frameAdvance;  // frames completed while it ran
  // What repeats from frame to frame (see FramesUsed): the distinct frames, and the standard
  // uncertainties of the means from their per-frame scatter: mean or a, b, a - b.
  int distinctFrames = 0;
  double frameUncertainty[3] = {0.0, 0.0, 0.0};
  // When taps: each tap's body beside its seam column, and the standard uncertainties of body A,
  // body B and their difference from the same frames' scatter.
  double bodyA = 0.0, bodyB = 0.0;
  double bodyUncertainty[3] = {0.0, 0.0, 0.0};
};

void NoteMeasurement(const MeasurementNote& measurement);

// A measurement set aside for a wait for a fresh frame: it read frames while none was completed
// (held up), or read frames completed before the last command or light write that preceded it
// (stale).
struct FramesLateNote {
  Phase phase;
  int step;
  int repeat;
  int framesRead;
  bool resumed;  // a frame came within the wait, and the measurement was taken again
  int waitedMs;
  int staleReads = 0;  // reads of frames older than that command or write; 0: held up
};
void NoteFramesLate(const FramesLateNote& late);
// A reference or gain command sent, and whether the camera acknowledged it.
enum class Command { Reference, Gain };
void NoteCommand(Command command, bool acknowledged);
// `result` as the record names it: "found", "in_window", "no_image", ... The save's result says
// what the camera made of the page write: "saved" (acknowledged), "refused" or "not_answered".
void NotePhaseEnd(Phase phase, const char* result, const Settings& settings);
// The calibration stopped before its save, with this message.
void NoteFailure(const char* message);

}  // namespace record
