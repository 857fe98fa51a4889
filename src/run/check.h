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

// The exit status is CheckExitStatus of the check's own verdict (record/check_verdict.h): 0 when
// every mode checked was found within tolerance; 4 also when nothing could be measured.
int RunCheck(const CheckOptions& options);
