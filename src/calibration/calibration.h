// The calibration procedure of one camera mode.
#pragma once

#include <cstdint>

#include "calibration/notes.h"
#include "calibration/sampling.h"

// The tap gains the mode's preset set (the camera acknowledged their commands). A gain it did not
// set is whatever the camera kept, and the record does not claim the preset's for it.
struct PresetGains {
  bool a = true;
  bool b = true;
};

// 1 when the page for the mode has been saved. 0, after the message box, when it stopped before the
// save: no tap-A reference voltage lifted the dark centre, a measurement saw no live picture, or
// the instrument answered none of an idle wait's status reads.
int CalibrateMode(int mode, PresetGains preset = {});

// The calibration's measuring steps that a check of what a page leaves shares: each runs on the
// working values given, so that the calibration and a check each keep their own. They write only
// the light, and note and print each measurement as the calibration does. Each is false where the
// calibration would stop, with the reason in `working.failure`.
namespace calibration {

// Why a procedure stopped: the message box's text, and the phase's result as the record names it.
struct Failure {
  const char* message;
  const char* result;
};

// The working values of one call of a procedure.
struct Working {
  record::Settings settings;  // what the camera and the light are set to
  double lastCentreMean = 0.0;
  const Failure* failure = nullptr;
  const char* phaseResult = nullptr;  // how the phase running now ended, as the record names it
  char pendingCommand[100] = "";      // the camera command most recently formatted
};

// Light 0 and its idle wait, then the dark centre, read again until two readings agree.
bool MeasureDark(Working& working);
// The level where the centre reads in the light search's window: `start` first; where it reads
// outside, the calibration's coarse and fine searches. The level ends as the light's setting.
bool FindCentreLevel(Working& working, int32_t start);
// Both taps at `level` (written, with its idle wait, when the light is not there already); the
// record notes it as step `step` of the range.
bool MeasureTapsAt(Working& working, int32_t level, int step, TapMeans* means);

}  // namespace calibration
