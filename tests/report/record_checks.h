// What the record tests know independently of the code under test: the events of a record file
// as nlohmann reads them, the summary row a mode should get, and whether a page would load
// anything from elsewhere.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace record_checks {

// The events of a record file: every line that is a JSON object; cut-short lines are left out.
std::vector<nlohmann::json> ReadEvents(const std::string& path);

// The summary table's cells for each mode of the record (in the order the modes start, then the
// modes of 0..3 that the run never started), by column heading, as the report should show them:
// values of a mode that was not closed are left out, since they are the last ones seen, not the
// mode's results.
struct Row {
  int mode = 0;
  std::vector<std::pair<std::string, std::string>> cells;  // heading, text
};
std::vector<Row> ExpectedSummary(const std::vector<nlohmann::json>& events);

// The measurement phases of each chart of a mode section, in the page's order.
const std::vector<std::vector<std::string>>& ChartPhases();

// The places in `html` that make a browser fetch something: the elements that load (scripts,
// style sheets, images, frames, media, ...), imports, fonts, url(...) and http(s) addresses.
// Empty for a page that stands alone; text that only looks like an attribute (src=...) is
// escaped text, not an element, and does not count.
std::vector<std::string> OutsideReferences(const std::string& html);

// The URLs that the page asked for, from a Chromium net log (--log-net-log); the browser's own
// requests (update checks and the like, "not an origin") are left out.
std::vector<std::string> PageRequests(const std::string& netLogPath);

}  // namespace record_checks
