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

constexpr const char* kDoesNotParse = "not a JSON event (it does not parse)";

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

// The fields of one event. A field that is missing or null is "not known"; one of the wrong type is
// not known either, and a problem of its line.
class Fields {
 public:
  Fields(const json& event, std::string name, int line, Record& record)
      : event_(event), name_(std::move(name)), line_(line), record_(record) {}

  std::optional<double> Number(const char* key) const {
    const json* field = Find(key);
    if (!field) return std::nullopt;
    if (field->is_number()) return field->get<double>();
    return Wrong(key, *field, "a number");
  }

  // A whole number that fits an int comfortably.
  std::optional<int> Whole(const char* key) const {
    const json* field = Find(key);
    if (!field) return std::nullopt;
    if (field->is_number()) {
      const double value = field->get<double>();
      if (value == std::floor(value) && std::fabs(value) <= 1e6) return static_cast<int>(value);
    }
    return Wrong<int>(key, *field, "a whole number");
  }

  std::string Text(const char* key) const {
    const json* field = Find(key);
    if (!field) return "";
    if (field->is_string()) return field->get<std::string>();
    Wrong(key, *field, "a string");
    return "";
  }

  // An object field, or null when missing, null or not an object (a problem then).
  const json* Object(const char* key) const {
    const json* field = Find(key);
    if (!field || field->is_object()) return field;
    Wrong(key, *field, "an object");
    return nullptr;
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

  void Problem(const std::string& what) const { record_.problems.push_back({line_, what}); }

 private:
  const json* Find(const char* key) const {
    const auto field = event_.find(key);
    if (field == event_.end() || field->is_null()) return nullptr;
    return &*field;
  }

  template <typename T = double>
  std::optional<T> Wrong(const char* key, const json& field, const char* wanted) const {
    std::string shown = field.dump(-1, ' ', false, json::error_handler_t::replace);
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    Problem(name_ + ": \"" + key + "\" is " + TypeName(field) + " (" + shown + "), not " + wanted);
    return std::nullopt;
  }

  const json& event_;
  std::string name_;
  int line_;
  Record& record_;
};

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
  const std::string written = verdict.Text("text");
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
  start.format = event.Number("record");
  start.version = event.Text("version");
  start.host = event.Text("host");
  start.utc = event.Text("utc");
  start.lookup = event.Text("lookup");
  start.calMac = event.Text("cal_mac");
  if (const json* bridge = event.Object("bridge")) {
    const Fields fields = event.Inner(*bridge, "bridge");
    start.bridge = true;
    start.bridgeId = fields.Number("id");
    start.bridgeMac = fields.Text("mac");
  }
  start.operatorName = event.Text("operator");
  start.localTime = event.Text("local_time");
  start.calFile = event.Text("cal_file");
  record.start = start;
}

void ReadRunEnd(const Fields& event, Record& record) {
  RunEnd end;
  end.outcome = event.Text("outcome");
  end.mode = event.Number("mode");
  const auto pages = [&event](const char* key, const char* what, std::vector<int>& into) {
    if (const json* list = event.Array(key)) {
      for (const json& page : *list) {
        if (page.is_number_integer())
          into.push_back(page.get<int>());
        else
          event.Problem(std::string("run_end: ") + what + " is " + TypeName(page) +
                        ", not a whole number");
      }
    }
  };
  pages("saved_pages", "a saved page", end.savedPages);
  pages("unconfirmed_pages", "an unconfirmed page", end.unconfirmedPages);
  record.end = end;
  record.verdict = ReadVerdict(event);
  record.verdictRecorded = record.verdict.has_value();
}

void ReadModeStart(const Fields& event, Mode& mode) {
  mode.started = true;
  mode.cameraFile = event.Text("camera_file");
  mode.vicFile = event.Text("vic_file");
  mode.width = event.Number("width");
  mode.height = event.Number("height");
  mode.bits = event.Number("bits");
  mode.startTime = event.Number("t");
}

void ReadMeasurement(const Fields& event, Mode& mode) {
  Measurement measurement;
  measurement.phase = event.Text("phase");
  measurement.step = event.Whole("step").value_or(0);
  measurement.repeat = event.Whole("repeat").value_or(0);
  measurement.what = event.Text("what");
  measurement.reference = event.Number("reference");
  measurement.light = event.Number("light");
  measurement.gainA = event.Number("gain_a");
  measurement.gainB = event.Number("gain_b");
  measurement.mean = event.Number("mean");
  measurement.a = event.Number("a");
  measurement.b = event.Number("b");
  measurement.spread = event.Number("spread");
  measurement.spreadA = event.Number("spread_a");
  measurement.spreadB = event.Number("spread_b");
  measurement.framesRead = event.Number("frames_read");
  mode.measurements.push_back(measurement);
}

