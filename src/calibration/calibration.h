// The calibration procedure of one camera mode.
#pragma once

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
