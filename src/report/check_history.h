// A host's checks (`tapcal --check`) in its history: the as-found tap difference over time per
// mode, a service warning when the latest check found a mode needing calibration, and where every
// check of the last year found the camera within tolerance, one line saying so: the evidence an
// interval decision needs (the tool sets no interval).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/records_folder.h"
#include "report/service_warnings.h"
#include "report/svg_chart.h"

namespace report {

// "needs_calibration": per mode, the host's latest check of it found it needing calibration, and
// no page of the mode was written since.
std::vector<Warning> CheckWarnings(const std::vector<const RunFile*>& runs);

// "Every check of the last year found the camera within tolerance: N checks, from D1 to D2." (the
// first and the last of them) with the year counted back from the host's latest run; none when
// there is no check in that year or one found otherwise.
std::optional<std::string> WithinToleranceLine(const std::vector<const RunFile*>& runs);

// Tap A - B at the centre as each check of mode `number` found it, against the date.
svg::Chart AsFoundChart(const std::vector<const RunFile*>& runs, int number);

}  // namespace report