void ReadPhaseEnd(const Fields& event, Mode& mode) {
  PhaseEnd end;
  end.phase = event.Text("phase");
  end.result = event.Text("result");
  end.setting = event.Number("setting");
  end.level = event.Number("level");
  end.passes = event.Number("passes");
  end.confirmations = event.Number("confirmations");
  end.raised = event.Text("raised");
  end.gainA = event.Number("gain_a");
  end.gainB = event.Number("gain_b");
  end.iterations = event.Number("iterations");
  end.page = event.Number("page");
  mode.phaseEnds.push_back(end);
  if (end.phase != "balance") return;
  BalanceEnd balance;
  balance.result = end.result;
  balance.raised = end.raised;
  balance.gainA = end.gainA;
  balance.gainB = end.gainB;
  balance.takenBack = event.Number("taken_back");
  balance.a = event.Number("a");
  balance.b = event.Number("b");
  balance.stepPerRaise = event.Number("step_per_raise");
  balance.raises = static_cast<int>(end.iterations.value_or(0));
  mode.balance = balance;
}

void ReadModeEnd(const Fields& event, Mode& mode) {
  ModeEnd end;
  end.savedPage = event.Number("saved_page");
  end.pageWrite = event.Text("page_write");
  end.failure = event.Text("failure");
  end.reference = event.Number("reference");
  end.light = event.Number("light");
  end.gainA = event.Number("gain_a");
  end.gainB = event.Number("gain_b");
  end.tapDifference = event.Number("tap_difference");
  end.seconds = event.Number("seconds");
  const auto counts = [&event](const char* key, std::optional<double> CommandCount::*field,
                               ModeEnd& into) {
    if (const json* object = event.Object(key)) {
      const Fields inner = event.Inner(*object, key);
      into.referenceCommands.*field = inner.Number("reference");
      into.gainCommands.*field = inner.Number("gain");
    }
  };
  counts("sent", &CommandCount::sent, end);
  counts("unacknowledged", &CommandCount::unacknowledged, end);
  if (const json* object = event.Object("uncertainty")) {
    const Fields inner = event.Inner(*object, "uncertainty");
    end.uncertainty = {inner.Number("dark_reading"), inner.Number("dark_settled"),
                       inner.Number("centre"), inner.Number("tap_difference"),
                       inner.Number("step_per_raise")};
  }
  mode.end = end;
  mode.verdict = ReadVerdict(event);
  mode.verdictRecorded = mode.verdict.has_value();
}

void ReadEvent(const json& event, int line, Record& record) {
  const Fields unnamed(event, "event", line, record);
  const std::string name = unnamed.Text("event");
  if (name.empty()) {
    unnamed.Problem("an object without an event name");
    return;
  }
  const Fields fields(event, name, line, record);
  if (name == "run_start") return ReadRunStart(fields, record);
  if (name == "run_end") return ReadRunEnd(fields, record);
  const bool starting = name == "mode_start";
  if (!starting && name != "measurement" && name != "phase_end" && name != "mode_end")
    return;  // a newer tool's event
  const std::optional<int> number = fields.Whole("mode");
  if (!number) {
    fields.Problem(name + " without its mode; skipped");
    return;
  }
  Mode& mode = ModeFor(record, *number, starting);
  if (const std::optional<double> t = fields.Number("t")) mode.lastTime = t;
  if (starting) ReadModeStart(fields, mode);
  if (name == "measurement") ReadMeasurement(fields, mode);
  if (name == "phase_end") ReadPhaseEnd(fields, mode);
  if (name == "mode_end") ReadModeEnd(fields, mode);
}

bool Blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Why a file is not a record this reader knows, from its first line; empty when it is one.
std::string Refusal(const std::string& line) {
  const json event = json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object())
    return "its first line is not a JSON event, so it is not a tapcal record";
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string() || *name != "run_start")
    return "its first event is not a run_start, so it is not a tapcal record";
  const auto format = event.find("record");
  if (format == event.end() || !format->is_number_integer())
    return "its run_start names no record format";
  const auto version = format->get<int64_t>();
  if (version < kOldestRecordFormat || version > kRecordFormat)
    return "its record format " + std::to_string(version) + " is not one this reader knows (" +
           std::to_string(kOldestRecordFormat) + " to " + std::to_string(kRecordFormat) + ")";
  return "";
}

