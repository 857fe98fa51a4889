// The run's report: one HTML page, complete in itself (inline CSS and SVG, nothing loaded from
// elsewhere). It opens with the run's verdict, who ran it and when, and each mode's calibration
// before and now; then a summary table of the camera modes and, per mode, how its calibration
// ended and four charts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "record/record_reader.h"
#include "report/pages_held.h"
#include "report/records_folder.h"
#include "report/service_warnings.h"

namespace report {

// Writes the report of the record at `recordPath` to `reportPath`, with the calibrations before
// it from the other records of its folder. False, with the reason in `error`, when the record
// cannot be read, is refused by the reader or holds no event, or the report cannot be written; no
// partial report is left behind then. Prints nothing: the caller decides what the user sees.
bool WriteReport(const std::string& recordPath, const std::string& reportPath, std::string* error);

// A restore's record is shown as the pages it wrote, each with its commands and the camera's
// answers.
//
// The page; `recordName` is named at its foot; `before` holds each mode's earlier calibration
// (PreviousCalibrations), `restorable` the pages that `tapcal --restore` can put back where this
// run left one in doubt (RestorableCalibrations), their records named as `folder`/file;
// `warnings` the service warnings of its host (WarningsAsOf), in one line under the verdict;
// `asFound` and `asLeft` the checks before and after it (ChecksAsFound, ChecksAsLeft).
std::string ReportHtml(const record::Record& record, const std::string& recordName,
                       const std::map<int, Before>& before,
                       const std::map<int, Restorable>& restorable = {},
                       const std::string& folder = "records",
                       const std::vector<Warning>& warnings = {},
                       const std::map<int, CheckOfPage>& asFound = {},
                       const std::map<int, CheckOfPage>& asLeft = {});

// The service warnings of the host of `record` (read from `recordPath`) as of that run, from the
// earlier runs of ReadEarlierRuns and the run itself; none for a restore.
std::vector<Warning> WarningsAsOf(const std::vector<RunFile>& earlier, const record::Record& record,
                                  const std::string& recordPath);

// Writes `page` to `path` whole, or nothing: a part of a page must not pass for a report. It is
// written to a new file in the same folder and renamed over `path` once whole, so a symbolic link
// at `path` is replaced, never followed, and a failed write leaves the earlier page whole. A
// device or pipe at `path` is written to as it stands. False, with the reason (the system's own
// words) in `error`.
bool WritePage(const std::string& page, const std::string& path, std::string* error);

// Why a page must not be written at `path`, "" when it may: it names one of `inputs`, the records
// it is made from, or a record (a ".jsonl" name, or a file whose first line is a run's start).
std::string OutputRefusal(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace report
