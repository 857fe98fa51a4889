#include "run/check.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "acquisition/frame_ring.h"
#include "acquisition/session.h"
#include "calibration/check_mode.h"
#include "camera/camera_protocol.h"
#include "instrument/instrument.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "record/check_verdict.h"
#include "record/judge_record.h"
#include "record/run_record.h"
#include "record/utf8.h"
#include "record/verdict_words.h"
#include "report/pages_held.h"
#include "report/report.h"
#include "run/run_steps.h"

namespace {

constexpr char kFolder[] = "records";
// The pages to check and, for those without values, why.
struct Plan {
  std::map<int, report::HeldPage> pages;
  std::string source;  // the record given, "" for the records folder
  std::string none;    // why a mode without a page on record has none
};

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

// The values to send: those of the record given, or what the records say the pages hold now.
// False, with the reason, when a record given cannot be checked against.
bool PlanCheck(const CheckOptions& options, Plan* plan, std::string* why) {
  const std::vector<report::RunFile> runs = report::ReadFolder(kFolder, nullptr);
  if (options.record.empty()) {
    plan->pages = report::PagesHeldNow(runs, record::ThisHost(), UtcNow());
    plan->none = "no page write of this mode on this host is on record in " + std::string(kFolder);
    return true;
  }
  report::RunFile run;
  run.path = options.record;
  if (!record::ReadRecord(options.record, &run.record, why)) return false;
  record::JudgeRecord(run.record);
  if (run.record.refused) {
    *why = run.record.refusal;
    return false;
  }
  if (run.record.IsCheck()) {
    *why = "it is the record of a check, which writes no page";
    return false;
  }
  plan->source = std::filesystem::path(options.record).filename().string();
  plan->pages = report::PagesOf(run, runs);
  plan->none = "the record holds no confirmed page of this mode";
  return true;
}

// The tap difference's tolerance from a balance's step per raise, where it measured one.
std::optional<double> StepTolerance(const std::optional<double>& stepPerRaise) {
  if (!stepPerRaise || *stepPerRaise <= 0) return std::nullopt;
  return record::kBalanceSteps * *stepPerRaise;
}

// The page's values as the check sends and records them, with the tolerances of the balance that
// set the page.
record::CheckPageNote PageNote(const report::HeldPage& page) {
  return {page.mode,
          page.reference,
          page.gainA,
          page.gainB,
          page.light ? static_cast<int32_t>(*page.light) : -1,
          page.source,
          StepTolerance(page.stepPerRaise).value_or(record::kGainUnitTolerance),
          StepTolerance(page.stepPerRaise) ? "step_per_raise" : "gain_unit",
          {},
          StepTolerance(page.bodyStepPerRaise)};
}

const record::Mode* WrittenMode(int number) {
  const record::Record& written = record::WrittenRecord();
  for (auto mode = written.modes.rbegin(); mode != written.modes.rend(); ++mode)
    if (mode->mode == number) return &*mode;
  return nullptr;
}

void ShowVerdict(int number) {
  const record::Mode* mode = WrittenMode(number);
  if (!mode || !mode->verdict) return;
  platform::Print("Mode %d: %s\n", number, record::ConsoleText(mode->verdict->text).c_str());
  const record::CheckFigures figures = record::CheckFiguresOf(*mode);
  if (figures.largest)
    platform::Print(
        "Mode %d: tap A - B across the range is largest at light level %.0f: %.3f "
        "counts\n",
        number, figures.largest->light, figures.largest->a - figures.largest->b);
}

// The reports of the runs whose pages a check of the records folder found as they left them, drawn
// again to name it as their "as left" where it is their first.
void RedrawReportsOfSources(const Plan& plan) {
  if (!plan.source.empty()) return;
  std::set<std::string> sources;
  for (const auto& [mode, page] : plan.pages)
    sources.insert(page.source);
  for (const std::string& source : sources) {
    const std::string path = std::string(kFolder) + "/" + source;
    std::string ignored;
    report::WriteReport(path, report::ReportPathFor(path), &ignored);
  }
}

// The check's record closed, its report beside it, and its verdict shown.
int Finish(const Plan& plan, const char* outcome, int mode, bool releaseServers) {
  if (releaseServers) ReleaseServers();
  if (record::CloseCheckRecord(outcome, mode)) {
    WriteRecordReport("check");
    RedrawReportsOfSources(plan);
  }
  const record::Record& written = record::WrittenRecord();
  const record::Verdict verdict = written.verdict.value_or(record::JudgeCheckRun(written));
  platform::Print("Check: %s\n", record::ConsoleText(verdict.text).c_str());
  if (!record::RecordPath().empty())
    platform::Print("Record: %s\n", record::ConsoleText(record::RecordPath()).c_str());
  platform::EndAsides();
  return record::CheckExitStatus(verdict);
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Plan plan;
  std::string why;
  if (!PlanCheck(options, &plan, &why)) {
    platform::Print("Cannot check against %s: %s. Nothing was measured.\n",
                    record::ConsoleText(options.record).c_str(), record::ConsoleText(why).c_str());
    return record::kCheckCouldNotCheck;
  }
  std::vector<int> modes = options.modes;
  if (modes.empty()) modes = {0, 1, 2, 3};
  std::sort(modes.begin(), modes.end());
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  // Nothing to send in any mode chosen: said before the instrument is touched or a record begun.
  if (std::none_of(modes.begin(), modes.end(), [&](int m) { return plan.pages.count(m) > 0; })) {
    std::vector<std::string> chosen;
    for (int mode : modes)
      chosen.push_back(std::to_string(mode));
    const std::string what =
        (modes.size() == 1 ? "mode " : "modes ") + record::words::Listed(chosen);
    if (plan.source.empty())
      platform::Print(
          "Nothing to check: no page write of %s on this host is on record in %s. "
          "Nothing was measured.\n",
          what.c_str(), kFolder);
    else
      platform::Print(
          "Cannot check against %s: it holds no confirmed page of %s. Nothing was "
          "measured.\n",
          record::ConsoleText(options.record).c_str(), what.c_str());
    return record::kCheckCouldNotCheck;
  }

  switch (StartInstrumentAndGrabber(
      [&plan](const record::Lookup& lookup) { record::OpenCheckRecord(lookup, plan.source); })) {
    case StartUp::kLookupFailed:
      return Finish(plan, "lookup_failed", -1, false);
    case StartUp::kServersFailed:
      return Finish(plan, "servers_failed", -1, true);
    case StartUp::kReady:
      break;
  }

  uint16_t setupLightLevel = kFirstSetupLightLevel;
  bool first = true;
  for (int mode : modes) {
    const auto page = plan.pages.find(mode);
    if (page == plan.pages.end()) {
      platform::Print("Mode %d: could not check: %s\n", mode, plan.none.c_str());
      record::NoteCheckModeEnd(mode, plan.none);
      continue;
    }
    const ModeOpened opened = OpenMode(mode);
    if (opened == ModeOpened::kSessionFailed) return Finish(plan, "session_failed", mode, false);
    if (opened == ModeOpened::kGrabFailed) return Finish(plan, "grab_failed", mode, true);
    platform::Print("Checking %d x %d @ %d-bits.\n", imageWidth, imageHeight, pixelDepth);
    const report::HeldPage& held = page->second;
    platform::Print("Page %d as %s left it: reference setting %d, gain A 0x%03X, gain B 0x%03X\n",
                    mode + 1, record::ConsoleText(held.source).c_str(), held.reference, held.gainA,
                    held.gainB);
    // The operator's light set-up, as the calibration's first mode has it; the later modes go dark
    // at once, with no one to look at the set-up level.
    if (first) {
      SetLightLevel(setupLightLevel);
      WaitInstrumentIdle();
      LightSetup(&setupLightLevel);
    }
    first = false;
    // A preset the camera did not take whole left settings nobody knows: nothing measured with
    // them could say what the page holds.
    const record::Mode* written = WrittenMode(mode);
    std::string failure = written ? record::PresetNotTaken(*written).value_or("") : "";
    if (failure.empty()) failure = CheckMode(PageNote(held));
    CloseMode();
    record::NoteCheckModeEnd(mode, failure);
    ShowVerdict(mode);
  }
  return Finish(plan, "completed", -1, true);
}
