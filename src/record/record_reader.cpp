#include "record/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/file_to_read.h"
#include "record/utf8.h"

namespace record {

namespace {

using nlohmann::json;

constexpr const char* kDoesNotParse = "not a JSON event (it does not parse)";
constexpr const char* kCutShort = "cut short (the run ended while writing it)";

// What each whole-number field can hold, as the tool writes it.
struct Range {
  double low, high;
};
constexpr Range kModes{0, kModeCount - 1};
constexpr Range kPages{1, kModeCount};
constexpr Range kSizes{0, 65535};
constexpr Range kBits{1, 16};
// The reference setting and the gains: what the camera's three hex digits hold.
constexpr Range kSettings{0, 0xFFF};
constexpr Range kLevels{0, 65535};
constexpr Range kSteps{0, 2147483647};
constexpr Range kBridgeIds{0, 4294967295.0};
constexpr Range kFormats{0, 2147483647};
// Means are in 8-bit counts (at most 255.75); a difference of two, and a step per raise (a
// difference per gain unit), cannot be wider.
constexpr Range kMeans{0, 256};
constexpr Range kDifferences{-256, 256};
constexpr Range kStepsPerRaise{-512, 512};
// Seconds: a run is minutes long; a thousand years is room for any clock.
constexpr Range kSeconds{0, 3.2e10};

void AddProblem(Record& record, int64_t line, std::string what) {
  if (record.problems.size() < kProblemLimit)
    record.problems.push_back({line, std::move(what)});
  else
    ++record.moreProblems;
}

// A line that could not be read as an event, with its problem.
void NotRead(Record& record, int64_t line, std::string what) {
  AddProblem(record, line, std::move(what));
  if (record.linesNotRead.size() < kProblemLimit)
    record.linesNotRead.push_back(line);
  else
    ++record.moreLinesNotRead;
}

// An event given again where its mode has one already: named, and not read.
void Repeat(Mode& mode, int64_t line, int64_t first, std::string what) {
  if (mode.repeated.size() < kProblemLimit) mode.repeated.push_back({line, first, std::move(what)});
}

const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "null";
  }
}

std::string Shown(const json& value) {
  // The line's depth is bounded, so the dump is too.
  const std::string shown = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (shown.size() <= 40) return shown;
  return std::string(Utf8Prefix(shown, 37)) + "...";
}

// "from 0 to 3", "from 0 to 4095".
std::string RangeText(Range range) {
  char text[64];
  std::snprintf(text, sizeof text, "from %.15g to %.15g", range.low, range.high);
  return text;
}

