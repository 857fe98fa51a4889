// `tapcal --check [RECORD] [--mode M]...`: the camera measured as its pages leave it, without
// writing a page. Per mode the session opens as a calibration's does, the values the page holds
// are sent as the camera's registers, and the dark picture, the centre's light level and both taps
// at several levels down the range are measured with the calibration's own sampling.
#pragma once

#include <string>
#include <vector>

struct CheckOptions {
  std::string record;      // empty: the latest confirmed write of this host in records/
  std::vector<int> modes;  // empty: all four
};

// The exit codes of a check besides 0 (every mode checked found within tolerance).
inline constexpr int kCheckNeedsCalibration = 3;
inline constexpr int kCheckCouldNotCheck = 4;

int RunCheck(const CheckOptions& options);
