#include "run/restore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "calibration/thresholds.h"
#include "camera/camera_protocol.h"
#include "camera/serial_port.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "record/evidence.h"
#include "record/judge_record.h"
#include "record/record_reader.h"
#include "record/run_record.h"
#include "record/utf8.h"
#include "record/verdict.h"
#include "report/records_folder.h"
#include "report/report.h"
#include "run/run_steps.h"

namespace {

constexpr int kRefused = 1;

// A page to write back, with the values the record holds for it.
struct Page {
  int mode = 0;
  int reference = 0, gainA = 0, gainB = 0;
  std::string judged;   // the verdict of the record's measurements, by the verdict's rules
  std::string written;  // the verdict the record wrote; empty when it wrote none
  std::string lacks;    // an older format's: the evidence it did not have to hold and lacks
  // What stands against writing it, in words, each of which only --force overrides.
  std::vector<std::string> concerns;
};

// A whole number within 0..highest, or none.
std::optional<int> Setting(const std::optional<double>& value, int highest) {
  if (!value || *value != static_cast<int>(*value) || *value < 0 || *value > highest) return {};
  return static_cast<int>(*value);
}

// The page mode `number` saved in `record`; none, with the reason in `why`, when there is none to
// write. A page is restorable when the record's own measurements, judged by the verdict's rules,
// say within tolerance and the record says the camera acknowledged its write: the verdict the
// record wrote is only words, and a hand-edited one must not decide alone.
std::optional<Page> PageOf(const record::Record& record, int number,
                           const std::vector<record::Contradiction>& contradictions,
                           std::string* why) {
  const record::Mode* mode = nullptr;
  for (const record::Mode& m : record.modes)
    if (m.mode == number) mode = &m;
  const std::string name = "mode " + std::to_string(number);
  const std::optional<report::Calibration> saved =
      mode ? report::SavedCalibration(*mode) : std::nullopt;
  if (!saved) {
    *why = name + " saved no page in this record";
    for (const record::Contradiction& c : contradictions)
      if (!c.mode || *c.mode == number) *why += "; the record contradicts itself, " + c.text;
    return {};
  }
  const std::optional<int> reference = Setting(saved->reference, calibration::kHighestReference);
  const std::optional<int> gainA = Setting(saved->gainA, calibration::kHighestGain);
  const std::optional<int> gainB = Setting(saved->gainB, calibration::kHighestGain);
  if (!reference || !gainA || !gainB) {
    *why =
        "the record does not hold a reference setting (0 to 19) and both gains (0 to 0xFFF) "
        "for " +
        name;
    return {};
  }
  Page page{number, *reference, *gainA, *gainB, "", "", "", report::RestoreConcerns(record, *mode)};
  page.judged = record::JudgeMode(*mode, record.end ? &*record.end : nullptr, record.Format()).text;
  if (mode->verdictRecorded && mode->verdict) page.written = mode->verdict->text;
  page.lacks = record::EvidenceNotRequired(record, *mode);
  return page;
}

std::string Hex(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%03X (%d)", value, value);
  return text;
}

// What will be written, and from which run: for the operator to check before saying yes. The
// record's words are shown escaped, so that none can draw a plan of its own on the terminal.
void ShowPlan(const std::string& path, const record::Record& record,
              const std::vector<Page>& pages) {
  const record::RunStart& start = *record.start;
  const auto shown = [](const std::string& text, const char* none) {
    return text.empty() ? std::string(none) : record::ConsoleText(text);
  };
  platform::Print("Restoring the camera's pages from %s\n", record::ConsoleText(path).c_str());
  platform::Print("  the run of %s on %s by %s, verdict: %s\n",
                  record::ConsoleText(report::StartedText(start)).c_str(),
                  shown(start.host, "an unnamed host").c_str(),
                  shown(start.operatorName, "an operator not recorded").c_str(),
                  record.verdict ? record::ConsoleText(record.verdict->text).c_str() : "not known");
  for (const Page& page : pages) {
    platform::Print("  page %d (mode %d): reference setting %s, gain A %s, gain B %s; %s\n",
                    page.mode + 1, page.mode, Hex(page.reference).c_str(), Hex(page.gainA).c_str(),
                    Hex(page.gainB).c_str(), record::ConsoleText(page.judged).c_str());
    platform::Print(
        "    the record's own verdict: %s\n",
        page.written.empty() ? "none written" : record::ConsoleText(page.written).c_str());
    if (!page.lacks.empty()) platform::Print("    %s\n", record::ConsoleText(page.lacks).c_str());
    for (const std::string& concern : page.concerns)
      platform::Print("    flagged, written by --force: %s\n",
                      record::ConsoleText(concern).c_str());
  }
}

bool Confirmed() {
  platform::Print("Write these pages into the camera? [y/N] ");
  std::fflush(stdout);  // the question stands before the answer is read
  char answer[64] = "";
  if (!std::fgets(answer, sizeof answer, stdin)) return false;
  std::string word;
  for (const char* c = answer; *c && !std::isspace(static_cast<unsigned char>(*c)); ++c)
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return word == "y" || word == "yes";
}

// The page's commands stopped at the last one sent, which the camera did not acknowledge.
bool Stopped(const Page& page, record::RestoreNote* written) {
  const auto& [shown, reply] = written->commands.back();
  written->result = reply;
  platform::Print("Page %d (mode %d): the camera %s %s; stopped.\n", page.mode + 1, page.mode,
                  reply == "refused" ? "refused" : "did not answer", shown.c_str());
  return false;
}

// The commands a calibration leaves the camera with, in its order: the mode's preset, then the
// reference setting, both gains and the page write. False at the first one not acknowledged.
bool WritePage(const Page& page, record::RestoreNote* written) {
  *written = {page.mode, page.reference, page.gainA, page.gainB, {}, "written"};
  // The preset's answers as every procedure that opens a mode keeps them.
  const bool preset = SendModePreset(page.mode);
  for (const auto& answer : RecordedPreset(LastPresetAnswers()))
    if (answer.second != "not_sent") written->commands.push_back(answer);
  if (!preset) return Stopped(page, written);
  std::vector<std::pair<std::string, uint32_t>> commands;
  char text[32];
  for (const auto& [format, value] :
       {std::pair{kReferenceCommand, page.reference}, std::pair{kGainACommand, page.gainA},
        std::pair{kGainBCommand, page.gainB}}) {
    std::snprintf(text, sizeof text, format, value);
    commands.emplace_back(text, kValueCommandLength);
  }
  std::snprintf(text, sizeof text, kPageCommand, page.mode + 1);
  commands.emplace_back(text, kPageCommandLength);
  for (const auto& [command, length] : commands) {
    const bool acknowledged = SendCameraCommand(command.data(), length);
    written->commands.emplace_back(command.substr(0, command.find('\r')),
                                   CameraReplyName(LastCameraReply()));
    if (!acknowledged) return Stopped(page, written);
  }
  platform::Print("Page %d (mode %d) written.\n", page.mode + 1, page.mode);
  return true;
}

// The restore's own record and its report, in records/ of the working directory as a
// calibration's, both named on the console.
void CloseRestore(const char* outcome) {
  if (!record::CloseRestoreRecord(outcome)) return;
  const std::string reportPath = report::ReportPathFor(record::RecordPath());
  std::string error;
  if (!report::WriteReport(record::RecordPath(), reportPath, &error)) {
    platform::PrintAside(
        record::ConsoleText("Cannot write the restore's report to " + reportPath + ": " + error));
    platform::Print("The restore's record: %s\n",
                    record::ConsoleText(record::RecordPath()).c_str());
    return;
  }
  platform::Print("The restore's record: %s; its report: %s\n",
                  record::ConsoleText(record::RecordPath()).c_str(),
                  record::ConsoleText(reportPath).c_str());
}

std::string Join(const std::vector<std::string>& texts, const char* between) {
  std::string joined;
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : between) + text;
  return joined;
}

