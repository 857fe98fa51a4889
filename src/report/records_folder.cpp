#include "report/records_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "report/page.h"

namespace report {

namespace fs = std::filesystem;

std::vector<RunFile> ReadFolder(const std::string& folder, std::vector<std::string>* skipped) {
  std::error_code error;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".jsonl" && it->is_regular_file(error))
      paths.push_back(it->path().string());
  if (error) skipped->push_back("cannot list " + folder + ": " + error.message());
  std::vector<RunFile> runs;
  for (const std::string& path : paths) {
    RunFile run;
    run.path = path;
    std::string reason;
    if (!record::ReadRecord(path, &run.record, &reason)) {
      skipped->push_back(reason);
      continue;
    }
    if (run.record.refused || !run.record.start) {
      skipped->push_back(BaseName(path) + ": " + run.record.refusal);
      continue;
    }
    run.started = UtcSeconds(run.record.start->utc);
    runs.push_back(std::move(run));
  }
  // Runs without a readable start last; the file name, which holds the start too, settles ties.
  std::sort(runs.begin(), runs.end(), [](const RunFile& a, const RunFile& b) {
    const double never = std::numeric_limits<double>::infinity();
    const double at = a.started.value_or(never), bt = b.started.value_or(never);
    return at != bt ? at < bt : a.path < b.path;
  });
  return runs;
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
    std::error_code error;
    if (fs::equivalent(run.path, nowPath, error)) continue;
    if (!run.started || *run.started >= *started) continue;
    // Records copied together from several instruments: only this host's are its history.
    const std::string& host = run.record.start->host;
    if (!host.empty() && !now.start->host.empty() && host != now.start->host) continue;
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
