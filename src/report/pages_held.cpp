/*
 * Works out from the records alone which values each camera page holds and which checks saw a page
 * before or after it was written. Held turns one written calibration into a HeldPage and drops it
 * when a setting is missing, fractional or out of range. It then takes the light and balance step
 * from the calibration's record, looking through to the record a restore came from. PagesOf
 * applies Held to one run's pages, PagesHeldNow to the latest earlier write of each mode, and
 * ChecksAsFound and ChecksAsLeft scan `runs` oldest first to pair checks with pages.
 */
#include "report/pages_held.h"

#include "calibration/thresholds.h"
#include "record/check_verdict.h"
#include "record/record_reader.h"
#include "report/page.h"

namespace report {

namespace {

// A whole setting within 0..highest.
std::optional<int> Setting(const std::optional<double>& value, int highest) {
  // The comparison with its int cast rejects fractions: 12.5 or -1 gives nothing, while 12.0 gives
  // 12.
  if (!value || *value != static_cast<int>(*value) || *value < 0 || *value > highest) return {};
  return static_cast<int>(*value);
}

// The calibration's own figures of the mode's page: the level it ended on and its balance's step.
void CalibrationFigures(const record::Record& record, int number, HeldPage& page) {
  // Only the newest entry for the mode is read, even when it has no light; a missing light leaves
  // any earlier value in place.
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode) {
    if (mode->mode != number) continue;
    if (const std::optional<double> light = record::PageValuesOf(*mode).light) page.light = light;
    if (mode->balance) {
      page.stepPerRaise = mode->balance->stepPerRaise;
      page.bodyStepPerRaise = mode->balance->bodyStepPerRaise;
    }
    return;
  }
}

std::optional<HeldPage> Held(const RunFile& run, int number, const Calibration& written,
                             const std::vector<RunFile>& runs) {
  const std::optional<int> reference = Setting(written.reference, calibration::kHighestReference);
  const std::optional<int> gainA = Setting(written.gainA, calibration::kHighestGain);
  const std::optional<int> gainB = Setting(written.gainB, calibration::kHighestGain);
  if (!reference || !gainA || !gainB) return std::nullopt;
  // `source` names the run that wrote the page, even for a restore whose figures come from another
  // record.
  HeldPage page{number, *reference, *gainA, *gainB, {}, {}, {}, BaseName(run.path)};
  if (!run.record.IsRestore()) {
    CalibrationFigures(run.record, number, page);
    return page;
  }
  // Matched by base name; if no record matches, the page is kept without figures, and if several
  // match, the last one in `runs` wins.
  for (const RunFile& source : runs)
    if (BaseName(source.path) == run.record.start->source && !source.record.IsRestore())
      CalibrationFigures(source.record, number, page);
  return page;
}

}  // namespace

std::map<int, HeldPage> PagesOf(const RunFile& run, const std::vector<RunFile>& runs) {
  std::map<int, HeldPage> pages;
  for (const auto& [number, calibration] : PagesLeft(run.record))
    if (const std::optional<HeldPage> page = Held(run, number, calibration, runs))
      pages[number] = *page;
  return pages;
}

std::map<int, HeldPage> PagesHeldNow(const std::vector<RunFile>& runs, const std::string& host,
                                     const std::string& utc) {
  // A record with only a host and a time, so every earlier run of that host counts as before it;
  // the empty path matches no run file.
  record::Record now;
  now.start = record::RunStart{};
  now.start->host = host;
  now.start->utc = utc;
  std::map<int, HeldPage> pages;
  for (const auto& [number, before] : PreviousCalibrations(runs, now, ""))
    if (const std::optional<HeldPage> page = Held(*before.run, number, before.calibration, runs))
      pages[number] = *page;
  return pages;
}

namespace {

bool SameHost(const record::Record& run, const record::Record& now) {
  const std::string& host = run.start->host;
  // A host missing from either record counts as a match.
  return host.empty() || now.start->host.empty() || host == now.start->host;
}

CheckOfPage CheckOf(const RunFile& run, const record::Mode& mode) {
  // The verdict in the record is preferred; JudgeCheck is used only when the record has none.
  CheckOfPage check{&run, mode.verdict.value_or(record::JudgeCheck(mode)), {}};
  const record::CheckFigures figures = record::CheckFiguresOf(mode);
  if (figures.difference) check.difference = figures.difference->value;
  return check;
}

}  // namespace

std::map<int, CheckOfPage> ChecksAsFound(const std::vector<RunFile>& runs,
                                         const std::map<int, Before>& before,
                                         const record::Record& now, const std::string& nowPath) {
  std::map<int, CheckOfPage> found;
  const std::optional<double> started = now.start ? UtcSeconds(now.start->utc) : std::nullopt;
  if (!started) return found;
  for (const RunFile& run : runs) {  // oldest first: a later check replaces an earlier one
    if (!run.record.IsCheck() || !run.record.start->source.empty() || run.path == nowPath ||
        !run.started || *run.started >= *started || !SameHost(run.record, now))
      continue;
    for (const record::Mode& mode : run.record.modes) {
      const auto written = before.find(mode.mode);
      // A check older than the mode's last write saw a page that has since been replaced; a write
      // with no start time counts as 0 and excludes nothing.
      if (!mode.checkPage ||
          (written != before.end() && written->second.run->started.value_or(0) > *run.started))
        continue;
      found[mode.mode] = CheckOf(run, mode);
    }
  }
  return found;
}

std::map<int, CheckOfPage> ChecksAsLeft(const std::vector<RunFile>& runs, const std::string& path) {
  std::map<int, CheckOfPage> left;
  for (const RunFile& run : runs) {  // oldest first: the first check after it
    if (!run.record.IsCheck() || !run.record.start->source.empty()) continue;
    for (const record::Mode& mode : run.record.modes)
      if (mode.checkPage && mode.checkPage->source == BaseName(path) && !left.count(mode.mode))
        left[mode.mode] = CheckOf(run, mode);
  }
  return left;
}

}  // namespace report
