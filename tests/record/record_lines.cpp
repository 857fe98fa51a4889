/*
 * Builds hand-made JSONL record text for the reader's tests, one compact JSON object per line. All
 * events share the clock `t`: RunStart sets it to 0.4, and each later Event or RunEnd adds 0.5, so
 * the calls go RunStart, then Mode for each script, then RunEnd. Mode replays a ModeScript into
 * mode_start, measurement and phase_end lines and a mode_end, all driven by the same choices.
 * FixtureRun restamps a stored fixture's run_start, and Parse reads and judges text that
 * ProblemTexts then lists.
 */
#include "record_lines.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "record/judge_record.h"
#include "support/bench_process.h"

namespace record_lines {

namespace {

using nlohmann::ordered_json;

// Shared event clock: after RunStart's 0.4, the first Event is stamped 0.9, the next 1.4, and so
// on.
double t = 0;

// The line end matters, because the reader treats a last line without one as cut short.
std::string Line(ordered_json event) {
  return event.dump() + "\n";
}

ordered_json Event(const char* name, int mode) {
  t += 0.5;
  return {{"event", name}, {"t", t}, {"mode", mode}};
}

// Two values make a tap pair (a, b); one makes a centre mean. A spread of 0 writes neither the
// spreads nor frames_read.
std::string Measurement(int mode, const char* phase, int step, int reference, int light, int gainA,
                        int gainB, const char* what, std::vector<double> values,
                        double spread = 0.0,
                        const std::optional<ModeScript::Frames>& frames = std::nullopt,
                        const std::array<double, 2>* body = nullptr) {
  ordered_json event = Event("measurement", mode);
  event["phase"] = phase;
  event["step"] = step;
  event["what"] = what;
  event["reference"] = reference;
  event["light"] = light;
  event["gain_a"] = gainA;
  event["gain_b"] = gainB;
  // `values` must hold at least one entry; any size other than 2 writes only values[0].
  if (values.size() == 2) {
    event["a"] = values[0];
    event["b"] = values[1];
  } else {
    event["mean"] = values[0];
  }
  if (spread > 0) {
    if (values.size() == 2) {
      event["spread_a"] = spread;
      event["spread_b"] = spread;
    } else {
      event["spread"] = spread;
    }
    // The frames read are 10 for the centre block and 100 for anything else, such as "taps".
    event["frames_read"] = std::string(what) == "centre" ? 10 : 100;
  }
  if (body) {
    event["body_a"] = (*body)[0];
    event["body_b"] = (*body)[1];
  }
  if (frames) {
    event["frames_distinct"] = frames->distinct;
    // The object's keys follow the measurement's own shape: a, b and difference for a pair, mean
    // for a single value.
    event["frame_u"] =
        values.size() == 2
            ? ordered_json{{"a", frames->u}, {"b", frames->u}, {"difference", frames->uDifference}}
            : ordered_json{{"mean", frames->u}};
    // Both bodies reuse the same `u`, and their difference uses `uDifference`.
    if (body) {
      event["frame_u"]["body_a"] = frames->u;
      event["frame_u"]["body_b"] = frames->u;
      event["frame_u"]["body_difference"] = frames->uDifference;
    }
  }
  return Line(event);
}

// Extra fields are merged after phase and result, so a field with the same key overwrites them.
std::string PhaseEnd(int mode, const char* phase, const std::string& result,
                     ordered_json fields = ordered_json::object()) {
  ordered_json event = Event("phase_end", mode);
  event["phase"] = phase;
  event["result"] = result;
  for (auto& [key, value] : fields.items())
    event[key] = value;
  return Line(event);
}

}  // namespace

// Resets the clock, so each run built in a test starts at the same times.
std::string RunStart(int format) {
  t = 0.4;
  return Line({{"event", "run_start"},
               {"t", t},
               {"record", format},
               {"version", "1.4.0"},
               {"host", "MEAS-07"},
               {"utc", "2026-12-12T15:14:13Z"},
               {"lookup", "connected"},
               {"cal_mac", "02-1A-2B-3C-4D-5E"},
               {"bridge", {{"id", 1}, {"mac", "02-1A-2B-3C-4D-5E"}}}});
}

std::string Mode(const ModeScript& s, const std::string& verdict) {
  const int m = s.mode;
  std::string lines;
  if (s.started) {
    ordered_json start = Event("mode_start", m);
    start["camera_file"] = "x.CCA";
    start["vic_file"] = "x.CVI";
    start["width"] = 640;
    // Odd modes get height 240 and even modes 480; modes 0 and 1 get 8 bits and the others 10.
    start["height"] = m % 2 ? 240 : 480;
    start["bits"] = m < 2 ? 8 : 10;
    // push_back on the absent key creates the array, so an empty preset writes no "preset" field.
    for (const auto& [command, reply] : s.preset)
      start["preset"].push_back({{"command", command}, {"reply", reply}});
    lines += Line(start);
  }
  // A reference of -1 means no setting was tried; mode_end then writes it as null. Both gains
  // start at 0x42.
  int reference = -1, light = 0, gainA = 0x42, gainB = 0x42;
  bool found = false;
  if (s.calibrated) {
    lines += PhaseEnd(m, "preparation", "done");
    // Stops after the first dark mean above 3.0. The default {0.0, 1.1, 2.3, 3.5} writes four
    // measurements and picks setting 3.
    for (size_t setting = 0; setting < s.dark.size() && !found; ++setting) {
      reference = static_cast<int>(setting);
      lines += Measurement(m, "reference", reference, reference, 0, gainA, gainB, "centre",
                           {s.dark[setting]}, s.spread, s.frames);
      found = s.dark[setting] > 3.0;
    }
    lines += PhaseEnd(m, "reference", found ? "found" : "no_setting",
                      {{"setting", found ? ordered_json(reference) : ordered_json(nullptr)}});
  }
  if (s.calibrated && found) {
    light = 32768;
    // Without laterDark, this reads the last dark mean, the one that chose the setting.
    lines += Measurement(m, "coarse", 0, reference, 0, gainA, gainB, "centre",
                         {s.laterDark.value_or(s.dark.back())}, s.spread, s.frames);
    lines += Measurement(m, "coarse", 1, reference, light, gainA, gainB, "centre", {237.2},
                         s.spread, s.frames);
    lines += PhaseEnd(m, "coarse", "in_window", {{"level", light}});
    lines += Measurement(m, "fine", 0, reference, light, gainA, gainB, "centre", {237.1});
    lines += PhaseEnd(m, "fine", "below_240", {{"level", light}});
    lines += Measurement(m, "stabilisation", 0, reference, light, gainA, gainB, "tap_a", {237.3});
    lines += PhaseEnd(m, "stabilisation", s.stabilisation, {{"passes", 1}});
    // The tap that is dimmer at iteration 0 is raised. With the default {237.0, 238.2}, A is
    // raised through 0x42, 0x43 and 0x44.
    const bool raiseA = s.taps[0][0] < s.taps[0][1];
    for (size_t i = 0; i < s.taps.size(); ++i) {
      (raiseA ? gainA : gainB) = 0x42 + static_cast<int>(i);
      lines += Measurement(m, "balance", static_cast<int>(i), reference, light, gainA, gainB,
                           "taps", {s.taps[i][0], s.taps[i][1]}, s.spread, s.frames,
                           i < s.bodies.size() ? &s.bodies[i] : nullptr);
    }
    // A widened balance steps the raised gain back one. With ten taps, B reaches 0x4B and is kept
    // at 0x4A.
    if (s.balanceEnd == "widened") --(raiseA ? gainA : gainB);
    lines += PhaseEnd(m, "balance", s.balanceEnd,
                      {{"raised", raiseA ? "A" : "B"},
                       {"gain_a", gainA},
                       {"gain_b", gainB},
                       {"iterations", s.taps.size() - 1}});
    // Mode m is saved to page m + 1.
    if (s.saved) lines += PhaseEnd(m, "save", s.pageWrite, {{"page", m + 1}});
  }
  // Without a mode_end, the mode's lines stop after its last phase.
  if (!s.closed) return lines;
  const bool written = s.calibrated && found && s.saved;
  const bool saved = written && s.pageWrite == "saved";
  ordered_json end = Event("mode_end", m);
  end["saved_page"] = saved ? ordered_json(m + 1) : ordered_json(nullptr);
  // page_write appears only when the save's phase_end was written with a result other than
  // "saved".
  if (written && !saved) end["page_write"] = s.pageWrite;
  end["failure"] = s.failure.empty() ? ordered_json(nullptr) : ordered_json(s.failure);
  end["reference"] = reference >= 0 ? ordered_json(reference) : ordered_json(nullptr);
  end["light"] = light;
  end["gain_a"] = gainA;
  end["gain_b"] = gainB;
  end["seconds"] = 30.0;
  // The verdict text is parsed as JSON, so it must be a valid JSON document.
  if (!verdict.empty()) end["verdict"] = ordered_json::parse(verdict);
  return lines + Line(end);
}

// A negative mode is written as null; saved_pages is always empty.
std::string RunEnd(const std::string& outcome, int mode) {
  t += 0.5;
  return Line({{"event", "run_end"},
               {"t", t},
               {"outcome", outcome},
               {"mode", mode >= 0 ? ordered_json(mode) : ordered_json(nullptr)},
               {"saved_pages", ordered_json::array()}});
}

std::string FixtureRun(const std::string& fixture, const std::string& utc,
                       const std::string& host) {
  // Each line is parsed and dumped again through Line, so the output is compact. Only run_start's
  // utc and host change.
  std::ifstream in(testing_support::SourcePath("tests/record/" + fixture));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    ordered_json event = ordered_json::parse(line);
    if (event["event"] == "run_start") {
      event["utc"] = utc;
      event["host"] = host;
    }
    text += Line(event);
  }
  return text;
}

// Judges right after reading, so the returned record already carries its verdicts.
record::Record Parse(const std::string& text) {
  std::istringstream in(text);
  record::Record read = record::ParseRecord(in);
  record::JudgeRecord(read);
  return read;
}

std::vector<std::string> ProblemTexts(const record::Record& record) {
  std::vector<std::string> texts;
  for (const record::Problem& problem : record.problems)
    texts.push_back(problem.Text());
  return texts;
}

}  // namespace record_lines