// The value of a whole-number field, when it is one within `range`. The test is made on the
// number as JSON holds it, so no conversion can overflow.
std::optional<double> WholeIn(const json& field, Range range) {
  double value;
  if (field.is_number_unsigned()) {
    const uint64_t whole = field.get<uint64_t>();
    if (range.high < 0 || whole > static_cast<uint64_t>(range.high) ||
        static_cast<double>(whole) < range.low)
      return std::nullopt;
    value = static_cast<double>(whole);
  } else if (field.is_number_integer()) {
    const int64_t whole = field.get<int64_t>();
    if (whole < static_cast<int64_t>(range.low) || whole > static_cast<int64_t>(range.high))
      return std::nullopt;
    value = static_cast<double>(whole);
  } else if (field.is_number_float()) {
    value = field.get<double>();
    if (!(value >= range.low && value <= range.high) || value != std::floor(value))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  return value;
}

// The fields of one event. A field that is missing or null is "not known"; one of the wrong type,
// or outside what the field can hold, is not known either, and a problem of its line.
class Fields {
 public:
  Fields(const json& event, std::string name, int64_t line, Record& record)
      : event_(event), name_(std::move(name)), line_(line), record_(record) {}

  std::optional<double> Number(const char* key, Range range) const {
    const json* field = Find(key);
    if (!field) return std::nullopt;
    if (field->is_number()) {
      const double value = field->get<double>();
      if (value >= range.low && value <= range.high) return value;
    }
    return Wrong(key, *field, "a number " + RangeText(range), field->is_number());
  }

  // A whole number within `range`, as a double (the report's values are doubles).
  std::optional<double> Whole(const char* key, Range range) const {
    const json* field = Find(key);
    if (!field) return std::nullopt;
    if (const std::optional<double> value = WholeIn(*field, range)) return value;
    return Wrong(key, *field, "a whole number " + RangeText(range), field->is_number());
  }

  std::optional<int> Int(const char* key, Range range) const {
    const std::optional<double> value = Whole(key, range);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);  // within `range`, which fits an int
  }

  // A text; one longer than `limit` bytes is cut, and named.
  std::string Text(const char* key, size_t limit = kTextLimit) const {
    const json* field = Find(key);
    if (!field) return "";
    if (!field->is_string()) {
      Wrong(key, *field, "a string");
      return "";
    }
    const std::string& text = field->get_ref<const std::string&>();
    if (text.size() <= limit) return text;
    Problem(name_ + ": \"" + key + "\" is " + std::to_string(text.size()) +
            " bytes long; only its first " + std::to_string(limit) + " are shown");
    return std::string(Utf8Prefix(text, limit)) + "\u2026";
  }

  // An object field, or null when missing, null or not an object (a problem then).
  const json* Object(const char* key) const {
    const json* field = Find(key);
    if (!field || field->is_object()) return field;
    Wrong(key, *field, "an object");
    return nullptr;
  }

  // True or false; a missing field, or one of another type (a problem then), is false.
  bool Flag(const char* key) const {
    const json* field = Find(key);
    if (!field) return false;
    if (field->is_boolean()) return field->get<bool>();
    Wrong(key, *field, "true or false");
    return false;
  }

  // A list of texts, each cut as Text cuts one; at most `count` kept.
  std::vector<std::string> Texts(const char* key, size_t count) const {
    std::vector<std::string> texts;
    const json* list = Array(key);
    if (!list) return texts;
    for (const json& item : *list) {
      if (!item.is_string()) {
        Problem(name_ + ": an item of \"" + key + "\" is " + TypeName(item) + ", not a string");
        continue;
      }
      const std::string& text = item.get_ref<const std::string&>();
      if (texts.size() < count)
        texts.push_back(text.size() <= kTextLimit
                            ? text
                            : std::string(Utf8Prefix(text, kTextLimit)) + "\u2026");
    }
    return texts;
  }

  const json* Array(const char* key) const {
    const json* field = Find(key);
    if (!field || field->is_array()) return field;
    Wrong(key, *field, "an array");
    return nullptr;
  }

  // A field of an object field, read with the same care ("bridge.id").
  Fields Inner(const json& object, const std::string& key) const {
    return Fields(object, name_ + " " + key, line_, record_);
  }

  void Problem(const std::string& what) const { AddProblem(record_, line_, what); }
  int64_t Line() const { return line_; }

 private:
  const json* Find(const char* key) const {
    const auto field = event_.find(key);
    if (field == event_.end() || field->is_null()) return nullptr;
    return &*field;
  }

  // `number`: a number outside the field's range, shown as it is; else a value of the wrong type.
  std::nullopt_t Wrong(const char* key, const json& field, const std::string& wanted,
                       bool number = false) const {
    Problem(name_ + ": \"" + key + "\" is " +
            (number ? Shown(field) : TypeName(field) + (" (" + Shown(field) + ")")) + ", not " +
            wanted);
    return std::nullopt;
  }

  const json& event_;
  std::string name_;
  int64_t line_;
  Record& record_;
};

// One line's JSON value, built as it is parsed so that what no record holds is stopped before
// anything else sees it: nesting deeper than kDepthLimit ends the parse there, and a key given
// twice in one object keeps neither value (nlohmann's own parser would keep the last).
class LineParser final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override { return Put(value); }
  bool number_unsigned(number_unsigned_t value) override { return Put(value); }
  bool number_float(number_float_t value, const string_t&) override { return Put(value); }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& key) override {
    Container& object = open_.back();
    if (object.value->contains(key)) object.twice.push_back(key);
    key_ = std::move(key);
    return true;
  }
  bool end_object() override {
    Container& object = open_.back();
    for (const std::string& key : object.twice)
      if (object.value->erase(key) > 0) duplicates.push_back(key);
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

  json value;
  bool tooDeep = false;
  std::vector<std::string> duplicates;  // keys given twice, in the order their objects closed

 private:
  struct Container {
    json* value;
    std::vector<std::string> twice;
  };

  // The value's place: the root, the next of an array, or the field of the key just read. The
  // places of the open values stay put: only the innermost one grows.
  json* Place(json&& item) {
    if (open_.empty()) {
      value = std::move(item);
      return &value;
    }
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(item));
      return &parent.back();
    }
    json& field = parent[key_];
    field = std::move(item);
    return &field;
  }
  bool Put(json&& item) {
    Place(std::move(item));
    return true;
  }
  bool Open(json&& container) {
    if (open_.size() >= static_cast<size_t>(kDepthLimit)) {
      tooDeep = true;
      return false;
    }
    open_.push_back({Place(std::move(container)), {}});
    return true;
  }

  std::vector<Container> open_;
  std::string key_;
};

