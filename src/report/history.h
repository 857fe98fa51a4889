// The history page of a records folder, per host: the service warnings that hold, a row per run,
// and per mode how the light needed, the lamp, the reference setting, the gains and the taps moved
// from run to run; and the same series as CSV, for the engineer's own tools.
#pragma once

#include <string>
#include <vector>

#include "report/records_folder.h"

namespace report {

// Writes the history of the records in `folder` to `pagePath` and its series to
// CsvPathFor(pagePath, folder). False, with the reason in `error`, when the folder holds no record
// the reader takes or a file cannot be written.
bool WriteHistory(const std::string& folder, const std::string& pagePath, std::string* error);

// The page; `skipped` names the files that are not in it, and why.
std::string HistoryHtml(const std::vector<RunFile>& runs, const std::vector<std::string>& skipped,
                        const std::string& folder);

// One row per run and mode (a restore's: per page it wrote; a run that opened no mode: one row),
// by host and date, as RFC 4180 CSV with a heading row; docs/service-warnings.md names the columns.
std::string HistoryCsv(const std::vector<RunFile>& runs);

// The CSV beside the page: its ".html" replaced by ".csv", or ".csv" added; in `folder`, as
// history.csv, when the page goes to a device or a pipe.
std::string CsvPathFor(const std::string& pagePath, const std::string& folder);

}  // namespace report
