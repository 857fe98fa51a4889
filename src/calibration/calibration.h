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

// The calibration's own measuring steps, for a check of what a page leaves: run on the settings
// the check sent to the camera, they change nothing in it; they write only the light, and note and
// print each measurement as the calibration does. Each is false where the calibration would stop,
// with the reason in CheckStopMessage().
namespace calibration {

// Forgets the last call's working values; `page` is what the camera was set to.
void StartMeasuring(const record::Settings& page);
// Light 0 and its idle wait, then the dark centre, read again until two readings agree.
bool MeasureDark();
// The level where the centre reads in the light search's window: `start` first; where it reads
// outside, the calibration's coarse and fine searches. The level ends as the light's setting.
bool FindCentreLevel(int32_t start);
// Both taps at `level` (written, with its idle wait, when the light is not there already); the
// record notes it as step `step` of the range.
bool MeasureTapsAt(int32_t level, int step, TapMeans* means);
int32_t LightLevel();
// Why the last step was false; null while none was.
const char* CheckStopMessage();

}  // namespace calibration
