#include "record/record_reader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>

namespace record {

namespace {

using nlohmann::json;

std::optional<double> Number(const json& event, const char* key) {
  const auto field = event.find(key);
  if (field == event.end() || !field->is_number()) return std::nullopt;
  return field->get<double>();
}

// A whole number that fits an int comfortably; a mode or step of any other shape is not one.
std::optional<int> Whole(const json& event, const char* key) {
  const std::optional<double> value = Number(event, key);
  if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e6) return std::nullopt;
  return static_cast<int>(*value);
}

std::string Text(const json& event, const char* key) {
  const auto field = event.find(key);
  if (field == event.end()) return "";
  if (field->is_string()) return field->get<std::string>();
  if (field->is_number()) return field->dump();
  return "";
}

// The mode an event belongs to: the latest of that number, or a new one. A second mode_start
// for a number opens a new mode, so two runs in one file stay apart.
Mode& ModeFor(Record& record, int number, bool starting) {
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode) {
    if (mode->mode != number) continue;
    if (starting && mode->started) break;
    return *mode;
  }
  record.modes.push_back(Mode{});
  record.modes.back().mode = number;
  return record.modes.back();
}

void ReadRunStart(const json& event, Record& record) {
  RunStart start;
  start.format = Number(event, "record");
  start.version = Text(event, "version");
  start.host = Text(event, "host");
  start.utc = Text(event, "utc");
  start.lookup = Text(event, "lookup");
  start.calMac = Text(event, "cal_mac");
  if (const auto bridge = event.find("bridge"); bridge != event.end() && bridge->is_object()) {
    start.bridge = true;
    start.bridgeId = Number(*bridge, "id");
    start.bridgeMac = Text(*bridge, "mac");
  }
  record.start = start;
}

void ReadRunEnd(const json& event, Record& record) {
  RunEnd end;
  end.outcome = Text(event, "outcome");
  end.mode = Number(event, "mode");
  if (const auto pages = event.find("saved_pages"); pages != event.end() && pages->is_array()) {
    for (const json& page : *pages)
      if (page.is_number_integer()) end.savedPages.push_back(page.get<int>());
  }
  record.end = end;
}

void ReadModeStart(const json& event, Mode& mode) {
  mode.started = true;
  mode.cameraFile = Text(event, "camera_file");
  mode.vicFile = Text(event, "vic_file");
  mode.width = Number(event, "width");
  mode.height = Number(event, "height");
  mode.bits = Number(event, "bits");
  mode.startTime = Number(event, "t");
}

void ReadMeasurement(const json& event, Mode& mode) {
  Measurement measurement;
  measurement.phase = Text(event, "phase");
  measurement.step = Whole(event, "step").value_or(0);
  measurement.what = Text(event, "what");
  measurement.reference = Number(event, "reference");
  measurement.light = Number(event, "light");
  measurement.gainA = Number(event, "gain_a");
  measurement.gainB = Number(event, "gain_b");
  measurement.mean = Number(event, "mean");
  measurement.a = Number(event, "a");
  measurement.b = Number(event, "b");
  mode.measurements.push_back(measurement);
}

void ReadPhaseEnd(const json& event, Mode& mode) {
  PhaseEnd end;
  end.phase = Text(event, "phase");
  end.result = Text(event, "result");
  end.setting = Number(event, "setting");
  end.level = Number(event, "level");
  end.passes = Number(event, "passes");
  end.raised = Text(event, "raised");
  end.gainA = Number(event, "gain_a");
  end.gainB = Number(event, "gain_b");
  end.iterations = Number(event, "iterations");
  end.page = Number(event, "page");
  mode.phaseEnds.push_back(end);
}

void ReadModeEnd(const json& event, Mode& mode) {
  ModeEnd end;
  end.savedPage = Number(event, "saved_page");
  end.failure = Text(event, "failure");
  end.reference = Number(event, "reference");
  end.light = Number(event, "light");
  end.gainA = Number(event, "gain_a");
  end.gainB = Number(event, "gain_b");
  end.tapDifference = Number(event, "tap_difference");
  end.seconds = Number(event, "seconds");
  mode.end = end;
}

void ReadEvent(const json& event, Record& record) {
  const std::string name = Text(event, "event");
  if (name == "run_start") return ReadRunStart(event, record);
  if (name == "run_end") return ReadRunEnd(event, record);
  const std::optional<int> number = Whole(event, "mode");
  if (!number) return;
  const bool starting = name == "mode_start";
  if (!starting && name != "measurement" && name != "phase_end" && name != "mode_end") return;
  Mode& mode = ModeFor(record, *number, starting);
  if (const std::optional<double> t = Number(event, "t")) mode.lastTime = t;
  if (starting) ReadModeStart(event, mode);
  if (name == "measurement") ReadMeasurement(event, mode);
  if (name == "phase_end") ReadPhaseEnd(event, mode);
  if (name == "mode_end") ReadModeEnd(event, mode);
}

}  // namespace

Record ParseRecord(std::istream& in) {
  Record record;
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json event = json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      ++record.unreadableLines;
      continue;
    }
    ++record.events;
    ReadEvent(event, record);
  }
  return record;
}

bool ReadRecord(const std::string& path, Record* record, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "cannot read " + path + ": it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  *record = ParseRecord(in);
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase) {
  for (const PhaseEnd& end : mode.phaseEnds)
    if (end.phase == phase) return &end;
  return nullptr;
}

}  // namespace record
