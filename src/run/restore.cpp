#include "run/restore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "camera/camera_protocol.h"
#include "camera/serial_port.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "platform/host_name.h"
#include "platform/system_text.h"
#include "record/record_reader.h"
#include "record/run_record.h"
#include "record/utf8.h"
#include "report/records_folder.h"
#include "report/report.h"

namespace {

constexpr int kRefused = 1;
// The settings a calibration can leave: twenty reference settings, gains of three hex digits.
constexpr int kHighestReference = 19;
constexpr int kHighestGain = 0xFFF;

// A page to write back, with the values the record holds for it.
struct Page {
  int mode = 0;
  int reference = 0, gainA = 0, gainB = 0;
  std::string verdict;
};

// A whole number within 0..highest, or none.
std::optional<int> Setting(const std::optional<double>& value, int highest) {
  if (!value || *value != static_cast<int>(*value) || *value < 0 || *value > highest) return {};
  return static_cast<int>(*value);
}

// The page mode `number` saved in `record`; none, with the reason in `why`, when there is none to
// write. `concern` names what stands against writing it that only --force overrides.
std::optional<Page> PageOf(const record::Record& record, int number, std::string* why,
                           std::string* concern) {
  const record::Mode* mode = nullptr;
  for (const record::Mode& m : record.modes)
    if (m.mode == number) mode = &m;
  const std::string name = "mode " + std::to_string(number);
  const std::optional<report::Calibration> saved =
      mode ? report::SavedCalibration(*mode) : std::nullopt;
  if (!saved) {
    *why = name + " saved no page in this record";
    return {};
  }
  const std::optional<int> reference = Setting(saved->reference, kHighestReference);
  const std::optional<int> gainA = Setting(saved->gainA, kHighestGain);
  const std::optional<int> gainB = Setting(saved->gainB, kHighestGain);
  if (!reference || !gainA || !gainB) {
    *why =
        "the record does not hold a reference setting (0 to 19) and both gains (0 to 0xFFF) "
        "for " +
        name;
    return {};
  }
  const record::Verdict verdict = record::ModeVerdict(record, number);
  const int format = static_cast<int>(record.start->format.value_or(1));
  if (format < 3)
    *concern = "the record's format " + std::to_string(format) +
               " predates the camera's confirmation of page writes: whether the camera saved " +
               name + "'s page is not known";
  else if (verdict.state != record::VerdictState::kWithinTolerance)
    *concern = name + "'s page was judged \"" + verdict.text + "\" in that record";
  return Page{number, *reference, *gainA, *gainB, verdict.text};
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
  for (const Page& page : pages)
    platform::Print("  page %d (mode %d): reference setting %s, gain A %s, gain B %s; %s\n",
                    page.mode + 1, page.mode, Hex(page.reference).c_str(), Hex(page.gainA).c_str(),
                    Hex(page.gainB).c_str(), record::ConsoleText(page.verdict).c_str());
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

const char* ReplyName(bool acknowledged) {
  if (acknowledged) return "acknowledged";
  return LastCameraReply() == CameraReply::kRefused ? "refused" : "not_answered";
}

// The commands a calibration leaves the camera with, in its order: the mode's preset, then the
// reference setting, both gains and the page write. False at the first one not acknowledged.
bool WritePage(const Page& page, record::RestoreNote* written) {
  std::vector<std::pair<std::string, uint32_t>> commands;
  for (const CameraCommandText& command : ModePreset(page.mode))
    commands.emplace_back(std::string(command.text, command.length), command.length);
  char text[32];
  for (const auto& [format, value] :
       {std::pair{kReferenceCommand, page.reference}, std::pair{kGainACommand, page.gainA},
        std::pair{kGainBCommand, page.gainB}}) {
    std::snprintf(text, sizeof text, format, value);
    commands.emplace_back(text, kValueCommandLength);
  }
  std::snprintf(text, sizeof text, kPageCommand, page.mode + 1);
  commands.emplace_back(text, kPageCommandLength);

  *written = {page.mode, page.reference, page.gainA, page.gainB, {}, "written"};
  for (const auto& [command, length] : commands) {
    const bool acknowledged = SendCameraCommand(command.data(), length);
    const std::string shown = command.substr(0, command.find('\r'));
    written->commands.emplace_back(shown, ReplyName(acknowledged));
    if (!acknowledged) {
      written->result = ReplyName(false);
      platform::Print("Page %d (mode %d): the camera %s %s; stopped.\n", page.mode + 1, page.mode,
                      written->result == "refused" ? "refused" : "did not answer", shown.c_str());
      return false;
    }
  }
  platform::Print("Page %d (mode %d) written.\n", page.mode + 1, page.mode);
  return true;
}

// The restore's own record and its report beside it.
void CloseRestore(const char* outcome) {
  if (!record::CloseRestoreRecord(outcome)) return;
  const std::string reportPath = report::ReportPathFor(record::RecordPath());
  std::string error;
  if (!report::WriteReport(record::RecordPath(), reportPath, &error))
    platform::PrintAside(
        record::ConsoleText("Cannot write the restore's report to " + reportPath + ": " + error));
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
  if (source.refused) return Refuse(path, source.refusal);
  if (source.IsRestore())
    return Refuse(path, "it is the record of a restore; restore from the record it names, " +
                            source.start->source);

  // The camera cannot be asked which one it is: the host's name is all that ties it to a record.
  // The record holds it as UTF-8, as this name is compared.
  char name[256] = "";
  if (!platform::GetLocalHostName(name, sizeof name)) name[0] = '\0';
  const std::string host = platform::SystemTextToUtf8(name);
  if (source.start->host != host && !options.force)
    return Refuse(path, "it is a record of host " +
                            (source.start->host.empty() ? "(none named)" : source.start->host) +
                            ", this is " + (host.empty() ? "a host without a name" : host) +
                            ", and the camera cannot tell which one it is attached to; --force "
                            "writes it anyway");

  std::vector<int> modes = options.modes;
  if (modes.empty())
    for (int number = 0; number < record::kModeCount; ++number)
      for (const record::Mode& mode : source.modes)
        if (mode.mode == number && report::SavedCalibration(mode)) {
          modes.push_back(number);
          break;
        }
  if (modes.empty()) return Refuse(path, "the record holds no saved page");
  std::map<int, Page> pages;  // by mode: each once, in order
  for (int number : modes) {
    std::string concern;
    const std::optional<Page> page = PageOf(source, number, &error, &concern);
    if (!page) return Refuse(path, error);
    if (!concern.empty() && !options.force)
      return Refuse(path, concern + "; --force writes it anyway");
    pages[number] = *page;
  }
  std::vector<Page> plan;
  for (const auto& [number, page] : pages)
    plan.push_back(page);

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
  record::OpenRestoreRecord(std::filesystem::path(path).filename().string());
  if (!OpenCameraPort()) {
    platform::Print("Nothing was written: the camera's port cannot be opened.\n");
    CloseRestore("restore_failed");
    platform::EndAsides();
    return kRefused;
  }
  std::string done;
  bool whole = true;
  for (const Page& page : plan) {
    record::RestoreNote written;
    whole = WritePage(page, &written);
    record::NoteRestoredPage(written);
    if (!whole) break;
    done += (done.empty() ? "" : ", ") + std::to_string(page.mode + 1);
  }
  CloseCameraPort();
  if (whole)
    platform::Print("Restored %s %s.\n", plan.size() == 1 ? "page" : "pages", done.c_str());
  else
    platform::Print("Pages written before it: %s.\n", done.empty() ? "none" : done.c_str());
  CloseRestore(whole ? "restored" : "restore_failed");
  platform::EndAsides();
  return whole ? 0 : kRefused;
}