// Why a line is not read.
enum class Fault { kNone, kTooLong, kNotUtf8, kTooDeep, kDoesNotParse };

// The fault as a problem of its line.
std::string FaultText(Fault fault) {
  switch (fault) {
    case Fault::kTooLong:
      return "longer than " + std::to_string(kLineLimit) + " bytes; not read";
    case Fault::kNotUtf8:
      return "not UTF-8 text; not read";
    case Fault::kTooDeep:
      return "a value nested deeper than " + std::to_string(kDepthLimit) + " levels; not read";
    case Fault::kDoesNotParse:
      return kDoesNotParse;
    case Fault::kNone:
      break;
  }
  return "";
}

// A line as parsed, or why it is not read.
struct ParsedLine {
  json value;  // discarded when there is a fault
  Fault fault = Fault::kNone;
  std::vector<std::string> duplicates;
};

ParsedLine ParseLine(const std::string& line) {
  ParsedLine parsed;
  if (line.size() > kLineLimit) {
    parsed.fault = Fault::kTooLong;
  } else if (!IsUtf8(line)) {
    parsed.fault = Fault::kNotUtf8;
  } else {
    LineParser parser;
    if (json::sax_parse(line, &parser)) {
      parsed.value = std::move(parser.value);
      parsed.duplicates = std::move(parser.duplicates);
    } else {
      parsed.fault = parser.tooDeep ? Fault::kTooDeep : Fault::kDoesNotParse;
    }
  }
  return parsed;
}

// The latest mode of that number, or a new one (null: not read). A second mode_start for a number
// opens a new mode, so two runs in one file stay apart. At most kModeLimit modes are kept, so the
// search is short.
Mode* ModeFor(const Fields& event, Record& record, int number, bool starting) {
  bool& leftOut = record.modeLeftOut[number];
  if (!starting && leftOut) return nullptr;
  for (auto mode = record.modes.rbegin(); mode != record.modes.rend(); ++mode) {
    if (mode->mode != number) continue;
    if (starting && mode->started) break;
    leftOut = false;
    return &*mode;
  }
  if (record.modes.size() >= kModeLimit) {
    if (record.modesLeftOut++ == 0)
      event.Problem("more than " + std::to_string(kModeLimit) +
                    " modes in one record; this one and those after it are not read");
    leftOut = true;
    return nullptr;
  }
  leftOut = false;
  record.modes.push_back(Mode{});
  record.modes.back().mode = number;
  record.modes.back().firstLine = event.Line();
  return &record.modes.back();
}

// A verdict as the tool wrote it; none (a problem) when it is not whole.
std::optional<Verdict> ReadVerdict(const Fields& fields) {
  const json* object = fields.Object("verdict");
  if (!object) return std::nullopt;
  const Fields verdict = fields.Inner(*object, "verdict");
  Verdict read;
  const std::string state = verdict.Text("state");
  if (!StateFromName(state, &read.state)) {
    verdict.Problem("the verdict's state \"" + state + "\" is not one this reader knows");
    return std::nullopt;
  }
  if (const json* reasons = verdict.Array("reasons")) {
    for (const json& reason : *reasons) {
      if (!reason.is_object()) {
        verdict.Problem("a verdict's reason is " + std::string(TypeName(reason)) +
                        ", not an object");
        return std::nullopt;
      }
      const Fields one = verdict.Inner(reason, "reason");
      read.reasons.push_back({one.Text("rule"), one.Text("words")});
    }
  }
  // A verdict that flags says why, one that does not has no reason to give.
  const bool flags =
      read.state == VerdictState::kNeedsAttention || read.state == VerdictState::kFailed;
  if (flags == read.reasons.empty()) {
    verdict.Problem("the verdict \"" + state + "\" " +
                    (flags ? "gives no reason" : "gives reasons it cannot have"));
    return std::nullopt;
  }
  // The text is made from the state and reasons, as the tool makes it; one that says otherwise
  // was not written by it.
  read.text = VerdictText(read.state, read.reasons);
  // Compared only, never shown: a run's verdict joins the reasons of every mode, which may well
  // be longer than a text shown on its own.
  const std::string written = verdict.Text("text", kLineLimit);
  if (!written.empty() && written != read.text)
    verdict.Problem("the verdict's text does not say what its state and reasons say");
  return read;
}

