#include "record/run_record.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/clock.h"
#include "platform/console_line.h"
#include "platform/host_name.h"
#include "record/notes.h"
#include "version.h"

namespace record {

namespace {

namespace fs = std::filesystem;
using Event = nlohmann::ordered_json;

constexpr int kFormatVersion = 1;
constexpr char kFolder[] = "records";

uint64_t startMs = 0;
std::time_t startUtc = 0;
std::FILE* file = nullptr;
std::string path;

// The mode being recorded, as the notes tell it.
struct ModeState {
  int mode = -1;
  double startedAt = 0;
  int savedPage = 0;  // 0: none written
  std::string failure;
  Settings settings;
  int passes = 0;         // stabilisation measurements
  int iterations = 0;     // the last balance iteration
  char raised = 0;        // the tap the balance raised, 'A' or 'B'
  bool balanced = false;  // a balance measurement was taken
  double tapDifference = 0;
  double previousTapDifference = 0;
};
ModeState current;
std::vector<int> savedPages;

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

// Letters, digits, '-' and '_' only: the host name becomes part of a file name.
std::string FileNamePart(const std::string& text) {
  std::string part;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    part += plain ? c : '_';
  }
  return part.empty() ? "unknown" : part;
}

void GiveUp() {
  platform::PrintAside("Cannot write the run's record to " + path);
  if (file) std::fclose(file);
  file = nullptr;
}

// One event: one line, flushed at once.
void Write(Event event) {
  if (!file) return;
  const std::string line =
      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (std::fputs(line.c_str(), file) < 0 || std::fflush(file) != 0) GiveUp();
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
  }
  return "";
}

void PutSettings(Event& event, const Settings& settings) {
  event["reference"] = OrNull(settings.reference >= 0, settings.reference);
  event["light"] = settings.light;
  event["gain_a"] = settings.gainA;
  event["gain_b"] = settings.gainB;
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
}

void OpenRunRecord(const Lookup& lookup) {
  char hostName[256] = "";
  if (!platform::GetLocalHostName(hostName, sizeof hostName)) hostName[0] = '\0';
  const std::string stem =
      std::string(kFolder) + "/tapcal-" + FileNamePart(hostName) + "-" + Timestamp("%Y%m%d-%H%M%S");
  std::error_code error;
  fs::create_directories(kFolder, error);
  // A second run within the same second keeps the first one's record.
  path = stem + ".jsonl";
  for (int n = 2; fs::exists(path, error); ++n)
    path = stem + "-" + std::to_string(n) + ".jsonl";
  file = std::fopen(path.c_str(), "wb");  // LF line ends on every system
  if (!file) {
    GiveUp();
    return;
  }

  Event event = NewEvent("run_start");
  event["record"] = kFormatVersion;
  event["version"] = TapcalVersion();
  event["host"] = hostName;
  event["utc"] = Timestamp("%Y-%m-%dT%H:%M:%SZ");
  event["lookup"] = lookup.result;
  event["cal_mac"] = OrNull(lookup.macRead, Mac(lookup.mac));
  event["bridge"] =
      OrNull(lookup.bridgeChosen, Event{{"id", lookup.bridgeId}, {"mac", Mac(lookup.bridgeMac)}});
  Write(event);
}

void NoteModeStart(int mode, const char* cameraFile, const char* vicFile, int width, int height,
                   int bits) {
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
  Write(event);
}

void NoteModeEnd(int mode) {
  Event event = NewEvent("mode_end");
  event["mode"] = mode;
  event["saved_page"] = OrNull(current.savedPage > 0, current.savedPage);
  event["failure"] = OrNull(!current.failure.empty(), current.failure);
  PutSettings(event, current.settings);
  event["tap_difference"] = OrNull(current.balanced, current.tapDifference);
  event["seconds"] = std::round((SecondsSinceStart() - current.startedAt) * 1000.0) / 1000.0;
  Write(event);
  current = {};
}

bool CloseRunRecord(const char* outcome, int mode) {
  Event event = NewEvent("run_end");
  event["outcome"] = outcome;
  event["mode"] = OrNull(mode >= 0, mode);
  event["saved_pages"] = savedPages;
  Write(event);
  if (!file) return false;  // no record, or one that could not be written to its end
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!closed) GiveUp();
  return closed;
}

std::string RecordPath() {
  return path;
}

void NoteMeasurement(const MeasurementNote& measurement) {
  current.settings = measurement.settings;
  if (measurement.phase == Phase::Stabilisation) current.passes = measurement.step + 1;
  if (measurement.phase == Phase::Balance) {
    current.balanced = true;
    current.previousTapDifference = current.tapDifference;
    current.tapDifference = measurement.a - measurement.b;
    current.iterations = measurement.step;
    if (measurement.settings.gainA != measurement.settings.gainB)
      current.raised = measurement.settings.gainA > measurement.settings.gainB ? 'A' : 'B';
  }
  Event event = NewEvent("measurement");
  event["mode"] = OrNull(current.mode >= 0, current.mode);
  event["phase"] = PhaseName(measurement.phase);
  event["step"] = measurement.step;
  event["what"] = measurement.taps                            ? "taps"
                  : measurement.phase == Phase::Stabilisation ? "tap_a"
                                                              : "centre";
  PutSettings(event, measurement.settings);
  if (measurement.taps) {
    event["a"] = measurement.a;
    event["b"] = measurement.b;
  } else {
    event["mean"] = measurement.mean;
  }
  event["frames_read"] = measurement.framesRead;
  event["frame_advance"] = measurement.frameAdvance;
  Write(event);
}

void NotePhaseEnd(Phase phase, const char* result, const Settings& settings) {
  const std::string resultText = result ? result : "";
  current.settings = settings;
  Event event = NewEvent("phase_end");
  event["mode"] = OrNull(current.mode >= 0, current.mode);
  event["phase"] = PhaseName(phase);
  event["result"] = resultText;
  switch (phase) {
    case Phase::Reference:
      event["setting"] = OrNull(resultText == "found", settings.reference);
      break;
    case Phase::Coarse:
    case Phase::Fine:
      event["level"] = settings.light;
      break;
    case Phase::Stabilisation:
      event["passes"] = current.passes;
      break;
    case Phase::Balance:
      // A raise that widened the gap was taken back: the camera keeps the gains of the pass
      // before, and the difference measured there.
      if (resultText == "widened") current.tapDifference = current.previousTapDifference;
      event["raised"] = OrNull(current.raised != 0, std::string(1, current.raised));
      event["gain_a"] = settings.gainA;
      event["gain_b"] = settings.gainB;
      event["iterations"] = current.iterations;
      break;
    case Phase::Save:
      current.savedPage = current.mode + 1;
      savedPages.push_back(current.savedPage);
      event["page"] = current.savedPage;
      break;
    case Phase::Preparation:
      break;
  }
  Write(event);
}

void NoteFailure(const char* message) {
  current.failure = message ? message : "";
}

}  // namespace record
