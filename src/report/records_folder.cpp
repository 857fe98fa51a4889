#include "report/records_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>

#include "report/page.h"

namespace report {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> RecordPaths(const std::string& folder, std::vector<std::string>* skipped) {
  std::error_code error;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".jsonl" && it->is_regular_file(error))
      paths.push_back(it->path().string());
  if (error && skipped) skipped->push_back("cannot list " + folder + ": " + error.message());
  return paths;
}

// Runs without a readable start last; the file name, which holds the start too, settles ties.
bool StartsEarlier(const RunFile& a, const RunFile& b) {
  const double never = std::numeric_limits<double>::infinity();
  const double at = a.started.value_or(never), bt = b.started.value_or(never);
  return at != bt ? at < bt : a.path < b.path;
}

// The record at `path`, whole or only its first event; false, with the reason in `skipped`, when
// it cannot be read or is no record.
bool ReadRun(const std::string& path, bool whole, RunFile* run, std::vector<std::string>* skipped) {
  run->path = path;
  std::string reason;
  if (!(whole ? record::ReadRecord(path, &run->record, &reason)
              : record::ReadRecordStart(path, &run->record, &reason))) {
    if (skipped) skipped->push_back(reason);
    return false;
  }
  if (run->record.refused || !run->record.start) {
    if (skipped) skipped->push_back(BaseName(path) + ": " + run->record.refusal);
    return false;
  }
  run->started = UtcSeconds(run->record.start->utc);
  return true;
}

// A run of the same host that started before `now` (as read from its first event).
bool IsEarlierRunOfTheSameHost(const RunFile& run, double nowStarted, const record::Record& now,
                               const std::string& nowPath) {
  std::error_code error;
  if (fs::equivalent(run.path, nowPath, error)) return false;
  if (!run.started || *run.started >= nowStarted) return false;
  // Records copied together from several instruments: only this host's are its history.
  const std::string& host = run.record.start->host;
  return host.empty() || now.start->host.empty() || host == now.start->host;
}

}  // namespace

std::vector<RunFile> ReadFolder(const std::string& folder, std::vector<std::string>* skipped) {
  std::vector<RunFile> runs;
  for (const std::string& path : RecordPaths(folder, skipped)) {
    RunFile run;
    if (ReadRun(path, true, &run, skipped)) runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(), StartsEarlier);
  return runs;
}

std::vector<RunFile> ReadEarlierRuns(const std::string& folder, const record::Record& now,
                                     const std::string& nowPath) {
  std::vector<RunFile> runs;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return runs;
  // First only each record's start, the line that says whose run it was and when.
  std::vector<RunFile> candidates;
  for (const std::string& path : RecordPaths(folder, nullptr)) {
    RunFile head;
    if (ReadRun(path, false, &head, nullptr) &&
        IsEarlierRunOfTheSameHost(head, *started, now, nowPath))
      candidates.push_back(std::move(head));
  }
  std::sort(candidates.begin(), candidates.end(), StartsEarlier);
  std::set<int> found;
  for (auto candidate = candidates.rbegin();
       candidate != candidates.rend() && found.size() < static_cast<size_t>(record::kModeCount);
       ++candidate) {
    RunFile run;
    if (!ReadRun(candidate->path, true, &run, nullptr)) continue;
    for (const record::Mode& mode : run.record.modes)
      if (mode.mode >= 0 && mode.mode < record::kModeCount && SavedCalibration(mode))
        found.insert(mode.mode);
    runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(), StartsEarlier);
  return runs;
}

std::vector<HostRuns> RunsByHost(const std::vector<RunFile>& runs) {
  std::map<std::string, HostRuns> hosts;
  for (const RunFile& run : runs) {
    HostRuns& host = hosts[run.record.start->host];
    host.host = run.record.start->host;
    host.runs.push_back(&run);
  }
  std::vector<HostRuns> byName;
  for (auto& [name, host] : hosts)
    byName.push_back(std::move(host));
  return byName;
}

std::optional<Calibration> SavedCalibration(const record::Mode& mode) {
  const record::PhaseEnd* save = record::FindPhaseEnd(mode, "save");
  const bool saved = (mode.end && mode.end->savedPage) || (save && save->result == "saved");
  if (!saved) return std::nullopt;
  Calibration calibration;
  calibration.page = static_cast<int>(mode.end && mode.end->savedPage ? *mode.end->savedPage
                                      : save && save->page            ? *save->page
                                                                      : mode.mode + 1);
  if (mode.end) {
    calibration.reference = mode.end->reference;
    calibration.gainA = mode.end->gainA;
    calibration.gainB = mode.end->gainB;
    calibration.difference = mode.end->tapDifference;
    return calibration;
  }
  // Saved, then cut short before the mode's end: what the phases' ends say.
  if (const record::PhaseEnd* reference = record::FindPhaseEnd(mode, "reference"))
    calibration.reference = reference->setting;
  if (mode.balance) {
    calibration.gainA = mode.balance->gainA;
    calibration.gainB = mode.balance->gainB;
    calibration.difference = mode.balance->difference;
  }
  return calibration;
}

std::map<int, Before> PreviousCalibrations(const std::vector<RunFile>& runs,
                                           const record::Record& now, const std::string& nowPath) {
  std::map<int, Before> before;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return before;
  for (const RunFile& run : runs) {
    if (!IsEarlierRunOfTheSameHost(run, *started, now, nowPath)) continue;
    // Oldest first: a newer run's calibration replaces an older one's.
    for (const record::Mode& mode : run.record.modes)
      if (const std::optional<Calibration> calibration = SavedCalibration(mode))
        before[mode.mode] = {&run, *calibration};
  }
  return before;
}

std::optional<double> UtcSeconds(const std::string& utc) {
  int year, month, day, hour, minute, second, length = 0;
  if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour, &minute,
                  &second, &length) != 6 ||
      length != static_cast<int>(utc.size()) || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // Days since 1970-01-01 of the proleptic Gregorian calendar.
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const double days = static_cast<double>(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string StartedText(const record::RunStart& start) {
  std::string text = start.localTime.empty() ? start.utc : start.localTime;
  if (text.empty()) return kUnknown;
  // "2026-12-12T16:14:13+01:00" as "2026-12-12 16:14:13 +01:00"; "...Z" as "... UTC".
  if (text.size() > 19 && text[10] == 'T') {
    const std::string zone = text.substr(19);
    text.resize(19);
    text[10] = ' ';
    text += ' ';
    text += zone == "Z" ? "UTC" : zone;
  }
  return text;
}

}  // namespace report
