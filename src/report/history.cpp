/*
 * Writes a records folder's history as an HTML page and as a CSV file beside it. WriteHistory
 * reads the folder and refuses output paths that clash with the records read. HistoryHtml then
 * groups the runs by host and gathers each host's service and check warnings. It lays out the
 * warnings, the files left out, and for each host its run table and per-mode trend charts built
 * from FiguresOf; HistoryCsv writes the same figures as one row per mode of each run. EndingOf
 * decides whether a run counts as completed, for the table and the failure marks across every
 * chart.
 */
#include "report/history.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "record/record_name.h"
#include "record/utf8.h"
#include "record/verdict.h"
#include "report/check_history.h"
#include "report/page.h"
#include "report/report.h"
#include "report/service_figures.h"
#include "report/service_warnings.h"
#include "report/svg_chart.h"

namespace report {

namespace {

namespace fs = std::filesystem;

// How the run ended, and its class on the page.
struct Ending {
  // `cls` is the page class of the outcome cell; `completed` decides whether the run is marked
  // across the charts.
  std::string text, cls;
  bool completed = false;
};

// A record with no end counts as killed. A completed run, and a restore that ended "restored",
// count as completed. Every other ending counts as failed, with its outcome in words. A restore
// reads `record.start`, so a restore record must hold its start.
Ending EndingOf(const record::Record& record) {
  if (!record.end) return {"killed: the record ends before the run's end", "open"};
  if (record.end->outcome == "completed") return {"completed", "saved", true};
  if (record.IsRestore())
    return record.end->outcome == "restored"
               ? Ending{"restored from " + OrUnknown(record.start->source), "saved", true}
               : Ending{"restore from " + OrUnknown(record.start->source) + " stopped", "failed"};
  std::string text = "failed: " + Words(OrUnknown(record.end->outcome));
  if (record.end->mode) text += " in mode " + Number(record.end->mode, 0);
  return {text, "failed"};
}

// Its eight cells must follow the HeadingRow in HostSection. It reads `record.start` unchecked, so
// every run listed must hold its start.
void RunRow(Html& html, const RunFile& run) {
  const record::Record& record = run.record;
  const Ending ending = EndingOf(record);
  std::string pages;
  for (const auto& [number, page] : PagesLeft(record))
    pages += (pages.empty() ? "" : ", ") + std::to_string(page.page);
  html.Raw("<tr>")
      .Element("td", "num", StartedText(*record.start))
      .Element("td", "", OrUnknown(record.start->operatorName))
      .Element("td", "", OrUnknown(record.start->host))
      .Element("td", ending.cls, ending.text);
  // A restore measured nothing: it has no verdict of its own.
  if (record.IsRestore()) {
    html.Element("td", "none", "a restore");
  } else {
    // Written verdict first, else the run judged now. The doubts, where DoubtsText finds any, go
    // under it in the same cell.
    const record::Verdict verdict = record.verdict.value_or(record::JudgeRun(record));
    html.Raw("<td>").Element("bdi", VerdictClass(verdict.state), verdict.text);
    if (const std::string doubts = DoubtsText(record); !doubts.empty())
      html.Raw("<br>").Element("span", "attention", doubts);
    html.Raw("</td>");
  }
  html.Element("td", "num", pages.empty() ? "none" : pages);
  // The frames cell is flagged for attention when any measurement held frames up; a restore gets
  // an empty cell, as it measured nothing.
  const FramesHeld held = FramesHeldOf(record);
  if (record.IsRestore())
    html.Element("td", "none", "");
  else
    html.Element("td", held.measurements > 0 ? "attention" : "",
                 held.recorded ? FramesHeldText(held) : "not recorded");
  // The run's own report, where it lies beside its record under the tool's own name: a link is a
  // relative URL made only from a name the tool made, percent-encoded besides.
  const std::string report = ReportPathFor(run.path);
  // With the error_code overload, an unreadable path makes is_regular_file return false instead of
  // throwing, so the cell falls back to the plain file name.
  std::error_code error;
  if (record::IsRecordFileName(BaseName(run.path)) && fs::is_regular_file(report, error))
    html.Raw("<td><a href=\"")
        .Text(PercentEncoded(BaseName(report)))
        .Raw("\">")
        .Text(BaseName(run.path))
        .Raw("</a></td>");
  else
    html.Element("td", "", BaseName(run.path));
  html.Raw("</tr>\n");
}

svg::Chart TimeChart(const std::string& title, const std::string& y, const std::string& empty) {
  svg::Chart chart;
  chart.title = title;
  chart.x.label = "run started (UTC)";
  chart.x.format = svg::TickFormat::kTime;
  chart.y.label = y;
  chart.emptyNote = empty;
  return chart;
}

// The runs that failed or were killed, as marks across a chart.
std::vector<svg::Mark> Marks(const std::vector<const RunFile*>& runs) {
  std::vector<svg::Mark> marks;
  for (const RunFile* run : runs)
    if (run->started && !EndingOf(run->record).completed)
      marks.push_back({*run->started, run->record.end ? "failed" : "killed"});
  return marks;
}

// How a run's point is marked: by the mode's verdict, a restore as restored.
struct Kind {
  const char* name;
  svg::Marker marker;
  const char* colour;
  bool hollow;
};
// KindOf returns addresses inside this array and Plot finds a kind's series by its offset, so
// entries may be reordered only together with the indices in KindOf. The legend follows this
// order.
constexpr Kind kKinds[] = {{"within tolerance", svg::Marker::kCircle, "#1b6e20", false},
                           {"needs attention", svg::Marker::kTriangle, "#c08000", false},
                           {"failed", svg::Marker::kCross, "#b00020", false},
                           {"restored", svg::Marker::kSquare, "#666", true}};

// A restore is marked as restored whatever its figures hold; a mode with no verdict is marked as
// failed.
const Kind& KindOf(const ModeFigures& figures) {
  if (figures.restore) return kKinds[3];
  const record::VerdictState state = figures.verdict.value_or(record::VerdictState::kFailed);
  return state == record::VerdictState::kWithinTolerance  ? kKinds[0]
         : state == record::VerdictState::kNeedsAttention ? kKinds[1]
                                                          : kKinds[2];
}

// A value of a run's mode against its date, drawn as a line named `name` (none in the legend when
// empty).
struct Quantity {
  std::string name;
  const char* colour;
  std::function<std::optional<double>(const ModeFigures&)> value;
};

// The quantities as lines, and every run's point on them marked with its verdict.
void Plot(svg::Chart& chart, const std::vector<const ModeFigures*>& figures,
          const std::vector<Quantity>& quantities) {
  std::vector<svg::Series> kinds;
  for (const Kind& kind : kKinds) {
    svg::Series points;
    points.name = kind.name;
    points.style = svg::Style::kPoints;
    points.marker = kind.marker;
    points.colour = kind.colour;
    points.hollow = kind.hollow;
    kinds.push_back(points);
  }
  for (const Quantity& quantity : quantities) {
    svg::Series line;
    line.name = quantity.name;
    line.style = svg::Style::kLine;
    line.colour = quantity.colour;
    for (const ModeFigures* f : figures) {
      const std::optional<double> value = quantity.value(*f);
      if (!value || !f->run->started) continue;
      const svg::Point point{*f->run->started, *value};
      line.points.push_back(point);
      // The pointer difference turns the returned Kind into its index in kKinds, which is also its
      // index in `kinds`.
      kinds[&KindOf(*f) - kKinds].points.push_back(point);
    }
    chart.series.push_back(line);
  }
  for (const svg::Series& points : kinds)
    if (!points.points.empty()) chart.series.push_back(points);
}

constexpr const char* kLineColour = "#1f77b4";
constexpr const char* kSecondLineColour = "#9467bd";

// The light needed against the date, with the warning's share and full drive, and the trend's line
// to full drive where the trend holds.
svg::Chart LightChart(const std::vector<const ModeFigures*>& figures,
                      const std::optional<LightTrend>& trend) {
  svg::Chart chart = TimeChart("Light needed", "share of full drive (%)",
                               "No run ended this mode's light search.");
  chart.lines = {{100 * kLightHighShare,
                  "warning above " + svg::FormatNumber(100 * kLightHighShare, 0) + " %"},
                 {100, "full drive", true}};
  Plot(chart, figures, {{"", kLineColour, [](const ModeFigures& f) -> std::optional<double> {
                           if (!f.light) return std::nullopt;
                           return 100 * *f.light / kFullDrive;
                         }}});
  if (trend && trend->fullDrive) {
    svg::Series line;
    line.name = "trend to full drive";
    line.style = svg::Style::kLine;
    line.colour = "#c08000";
    const double first = 100 *
                         (kFullDrive - trend->perDay * (*trend->fullDrive - trend->first) / 86400) /
                         kFullDrive;
    line.points = {{trend->first, first}, {*trend->fullDrive, 100}};
    chart.series.push_back(line);
  }
  return chart;
}

// How long the picture took to go dark after the idle wait, 0 where the lamp settled at once, and
// the lamp's time constant where the readings tell it.
svg::Chart LampChart(const std::vector<const ModeFigures*>& figures) {
  svg::Chart chart = TimeChart("Lamp going out after the idle wait", "seconds",
                               "No run of this mode kept its dark readings.");
  chart.y.include = {0, 1};
  chart.lines = {{0, "settled at once"}};
  Plot(chart, figures,
       {{"dark after", kLineColour,
         [](const ModeFigures& f) { return f.dark ? f.dark->darkAfter : std::nullopt; }},
        {"time constant", kSecondLineColour,
         [](const ModeFigures& f) { return f.dark ? f.dark->timeConstant : std::nullopt; }}});
  return chart;
}

// Keeps this mode's figures, and takes the trend from the last warning for this mode that carries
// one. It draws six charts, adding the as-found chart only when it has points. AsFoundChart always
// builds exactly one series, so front() is safe. Failure marks come from all of the host's runs,
// not only those that opened this mode.
void ModeTrends(Html& html, const std::vector<const RunFile*>& runs,
                const std::vector<ModeFigures>& all, const std::vector<Warning>& warnings,
                int number) {
  std::vector<const ModeFigures*> figures;
  for (const ModeFigures& f : all)
    if (f.mode == number) figures.push_back(&f);
  std::optional<LightTrend> trend;
  for (const Warning& warning : warnings)
    if (warning.mode == number && warning.trend) trend = warning.trend;
  const std::string unsaved = "No run saved this mode.";
  svg::Chart reference = TimeChart("Reference setting", "reference setting", unsaved);
  reference.y.integer = true;
  Plot(reference, figures, {{"", kLineColour, [](const ModeFigures& f) { return f.reference; }}});
  svg::Chart gains = TimeChart("Gains", "gain", unsaved);
  gains.y.integer = true;
  gains.y.format = svg::TickFormat::kHex;
  Plot(gains, figures,
       {{"gain A", kLineColour, [](const ModeFigures& f) { return f.gainA; }},
        {"gain B", kSecondLineColour, [](const ModeFigures& f) { return f.gainB; }}});
  svg::Chart mismatch = TimeChart("Tap mismatch before the balance", "tap A \u2212 tap B (counts)",
                                  "No run of this mode reached the tap balance.");
  mismatch.y.include = {0};
  mismatch.lines = {{0, ""}};
  Plot(mismatch, figures, {{"", kLineColour, [](const ModeFigures& f) { return f.mismatch; }}});
  svg::Chart difference =
      TimeChart("Remaining tap difference", "tap A \u2212 tap B (counts)", unsaved);
  difference.y.include = {0};
  difference.lines = {{0, ""}};
  Plot(difference, figures, {{"", kLineColour, [](const ModeFigures& f) { return f.difference; }}});
  html.Raw("<section class=\"mode\">\n");
  html.Element("h3", "", "Mode " + std::to_string(number));
  html.Raw("<div class=\"charts\">\n");
  std::vector<svg::Chart> charts = {
      LightChart(figures, trend), LampChart(figures), reference, gains, mismatch, difference};
  // The checks' chart only where the mode was checked: most instruments never are.
  if (svg::Chart asFound = AsFoundChart(runs, number); !asFound.series.front().points.empty())
    charts.push_back(std::move(asFound));
  for (svg::Chart& chart : charts) {
    chart.marks = Marks(runs);
    html.Raw(svg::Render(chart));
  }
  html.Raw("</div>\n</section>\n");
}

std::string HostName(const std::string& host) {
  return host.empty() ? "(none)" : host;
}

// One host's runs: their table and each mode's trends.
void HostSection(Html& html, const HostRuns& host, const std::vector<Warning>& warnings) {
  html.Raw("<section class=\"host\">\n");
  html.Raw("<h2>Host ").Isolated(HostName(host.host)).Raw("</h2>");
  const size_t count = host.runs.size();
  html.Element("p", "",
               std::to_string(count) + (count == 1 ? " run" : " runs") + ", from " +
                   StartedText(*host.runs.front()->record.start) + " to " +
                   StartedText(*host.runs.back()->record.start) + ".");
  html.OpenTable("runs").HeadingRow({"Started", "Operator", "Host", "Outcome", "Verdict",
                                     "Pages saved", "Frames held up", "Record"});
  html.Raw("<tbody>\n");
  for (const RunFile* run : host.runs)
    RunRow(html, *run);
  html.Raw("</tbody>\n").CloseTable();
  if (const std::optional<std::string> line = WithinToleranceLine(host.runs))
    html.Element("p", "ok", *line);
  // The figures of every run are gathered once and filtered per mode inside ModeTrends.
  std::vector<ModeFigures> figures;
  for (const RunFile* run : host.runs)
    for (ModeFigures& f : FiguresOf(*run))
      figures.push_back(std::move(f));
  for (int number = 0; number < record::kModeCount; ++number)
    ModeTrends(html, host.runs, figures, warnings, number);
  html.Raw("</section>\n");
}

// The warnings of every host, first on the page.
void WarningsSection(Html& html, const std::vector<HostRuns>& hosts,
                     const std::vector<std::vector<Warning>>& warnings) {
  html.Raw("<section class=\"warnings\">\n<h2>Service warnings</h2>\n");
  std::string rules;
  for (const WarningRule& rule : WarningRules())
    rules += (rules.empty() ? "" : "; ") + std::string(rule.holds);
  html.Element("p", "files",
               "A warning holds for " + rules + ". The rules read each host's latest " +
                   std::to_string(kRecentCalibrations) +
                   " calibrations (a restore measures nothing), the gains also its first record; "
                   "their reasons are in docs/service-warnings.md.");
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts.size() > 1) html.Raw("<h3>Host ").Isolated(HostName(hosts[i].host)).Raw("</h3>");
    if (warnings[i].empty()) {
      html.Element("p", "ok", "No warning holds.");
      continue;
    }
    html.Raw("<ul>\n");
    for (const Warning& warning : warnings[i])
      html.Element("li", "attention", warning.words).Raw("\n");
    html.Raw("</ul>\n");
  }
  html.Raw("</section>\n");
}

