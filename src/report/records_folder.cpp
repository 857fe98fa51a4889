#include "report/records_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>

#include "record/evidence.h"
#include "record/judge_record.h"
#include "report/page.h"
#include "report/service_warnings.h"

namespace report {

namespace fs = std::filesystem;

namespace {

// Every name of a record in `folder` but a directory's: the reader names what it will not read (a
// pipe, a device, a link to one, a file too large) rather than it being passed over unsaid.
std::vector<std::string> RecordPaths(const std::string& folder, std::vector<std::string>* skipped) {
  std::error_code error, unknown;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".jsonl" && !it->is_directory(unknown))
      paths.push_back(it->path().string());
  if (error && skipped) skipped->push_back("cannot list " + folder + ": " + error.message());
  return paths;
}

// A record's name without its extension split into the name a run of that second gets first and
// the run's place in that second: "tapcal-h-20261201-090000-2.jsonl" is
// ("tapcal-h-20261201-090000", 2), the base name is 1. The writer adds "-N" from 2 on, after the
// time's six digits.
std::pair<std::string, long> Sequence(const std::string& path) {
  const std::string stem = fs::path(path).stem().string();
  const size_t dash = stem.rfind('-');
  const std::string last = dash == std::string::npos ? "" : stem.substr(dash + 1);
  const bool numbered =
      !last.empty() && last.size() < 6 && last.find_first_not_of("0123456789") == std::string::npos;
  if (!numbered) return {stem, 1};
  return {stem.substr(0, dash), std::stol(last)};
}

// Runs without a readable start last; those of one second by their sequence, the base name first
// and then -2, -3, ... as numbers; the path settles what is left.
bool StartsEarlier(const RunFile& a, const RunFile& b) {
  const double never = std::numeric_limits<double>::infinity();
  const double at = a.started.value_or(never), bt = b.started.value_or(never);
  if (at != bt) return at < bt;
  const auto sa = Sequence(a.path), sb = Sequence(b.path);
  if (sa != sb) return sa < sb;
  return a.path < b.path;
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
  if (whole) record::JudgeRecord(run->record);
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
  if (!run.started || *run.started > nowStarted) return false;
  if (*run.started == nowStarted && !(Sequence(run.path) < Sequence(nowPath))) return false;
  // Records copied together from several instruments: only this host's are its history.
  const std::string& host = run.record.start->host;
  return host.empty() || now.start->host.empty() || host == now.start->host;
}

// The run may have left the mode's page worse than it found it: it saved a page it did not judge
// within tolerance, or the camera did not answer its write. A mode that saved nothing left the
// camera's page as it was.
bool LeftAPageInDoubt(const record::Record& record, int number) {
  if (record.IsRestore()) return false;
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode) {
    if (mode->mode != number) continue;
    if (mode->end && mode->end->pageWrite == "not_answered") return true;
    return SavedCalibration(*mode) &&
           record::ModeVerdict(record, number).state != record::VerdictState::kWithinTolerance;
  }
  return false;
}

// The settings a restore writes, the same in both.
bool SameValues(const Calibration& a, const Calibration& b) {
  return a.reference == b.reference && a.gainA == b.gainA && a.gainB == b.gainB;
}

// `tapcal --restore` writes the mode's page from this record without --force.
bool CanRestore(const record::Record& record, int number) {
  if (record.IsRestore() || !record.start) return false;
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode)
    if (mode->mode == number)
      return SavedCalibration(*mode) && RestoreConcerns(record, *mode).empty() &&
             record::LinesNotRead(record).empty();
  return false;
}

// The newest earlier run of the same host that left the mode's page: what "before" shows.
const RunFile* BeforeRun(const std::vector<RunFile>& runs, double nowStarted,
                         const record::Record& now, const std::string& nowPath, int number) {
  for (auto run = runs.rbegin(); run != runs.rend(); ++run)
    if (IsEarlierRunOfTheSameHost(*run, nowStarted, now, nowPath) &&
        PagesLeft(run->record).count(number))
      return &*run;
  return nullptr;
}

