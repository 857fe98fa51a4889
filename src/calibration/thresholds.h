// The calibration's thresholds, in 8-bit counts, and the gain both taps start from: the procedure
// compares against them, the run's report draws them.
#pragma once

namespace calibration {

// A dark centre above this has found its tap-A reference setting.
inline constexpr double kDarkThreshold = 3.0;
// The light search's window for the centre, both ends included.
inline constexpr double kWindowLow = 235.0;
inline constexpr double kWindowHigh = 240.0;
// The CCD has settled when two successive readings of tap A differ by less than this.
inline constexpr double kSettledWithin = 0.5;
// Readings of the dark picture at setting 0 at most, the first included.
inline constexpr int kDarkReadings = 10;
// Both tap gains as the mode's preset leaves them.
inline constexpr int kStartGain = 0x42;
// The settings a calibration can leave: twenty reference settings, gains of three hex digits.
inline constexpr int kHighestReference = 19;
inline constexpr int kHighestGain = 0xFFF;

}  // namespace calibration
