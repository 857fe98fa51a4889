#include "report/history.h"

#include <filesystem>

#include "record/record_name.h"
#include "record/verdict.h"
#include "report/page.h"
#include "report/report.h"
#include "report/svg_chart.h"

namespace report {

namespace {

namespace fs = std::filesystem;

// How the run ended, and its class on the page.
struct Ending {
  std::string text, cls;
  bool completed = false;
};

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
    const record::Verdict verdict = record.verdict.value_or(record::JudgeRun(record));
    html.Element("td", VerdictClass(verdict.state), verdict.text);
  }
  html.Element("td", "num", pages.empty() ? "none" : pages);
  // The run's own report, where it lies beside its record under the tool's own name: a link is a
  // relative URL made only from a name the tool made, percent-encoded besides.
  const std::string report = ReportPathFor(run.path);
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

svg::Chart TimeChart(const std::string& title, const std::string& y) {
  svg::Chart chart;
  chart.title = title;
  chart.x.label = "run started (UTC)";
  chart.x.format = svg::TickFormat::kTime;
  chart.y.label = y;
  chart.emptyNote = "No run saved this mode.";
  return chart;
}

svg::Series Trend(const std::string& name, svg::Marker marker) {
  svg::Series series;
  series.name = name;
  series.marker = marker;
  return series;
}

// The runs that failed or were killed, as marks across a chart.
std::vector<svg::Mark> Marks(const std::vector<const RunFile*>& runs) {
  std::vector<svg::Mark> marks;
  for (const RunFile* run : runs)
    if (run->started && !EndingOf(run->record).completed)
      marks.push_back({*run->started, run->record.end ? "failed" : "killed"});
  return marks;
}

void ModeTrends(Html& html, const std::vector<const RunFile*>& runs, int number) {
  svg::Chart reference = TimeChart("Reference setting", "reference setting");
  reference.y.integer = true;
  svg::Chart gains = TimeChart("Gains", "gain");
  gains.y.integer = true;
  gains.y.format = svg::TickFormat::kHex;
  svg::Chart difference = TimeChart("Remaining tap difference", "tap A \u2212 tap B (counts)");
  difference.y.include = {0};
  difference.lines = {{0, ""}};
  svg::Series setting = Trend("reference setting", svg::Marker::kCircle);
  svg::Series a = Trend("gain A", svg::Marker::kCircle), b = Trend("gain B", svg::Marker::kSquare);
  svg::Series gap = Trend("A \u2212 B", svg::Marker::kCircle);
  for (const RunFile* run : runs) {
    if (!run->started) continue;
    const double at = *run->started;
    const std::map<int, Calibration> pages = PagesLeft(run->record);
    const auto page = pages.find(number);
    if (page == pages.end()) continue;
    const Calibration& saved = page->second;
    if (saved.reference) setting.points.push_back({at, *saved.reference});
    if (saved.gainA) a.points.push_back({at, *saved.gainA});
    if (saved.gainB) b.points.push_back({at, *saved.gainB});
    if (saved.difference) gap.points.push_back({at, *saved.difference});
  }
  reference.series = {setting};
  gains.series = {a, b};
  difference.series = {gap};
  html.Raw("<section class=\"mode\">\n");
  html.Element("h3", "", "Mode " + std::to_string(number) + ": what each run saved or restored");
  html.Raw("<div class=\"charts\">\n");
  for (svg::Chart* chart : {&reference, &gains, &difference}) {
    chart->marks = Marks(runs);
    html.Raw(svg::Render(*chart));
  }
  html.Raw("</div>\n</section>\n");
}

std::string HostName(const std::string& host) {
  return host.empty() ? "(none)" : host;
}

// One host's runs: their table and each mode's trends.
void HostSection(Html& html, const HostRuns& host) {
  html.Raw("<section class=\"host\">\n");
  html.Element("h2", "", "Host " + HostName(host.host));
  const size_t count = host.runs.size();
  html.Element("p", "",
               std::to_string(count) + (count == 1 ? " run" : " runs") + ", from " +
                   StartedText(*host.runs.front()->record.start) + " to " +
                   StartedText(*host.runs.back()->record.start) + ".");
  html.OpenTable("runs").HeadingRow(
      {"Started", "Operator", "Host", "Outcome", "Verdict", "Pages saved", "Record"});
  html.Raw("<tbody>\n");
  for (const RunFile* run : host.runs)
    RunRow(html, *run);
  html.Raw("</tbody>\n").CloseTable();
  for (int number = 0; number < record::kModeCount; ++number)
    ModeTrends(html, host.runs, number);
  html.Raw("</section>\n");
}

}  // namespace

std::string HistoryHtml(const std::vector<RunFile>& runs, const std::vector<std::string>& skipped,
                        const std::string& folder) {
  const std::vector<HostRuns> hosts = RunsByHost(runs);
  std::string hostList;
  for (const HostRuns& host : hosts)
    hostList += (hostList.empty() ? "" : ", ") + HostName(host.host);
  Html html;
  PageStart(html, "tapcal history: " + hostList);
  html.Raw("<header>\n");
  html.Element("h1", "", "Calibration history of " + hostList);
  std::string span = std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs");
  if (hosts.size() > 1)
    span += " of " + std::to_string(hosts.size()) + " hosts, each in its own section";
  if (!runs.empty())
    span += ", from " + StartedText(*runs.front().record.start) + " to " +
            StartedText(*runs.back().record.start);
  html.Element("p", "",
               span +
                   ". Failed and killed runs are marked in the table and across the "
                   "charts; a chart shows only modes that saved their page.");
  html.Raw("</header>\n");
  if (!skipped.empty()) {
    html.Raw("<h2>Files left out</h2>\n<ul>\n");
    for (size_t i = 0; i < skipped.size() && i < record::kProblemLimit; ++i)
      html.Element("li", "", skipped[i]).Raw("\n");
    if (skipped.size() > record::kProblemLimit)
      html.Element("li", "",
                   "and " + std::to_string(skipped.size() - record::kProblemLimit) + " more")
          .Raw("\n");
    html.Raw("</ul>\n");
  }
  for (const HostRuns& host : hosts)
    HostSection(html, host);
  PageEnd(html, "Written from the records in " + folder + ".");
  return html.Take();
}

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
  if (const std::string refusal = OutputRefusal(pagePath, inputs); !refusal.empty()) {
    *error = refusal;
    return false;
  }
  if (runs.empty()) {
    *error = "no record in " + folder;
    return false;
  }
  return WritePage(HistoryHtml(runs, skipped, folder), pagePath, error);
}

}  // namespace report