// A text as one CSV field: bytes that are not UTF-8 and control characters as U+FFFD; a text a
// spreadsheet would take for a formula (=, +, - or @ first) after an apostrophe, so that a host
// name in a record cannot run in the engineer's spreadsheet; quoted, quotes doubled, where it holds
// a comma or a quote.
std::string CsvText(const std::string& text) {
  std::string field;
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t length = record::Utf8CharLength(text, at);
    if (length == 0 || static_cast<unsigned char>(text[at]) < 0x20 || text[at] == 0x7f) {
      field += "\xEF\xBF\xBD";
      continue;
    }
    field.append(text, at, length);
    at += length - 1;
  }
  // Built up, never inserted into: MinGW's GCC 12 takes an insert here for an overlapping copy.
  std::string cell;
  if (!field.empty() && std::string_view("=+-@").find(field[0]) != std::string_view::npos)
    cell += '\'';
  cell += field;
  if (cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// An absent value is an empty field.
std::string CsvNumber(const std::optional<double>& value, int decimals) {
  return value ? svg::FormatNumber(*value, decimals) : "";
}

// Fields are joined as given, so they must already be escaped; rows end in CRLF.
void CsvRow(std::string& csv, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    csv += (i == 0 ? "" : ",") + fields[i];
  csv += "\r\n";
}

// The five leading columns of every row; a record without an end reads "not_closed".
std::vector<std::string> CsvRunFields(const RunFile& run) {
  const record::Record& record = run.record;
  return {CsvText(record.start->host), CsvText(record.start->utc), CsvText(BaseName(run.path)),
          CsvText(record.start->kind),
          CsvText(record.end ? OrUnknown(record.end->outcome) : "not_closed")};
}

}  // namespace