// The tap means of the balance, each with the raised tap's gain it was measured at, and their
// standard uncertainties where the record holds the spreads.
struct BalancePoint {
  double gain, a, b;
  std::optional<double> uA, uB;
};

std::vector<BalancePoint> BalancePoints(const Mode& mode, const std::string& raised) {
  std::vector<BalancePoint> points;
  for (const Measurement& m : mode.measurements) {
    if (m.phase != "balance" || !m.a || !m.b) continue;
    const std::optional<double>& gain = raised == "A" ? m.gainA : m.gainB;
    if (gain)
      points.push_back({*gain, *m.a, *m.b, StandardUncertainty(m, m.spreadA),
                        StandardUncertainty(m, m.spreadB)});
  }
  return points;
}

// The raised tap, from the measurements' gains where the phase's end does not name it.
std::string RaisedTap(const Mode& mode) {
  for (const Measurement& m : mode.measurements)
    if (m.phase == "balance" && m.gainA && m.gainB && *m.gainA != *m.gainB)
      return *m.gainA > *m.gainB ? "A" : "B";
  return "";
}

// The least-squares slope of the raised tap's lead over the other against its gain: what one raise
// gains it, as the balance measured it.
std::optional<double> StepPerRaise(const std::vector<BalancePoint>& points,
                                   const std::string& raised) {
  if (points.size() < 2) return std::nullopt;
  const auto lead = [&raised](const BalancePoint& p) {
    return raised == "A" ? p.a - p.b : p.b - p.a;
  };
  double meanGain = 0, meanLead = 0;
  for (const BalancePoint& p : points) {
    meanGain += p.gain;
    meanLead += lead(p);
  }
  meanGain /= static_cast<double>(points.size());
  meanLead /= static_cast<double>(points.size());
  double covariance = 0, variance = 0;
  for (const BalancePoint& p : points) {
    covariance += (p.gain - meanGain) * (lead(p) - meanLead);
    variance += (p.gain - meanGain) * (p.gain - meanGain);
  }
  if (variance == 0) return std::nullopt;
  return covariance / variance;
}

// A measured value against the raised gain, with its standard uncertainty.
struct Sample {
  double gain, value;
  std::optional<double> u;
};

// The straight line through the balance's samples, at one gain, and the standard uncertainties,
// from each sample's, of that value, of the slope and of |value| less `lead` times the slope (the
// gap less one step, when the samples are a - b and `lead` is +1 for a raised tap A, -1 for B): all
// three are weighted sums of the same samples, so the last is not the first two's in quadrature.
// Raises come at equal times, so a drift that is straight over the balance's seconds moves the line
// and leaves its value at the last gains alone; what the taps have in common leaves a - b alone.
struct Line {
  double at, uAt, uSlope, uGapLessStep;
};

std::optional<Line> LineAt(const std::vector<Sample>& samples, double gain, double lead) {
  if (samples.size() < 2) return std::nullopt;
  const double n = static_cast<double>(samples.size());
  double meanGain = 0, meanValue = 0;
  for (const Sample& p : samples) {
    meanGain += p.gain / n;
    meanValue += p.value / n;
  }
  double variance = 0, covariance = 0;
  for (const Sample& p : samples) {
    variance += (p.gain - meanGain) * (p.gain - meanGain);
    covariance += (p.gain - meanGain) * (p.value - meanValue);
  }
  if (variance == 0) return std::nullopt;
  const double at = meanValue + covariance / variance * (gain - meanGain);
  const double side = at < 0 ? -1.0 : 1.0;  // |at| = side * at
  double spreadAt = 0, spreadSlope = 0, spreadGap = 0;
  for (const Sample& p : samples) {
    if (!p.u) return std::nullopt;
    const double u2 = *p.u * *p.u;
    const double slopeWeight = (p.gain - meanGain) / variance;
    const double atWeight = 1.0 / n + (gain - meanGain) * slopeWeight;
    const double gapWeight = side * atWeight - lead * slopeWeight;
    spreadAt += atWeight * atWeight * u2;
    spreadSlope += slopeWeight * slopeWeight * u2;
    spreadGap += gapWeight * gapWeight * u2;
  }
  return Line{at, std::sqrt(spreadAt), std::sqrt(spreadSlope), std::sqrt(spreadGap)};
}

