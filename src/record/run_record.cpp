#include "record/run_record.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "calibration/notes.h"
#include "platform/clock.h"
#include "platform/console_line.h"
#include "platform/host_name.h"
#include "platform/new_file.h"
#include "platform/system_text.h"
#include "platform/user_name.h"
#include "record/check_verdict.h"
#include "record/record_name.h"
#include "record/record_reader.h"
#include "version.h"

namespace record {

namespace {

namespace fs = std::filesystem;
using Event = nlohmann::ordered_json;

constexpr char kFolder[] = "records";

uint64_t startMs = 0;
std::time_t startUtc = 0;
std::FILE* file = nullptr;
std::string path;

// The mode being recorded, as the notes tell it.
// The camera's commands of one kind: how many were sent, how many it did not acknowledge.
struct Commands {
  int sent = 0;
  int unacknowledged = 0;
};

struct ModeState {
  int mode = -1;
  double startedAt = 0;
  int savedPage = 0;      // 0: none the camera confirmed
  std::string pageWrite;  // what the camera made of the page write; empty: none was sent
  std::string failure;
  Settings settings;
  bool settingsKnown = false;  // a note of this mode said them: a mode never opened has none
  int passes = 0;              // stabilisation measurements
  int confirmations = 0;       // the dark picture read again at setting 0
  Commands reference, gain;
};
ModeState current;
std::vector<int> savedPages, unconfirmedPages;
bool restoring = false;  // the record is a restore's: its messages say so
// The record as written so far, read back line by line by the record's own reader: what the
// verdicts and the balance's end are made from, whether or not the file could be written.
Record written;
int lines = 0;

double SecondsSinceStart() {
  return static_cast<double>(platform::NowMs() - startMs) / 1000.0;  // milliseconds: three decimals
}

std::string Mac(const uint8_t bytes[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

std::string Timestamp(const char* format) {
  char text[32];
  const std::tm* utc = std::gmtime(&startUtc);
  if (!utc || std::strftime(text, sizeof text, format, utc) == 0) return "";
  return text;
}

// The start as local time with its offset from UTC, "2026-12-12T16:14:13+01:00". The offset is
// worked out from the two calendars, as strftime's %z is a zone name on Windows.
std::string LocalTimestamp() {
  const std::tm* utcNow = std::gmtime(&startUtc);
  if (!utcNow) return "";
  const std::tm utc = *utcNow;
  const std::tm* localNow = std::localtime(&startUtc);
  char text[32];
  if (!localNow || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", localNow) == 0) return "";
  const std::tm local = *localNow;
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  const int minutes =
      days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                std::abs(minutes) / 60, std::abs(minutes) % 60);
  return std::string(text) + offset;
}

// A mean is a sum of 1000 whole samples divided by 1000, or by 4000 in the 10-bit modes, so a
// multiple of 0.00025: five decimals hold it exactly, and so they hold a difference of two. Fewer
// would make it disagree with the console's four decimals.
double Counts(double value) {
  return std::round(value * 1e5) / 1e5;
}

// A spread is a square root: four decimals are more than the uncertainties made from it need.
double Spread(double value) {
  return std::round(value * 1e4) / 1e4;
}

// A standard uncertainty of a mean: a few hundredths of a count, kept to five decimals like the
// means it belongs to.
double Uncertainty(double value) {
  return std::round(value * 1e5) / 1e5;
}

// `reason`: the system's own word for what failed (errno's text).
void GiveUp(const std::string& reason) {
  platform::PrintAside(std::string("Cannot write the ") + (restoring ? "restore's" : "run's") +
                       " record to " + path + ": " + reason);
  if (file) std::fclose(file);
  file = nullptr;
}

void GiveUp() {
  GiveUp(std::strerror(errno));
}

std::string Line(const Event& event) {
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the event back into the record as written.
void Keep(const Event& event) {
  ReadRecordLine(written, Line(event), ++lines);
}

// Writes the event: one line, flushed at once.
void Put(const Event& event) {
  if (!file) return;
  const std::string line = Line(event) + "\n";
  if (std::fputs(line.c_str(), file) < 0 || std::fflush(file) != 0) GiveUp();
}

void Write(const Event& event) {
  Keep(event);
  Put(event);
}

// The mode being recorded, as read back.
Mode* WrittenMode() {
  for (auto mode = written.modes.rbegin(); mode != written.modes.rend(); ++mode)
    if (mode->mode == current.mode) return &*mode;
  return nullptr;
}

Event VerdictEvent(const Verdict& verdict) {
  Event reasons = Event::array();
  for (const Reason& reason : verdict.reasons)
    reasons.push_back({{"rule", reason.rule}, {"words", reason.words}});
  return {{"state", StateName(verdict.state)}, {"text", verdict.text}, {"reasons", reasons}};
}

Event NewEvent(const char* name) {
  Event event;
  event["event"] = name;
  event["t"] = SecondsSinceStart();
  return event;
}

Event OrNull(bool known, const Event& value) {
  return known ? value : Event(nullptr);
}

// An expanded uncertainty to three decimals, or null when not known.
Event Uncertain(const std::optional<double>& expanded) {
  return OrNull(expanded && std::isfinite(*expanded), std::round(expanded.value_or(0) * 1e3) / 1e3);
}

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Preparation:
      return "preparation";
    case Phase::Reference:
      return "reference";
    case Phase::Coarse:
      return "coarse";
    case Phase::Fine:
      return "fine";
    case Phase::Stabilisation:
      return "stabilisation";
    case Phase::Balance:
      return "balance";
    case Phase::Save:
      return "save";
    case Phase::Range:
      return "range";
  }
  return "";
}

// A gain not known (the camera did not take the preset's) is null, never the preset's.
void PutGains(Event& event, const Settings& settings) {
  event["gain_a"] = OrNull(settings.gainA >= 0, settings.gainA);
  event["gain_b"] = OrNull(settings.gainB >= 0, settings.gainB);
}

void PutSettings(Event& event, const Settings& settings) {
  event["reference"] = OrNull(settings.reference >= 0, settings.reference);
  event["light"] = settings.light;
  PutGains(event, settings);
}

// A mode's end: the settings its notes said, null where none did (a mode never opened, or closed
// before its procedure set anything).
void PutEndSettings(Event& event) {
  if (current.settingsKnown) return PutSettings(event, current.settings);
  for (const char* key : {"reference", "light", "gain_a", "gain_b"})
    event[key] = nullptr;
}

Event CommandsEvent(const CommandAnswers& commands) {
  Event list = Event::array();
  for (const auto& [command, reply] : commands)
    list.push_back({{"command", command}, {"reply", reply}});
  return list;
}

// Opens the record's file and gives its run_start, with who ran it, where and when.
Event OpenRecord() {
  char hostName[256] = "";
  if (!platform::GetLocalHostName(hostName, sizeof hostName)) hostName[0] = '\0';
  // A folder that cannot be made shows when the record cannot be created in it.
  std::error_code ignored;
  fs::create_directories(kFolder, ignored);
  // Created only where nothing stands, not even a link: a second run within the same second, or
  // anything else at the name, takes the next name.
  const std::string stamp = Timestamp("%Y%m%d-%H%M%S");
  for (int n = 1; !file && n <= 1000; ++n) {
    path = std::string(kFolder) + "/" + RecordFileName(hostName, stamp, n);
    file = platform::CreateNewFile(path);  // LF line ends on every system
    if (!file && errno != EEXIST) break;
  }
  if (!file) GiveUp();

  Event event = NewEvent("run_start");
  event["record"] = kRecordFormat;
  event["version"] = TapcalVersion();
  event["host"] = ThisHost();
  event["utc"] = Timestamp("%Y-%m-%dT%H:%M:%SZ");
  event["local_time"] = LocalTimestamp();
  const std::string user = platform::CurrentUserName();
  event["operator"] = OrNull(!user.empty(), user);
  return event;
}

// Closes the record's file; true when it was written whole.
bool CloseRecord() {
  if (!file) return false;  // no record, or one that could not be written to its end
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!closed) GiveUp();
  return closed;
}

}  // namespace

void StartRun() {
  startMs = platform::NowMs();
  startUtc = std::time(nullptr);
  if (file) std::fclose(file);
  file = nullptr;
  path.clear();
  current = {};
  savedPages.clear();
  unconfirmedPages.clear();
  restoring = false;
  written = {};
  lines = 0;
}

namespace {

void PutLookup(Event& event, const Lookup& lookup) {
  event["cal_file"] = OrNull(lookup.calFile && *lookup.calFile,
                             platform::SystemTextToUtf8(lookup.calFile ? lookup.calFile : ""));
  event["lookup"] = lookup.result;
  event["cal_mac"] = OrNull(lookup.macRead, Mac(lookup.mac));
  event["bridge"] =
      OrNull(lookup.bridgeChosen, Event{{"id", lookup.bridgeId}, {"mac", Mac(lookup.bridgeMac)}});
}

// A page's values, as a restore writes them and a check sends them.
Event PageEvent(const char* name, int mode, int reference, int gainA, int gainB) {
  Event event = NewEvent(name);
  event["mode"] = mode;
  event["page"] = mode + 1;
  event["reference"] = reference;
  event["gain_a"] = gainA;
  event["gain_b"] = gainB;
  return event;
}

// A check's verdict in its own words: "within_tolerance", "needs_calibration", "could_not_check".
Event CheckVerdictEvent(const Verdict& verdict) {
  Event event = VerdictEvent(verdict);
  event["state"] = CheckStateName(verdict.state);
  return event;
}

}  // namespace

void OpenRunRecord(const Lookup& lookup) {
  Event event = OpenRecord();
  PutLookup(event, lookup);
  Write(event);
}

void NoteModeStart(int mode, const char* cameraFile, const char* vicFile, int width, int height,
                   int bits, const CommandAnswers& preset) {
  current = {};
  current.mode = mode;
  current.startedAt = SecondsSinceStart();
  Event event = NewEvent("mode_start");
  event["mode"] = mode;
  event["camera_file"] = cameraFile ? cameraFile : "";
  event["vic_file"] = vicFile ? vicFile : "";
  event["width"] = width;
  event["height"] = height;
  event["bits"] = bits;
  event["preset"] = OrNull(!preset.empty(), CommandsEvent(preset));
  Write(event);
}

void NoteModeEnd(int mode) {
  current.mode = mode;
  Event event = NewEvent("mode_end");
  event["mode"] = mode;
  event["saved_page"] = OrNull(current.savedPage > 0, current.savedPage);
  event["page_write"] = OrNull(!current.pageWrite.empty(), current.pageWrite);
  event["failure"] = OrNull(!current.failure.empty(), current.failure);
  PutEndSettings(event);
  event["sent"] = {{"reference", current.reference.sent}, {"gain", current.gain.sent}};
  event["unacknowledged"] = {{"reference", current.reference.unacknowledged},
                             {"gain", current.gain.unacknowledged}};
  // At the gains the camera kept: the last balance measurement, or the one before it when the last
  // raise was taken back.
  const Mode* recorded = WrittenMode();
  const std::optional<BalanceEnd>& balance = recorded ? recorded->balance : std::nullopt;
  event["tap_difference"] =
      OrNull(balance && balance->difference, Counts(balance ? balance->difference.value_or(0) : 0));
  event["seconds"] = std::round((SecondsSinceStart() - current.startedAt) * 1000.0) / 1000.0;
  Keep(event);
  if (Mode* closed = WrittenMode()) {
    const Uncertainties u = JudgedFiguresOf(*closed).Expanded();
    event["uncertainty"] = {{"dark_reading", Uncertain(u.darkReading)},
                            {"dark_settled", Uncertain(u.darkSettled)},
                            {"centre", Uncertain(u.centre)},
                            {"tap_difference", Uncertain(u.tapDifference)},
                            {"step_per_raise", Uncertain(u.stepPerRaise)},
                            {"body_difference", Uncertain(u.bodyDifference)}};
    closed->verdict = JudgeMode(*closed);
    closed->verdictRecorded = true;
    event["verdict"] = VerdictEvent(*closed->verdict);
  }
  Put(event);
  current = {};
}

bool CloseRunRecord(const char* outcome, int mode) {
  Event event = NewEvent("run_end");
  event["outcome"] = outcome;
  event["mode"] = OrNull(mode >= 0, mode);
  event["saved_pages"] = savedPages;
  event["unconfirmed_pages"] = unconfirmedPages;
  Keep(event);
  written.verdict = JudgeRun(written);
  written.verdictRecorded = true;
  event["verdict"] = VerdictEvent(*written.verdict);
  Put(event);
  return CloseRecord();
}

void OpenRestoreRecord(const std::string& source, bool force,
                       const std::vector<std::string>& overridden) {
  restoring = true;
  Event event = OpenRecord();
  event["kind"] = "restore";
  event["source"] = source;
  event["force"] = force;
  event["overridden"] = overridden;
  Write(event);
}

void NoteRestoredPage(const RestoreNote& page) {
  Event event = PageEvent("restore_page", page.mode, page.reference, page.gainA, page.gainB);
  event["commands"] = CommandsEvent(page.commands);
  event["result"] = page.result;
  // Unconfirmed: its page write was sent and not acknowledged; a page stopped before it is neither.
  const bool pageWriteSent =
      !page.commands.empty() && page.commands.back().first.rfind(":WRPG", 0) == 0;
  if (page.result == "written")
    savedPages.push_back(page.mode + 1);
  else if (pageWriteSent)
    unconfirmedPages.push_back(page.mode + 1);
  Write(event);
}

bool CloseRestoreRecord(const char* outcome) {
  Event event = NewEvent("run_end");
  event["outcome"] = outcome;
  event["mode"] = nullptr;
  event["saved_pages"] = savedPages;
  event["unconfirmed_pages"] = unconfirmedPages;
  Write(event);
  return CloseRecord();
}

void OpenCheckRecord(const Lookup& lookup, const std::string& source) {
  Event event = OpenRecord();
  PutLookup(event, lookup);
  event["kind"] = "check";
  event["source"] = OrNull(!source.empty(), source);
  Write(event);
}

void NoteCheckPage(const CheckPageNote& page) {
  Event event = PageEvent("check_page", page.mode, page.reference, page.gainA, page.gainB);
  event["light"] = OrNull(page.light >= 0, page.light);
  event["source"] = page.source;
  event["tolerance"] = std::round(page.tolerance * 1e3) / 1e3;
  event["tolerance_from"] = page.toleranceFrom;
  event["body_tolerance"] = OrNull(page.bodyTolerance.has_value(),
                                   std::round(page.bodyTolerance.value_or(0) * 1e3) / 1e3);
  event["commands"] = CommandsEvent(page.commands);
  Write(event);
}

void NoteCheckModeEnd(int mode, const std::string& failure) {
  current.mode = mode;
  Event event = NewEvent("mode_end");
  event["mode"] = mode;
  event["failure"] = OrNull(!failure.empty(), failure);
  PutEndSettings(event);
  event["seconds"] = std::round((SecondsSinceStart() - current.startedAt) * 1000.0) / 1000.0;
  Keep(event);
  if (Mode* closed = WrittenMode()) {
    closed->verdict = JudgeCheck(*closed);
    event["check_verdict"] = CheckVerdictEvent(*closed->verdict);
  }
  Put(event);
  current = {};
}

bool CloseCheckRecord(const char* outcome, int mode) {
  Event event = NewEvent("run_end");
  event["outcome"] = outcome;
  event["mode"] = OrNull(mode >= 0, mode);
  event["saved_pages"] = Event::array();
  event["unconfirmed_pages"] = Event::array();
  Keep(event);
  written.verdict = JudgeCheckRun(written);
  event["check_verdict"] = CheckVerdictEvent(*written.verdict);
  Put(event);
  return CloseRecord();
}

std::string ThisHost() {
  char name[256] = "";
  if (!platform::GetLocalHostName(name, sizeof name)) return "";
  // The narrow calls' text as UTF-8: on Windows it is in the ANSI code page.
  return platform::SystemTextToUtf8(name);
}

std::string RecordPath() {
  return path;
}

const Record& WrittenRecord() {
  return written;
}

void NoteMeasurement(const MeasurementNote& measurement) {
  current.settings = measurement.settings;
  current.settingsKnown = true;
  if (measurement.phase == Phase::Stabilisation) current.passes = measurement.step + 1;
  if (measurement.phase == Phase::Reference)
    current.confirmations = std::max(current.confirmations, measurement.repeat);
  Event event = NewEvent("measurement");
  event["mode"] = OrNull(current.mode >= 0, current.mode);
  event["phase"] = PhaseName(measurement.phase);
  event["step"] = measurement.step;
  event["repeat"] = measurement.repeat;
  event["what"] = measurement.taps                            ? "taps"
                  : measurement.phase == Phase::Stabilisation ? "tap_a"
                                                              : "centre";
  PutSettings(event, measurement.settings);
  if (measurement.taps) {
    event["a"] = Counts(measurement.a);
    event["b"] = Counts(measurement.b);
    event["spread_a"] = Spread(measurement.spreadA);
    event["spread_b"] = Spread(measurement.spreadB);
    event["body_a"] = Counts(measurement.bodyA);
    event["body_b"] = Counts(measurement.bodyB);
  } else {
    event["mean"] = Counts(measurement.mean);
    event["spread"] = Spread(measurement.spread);
  }
  event["frames_read"] = measurement.framesRead;
  event["frame_advance"] = measurement.frameAdvance;
  // What repeats from frame to frame; without two distinct frames there is no scatter to give.
  event["frames_distinct"] = measurement.distinctFrames;
  if (measurement.distinctFrames >= 2) {
    const double* u = measurement.frameUncertainty;
    const double* body = measurement.bodyUncertainty;
    if (measurement.taps)
      event["frame_u"] = {
          {"a", Uncertainty(u[0])},          {"b", Uncertainty(u[1])},
          {"difference", Uncertainty(u[2])}, {"body_a", Uncertainty(body[0])},
          {"body_b", Uncertainty(body[1])},  {"body_difference", Uncertainty(body[2])}};
    else
      event["frame_u"] = {{"mean", Uncertainty(u[0])}};
  }
  Write(event);
}

void NoteFramesLate(const FramesLateNote& late) {
  Event event = NewEvent("frames_late");
  event["mode"] = OrNull(current.mode >= 0, current.mode);
  event["phase"] = PhaseName(late.phase);
  event["step"] = late.step;
  event["repeat"] = late.repeat;
  event["frames_read"] = late.framesRead;
  event["stale_reads"] = late.staleReads;
  event["resumed"] = late.resumed;
  event["waited"] = late.waitedMs / 1000.0;
  Write(event);
}

void NoteCommand(Command command, bool acknowledged) {
  Commands& commands = command == Command::Reference ? current.reference : current.gain;
  ++commands.sent;
  commands.unacknowledged += acknowledged ? 0 : 1;
}

void NotePhaseEnd(Phase phase, const char* result, const Settings& settings) {
  const std::string resultText = result ? result : "";
  current.settings = settings;
  current.settingsKnown = true;
  Event event = NewEvent("phase_end");
  event["mode"] = OrNull(current.mode >= 0, current.mode);
  event["phase"] = PhaseName(phase);
  event["result"] = resultText;
  switch (phase) {
    case Phase::Reference:
      event["setting"] = OrNull(resultText == "found", settings.reference);
      event["confirmations"] = current.confirmations;
      break;
    case Phase::Coarse:
    case Phase::Fine:
      event["level"] = settings.light;
      break;
    case Phase::Stabilisation:
      event["passes"] = current.passes;
      break;
    case Phase::Balance:
      PutGains(event, settings);
      break;
    case Phase::Save: {
      // A page is saved only when the camera acknowledged its write.
      const int page = current.mode + 1;
      const bool saved = resultText == "saved";
      current.savedPage = saved ? page : 0;
      current.pageWrite = saved ? "acknowledged" : resultText;
      (saved ? savedPages : unconfirmedPages).push_back(page);
      event["page"] = page;
      break;
    }
    case Phase::Preparation:
    case Phase::Range:
      break;
  }
  if (phase != Phase::Balance) return Write(event);
  // The balance's end as the report tells it: the gains kept (a raise that widened the gap was
  // taken back), the tap means there, and the step per raise the balance measured.
  Keep(event);
  Mode* recorded = WrittenMode();
  BalanceEnd balance;
  if (recorded && recorded->balance) {
    balance = CompletedBalance(*recorded).value_or(BalanceEnd{});
    // A slope over noisy means: three decimals are more than it knows.
    if (balance.stepPerRaise) balance.stepPerRaise = std::round(*balance.stepPerRaise * 1e3) / 1e3;
    recorded->balance = balance;
  }
  event["raised"] = OrNull(!balance.raised.empty(), balance.raised);
  event["iterations"] = balance.raises;
  event["taken_back"] = OrNull(balance.takenBack.has_value(), balance.takenBack.value_or(0));
  event["a"] = OrNull(balance.a.has_value(), balance.a.value_or(0));
  event["b"] = OrNull(balance.b.has_value(), balance.b.value_or(0));
  event["step_per_raise"] =
      OrNull(balance.stepPerRaise.has_value(), balance.stepPerRaise.value_or(0));
  Put(event);
}

void NoteFailure(const char* message) {
  current.failure = message ? message : "";
}

}  // namespace record