// Check warnings are appended after each host's service warnings, in the same list, so
// WarningsSection and HostSection show both.
std::string HistoryHtml(const std::vector<RunFile>& runs, const std::vector<std::string>& skipped,
                        const std::string& folder) {
  const std::vector<HostRuns> hosts = RunsByHost(runs);
  std::vector<std::vector<Warning>> warnings;
  std::string hostList;
  for (const HostRuns& host : hosts) {
    hostList += (hostList.empty() ? "" : ", ") + HostName(host.host);
    warnings.push_back(HostWarnings(host.runs));
    for (Warning& warning : CheckWarnings(host.runs))
      warnings.back().push_back(std::move(warning));
  }
  Html html;
  PageStart(html, "tapcal history: " + hostList);
  html.Raw("<header>\n");
  html.Raw("<h1>Calibration history of ");
  for (size_t i = 0; i < hosts.size(); ++i)
    html.Text(i == 0 ? "" : ", ").Isolated(HostName(hosts[i].host));
  html.Raw("</h1>");
  std::string span = std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs");
  if (hosts.size() > 1)
    span += " of " + std::to_string(hosts.size()) + " hosts, each in its own section";
  // The span is taken from the first and last entries of `runs` as they are passed in, across all
  // hosts.
  if (!runs.empty())
    span += ", from " + StartedText(*runs.front().record.start) + " to " +
            StartedText(*runs.back().record.start);
  html.Element("p", "",
               span +
                   ". Each run's point on a chart is marked with the mode's verdict; failed and "
                   "killed runs are marked in the table and across the charts.");
  html.Raw("</header>\n");
  WarningsSection(html, hosts, warnings);
  if (!skipped.empty()) {
    html.Raw("<h2>Files left out</h2>\n<ul>\n");
    // At most kProblemLimit skipped files are named; the rest are counted on one more line.
    for (size_t i = 0; i < skipped.size() && i < record::kProblemLimit; ++i)
      html.Raw("<li>").Isolated(skipped[i]).Raw("</li>\n");
    if (skipped.size() > record::kProblemLimit)
      html.Element("li", "",
                   "and " + std::to_string(skipped.size() - record::kProblemLimit) + " more")
          .Raw("\n");
    html.Raw("</ul>\n");
  }
  for (size_t i = 0; i < hosts.size(); ++i)
    HostSection(html, hosts[i], warnings[i]);
  PageEnd(html, "Written from the records in ", folder);
  return html.Take();
}

