// The run's report: one HTML page, complete in itself (inline CSS and SVG, nothing loaded from
// elsewhere), with a summary table of the camera modes and four charts per mode.
#pragma once

#include <string>

#include "record/record_reader.h"

namespace report {

// Writes the report of the record at `recordPath` to `reportPath`. False, with the reason in
// `error`, when the record cannot be read or holds no event, or the report cannot be written; no
// partial report is left behind then. Prints nothing: the caller decides what the user sees.
bool WriteReport(const std::string& recordPath, const std::string& reportPath, std::string* error);

// The page; `recordName` is named at its foot.
std::string ReportHtml(const record::Record& record, const std::string& recordName);

// The report's path beside a record: its ".jsonl" replaced by ".html", or ".html" added to a name
// that has no ".jsonl".
std::string ReportPathFor(const std::string& recordPath);

}  // namespace report
