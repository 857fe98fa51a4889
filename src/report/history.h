// The history page of a records folder: a row per run, and per mode how the reference setting,
// the gains and the remaining tap difference moved from run to run.
#pragma once

#include <string>
#include <vector>

#include "report/records_folder.h"

namespace report {

// Writes the history of the records in `folder` to `pagePath`. False, with the reason in
// `error`, when the folder holds no record the reader takes or the page cannot be written.
bool WriteHistory(const std::string& folder, const std::string& pagePath, std::string* error);

// The page; `skipped` names the files that are not in it, and why.
std::string HistoryHtml(const std::vector<RunFile>& runs, const std::vector<std::string>& skipped,
                        const std::string& folder);

}  // namespace report
