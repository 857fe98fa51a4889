/*
 * Reads a record's JSON-lines events and works out, apart from the report code, what the report
 * should show and whether a page would fetch anything from elsewhere. ExpectedSummary passes over
 * the events three times. The first indexes starts, ends, balance phase ends and failed reference
 * searches by mode. The second picks each mode's kept balance measurement, and the third formats
 * the rows. The stored pointers point into the caller's vector and are used only within the call.
 */
#include "record_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace record_checks {

using nlohmann::json;

std::vector<json> ReadEvents(const std::string& path) {
  std::vector<json> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a cut-short or malformed line parses to a discarded value, which is not
    // an object and so is skipped, as are lines holding a bare number or array.
    json event = json::parse(line, nullptr, false);
    if (event.is_object()) events.push_back(std::move(event));
  }
  return events;
}

namespace {

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Whole(const json& value) {
  // get<long> truncates, so 12.7 prints as "12"; a missing or null field shows a dash.
  return value.is_number() ? std::to_string(value.get<long>()) : "\u2014";
}

std::string Gain(const json& value) {
  if (!value.is_number()) return "\u2014";
  char text[32];
  // For example 0x47 prints as "0x047 (71)".
  std::snprintf(text, sizeof text, "0x%03X (%d)", value.get<int>(), value.get<int>());
  return text;
}

std::string Decimals(const json& value, const char* format) {
  return value.is_number() ? Printed(format, value.get<double>()) : "\u2014";
}

}  // namespace

std::vector<Row> ExpectedSummary(const std::vector<json>& events) {
  std::vector<Row> rows;
  // A later event of the same kind for a mode overwrites the earlier pointer, so the latest one
  // wins.
  std::map<int, const json*> starts, ends;
  // A saved page's tap difference is the balance's at the gains it kept: the latest measurement at
  // the gains its end names (mode_end of a format-1 record holds the last measurement's).
  std::map<int, const json*> balances;
  std::map<int, json> kept;
  std::set<int> notFound;  // modes whose reference search found no setting
  bool runEnded = false;
  for (const json& event : events) {
    const std::string name = event.value("event", "");
    if (name == "mode_start") {
      // Each mode_start adds a row, so a mode started twice gets two rows that both read the later
      // start and end.
      rows.push_back({event["mode"].get<int>(), {}});
      starts[rows.back().mode] = &event;
    }
    if (name == "mode_end") ends[event["mode"].get<int>()] = &event;
    if (name == "phase_end" && event.value("phase", "") == "balance")
      balances[event["mode"].get<int>()] = &event;
    if (name == "phase_end" && event.value("phase", "") == "reference" &&
        event.value("result", "") != "found")
      notFound.insert(event["mode"].get<int>());
    runEnded |= name == "run_end";
  }
  // This runs as a second pass because the balance phase_end follows its measurements. Among
  // measurements at the end's gains the last one wins; for example a = 100.5 and b = 100.2 keep
  // 0.3.
  for (const json& event : events)
    if (event.value("event", "") == "measurement" && event.value("phase", "") == "balance" &&
        balances.count(event["mode"].get<int>())) {
      const json& end = *balances[event["mode"].get<int>()];
      if (event["gain_a"] == end["gain_a"] && event["gain_b"] == end["gain_b"])
        kept[event["mode"].get<int>()] = event["a"].get<double>() - event["b"].get<double>();
    }
  for (Row& row : rows) {
    if (!starts.count(row.mode)) continue;
    const json& start = *starts[row.mode];
    row.cells.push_back({"Mode", std::to_string(row.mode)});
    row.cells.push_back({"Image", std::to_string(start["width"].get<int>()) + " \u00d7 " +
                                      std::to_string(start["height"].get<int>()) + ", " +
                                      std::to_string(start["bits"].get<int>()) + "-bit"});
    // An unclosed mode keeps only Mode, Image and Outcome, so its last-seen values are never
    // checked as results.
    if (!ends.count(row.mode)) {
      row.cells.push_back({"Outcome", "not closed"});
      continue;
    }
    const json& end = *ends[row.mode];
    // Pages count from 1: mode 0 writes "page 1".
    const std::string page = "page " + std::to_string(row.mode + 1);
    const std::string write = end.value("page_write", json()).is_string() ? end["page_write"] : "";
    // Precedence: a numeric saved_page, then a refused write, an unanswered write, a failure text,
    // else "closed without saving".
    row.cells.push_back(
        {"Outcome", end["saved_page"].is_number() ? "saved page " + Whole(end["saved_page"])
                    : write == "refused" ? page + " not saved: the camera refused the write"
                    : write == "not_answered"
                        ? page + " not confirmed: the camera did not answer the write"
                    : end["failure"].is_string() ? end["failure"].get<std::string>()
                                                 : "closed without saving"});
    row.cells.push_back(
        {"Reference setting",
         Whole(end["reference"]) +
             (end["reference"].is_number() && notFound.count(row.mode) ? " (not a result)" : "")});
    row.cells.push_back({"Light level", Whole(end["light"])});
    row.cells.push_back({"Gain A", Gain(end["gain_a"])});
    row.cells.push_back({"Gain B", Gain(end["gain_b"])});
    row.cells.push_back(
        {"Tap difference A \u2212 B",
         Decimals(end["saved_page"].is_number() && kept.count(row.mode) ? kept[row.mode]
                                                                        : end["tap_difference"],
                  "%.3f")});
    row.cells.push_back({"Duration (s)", Decimals(end["seconds"], "%.1f")});
  }
  // The four modes a run calibrates: those it never started close the table.
  for (int mode = 0; mode < 4; ++mode) {
    if (starts.count(mode)) continue;
    rows.push_back(
        {mode,
         {{"Mode", std::to_string(mode)},
          {"Outcome", runEnded ? "not attempted" : "not reached: the record ends before it"}}});
  }
  return rows;
}