// Every row has 19 fields, the number of columns in the header.
std::string HistoryCsv(const std::vector<RunFile>& runs) {
  std::string csv;
  CsvRow(csv, {"host", "started_utc", "record", "kind", "outcome", "mode", "verdict", "light_level",
               "light_share", "light_centre", "dark_readings", "dark_fall", "dark_after_s",
               "lamp_time_constant_s", "reference", "gain_a", "gain_b", "tap_mismatch",
               "tap_difference"});
  for (const HostRuns& host : RunsByHost(runs))
    for (const RunFile* run : host.runs) {
      const std::vector<ModeFigures> modes = FiguresOf(*run);
      if (modes.empty()) {
        // A run that opened no mode is a row too, its verdict the run's.
        std::vector<std::string> fields = CsvRunFields(*run);
        fields.push_back("");
        // A run that opened no mode has only 5 leading fields plus an empty mode; the verdict is
        // added unless it is a restore, and resize pads the rest with empty fields up to 19.
        if (!run->record.IsRestore())
          fields.push_back(record::StateName(run->record.verdict
                                                 ? run->record.verdict->state
                                                 : record::JudgeRun(run->record).state));
        fields.resize(19);
        CsvRow(csv, fields);
        continue;
      }
      for (const ModeFigures& f : modes) {
        std::vector<std::string> fields = CsvRunFields(*run);
        const std::optional<double> share =
            f.light ? std::optional<double>(*f.light / kFullDrive) : std::nullopt;
        const std::optional<DarkReadings>& dark = f.dark;
        for (std::string field :
             {std::to_string(f.mode), f.verdict ? std::string(record::StateName(*f.verdict)) : "",
              CsvNumber(f.light, 0), CsvNumber(share, 5), CsvNumber(f.lightCentre, 5),
              dark ? std::to_string(dark->count) : "",
              CsvNumber(dark ? std::optional<double>(dark->fall) : std::nullopt, 5),
              CsvNumber(dark ? dark->darkAfter : std::nullopt, 3),
              CsvNumber(dark ? dark->timeConstant : std::nullopt, 3), CsvNumber(f.reference, 0),
              CsvNumber(f.gainA, 0), CsvNumber(f.gainB, 0), CsvNumber(f.mismatch, 5),
              CsvNumber(f.difference, 5)})
          fields.push_back(std::move(field));
        CsvRow(csv, fields);
      }
    }
  return csv;
}

