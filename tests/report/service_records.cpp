/*
 * Builds JSON-lines service records for the tests, one compact JSON object per line, from a
 * RunSpec and its ModeSpecs. RecordText picks one of three shapes. A restore writes a restore_page
 * per mode, then run_end. A check runs CheckedModeEvents for each mode. A calibration runs
 * ModeEvents for each mode and adds run_end unless the run was killed. In a check or calibration,
 * both helpers share one clock `t` that starts at 1.0 and rises by 0.5 per event, so times keep
 * rising across the modes. RecordName derives the file name from the host and start time, and
 * WriteRuns writes each record under that name.
 */
#include "service_records.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

namespace service_records {

namespace {

using Event = nlohmann::ordered_json;

// Reads "YYYY-MM-DDTHH:MM:SSZ" into a tm and converts it with timegm, so the fields count as UTC
// rather than local time.
std::time_t Parse(const std::string& utc) {
  std::tm tm{};
  strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return timegm(&tm);
}

// gmtime keeps the output in UTC; the two formats used here need at most 20 characters plus the
// terminator, within the 32-byte buffer.
std::string Format(std::time_t when, const char* format) {
  char text[32];
  std::strftime(text, sizeof text, format, std::gmtime(&when));
  return text;
}

// Only "needs_attention" gets the reason text; any other state string yields within_tolerance with
// an empty reasons array.
Event Verdict(const std::string& state) {
  if (state == "needs_attention")
    return {{"state", state},
            {"text", "needs attention: the centre reads 229.000 counts after the balance"},
            {"reasons",
             {{{"rule", "centre_outside"},
               {"words", "the centre reads 229.000 counts after the balance"}}}}};
  return {{"state", "within_tolerance"}, {"text", "within tolerance"}, {"reasons", Event::array()}};
}

// dump() without indentation keeps each event on a single line, which the JSON-lines form needs.
void Put(std::string& text, const Event& event) {
  text += event.dump() + "\n";
}

// A mode's events; `t` is the run's clock, moved on as they happen.
void ModeEvents(std::string& text, const RunSpec& run, const ModeSpec& m, double& t, bool last) {
  // Each event moves the clock on by 0.5 before stamping it, rounded to milliseconds; with t at
  // 1.0 the first event reads 1.5.
  const auto event = [&](const char* name) {
    t += 0.5;
    return Event{{"event", name}, {"t", std::round(t * 1000) / 1000}, {"mode", m.mode}};
  };
  Event start = event("mode_start");
  start["width"] = 640;
  start["height"] = m.mode % 2 ? 240 : 480;
  start["bits"] = m.mode < 2 ? 8 : 10;
  Put(text, start);
  for (size_t i = 0; i < m.dark.size(); ++i) {
    Event dark = event("measurement");
    // With the 0.5 step of each event, readings after the first land 1.5 s apart, for example 1.5,
    // 3.0, 4.5.
    if (i > 0) t += 1.0;  // a second apart
    dark["t"] = std::round(t * 1000) / 1000;
    dark.update({{"phase", "reference"},
                 {"step", 0},
                 {"repeat", i},
                 {"what", "centre"},
                 {"reference", 0},
                 {"light", 0},
                 {"gain_a", 66},
                 {"gain_b", 66},
                 {"mean", m.dark[i]}});
    Put(text, dark);
  }
  Event reference = event("phase_end");
  reference.update({{"phase", "reference"},
                    {"result", "found"},
                    {"setting", m.reference},
                    {"confirmations", m.dark.size() - 1}});
  Put(text, reference);
  Event probe = event("measurement");
  probe.update({{"phase", "fine"},
                {"step", 0},
                {"what", "centre"},
                {"reference", m.reference},
                {"light", m.light},
                {"gain_a", 66},
                {"gain_b", 66},
                {"mean", m.lightCentre}});
  Put(text, probe);
  // A killed run stops its last mode after the light probe: no phase ends, save or mode_end
  // follow.
  if (last && run.killed) return;
  for (const char* phase : {"coarse", "fine"}) {
    Event end = event("phase_end");
    end.update({{"phase", phase}, {"result", "in_window"}, {"level", m.light}});
    Put(text, end);
  }
  // One frames_late per held-up measurement, each waiting 1.2 s, so three of them make 3.6 s
  // waited.
  for (int i = 0; i < m.heldUp; ++i) {
    Event late = event("frames_late");
    late.update({{"phase", "balance"},
                 {"step", 0},
                 {"repeat", 0},
                 {"frames_read", 100},
                 {"stale_reads", m.staleReads},
                 {"resumed", true},
                 {"waited", 1.2}});
    Put(text, late);
  }
  Event taps = event("measurement");
  taps.update({{"phase", "balance"},
               {"step", 0},
               {"what", "taps"},
               {"reference", m.reference},
               {"light", m.light},
               {"gain_a", 66},
               {"gain_b", 66},
               {"a", m.a},
               {"b", m.b}});
  Put(text, taps);
  // The second balance step reads fixed taps 237.0 and 237.1 at the chosen gains, which is why one
  // iteration suffices and tap_difference is -0.1.
  Event kept = event("measurement");
  kept.update({{"phase", "balance"},
               {"step", 1},
               {"what", "taps"},
               {"reference", m.reference},
               {"light", m.light},
               {"gain_a", m.gainA},
               {"gain_b", m.gainB},
               {"a", 237.0},
               {"b", 237.1}});
  Put(text, kept);
  Event balance = event("phase_end");
  balance.update({{"phase", "balance"},
                  {"result", "caught_up"},
                  {"gain_a", m.gainA},
                  {"gain_b", m.gainB},
                  {"iterations", 1}});
  Put(text, balance);
  Event save = event("phase_end");
  // Page numbers are the mode plus one, so mode 0 saves page 1.
  save.update({{"phase", "save"}, {"result", m.saved ? "saved" : "refused"}, {"page", m.mode + 1}});
  Put(text, save);
  Event end = event("mode_end");
  // An unsaved mode gets a null saved_page and a refused write.
  end.update({{"saved_page", m.saved ? Event(m.mode + 1) : Event()},
              {"page_write", m.saved ? "acknowledged" : "refused"},
              {"failure", nullptr},
              {"reference", m.reference},
              {"light", m.light},
              {"gain_a", m.gainA},
              {"gain_b", m.gainB},
              {"tap_difference", -0.1},
              {"seconds", 30.0}});
  // Only saved modes carry the tool's verdict.
  if (m.saved) end["verdict"] = Verdict(run.verdict);
  Put(text, end);
}

// A checked mode's events: the page sent, the dark picture, the centre and both taps at the light
// level and in the dark; a mode that could not be checked ends after its page, with the reason.
void CheckedModeEvents(std::string& text, const RunSpec& run, const ModeSpec& m, double& t) {
  // Same 0.5 step as in ModeEvents, but the times are not rounded here.
  const auto event = [&](const char* name) {
    t += 0.5;
    return Event{{"event", name}, {"t", t}, {"mode", m.mode}};
  };
  Event start = event("mode_start");
  start.update({{"width", 640}, {"height", m.mode % 2 ? 240 : 480}, {"bits", m.mode < 2 ? 8 : 10}});
  Put(text, start);
  // The source is a fixed earlier record name built from the raw host, not the cleaned name that
  // RecordName makes.
  Event page = event("check_page");
  page.update({{"page", m.mode + 1},
               {"reference", m.reference},
               {"gain_a", m.gainA},
               {"gain_b", m.gainB},
               {"light", m.light},
               {"source", "tapcal-" + run.host + "-20260101-090000.jsonl"},
               {"tolerance", 0.6},
               {"tolerance_from", "step_per_raise"},
               {"commands", Event::array()}});
  Put(text, page);
  Event end = event("mode_end");
  // A mode that could not be checked ends right after its page, with a failure string and no
  // measurements.
  if (!m.saved) {
    end["failure"] = "the camera did not answer :VRA=004: it may not hold the page's values";
    Put(text, end);
    return;
  }
  const auto measured = [&](const char* phase, int step, const char* what, int light) {
    Event measurement = event("measurement");
    measurement.update({{"phase", phase},
                        {"step", step},
                        {"repeat", 0},
                        {"what", what},
                        {"reference", m.reference},
                        {"light", light},
                        {"gain_a", m.gainA},
                        {"gain_b", m.gainB}});
    return measurement;
  };
  // The dark picture uses the last dark reading, and both dark taps repeat that value.
  Event dark = measured("reference", 0, "centre", 0);
  dark["mean"] = m.dark.back();
  Put(text, dark);
  Event darkTaps = measured("range", 0, "taps", 0);
  darkTaps.update({{"a", m.dark.back()}, {"b", m.dark.back()}});
  Put(text, darkTaps);
  Event centre = measured("range", 1, "centre", m.light);
  centre["mean"] = m.lightCentre;
  Put(text, centre);
  Event taps = measured("range", 1, "taps", m.light);
  taps.update({{"a", m.a}, {"b", m.b}});
  Put(text, taps);
  end.update({{"failure", nullptr},
              {"reference", m.reference},
              {"light", m.light},
              {"gain_a", m.gainA},
              {"gain_b", m.gainB},
              {"seconds", 12.0}});
  Put(text, end);
}

}  // namespace

std::string UtcAfter(const std::string& utc, double days) {
  // Days become whole seconds rounded to the nearest; 7 days adds 604800 s, and fractional days
  // are allowed.
  return Format(Parse(utc) + static_cast<std::time_t>(std::llround(days * 86400)),
                "%Y-%m-%dT%H:%M:%SZ");
}

std::string RecordName(const RunSpec& run) {
  std::string host = run.host;
  // Characters other than letters, digits, '-' and '_' become '_' in the file name; the record's
  // host field keeps the original text.
  for (char& c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  // MEAS-07 at 2026-01-05T09:00:00Z gives tapcal-MEAS-07-20260105-090000.jsonl.
  return "tapcal-" + host + "-" + Format(Parse(run.utc), "%Y%m%d-%H%M%S") + ".jsonl";
}

std::string RecordText(const RunSpec& run) {
  std::string text;
  // The run_start event is shared by all three shapes; each branch adds its own kind and source.
  Event start{{"event", "run_start"}, {"t", 0.4},         {"record", run.format},
              {"version", "1.2.0"},   {"host", run.host}, {"utc", run.utc},
              {"operator", "jkeller"}};
  if (run.restore) {
    start["kind"] = "restore";
    start["source"] = "tapcal-" + run.host + "-20260101-090000.jsonl";
    Put(text, start);
    std::vector<int> pages;
    for (const ModeSpec& m : run.modes) {
      // Restore page times are 1.0 plus the mode, apart from the event clock; each page is written
      // by one :WRPG1 command.
      Put(text, {{"event", "restore_page"},
                 {"t", 1.0 + m.mode},
                 {"mode", m.mode},
                 {"page", m.mode + 1},
                 {"reference", m.reference},
                 {"gain_a", m.gainA},
                 {"gain_b", m.gainB},
                 {"commands", {{{"command", ":WRPG1"}, {"reply", "acknowledged"}}}},
                 {"result", "written"}});
      pages.push_back(m.mode + 1);
    }
    Put(text, {{"event", "run_end"},
               {"t", 9.0},
               {"outcome", "restored"},
               {"mode", nullptr},
               {"saved_pages", pages},
               {"unconfirmed_pages", Event::array()}});
    return text;
  }
  // Only checks and calibrations carry the lookup fields; a restore returns before this point.
  start.update({{"lookup", "connected"}, {"cal_mac", "02-1A-2B-3C-4D-5E"}});
  double t = 1.0;
  if (run.check) {
    start.update({{"kind", "check"}, {"source", nullptr}});
    Put(text, start);
    for (const ModeSpec& m : run.modes)
      CheckedModeEvents(text, run, m, t);
    // A check's run_end lists no saved or unconfirmed pages.
    Put(text, {{"event", "run_end"}, {"t", t + 1}, {"outcome", "completed"}, {"mode", nullptr}});
    return text;
  }
  Put(text, start);
  std::vector<int> pages;
  for (size_t i = 0; i < run.modes.size(); ++i) {
    // The last flag confines a kill to the final mode; earlier modes are always written out in
    // full.
    ModeEvents(text, run, run.modes[i], t, i + 1 == run.modes.size());
    if (run.modes[i].saved) pages.push_back(run.modes[i].mode + 1);
  }
  // A killed run has no run_end, so the record stops inside its last mode.
  if (!run.killed)
    Put(text, {{"event", "run_end"},
               {"t", t + 1},
               {"outcome", "completed"},
               {"mode", nullptr},
               {"saved_pages", pages},
               {"unconfirmed_pages", Event::array()}});
  return text;
}

std::vector<std::string> WriteRuns(const std::string& folder, const std::vector<RunSpec>& runs) {
  std::vector<std::string> paths;
  for (const RunSpec& run : runs) {
    paths.push_back(folder + "/" + RecordName(run));
    // Binary mode writes the lines' "\n" unchanged; the temporary stream closes at the end of the
    // statement, and runs with the same host and second share a name, so the later one overwrites
    // the earlier.
    std::ofstream(paths.back(), std::ios::binary) << RecordText(run);
  }
  return paths;
}

}  // namespace service_records