const std::vector<std::vector<std::string>>& ChartPhases() {
  static const std::vector<std::vector<std::string>> phases = {
      {"reference"}, {"coarse", "fine"}, {"stabilisation"}, {"balance"}};
  return phases;
}

std::vector<std::string> OutsideReferences(const std::string& html) {
  std::string lower = html;
  // Lowercasing keeps each character's offset, so matches found case-insensitively, such as
  // "URL(", are cut from the original text with its own case. A needle at the very end yields a
  // shorter snippet, since substr stops there.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> found;
  for (const char* needle :
       {"<script", "<link",      "<img",    "<image",     "<iframe", "<frame", "<object",
        "<embed",  "<video",     "<audio",  "<source",    "<track",  "<input", "<use",
        "<base",   "http-equiv", "@import", "@font-face", "url(",    "http:",  "https:"}) {
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1))
      found.push_back(html.substr(at, 60));
  }
  return found;
}

std::vector<std::string> PageRequests(const std::string& netLogPath) {
  std::ifstream in(netLogPath);
  // An unreadable or absent log yields one message entry rather than an empty list, so a check
  // expecting no requests fails.
  const json log = json::parse(in, nullptr, false);
  if (!log.is_object() || !log.contains("events"))
    return {"(no readable net log at " + netLogPath + ")"};
  // The URL_REQUEST type number comes from the log's own constants. Events without a type default
  // to -2, so they never equal the -1 used when the constant is missing.
  const int urlRequest = log["constants"]["logSourceType"].value("URL_REQUEST", -1);
  std::map<int, std::string> urls;
  std::set<int> pages;
  for (const json& event : log["events"]) {
    if (event["source"].value("type", -2) != urlRequest || !event.contains("params")) continue;
    const int source = event["source"].value("id", -1);
    const json& params = event["params"];
    // The URL and the page test may come from different events of one source, so both are keyed by
    // source id and joined below, in ascending id order.
    if (params.contains("url")) urls[source] = params["url"].get<std::string>();
    // A request is the page's when a document started it, or it was made for a file:// page.
    const std::string initiator = params.value("initiator", "not an origin");
    const std::string isolation = params.value("network_isolation_key", "");
    if (initiator != "not an origin" || isolation.find("file://") != std::string::npos)
      pages.insert(source);
  }
  std::vector<std::string> requests;
  for (int source : pages)
    requests.push_back(urls.count(source) ? urls[source] : "(a request without a URL)");
  return requests;
}

}  // namespace record_checks