void ReadRunStart(const Fields& event, Record& record) {
  if (record.start) {
    event.Problem("a second run_start; the first one is kept");
    return;
  }
  RunStart start;
  start.format = event.Whole("record", kFormats);
  start.version = event.Text("version");
  start.host = event.Text("host");
  start.utc = event.Text("utc");
  start.lookup = event.Text("lookup");
  start.calMac = event.Text("cal_mac");
  if (const json* bridge = event.Object("bridge")) {
    const Fields fields = event.Inner(*bridge, "bridge");
    start.bridge = true;
    start.bridgeId = fields.Whole("id", kBridgeIds);
    start.bridgeMac = fields.Text("mac");
  }
  start.operatorName = event.Text("operator");
  start.localTime = event.Text("local_time");
  start.calFile = event.Text("cal_file");
  if (const std::string kind = event.Text("kind"); !kind.empty()) start.kind = kind;
  start.source = event.Text("source");
  start.force = event.Flag("force");
  start.overridden = event.Texts("overridden", kModeLimit);
  record.start = start;
}

void ReadRunEnd(const Fields& event, Record& record) {
  RunEnd end;
  end.line = event.Line();
  end.outcome = event.Text("outcome");
  end.mode = event.Whole("mode", kModes);
  const auto pages = [&event](const char* key, const char* what, std::vector<int>& into) {
    if (const json* list = event.Array(key)) {
      for (const json& page : *list) {
        if (const std::optional<double> number = WholeIn(page, kPages))
          into.push_back(static_cast<int>(*number));
        else
          event.Problem(std::string("run_end: ") + what + " is " +
                        (page.is_number() ? Shown(page) : std::string(TypeName(page))) +
                        ", not a whole number " + RangeText(kPages));
      }
    }
  };
  pages("saved_pages", "a saved page", end.savedPages);
  pages("unconfirmed_pages", "an unconfirmed page", end.unconfirmedPages);
  record.end = end;
  if (record.IsRestore()) return;
  record.verdict = ReadVerdict(event);
  record.verdictRecorded = record.verdict.has_value();
}

// A list of camera commands, each with the camera's answer.
std::vector<std::pair<std::string, std::string>> ReadCommands(const Fields& event, const char* name,
                                                              const char* key) {
  std::vector<std::pair<std::string, std::string>> commands;
  if (const json* list = event.Array(key)) {
    for (const json& command : *list) {
      if (!command.is_object()) {
        event.Problem(std::string(name) + ": a command is " + TypeName(command) +
                      ", not an object");
        continue;
      }
      const Fields one = event.Inner(command, "command");
      commands.emplace_back(one.Text("command"), one.Text("reply"));
    }
  }
  return commands;
}

void ReadRestoredPage(const Fields& event, Record& record) {
  RestoredPage page;
  page.mode = event.Whole("mode", kModes);
  page.page = event.Whole("page", kPages);
  page.reference = event.Whole("reference", kSettings);
  page.gainA = event.Whole("gain_a", kSettings);
  page.gainB = event.Whole("gain_b", kSettings);
  page.result = event.Text("result");
  page.commands = ReadCommands(event, "restore_page", "commands");
  // A restore writes at most the four pages: more are not read, so the list stays short.
  if (record.restoredPages.size() >= kModeLimit) {
    event.Problem("more than " + std::to_string(kModeLimit) +
                  " restored pages in one record; this one is not read");
    return;
  }
  record.restoredPages.push_back(std::move(page));
}

void ReadCheckPage(const Fields& event, Mode& mode) {
  CheckPage page;
  page.page = event.Whole("page", kPages);
  page.reference = event.Whole("reference", kSettings);
  page.gainA = event.Whole("gain_a", kSettings);
  page.gainB = event.Whole("gain_b", kSettings);
  page.light = event.Whole("light", kLevels);
  page.source = event.Text("source");
  page.tolerance = event.Number("tolerance", kMeans);
  page.toleranceFrom = event.Text("tolerance_from");
  page.bodyTolerance = event.Number("body_tolerance", kMeans);
  page.commands = ReadCommands(event, "check_page", "commands");
  mode.checkPage = std::move(page);
}