// "tapcal --restore R --mode 1 --mode 3": the command that writes those modes' pages alone.
std::string RestoreCommand(const std::string& path, const std::vector<int>& modes, bool force) {
  std::string command = "tapcal --restore " + path;
  for (int number : modes)
    command += " --mode " + std::to_string(number);
  return command + (force ? " --force" : "");
}

std::string PageList(const std::vector<int>& modes) {
  std::vector<std::string> pages;
  for (int number : modes)
    pages.push_back(std::to_string(number + 1));
  return pages.empty() ? "none" : Join(pages, ", ");
}

// After a stop: what the stopped page may hold, the pages not attempted and what to do next.
void ShowStop(const std::string& path, const Page& stopped, const record::RestoreNote& written,
              const std::vector<int>& rest, bool force) {
  const bool pageWrite =
      !written.commands.empty() && written.commands.back().first.rfind(":WRPG", 0) == 0;
  const int page = stopped.mode + 1;
  if (pageWrite && written.result == "not_answered")
    platform::Print(
        "Page %d may hold the new values: the camera did not answer its page write, and may "
        "have saved it.\n",
        page);
  else if (pageWrite)
    platform::Print("Page %d keeps what it held before: the camera refused its page write.\n",
                    page);
  else
    platform::Print("Page %d keeps what it held before: its page write was not sent.\n", page);
  std::vector<int> notAttempted(rest.begin() + 1, rest.end());
  platform::Print("Pages not attempted: %s.\n", PageList(notAttempted).c_str());
  platform::Print(
      "Next: once the camera answers again, %s writes page%s %s; or calibrate the camera "
      "(tapcal).\n",
      record::ConsoleText(RestoreCommand(path, rest, force)).c_str(), rest.size() == 1 ? "" : "s",
      PageList(rest).c_str());
}