// The record whose page `tapcal --restore ... --mode` writes to put back what `before` left: the
// run itself, or for a restore the record it restored from, found beside it by name.
const RunFile* Origin(const std::vector<RunFile>& runs, const RunFile& before) {
  if (!before.record.IsRestore()) return &before;
  for (const RunFile& run : runs)
    if (BaseName(run.path) == before.record.start->source &&
        run.record.start->host == before.record.start->host)
      return &run;
  return nullptr;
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
  std::set<int> found, toRestore, calibrated;
  for (int number = 0; number < record::kModeCount; ++number)
    if (LeftAPageInDoubt(now, number)) toRestore.insert(number);
  const std::set<int> inDoubt = toRestore;
  // Newest first: each mode's calibration before, the pages to restore, and the latest
  // calibrations the service warnings read (this run is one of them).
  int recent = 1;
  std::map<std::string, size_t> read;  // path: its place in `runs`
  for (auto candidate = candidates.rbegin();
       candidate != candidates.rend() && (found.size() < static_cast<size_t>(record::kModeCount) ||
                                          !toRestore.empty() || recent < kRecentCalibrations);
       ++candidate) {
    RunFile run;
    if (!ReadRun(candidate->path, true, &run, nullptr)) continue;
    for (const auto& [number, calibration] : PagesLeft(run.record)) {
      if (number >= 0 && number < record::kModeCount) found.insert(number);
      if (!run.record.IsRestore()) calibrated.insert(number);
    }
    for (auto number = toRestore.begin(); number != toRestore.end();)
      number = CanRestore(run.record, *number) ? toRestore.erase(number) : std::next(number);
    recent += !run.record.IsRestore() && !run.record.IsCheck();
    read[run.path] = runs.size();
    runs.push_back(std::move(run));
  }
  // A page in doubt whose "before" a restore left is put back from the record it restored from.
  for (int number : inDoubt) {
    const auto before = std::find_if(runs.begin(), runs.end(), [number](const RunFile& run) {
      return PagesLeft(run.record).count(number) > 0;
    });
    if (before == runs.end() || !before->record.IsRestore()) continue;
    const std::string source = before->record.start->source;
    for (const RunFile& candidate : candidates) {
      if (BaseName(candidate.path) != source || read.count(candidate.path)) continue;
      RunFile run;
      if (!ReadRun(candidate.path, true, &run, nullptr)) break;
      read[run.path] = runs.size();
      runs.push_back(std::move(run));
      break;
    }
  }
  // Oldest first: the first calibration that saved each mode's page, for its gains' drift since.
  // A mode that only this run and an earlier restore saved may have an older calibration too.
  if (!now.IsRestore())
    for (const auto& [number, calibration] : PagesLeft(now))
      if (found.count(number)) calibrated.insert(number);
  std::set<int> first;
  for (auto candidate = candidates.begin();
       candidate != candidates.end() &&
       !std::includes(first.begin(), first.end(), calibrated.begin(), calibrated.end());
       ++candidate) {
    if (candidate->record.IsRestore()) continue;
    if (const auto known = read.find(candidate->path); known != read.end()) {
      for (const auto& [number, calibration] : PagesLeft(runs[known->second].record))
        first.insert(number);
      continue;
    }
    bool needed = false;
    RunFile run;
    if (!ReadRun(candidate->path, true, &run, nullptr)) continue;
    for (const auto& [number, calibration] : PagesLeft(run.record))
      needed |= first.insert(number).second;
    if (needed) runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(), StartsEarlier);
  return runs;
}

std::vector<RunFile> ReadLaterChecks(const std::string& folder, const record::Record& now,
                                     const std::string& nowPath) {
  std::vector<RunFile> checks;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return checks;
  for (const std::string& path : RecordPaths(folder, nullptr)) {
    RunFile head;
    std::error_code error;
    if (!ReadRun(path, false, &head, nullptr) || !head.record.IsCheck() || !head.started ||
        *head.started < *started || fs::equivalent(path, nowPath, error))
      continue;
    const std::string& host = head.record.start->host;
    if (!host.empty() && !now.start->host.empty() && host != now.start->host) continue;
    RunFile run;
    if (ReadRun(path, true, &run, nullptr)) checks.push_back(std::move(run));
  }
  std::sort(checks.begin(), checks.end(), StartsEarlier);
  return checks;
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
  const std::optional<int> page = record::SavedPage(mode);
  if (!page) return std::nullopt;
  // The phases' values, never mode_end's copies of them (record::Contradictions compares those).
  const record::PageValues values = record::PageValuesOf(mode);
  return Calibration{*page, values.reference, values.gainA, values.gainB, values.difference};
}

