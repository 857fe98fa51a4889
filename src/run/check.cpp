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
#include "calibration/calibration.h"
#include "camera/camera_protocol.h"
#include "instrument/instrument.h"
#include "liveview/live_view.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "platform/host_name.h"
#include "platform/system_text.h"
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
// Where the check measures both taps besides the centre's level and the dark: fractions of the
// centre's level, spread down the range. Each costs an idle wait and 100 frames; three keep the
// check within half a calibration's time.
constexpr double kRangeFractions[] = {0.5, 0.25, 0.1};
// Where the light search starts when the page's calibration left no level on record: the coarse
// search's second probe.
constexpr int32_t kUnknownLevel = 32768;
constexpr uint16_t kFirstSetupLightLevel = 32768;

// The pages to check and, for those without values, why.
struct Plan {
  std::map<int, report::HeldPage> pages;
  std::string source;  // the record given, "" for the records folder
  std::string none;    // why a mode without a page on record has none
};

std::string HostName() {
  char name[256] = "";
  if (!platform::GetLocalHostName(name, sizeof name)) name[0] = '\0';
  return platform::SystemTextToUtf8(name);
}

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
    plan->pages = report::PagesHeldNow(runs, HostName(), UtcNow());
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

// The page's values as the camera's registers, as a calibration leaves them before its page write;
// the page itself is never written. "" when every command was acknowledged, else why not.
std::string SendPage(const report::HeldPage& page) {
  record::CheckPageNote note{page.mode,
                             page.reference,
                             page.gainA,
                             page.gainB,
                             page.light ? static_cast<int32_t>(*page.light) : -1,
                             page.source,
                             StepTolerance(page.stepPerRaise).value_or(record::kGainUnitTolerance),
                             StepTolerance(page.stepPerRaise) ? "step_per_raise" : "gain_unit",
                             {},
                             StepTolerance(page.bodyStepPerRaise)};
  std::string failure;
  char text[32];
  for (const auto& [format, value] :
       {std::pair{kReferenceCommand, page.reference}, std::pair{kGainACommand, page.gainA},
        std::pair{kGainBCommand, page.gainB}}) {
    std::snprintf(text, sizeof text, format, value);
    const bool acknowledged = SendCameraCommand(text, kValueCommandLength);
    const std::string shown(text, kValueCommandLength - 1);
    note.commands.emplace_back(shown, CameraReplyName(LastCameraReply()));
    if (!acknowledged && failure.empty())
      failure =
          "the camera " +
          std::string(LastCameraReply() == CameraReply::kRefused ? "refused " : "did not answer ") +
          shown + ": it may not hold the page's values";
  }
  record::NoteCheckPage(note);
  return failure;
}

// The stop's reason in a check's words: the calibration's message without its "failed".
std::string Stopped() {
  const char* message = calibration::CheckStopMessage();
  std::string text = message ? message : "the measurement stopped";
  const std::string prefix = "Calibration failed: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

// The dark picture, the centre's level, both taps there and down the range; "" when all was
// measured, else why not.
std::string Measure(const report::HeldPage& page) {
  record::Settings settings;
  settings.reference = page.reference;
  settings.gainA = page.gainA;
  settings.gainB = page.gainB;
  calibration::StartMeasuring(settings);
  TapMeans means{};
  if (!calibration::MeasureDark() || !calibration::MeasureTapsAt(0, 0, &means)) return Stopped();
  const int32_t start = page.light ? static_cast<int32_t>(*page.light) : kUnknownLevel;
  if (!calibration::FindCentreLevel(start)) return Stopped();
  const int32_t centre = calibration::LightLevel();
  if (!calibration::MeasureTapsAt(centre, 1, &means)) return Stopped();
  int step = 2;
  for (double fraction : kRangeFractions)
    if (!calibration::MeasureTapsAt(static_cast<int32_t>(centre * fraction), step++, &means))
      return Stopped();
  return "";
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
  switch (verdict.state) {
    case record::VerdictState::kWithinTolerance:
      return 0;
    case record::VerdictState::kNeedsAttention:
      return kCheckNeedsCalibration;
    default:
      return kCheckCouldNotCheck;
  }
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Plan plan;
  std::string why;
  if (!PlanCheck(options, &plan, &why)) {
    platform::Print("Cannot check against %s: %s. Nothing was measured.\n",
                    record::ConsoleText(options.record).c_str(), record::ConsoleText(why).c_str());
    return kCheckCouldNotCheck;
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
    return kCheckCouldNotCheck;
  }

  platform::OpenKeyboard();
  record::StartRun();
  uint16_t setupLightLevel = kFirstSetupLightLevel;
  BuildDisplayTables();
  CreateWindowReadyEvent();
  const LookupResult lookup = ConnectInstrument();
  record::OpenCheckRecord(RecordedLookup(lookup), plan.source);
  if (lookup == LookupResult::Failed) return Finish(plan, "lookup_failed", -1, false);
  if (OpenServers() != 0) return Finish(plan, "servers_failed", -1, true);
  LoadDisplayResources();
  StartDiffuser();
  HomeNdWheel();

  bool first = true;
  for (int mode : modes) {
    const auto page = plan.pages.find(mode);
    if (page == plan.pages.end()) {
      platform::Print("Mode %d: could not check: %s\n", mode, plan.none.c_str());
      record::NoteCheckModeEnd(mode, plan.none);
      continue;
    }
    if (!OpenSession(mode)) return Finish(plan, "session_failed", mode, false);
    record::NoteModeStart(mode, CameraFileName(mode), VicFileName(mode), imageWidth, imageHeight,
                          pixelDepth);
    StartWindowThread();
    if (!StartGrab()) return Finish(plan, "grab_failed", mode, true);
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
    std::string failure = SendPage(held);
    if (failure.empty()) failure = Measure(held);
    StopGrab();
    CloseSession();
    EndWindowThread();
    record::NoteCheckModeEnd(mode, failure);
    ShowVerdict(mode);
  }
  return Finish(plan, "completed", -1, true);
}