void ReadModeStart(const Fields& event, Mode& mode) {
  mode.started = true;
  mode.cameraFile = event.Text("camera_file");
  mode.vicFile = event.Text("vic_file");
  mode.width = event.Whole("width", kSizes);
  mode.height = event.Whole("height", kSizes);
  mode.bits = event.Whole("bits", kBits);
  mode.preset = ReadCommands(event, "mode_start", "preset");
  mode.startTime = event.Number("t", kSeconds);
}

// The settings a measurement or an end was made with.
void ReadSettings(const Fields& event, std::optional<double>& reference,
                  std::optional<double>& light, std::optional<double>& gainA,
                  std::optional<double>& gainB) {
  reference = event.Whole("reference", kSettings);
  light = event.Whole("light", kLevels);
  gainA = event.Whole("gain_a", kSettings);
  gainB = event.Whole("gain_b", kSettings);
}

void ReadMeasurement(const Fields& event, Mode& mode, std::optional<double> t) {
  if (mode.measurements.size() >= kMeasurementLimit) {
    if (mode.measurementsLeftOut++ == 0)
      event.Problem("more than " + std::to_string(kMeasurementLimit) + " measurements in mode " +
                    std::to_string(mode.mode) + "; this one and those after it are not read");
    return;
  }
  Measurement measurement;
  measurement.t = t;
  measurement.phase = event.Text("phase");
  measurement.step = event.Int("step", kSteps).value_or(0);
  measurement.repeat = event.Int("repeat", kSteps).value_or(0);
  measurement.what = event.Text("what");
  ReadSettings(event, measurement.reference, measurement.light, measurement.gainA,
               measurement.gainB);
  measurement.mean = event.Number("mean", kMeans);
  measurement.a = event.Number("a", kMeans);
  measurement.b = event.Number("b", kMeans);
  // A spread of samples within 0 to 256 counts is at most half of that.
  measurement.spread = event.Number("spread", kMeans);
  measurement.spreadA = event.Number("spread_a", kMeans);
  measurement.spreadB = event.Number("spread_b", kMeans);
  measurement.bodyA = event.Number("body_a", kMeans);
  measurement.bodyB = event.Number("body_b", kMeans);
  measurement.framesRead = event.Whole("frames_read", kSteps);
  measurement.framesDistinct = event.Whole("frames_distinct", kSteps);
  if (const json* object = event.Object("frame_u")) {
    const Fields inner = event.Inner(*object, "frame_u");
    measurement.frameU = inner.Number("mean", kMeans);
    measurement.frameUA = inner.Number("a", kMeans);
    measurement.frameUB = inner.Number("b", kMeans);
    measurement.frameUDifference = inner.Number("difference", kMeans);
    measurement.frameUBodyA = inner.Number("body_a", kMeans);
    measurement.frameUBodyB = inner.Number("body_b", kMeans);
    measurement.frameUBodyDifference = inner.Number("body_difference", kMeans);
  }
  mode.measurements.push_back(measurement);
}

void ReadPhaseEnd(const Fields& event, Mode& mode) {
  PhaseEnd end;
  end.line = event.Line();
  end.phase = event.Text("phase");
  if (const PhaseEnd* first = FindPhaseEnd(mode, end.phase))
    return Repeat(mode, end.line, first->line, "phase_end of the " + end.phase + " phase");
  end.result = event.Text("result");
  end.setting = event.Whole("setting", kSettings);
  end.level = event.Whole("level", kLevels);
  end.passes = event.Whole("passes", kSteps);
  end.confirmations = event.Whole("confirmations", kSteps);
  end.raised = event.Text("raised");
  end.gainA = event.Whole("gain_a", kSettings);
  end.gainB = event.Whole("gain_b", kSettings);
  end.iterations = event.Whole("iterations", kSteps);
  end.page = event.Whole("page", kPages);
  mode.phaseEnds.push_back(end);
  if (end.phase != "balance") return;
  BalanceEnd balance;
  balance.result = end.result;
  balance.raised = end.raised;
  balance.gainA = end.gainA;
  balance.gainB = end.gainB;
  balance.takenBack = event.Whole("taken_back", kSettings);
  balance.a = event.Number("a", kMeans);
  balance.b = event.Number("b", kMeans);
  balance.stepPerRaise = event.Number("step_per_raise", kStepsPerRaise);
  balance.raises = static_cast<int>(end.iterations.value_or(0));
  mode.balance = balance;
}