std::vector<std::string> RestoreConcerns(const record::Record& record, const record::Mode& mode) {
  std::vector<std::string> concerns;
  const std::string name = "mode " + std::to_string(mode.mode);
  const int format = static_cast<int>(record.start->format.value_or(1));
  if (format < 3)
    concerns.push_back(
        "the record's format " + std::to_string(format) +
        " predates the camera's confirmation of page writes: whether the camera saved " + name +
        "'s page is not known");
  else if (mode.end && mode.end->pageWrite != "acknowledged")
    concerns.push_back("the record does not say the camera acknowledged " + name + "'s page write");
  const record::Verdict judged =
      record::JudgeMode(mode, record.end ? &*record.end : nullptr, record.Format());
  if (judged.state != record::VerdictState::kWithinTolerance)
    concerns.push_back(name + "'s measurements are judged \"" + judged.text + "\"");
  if (mode.verdictRecorded && mode.verdict && mode.verdict->state != judged.state)
    concerns.push_back("the record's own verdict for " + name + ", \"" + mode.verdict->text +
                       "\", is not what its measurements say");
  for (const record::Contradiction& c : record::Contradictions(record))
    if (!c.mode || *c.mode == mode.mode)
      concerns.push_back("the record contradicts itself, " + c.text);
  return concerns;
}

std::string DoubtsText(const record::Record& record) {
  std::string text;
  for (const record::Contradiction& c : record::Contradictions(record))
    text += (text.empty() ? "The record contradicts itself: " : "; ") + c.text;
  if (!text.empty()) text += ". ";
  std::string lines;
  for (const std::string& line : record::LinesNotRead(record))
    lines += (lines.empty() ? "Lines it could not read: " : "; ") + line;
  return text + (lines.empty() ? "" : lines + ".");
}

std::map<int, Calibration> PagesLeft(const record::Record& record) {
  std::map<int, Calibration> pages;
  if (record.IsRestore()) {
    for (const record::RestoredPage& page : record.restoredPages)
      if (page.result == "written" && page.mode)
        pages[static_cast<int>(*page.mode)] = {static_cast<int>(page.page.value_or(*page.mode + 1)),
                                               page.reference,
                                               page.gainA,
                                               page.gainB,
                                               {}};
    return pages;
  }
  for (const record::Mode& mode : record.modes)
    if (const std::optional<Calibration> calibration = SavedCalibration(mode))
      pages[mode.mode] = *calibration;
  return pages;
}

std::map<int, Before> PreviousCalibrations(const std::vector<RunFile>& runs,
                                           const record::Record& now, const std::string& nowPath) {
  std::map<int, Before> before;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return before;
  for (const RunFile& run : runs) {
    if (!IsEarlierRunOfTheSameHost(run, *started, now, nowPath)) continue;
    // Oldest first: a newer run's calibration replaces an older one's.
    for (const auto& [number, calibration] : PagesLeft(run.record))
      before[number] = {&run, calibration};
  }
  return before;
}

std::map<int, Restorable> RestorableCalibrations(const std::vector<RunFile>& runs,
                                                 const record::Record& now,
                                                 const std::string& nowPath) {
  std::map<int, Restorable> restorable;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return restorable;
  for (int number = 0; number < record::kModeCount; ++number) {
    if (!LeftAPageInDoubt(now, number)) continue;
    // What "before" shows, when a restore writes exactly that back.
    if (const RunFile* before = BeforeRun(runs, *started, now, nowPath, number)) {
      const RunFile* origin = Origin(runs, *before);
      if (origin && CanRestore(origin->record, number) &&
          SameValues(PagesLeft(origin->record).at(number), PagesLeft(before->record).at(number))) {
        restorable[number] = {origin, number, true};
        continue;
      }
    }
    // Newest first.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
      if (IsEarlierRunOfTheSameHost(*run, *started, now, nowPath) &&
          CanRestore(run->record, number)) {
        restorable[number] = {&*run, number, false};
        break;
      }
  }
  return restorable;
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

std::string ReportPathFor(const std::string& recordPath) {
  const std::string extension = ".jsonl";
  if (recordPath.size() > extension.size() &&
      recordPath.compare(recordPath.size() - extension.size(), extension.size(), extension) == 0)
    return recordPath.substr(0, recordPath.size() - extension.size()) + ".html";
  return recordPath + ".html";
}

}  // namespace report
