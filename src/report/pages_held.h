// What the camera's pages hold, as the records tell it, for a check to send: it cannot read them
// from the camera, which only stores a page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/records_folder.h"

namespace report {

// The values of one page, and what the record that wrote them says besides.
struct HeldPage {
  int mode = 0;
  int reference = 0, gainA = 0, gainB = 0;
  std::optional<double> light;             // the level its calibration's light search ended on
  std::optional<double> stepPerRaise;      // its calibration's balance: counts per raise
  std::optional<double> bodyStepPerRaise;  // the same of the taps' bodies, where it read them
  std::string source;                      // the file name of the record that wrote it
};

// Per mode, the page of the latest confirmed write on record of `host` before `utc` (a
// calibration's acknowledged save or a restore's acknowledged page; "before" of a calibration's
// report), from `runs` as ReadFolder gives them. A page whose values are not all on record is left
// out. A restore's page takes its light and step from the calibration it restored, when that record
// is among `runs`.
std::map<int, HeldPage> PagesHeldNow(const std::vector<RunFile>& runs, const std::string& host,
                                     const std::string& utc);

// The pages `run` wrote, as above.
std::map<int, HeldPage> PagesOf(const RunFile& run, const std::vector<RunFile>& runs);

// A check that found a mode's page as it was: its run, and its verdict of the mode.
struct CheckOfPage {
  const RunFile* run = nullptr;
  record::Verdict verdict;
  std::optional<double> difference;  // tap A - B at the centre
};

// Only a check of what the pages held (no record given to it) found or left a page.
//
// Per mode, the latest check among `runs` of the host of `now` (read from `nowPath`) before it
// and since the page was last written (`before`, as PreviousCalibrations gives it): what the
// camera was found at before `now` wrote its page.
std::map<int, CheckOfPage> ChecksAsFound(const std::vector<RunFile>& runs,
                                         const std::map<int, Before>& before,
                                         const record::Record& now, const std::string& nowPath);

// Per mode `calibration` (read from `path`) saved, the first check among `runs` that sent that
// page's values from it: its "as left", nothing written between.
std::map<int, CheckOfPage> ChecksAsLeft(const std::vector<RunFile>& runs, const std::string& path);

}  // namespace report