// `why` may quote the record (its host, its verdict, the record it names): shown escaped.
int Refuse(const std::string& path, const std::string& why) {
  platform::Print("Cannot restore from %s: %s. Nothing was written.\n",
                  record::ConsoleText(path).c_str(), record::ConsoleText(why).c_str());
  return kRefused;
}

}  // namespace

int RunRestore(const RestoreOptions& options) {
  const std::string& path = options.record;
  std::string error;

  record::Record source;
  if (!record::ReadRecord(path, &source, &error)) return Refuse(path, error);
  record::JudgeRecord(source);
  if (source.refused) return Refuse(path, source.refusal);
  if (source.IsRestore())
    return Refuse(path, "it is the record of a restore; restore from the record it names, " +
                            source.start->source);

  // The camera cannot be asked which one it is: the host's name is all that ties it to a record.
  // The record holds it as UTF-8, as this name is compared.
  const std::string host = record::ThisHost();
  std::optional<std::string> otherHost;
  if (source.start->host != host) {
    otherHost = "it is a record of host " +
                (source.start->host.empty() ? "(none named)" : source.start->host) + ", this is " +
                (host.empty() ? "a host without a name" : host) +
                ", and the camera cannot tell which one it is attached to";
    if (!options.force) return Refuse(path, *otherHost + "; --force writes it anyway");
  }

  // A line that could not be read may have held anything, a later value of a page among it.
  std::optional<std::string> unread;
  if (const std::vector<std::string> lines = record::LinesNotRead(source); !lines.empty()) {
    unread = "the record holds lines that could not be read (" + Join(lines, "; ") + ")";
    if (!options.force) return Refuse(path, *unread + "; --force writes its pages anyway");
  }

  std::vector<int> modes = options.modes;
  if (modes.empty())
    for (int number = 0; number < record::kModeCount; ++number)
      for (const record::Mode& mode : source.modes)
        if (mode.mode == number && record::SavedPage(mode)) {
          modes.push_back(number);
          break;
        }
  const std::vector<record::Contradiction> contradictions = record::Contradictions(source);
  if (modes.empty()) {
    std::vector<std::string> why{"the record holds no saved page"};
    for (const record::Contradiction& c : contradictions)
      why.push_back("the record contradicts itself, " + c.text);
    return Refuse(path, Join(why, "; "));
  }
  std::map<int, Page> pages;  // by mode: each once, in order
  for (int number : modes) {
    const std::optional<Page> page = PageOf(source, number, contradictions, &error);
    if (!page) return Refuse(path, error);
    pages[number] = *page;
  }
  std::vector<Page> plan;
  std::vector<int> good;
  std::vector<std::string> flagged;
  for (const auto& [number, page] : pages) {
    plan.push_back(page);
    if (page.concerns.empty())
      good.push_back(number);
    else
      flagged.push_back("page " + std::to_string(number + 1) + " (mode " + std::to_string(number) +
                        "): " + Join(page.concerns, "; "));
  }
  if (!flagged.empty() && !options.force)
    return Refuse(path, Join(flagged, "; ") +
                            (good.empty() ? std::string()
                                          : "; " + RestoreCommand(path, good, false) +
                                                " writes only the pages not flagged") +
                            "; --force writes " + (flagged.size() == 1 ? "it" : "them") +
                            " anyway");
  std::vector<std::string> overridden = flagged;
  if (unread) overridden.insert(overridden.begin(), *unread);
  if (otherHost) overridden.insert(overridden.begin(), *otherHost);

  ShowPlan(path, source, plan);
  if (!options.yes) {
    if (!platform::InputIsTerminal())
      return Refuse(path,
                    "standard input is not a terminal to ask on; --yes writes without asking");
    if (!Confirmed()) {
      platform::Print("Nothing was written.\n");
      return kRefused;
    }
  }

  record::StartRun();
  record::OpenRestoreRecord(std::filesystem::path(path).filename().string(), options.force,
                            overridden);
  if (!OpenCameraPort()) {
    platform::Print("Nothing was written: the camera's port cannot be opened.\n");
    CloseRestore("restore_failed");
    platform::EndAsides();
    return kRefused;
  }
  std::vector<int> done;
  bool whole = true;
  for (size_t i = 0; i < plan.size(); ++i) {
    record::RestoreNote written;
    whole = WritePage(plan[i], &written);
    record::NoteRestoredPage(written);
    if (!whole) {
      CloseCameraPort();
      platform::Print("Pages written before it: %s.\n", PageList(done).c_str());
      std::vector<int> rest;
      for (size_t j = i; j < plan.size(); ++j)
        rest.push_back(plan[j].mode);
      ShowStop(path, plan[i], written, rest, options.force);
      break;
    }
    done.push_back(plan[i].mode);
  }
  if (whole) {
    CloseCameraPort();
    platform::Print("Restored %s %s.\n", plan.size() == 1 ? "page" : "pages",
                    PageList(done).c_str());
  }
  CloseRestore(whole ? "restored" : "restore_failed");
  platform::EndAsides();
  return whole ? 0 : kRefused;
}
