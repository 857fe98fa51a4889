// The records of one folder read together: for the history page, and for the calibration each
// mode had before a run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record_reader.h"

namespace report {

struct RunFile {
  std::string path;
  record::Record record;
  std::optional<double> started;  // seconds since 1970-01-01 UTC, from the run's start
};

// Every record (*.jsonl) of `folder` that the reader takes, by their start, oldest first; the
// others are named in `skipped` with the reason.
std::vector<RunFile> ReadFolder(const std::string& folder, std::vector<std::string>* skipped);

// The runs of one host, oldest first (in the order of `runs`): a section of the history.
struct HostRuns {
  std::string host;  // as its records name it; "" when they name none
  std::vector<const RunFile*> runs;
};

// The runs of ReadFolder by host, the hosts in the order of their names: records copied together
// from several instruments are each instrument's own history.
std::vector<HostRuns> RunsByHost(const std::vector<RunFile>& runs);

// What a mode that saved its page left in the camera.
struct Calibration {
  int page = 0;
  std::optional<double> reference, gainA, gainB, difference;
};

// The mode's calibration when it saved its page, also in a record cut short after the save.
std::optional<Calibration> SavedCalibration(const record::Mode& mode);

// What a record left in the camera, by mode: the pages a calibration saved, or those a restore
// wrote and the camera acknowledged.
std::map<int, Calibration> PagesLeft(const record::Record& record);

// What stands against `tapcal --restore` writing `mode`'s page from `record`, each in words, all of
// which only --force overrides: a record older than the camera's confirmation of page writes, a
// write the record does not say the camera acknowledged, measurements the verdict's rules do not
// judge within tolerance, a written verdict other than the judged one, and the record's
// contradictions. Empty: the page is restorable.
std::vector<std::string> RestoreConcerns(const record::Record& record, const record::Mode& mode);

// What the record says against itself (record::Contradictions) and the lines it could not read
// (record::LinesNotRead), in one sentence for the report and the history to show beside its
// verdict; empty where there is neither.
std::string DoubtsText(const record::Record& record);

// The record whose page for `mode` `tapcal --restore` puts back without --force: the one that
// left what "before" shows (`before`: for a restore, the record it restored from), else the newest
// earlier calibration of the same host whose page is restorable.
struct Restorable {
  const RunFile* run = nullptr;
  int mode = 0;
  bool before = false;
};

// The calibration a mode had before: the newest earlier run of the same host that saved the
// mode's page.
struct Before {
  const RunFile* run = nullptr;
  Calibration calibration;
};

// Per mode, the calibration before the run `now` (read from `nowPath`), from `runs`: the newest
// earlier run of the same host, runs of one second by their sequence.
std::map<int, Before> PreviousCalibrations(const std::vector<RunFile>& runs,
                                           const record::Record& now, const std::string& nowPath);
// Per mode where `now` saved a page not judged "within tolerance", or whose write the camera did
// not answer, the page to restore, from `runs`.
std::map<int, Restorable> RestorableCalibrations(const std::vector<RunFile>& runs,
                                                 const record::Record& now,
                                                 const std::string& nowPath);

// The records of `folder` that PreviousCalibrations, RestorableCalibrations and the service
// warnings (WarningsAsOf) need for `now`, oldest first: the earlier runs of the same host, read
// whole newest first only until every mode has its calibration, every page of `now` in doubt a
// page to restore (with the record a restore took a mode's "before" from) and the warnings the
// host's latest calibrations, then oldest first until each
// mode has the first page a calibration saved, so that a run's end does not read the
// instrument's whole history.
std::vector<RunFile> ReadEarlierRuns(const std::string& folder, const record::Record& now,
                                     const std::string& nowPath);

// The checks of `folder` that started after `now` (read from `nowPath`), of its host, oldest
// first: those that may have found its pages as it left them.
std::vector<RunFile> ReadLaterChecks(const std::string& folder, const record::Record& now,
                                     const std::string& nowPath);

// "2026-12-12T15:14:13Z" as seconds since 1970-01-01 UTC; none for any other shape.
std::optional<double> UtcSeconds(const std::string& utc);

// When the run started as its operator saw it: local time with its offset where the record
// holds it, else UTC.
std::string StartedText(const record::RunStart& start);

// The report's path beside a record: its ".jsonl" replaced by ".html", or ".html" added to a name
// that has no ".jsonl".
std::string ReportPathFor(const std::string& recordPath);

}  // namespace report