// The balance's lines at the gains kept: tap A's reading (the centre) and a - b.
void BalanceLines(const std::vector<BalancePoint>& points, double kept, BalanceEnd& balance) {
  std::vector<Sample> centre, difference;
  for (const BalancePoint& p : points) {
    centre.push_back({p.gain, p.a, p.uA});
    difference.push_back(
        {p.gain, p.a - p.b,
         p.uA && p.uB ? std::optional<double>(std::hypot(*p.uA, *p.uB)) : std::nullopt});
  }
  if (const std::optional<Line> line = LineAt(centre, kept, 0)) {
    balance.lineA = line->at;
    balance.standardLineA = line->uAt;
  }
  if (const std::optional<Line> line = LineAt(difference, kept, balance.raised == "A" ? 1 : -1)) {
    balance.lineDifference = line->at;
    balance.standardLine = line->uAt;
    balance.standardStep = line->uSlope;
    balance.standardGapLessStep = line->uGapLessStep;
  }
}

}  // namespace

std::optional<BalanceEnd> CompletedBalance(const Mode& mode) {
  if (!mode.balance) return std::nullopt;
  BalanceEnd balance = *mode.balance;
  if (balance.raised.empty()) balance.raised = RaisedTap(mode);
  if (balance.raised == "A" || balance.raised == "B") {
    const std::vector<BalancePoint> points = BalancePoints(mode, balance.raised);
    if (!balance.stepPerRaise) balance.stepPerRaise = StepPerRaise(points, balance.raised);
    const std::optional<double>& kept = balance.raised == "A" ? balance.gainA : balance.gainB;
    if (!points.empty() && !balance.takenBack && balance.result == "widened")
      balance.takenBack = points.back().gain;
    // The latest measurement at the gain kept: the last one, or the one before a raise taken back.
    for (auto p = points.rbegin(); p != points.rend() && (!balance.a || !balance.b); ++p)
      if (kept && p->gain == *kept) {
        balance.a = p->a;
        balance.b = p->b;
      }
    for (auto p = points.rbegin(); p != points.rend(); ++p)
      if (kept && p->gain == *kept && balance.a == p->a && balance.b == p->b) {
        balance.standardA = p->uA;
        balance.standardB = p->uB;
        break;
      }
    if (kept) BalanceLines(points, *kept, balance);
    if (balance.raises == 0 && !points.empty())
      balance.raises = static_cast<int>(points.size()) - 1;
  }
  if (balance.a && balance.b) balance.difference = *balance.a - *balance.b;
  return balance;
}

std::optional<double> StandardUncertainty(const Measurement& measurement,
                                          const std::optional<double>& spread) {
  const double perFrame = measurement.what == "centre" ? 100.0 : 10.0;
  if (!spread || !measurement.framesRead || *measurement.framesRead < 1) return std::nullopt;
  return *spread / std::sqrt(perFrame * *measurement.framesRead);
}

std::string Problem::Text() const {
  return "line " + std::to_string(line) + ": " + what;
}

void ReadRecordLine(Record& record, const std::string& line, int number) {
  if (Blank(line)) return;
  const json event = json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object()) {
    ++record.unreadableLines;
    record.problems.push_back(
        {number, event.is_discarded()
                     ? kDoesNotParse
                     : std::string("not a JSON event (it is ") + TypeName(event) + ")"});
    return;
  }
  ++record.events;
  ReadEvent(event, number, record);
}

void FinishRecord(Record& record) {
  for (Mode& mode : record.modes)
    mode.balance = CompletedBalance(mode);
  const RunEnd* end = record.end ? &*record.end : nullptr;
  for (Mode& mode : record.modes)
    if (!mode.verdict) mode.verdict = JudgeMode(mode, end);
  if (!record.verdict) record.verdict = JudgeRun(record);
}

Record ParseRecord(std::istream& in) {
  Record record;
  std::string line;
  bool first = true;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (Blank(line)) continue;
    if (first) {
      first = false;
      record.refusal = Refusal(line);
      if (!record.refusal.empty()) {
        record.refused = true;
        return record;
      }
    }
    const size_t problems = record.problems.size();
    ReadRecordLine(record, line, number);
    // A last line without its line end was cut short by the run's end, not written wrong.
    if (in.eof() && record.problems.size() > problems && record.problems.back().line == number &&
        record.problems.back().what == kDoesNotParse)
      record.problems.back().what = "cut short (the run ended while writing it)";
  }
  if (first) {
    record.refused = true;
    record.refusal = "it holds no event";
    return record;
  }
  FinishRecord(record);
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
