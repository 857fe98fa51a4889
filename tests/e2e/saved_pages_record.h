// A calibration's record as the tool wrote it in format 3, cut to what `tapcal --restore` reads:
// the run's start, each mode's start, the ends of its reference phase, light search and balance,
// which hold the page's values, and its end with the page it saved, the run's end. For the
// restore's runs on Linux and under Wine.
#pragma once

#include <string>
#include <vector>

namespace saved_pages {

struct SavedMode {
  int mode;
  int reference, gainA, gainB;
  std::string verdict = "within_tolerance";  // or "needs_attention"
  std::string pageWrite = "acknowledged";    // or "refused", "not_answered"
  // The balance's end with the taps measured within tolerance; false: no balance on record, so
  // no gains a restore could write.
  bool measured = true;
};

std::string Record(const std::vector<SavedMode>& modes, const std::string& host, int format = 3);

// Four pages, each with other values than the preset and the other modes.
inline const std::vector<SavedMode> kFourModes = {
    {0, 6, 0x45, 0x42}, {1, 7, 0x42, 0x47}, {2, 5, 0x4A, 0x42}, {3, 9, 0x42, 0x43}};

}  // namespace saved_pages