// Examples: "out/history.html" gives "out/history.csv", and "page" gives "page.csv". ".html" on
// its own is not longer than the suffix, so it gives ".html.csv". symlink_status looks at the link
// itself, so a link keeps the name-based rule. An error, or a path that does not yet exist, falls
// through to those same rules.
std::string CsvPathFor(const std::string& pagePath, const std::string& folder) {
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(pagePath, ignored);
  // A device or a pipe given as the page's path: the series go into the folder.
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status))
    return (fs::path(folder) / "history.csv").string();
  const std::string html = ".html";
  if (pagePath.size() > html.size() &&
      pagePath.compare(pagePath.size() - html.size(), html.size(), html) == 0)
    return pagePath.substr(0, pagePath.size() - html.size()) + ".csv";
  return pagePath + ".csv";
}

// `error` must not be null. The folder is checked first, then both output paths are vetted against
// every record read, before anything is written. An empty folder is reported only after that.
bool WriteHistory(const std::string& folder, const std::string& pagePath, std::string* error) {
  std::error_code listed;
  if (!fs::is_directory(folder, listed)) {
    *error = "cannot read " + folder + ": not a folder";
    return false;
  }
  std::vector<std::string> skipped;
  const std::vector<RunFile> runs = ReadFolder(folder, &skipped);
  std::vector<std::string> inputs;
  for (const RunFile& run : runs)
    inputs.push_back(run.path);
  const std::string csvPath = CsvPathFor(pagePath, folder);
  for (const std::string& path : {pagePath, csvPath})
    if (const std::string refusal = OutputRefusal(path, inputs); !refusal.empty()) {
      *error = refusal;
      return false;
    }
  if (runs.empty()) {
    *error = "no record in " + folder;
    return false;
  }
  // The && stops at a failed page, so the CSV is written only after the page has been written.
  return WritePage(HistoryHtml(runs, skipped, folder), pagePath, error) &&
         WritePage(HistoryCsv(runs), csvPath, error);
}

}  // namespace report