void ReadFramesLate(const Fields& event, Mode& mode) {
  // As many as the measurements: at most three retakes each.
  if (mode.framesLate.size() >= kMeasurementLimit) return;
  FramesLate late;
  late.phase = event.Text("phase");
  late.step = event.Int("step", kSteps).value_or(0);
  late.framesRead = event.Whole("frames_read", kSteps);
  late.staleReads = event.Whole("stale_reads", kSteps);
  late.resumed = event.Flag("resumed");
  late.waited = event.Number("waited", kSeconds);
  mode.framesLate.push_back(late);
}

void ReadModeEnd(const Fields& event, Mode& mode) {
  if (mode.end) return Repeat(mode, event.Line(), mode.end->line, "mode_end");
  ModeEnd end;
  end.line = event.Line();
  end.savedPage = event.Whole("saved_page", kPages);
  end.pageWrite = event.Text("page_write");
  end.failure = event.Text("failure");
  ReadSettings(event, end.reference, end.light, end.gainA, end.gainB);
  end.tapDifference = event.Number("tap_difference", kDifferences);
  end.seconds = event.Number("seconds", kSeconds);
  const auto counts = [&event](const char* key, std::optional<double> CommandCount::*field,
                               ModeEnd& into) {
    if (const json* object = event.Object(key)) {
      const Fields inner = event.Inner(*object, key);
      into.referenceCommands.*field = inner.Whole("reference", kSteps);
      into.gainCommands.*field = inner.Whole("gain", kSteps);
    }
  };
  counts("sent", &CommandCount::sent, end);
  counts("unacknowledged", &CommandCount::unacknowledged, end);
  if (const json* object = event.Object("uncertainty")) {
    const Fields inner = event.Inner(*object, "uncertainty");
    end.uncertainty = {
        inner.Number("dark_reading", kMeans),   inner.Number("dark_settled", kMeans),
        inner.Number("centre", kMeans),         inner.Number("tap_difference", kMeans),
        inner.Number("step_per_raise", kMeans), inner.Number("body_difference", kMeans)};
  }
  mode.end = end;
  mode.verdict = ReadVerdict(event);
  mode.verdictRecorded = mode.verdict.has_value();
}

void ReadEvent(const json& event, int64_t line, Record& record) {
  const Fields unnamed(event, "event", line, record);
  const std::string name = unnamed.Text("event");
  if (name.empty()) return NotRead(record, line, "an object without an event name");
  const Fields fields(event, name, line, record);
  if (name == "run_start") return ReadRunStart(fields, record);
  if (name == "run_end") return ReadRunEnd(fields, record);
  if (name == "restore_page") return ReadRestoredPage(fields, record);
  const bool starting = name == "mode_start";
  if (!starting && name != "measurement" && name != "phase_end" && name != "mode_end" &&
      name != "check_page" && name != "frames_late")
    return;  // a newer tool's event
  const std::optional<int> number = fields.Int("mode", kModes);
  if (!number) return NotRead(record, line, name + " without its mode; skipped");
  Mode* mode = ModeFor(fields, record, *number, starting);
  if (!mode) return;
  const std::optional<double> t = fields.Number("t", kSeconds);
  if (t) mode->lastTime = t;
  if (starting) ReadModeStart(fields, *mode);
  if (name == "measurement") ReadMeasurement(fields, *mode, t);
  if (name == "phase_end") ReadPhaseEnd(fields, *mode);
  if (name == "mode_end") ReadModeEnd(fields, *mode);
  if (name == "check_page") ReadCheckPage(fields, *mode);
  if (name == "frames_late") ReadFramesLate(fields, *mode);
}

bool Blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The next line into `line`, without its line end; at most kLineLimit + 1 bytes of it are kept, so
// that a longer one is known as such without holding it. False at the end of the input. `ended`:
// the line had its line end.
bool NextLine(std::streambuf& in, std::string& line, bool& ended) {
  line.clear();
  ended = false;
  int c = in.sbumpc();
  if (c == std::char_traits<char>::eof()) return false;
  for (; c != std::char_traits<char>::eof(); c = in.sbumpc()) {
    if (c == '\n') {
      ended = true;
      break;
    }
    if (line.size() <= kLineLimit) line.push_back(static_cast<char>(c));
  }
  return true;
}

