/*
 * Builds a calibration record as JSON Lines, one dumped object plus "\n" per event: a run start,
 * then for each mode a mode start, the reference and light-search phase ends, a balance end only
 * when the mode was measured, and a mode end, then one run end. Only a mode whose page write was
 * acknowledged gets a saved page number and a verdict. The run end lists exactly those page
 * numbers, in the order of `modes`.
 */
#include "saved_pages_record.h"

#include <nlohmann/json.hpp>

namespace saved_pages {

namespace {

using nlohmann::json;

// A "within_tolerance" state gets an empty reasons array; any other state string, not only
// "needs_attention", gets the one fixed centre_outside reason and text.
json Verdict(const std::string& state) {
  if (state == "within_tolerance")
    return {{"state", state}, {"text", "within tolerance"}, {"reasons", json::array()}};
  return {
      {"state", state},
      {"text", "needs attention: the centre reads 249.600 counts"},
      {"reasons", {{{"rule", "centre_outside"}, {"words", "the centre reads 249.600 counts"}}}}};
}

}  // namespace

// The run start carries `format` as its "record" field; every time and run-level field is fixed,
// so equal inputs always give identical text.
std::string Record(const std::vector<SavedMode>& modes, const std::string& host, int format) {
  std::string text = json({{"event", "run_start"},
                           {"t", 0.1},
                           {"record", format},
                           {"version", "1.0.0"},
                           {"host", host},
                           {"utc", "2026-12-01T09:00:00Z"},
                           {"local_time", "2026-12-01T10:00:00+01:00"},
                           {"operator", "jkeller"},
                           {"lookup", "connected"}})
                         .dump() +
                     "\n";
  json saved = json::array();
  for (const SavedMode& m : modes) {
    // Any pageWrite other than "acknowledged", such as "refused" or "not_answered", counts as
    // nothing saved.
    const bool acknowledged = m.pageWrite == "acknowledged";
    text += json({{"event", "mode_start"}, {"t", 1.0}, {"mode", m.mode}}).dump() + "\n";
    // The page's values are the phases' that produced them.
    text += json({{"event", "phase_end"},
                  {"t", 5.0},
                  {"mode", m.mode},
                  {"phase", "reference"},
                  {"result", "found"},
                  {"setting", m.reference}})
                .dump() +
            "\n";
    text += json({{"event", "phase_end"},
                  {"t", 20.0},
                  {"mode", m.mode},
                  {"phase", "fine"},
                  {"result", "below_240"},
                  {"level", 30000}})
                .dump() +
            "\n";
    // With measured false no balance end is written, so the only gains on record are those in the
    // mode end.
    if (m.measured)
      text += json({{"event", "phase_end"},
                    {"t", 29.0},
                    {"mode", m.mode},
                    {"phase", "balance"},
                    {"result", "caught_up"},
                    {"raised", "B"},
                    {"gain_a", m.gainA},
                    {"gain_b", m.gainB},
                    {"iterations", 3},
                    {"a", 237.5},
                    {"b", 237.3},
                    {"step_per_raise", 0.6}})
                  .dump() +
              "\n";
    // Pages are numbered from one: mode 0 saves page 1, so kFourModes' modes 0..3 give saved_page
    // 1..4. An unsaved mode gets null for both saved_page and verdict.
    text += json({{"event", "mode_end"},
                  {"t", 30.0},
                  {"mode", m.mode},
                  {"saved_page", acknowledged ? json(m.mode + 1) : json(nullptr)},
                  {"page_write", m.pageWrite},
                  {"failure", nullptr},
                  {"reference", m.reference},
                  {"light", 30000},
                  {"gain_a", m.gainA},
                  {"gain_b", m.gainB},
                  {"verdict", acknowledged ? Verdict(m.verdict) : json(nullptr)}})
                .dump() +
            "\n";
    // Uses the same m.mode + 1 and the same condition as the mode end, so run_end's list always
    // agrees with the mode ends.
    if (acknowledged) saved.push_back(m.mode + 1);
  }
  text += json({{"event", "run_end"},
                {"t", 130.0},
                {"outcome", "completed"},
                {"mode", nullptr},
                {"saved_pages", saved}})
              .dump() +
          "\n";
  return text;
}

}  // namespace saved_pages
