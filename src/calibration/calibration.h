// The calibration procedure of one camera mode.
#pragma once

// 1 when the page for the mode has been saved. 0, after the message box, when it stopped before the
// save: no tap-A reference voltage lifted the dark centre, a measurement saw no live picture, or
// the instrument answered none of an idle wait's status reads.
int CalibrateMode(int mode);