// Why a file is not a record this reader knows, from its first line; empty when it is one.
std::string Refusal(const ParsedLine& first) {
  const std::string notRecord = ", so it is not a tapcal record";
  switch (first.fault) {
    case Fault::kDoesNotParse:
      return "its first line is not a JSON event" + notRecord;
    case Fault::kNotUtf8:
      return "its first line is not UTF-8 text" + notRecord;
    case Fault::kTooLong:
      return "its first line is longer than " + std::to_string(kLineLimit) + " bytes" + notRecord;
    case Fault::kTooDeep:
      return "its first line holds a value nested deeper than " + std::to_string(kDepthLimit) +
             " levels" + notRecord;
    case Fault::kNone:
      break;
  }
  if (!first.value.is_object()) return "its first line is not a JSON event" + notRecord;
  const json& event = first.value;
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string() || *name != "run_start")
    return "its first event is not a run_start" + notRecord;
  const auto format = event.find("record");
  if (format == event.end() || !format->is_number_integer())
    return "its run_start names no record format";
  const std::optional<double> version = WholeIn(*format, {kOldestRecordFormat, kRecordFormat});
  if (!version)
    return "its record format " + Shown(*format) + " is not one this reader knows (" +
           std::to_string(kOldestRecordFormat) + " to " + std::to_string(kRecordFormat) + ")";
  return "";
}

// A line whose first byte is a first line's byte-order mark, without it.
void DropByteOrderMark(std::string& line) {
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
}

void ReadParsedLine(Record& record, const ParsedLine& parsed, int64_t number, bool cutShort) {
  if (parsed.fault != Fault::kNone || !parsed.value.is_object()) {
    ++record.unreadableLines;
    // A last line without its line end was cut short by the run's end, not written wrong; it
    // may end inside a character.
    if (cutShort && (parsed.fault == Fault::kDoesNotParse || parsed.fault == Fault::kNotUtf8))
      NotRead(record, number, kCutShort);
    else if (parsed.fault != Fault::kNone)
      NotRead(record, number, FaultText(parsed.fault));
    else
      NotRead(record, number,
              std::string("not a JSON event (it is ") + TypeName(parsed.value) + ")");
    return;
  }
  ++record.events;
  for (const std::string& key : parsed.duplicates)
    AddProblem(record, number,
               "the key \"" + std::string(Utf8Prefix(key, 40)) +
                   "\" is given more than once in one object; none of its values is taken");
  ReadEvent(parsed.value, number, record);
}

// The first event's check: refused, with the reason, or read.
bool ReadFirstLine(Record& record, const std::string& line, int64_t number, bool ended) {
  const ParsedLine parsed = ParseLine(line);
  record.refusal = Refusal(parsed);
  if (!record.refusal.empty()) {
    record.refused = true;
    return false;
  }
  ReadParsedLine(record, parsed, number, !ended);
  return true;
}

}  // namespace

void ReadRecordLine(Record& record, const std::string& line, int64_t number) {
  if (Blank(line)) return;
  ReadParsedLine(record, ParseLine(line), number, false);
}

Record ParseRecord(std::istream& in) {
  Record record;
  std::streambuf* buffer = in.rdbuf();
  std::string line;
  bool first = true, ended = false;
  for (int64_t number = 1; buffer && NextLine(*buffer, line, ended); ++number) {
    if (number == 1) DropByteOrderMark(line);
    if (Blank(line)) continue;
    if (first) {
      first = false;
      if (!ReadFirstLine(record, line, number, ended)) return record;
      continue;
    }
    ReadParsedLine(record, ParseLine(line), number, !ended);
  }
  if (first) {
    record.refused = true;
    record.refusal = "it holds no event";
    return record;
  }
  return record;
}

Record ReadRecordStart(std::istream& in) {
  Record record;
  std::streambuf* buffer = in.rdbuf();
  std::string line;
  bool ended = false;
  for (int64_t number = 1; buffer && NextLine(*buffer, line, ended); ++number) {
    if (number == 1) DropByteOrderMark(line);
    if (Blank(line)) continue;
    ReadFirstLine(record, line, number, ended);
    return record;
  }
  record.refused = true;
  record.refusal = "it holds no event";
  return record;
}

namespace {

// What an opened file is when it is not a file to read: a pipe or a device is opened without
// waiting on it and closed at once, since reading a pipe waits for a writer and a device may never
// end.
std::string NotAFile(const platform::FileToRead& opened) {
  const std::string is = opened.link ? "it links to " : "it is ";
  switch (opened.kind) {
    case platform::FileKind::kDirectory:
      return is + "a directory";
    case platform::FileKind::kPipe:
      return is + "a pipe";
    case platform::FileKind::kDevice:
      return is + "a device";
    case platform::FileKind::kSocket:
      return is + "a socket";
    default:
      return is + "not a regular file";
  }
}

// An opened record read through a stream buffer, at most kRecordLimit bytes of it however it
// grows; a read that fails throws, as a damaged medium's does, and the record is a bad one.
class RecordBuffer final : public std::streambuf {
 public:
  explicit RecordBuffer(std::FILE* file) : file_(file) {}
  ~RecordBuffer() override { std::fclose(file_); }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

 protected:
  int_type underflow() override {
    const size_t room =
        static_cast<size_t>(std::min<uintmax_t>(sizeof buffer_, kRecordLimit - read_));
    const size_t got = room == 0 ? 0 : std::fread(buffer_, 1, room, file_);
    if (got == 0) {
      if (std::ferror(file_)) throw std::system_error(errno, std::generic_category());
      return traits_type::eof();
    }
    read_ += got;
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::FILE* file_;
  uintmax_t read_ = 0;
  char buffer_[16384];
};

// Opens a record for reading, or says why it cannot be read: only a regular file no larger than
// any record the reader takes is read, as the descriptor opened says, so that a name swapped for a
// pipe after a look at it cannot hang the reader.
std::unique_ptr<RecordBuffer> OpenRecord(const std::string& path, std::string* error) {
  platform::FileToRead opened;
  if (!platform::OpenFileToRead(path, &opened)) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (opened.kind != platform::FileKind::kRegular) {
    *error = "cannot read " + path + ": " + NotAFile(opened);
    return nullptr;
  }
  auto buffer = std::make_unique<RecordBuffer>(opened.file);
  if (opened.size > kRecordLimit) {
    *error = "cannot read " + path + ": it is " + std::to_string(opened.size) +
             " bytes, more than a record may hold (" + std::to_string(kRecordLimit) + ")";
    return nullptr;
  }
  return buffer;
}

bool FirstEventIsRunStart(std::streambuf& in) {
  std::string line;
  bool ended = false;
  for (int64_t number = 1; NextLine(in, line, ended); ++number) {
    if (number == 1) DropByteOrderMark(line);
    if (Blank(line)) continue;
    const ParsedLine first = ParseLine(line);
    if (first.fault != Fault::kNone || !first.value.is_object()) return false;
    const auto name = first.value.find("event");
    return name != first.value.end() && *name == "run_start";
  }
  return false;
}

// Runs `read` on an open record; false, with the reason in `error`, when a read fails: the
// stream's buffer throws on an I/O error (a damaged medium), and the record is then a bad one.
template <typename Read>
bool ReadOpenRecord(const std::string& path, Read read, std::string* error) {
  try {
    read();
    return true;
  } catch (const std::system_error& failure) {
    *error = "cannot read " + path + ": " + failure.code().message();
  } catch (const std::exception& failure) {
    *error = "cannot read " + path + ": " + failure.what();
  }
  return false;
}

}  // namespace

bool ReadRecord(const std::string& path, Record* record, std::string* error) {
  const std::unique_ptr<RecordBuffer> buffer = OpenRecord(path, error);
  if (!buffer) return false;
  std::istream in(buffer.get());
  return ReadOpenRecord(
      path, [&] { *record = ParseRecord(in); }, error);
}

bool StartsWithRunStart(const std::string& path) {
  std::string ignored;
  const std::unique_ptr<RecordBuffer> buffer = OpenRecord(path, &ignored);
  bool starts = false;
  return buffer &&
         ReadOpenRecord(
             path, [&] { starts = FirstEventIsRunStart(*buffer); }, &ignored) &&
         starts;
}

bool ReadRecordStart(const std::string& path, Record* record, std::string* error) {
  const std::unique_ptr<RecordBuffer> buffer = OpenRecord(path, error);
  if (!buffer) return false;
  std::istream in(buffer.get());
  return ReadOpenRecord(
      path, [&] { *record = ReadRecordStart(in); }, error);
}

}  // namespace record
