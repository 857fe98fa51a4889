/*
 * Renders one check record as an HTML page: a header with the run's verdict and facts, a summary
 * table with a row per mode, a section with charts for each started mode, and the list of the
 * check's rules. Each mode's figures come from CheckFiguresOf, and its verdict from the record
 * where written, else judged again by JudgeCheck. Everything is appended in order to one Html
 * builder, so the order of calls in CheckHtml is the order of the page.
 */
#include "report/check_report.h"

#include <cmath>
#include <set>

#include "record/check_verdict.h"
#include "record/record_name.h"
#include "report/page.h"
#include "report/records_folder.h"
#include "report/svg_chart.h"

namespace report {

namespace {

using record::CheckFigures;
using record::Mode;
using record::Record;
using record::Verdict;

constexpr const char* kLevel = "light level";
constexpr const char* kCounts = "mean (8-bit counts)";

// Passes 3 to Number when the figure has no uncertainty, and 2 for both value and uncertainty when
// it has one, joined by a plus-minus sign; an absent figure reads as kUnknown.
std::string Counts(const std::optional<record::Judged>& figure) {
  if (!figure) return kUnknown;
  if (!figure->expanded) return Number(figure->value, 3);
  return Number(figure->value, 2) + " \u00b1 " + Number(*figure->expanded, 2);
}

// The verdict the record wrote wins; otherwise the mode is judged now against the run's end, or
// against none when the record has no end. value_or evaluates the judgement either way.
Verdict VerdictOf(const Record& record, const Mode& mode) {
  return mode.verdict.value_or(record::JudgeCheck(mode, record.end ? &*record.end : nullptr));
}

svg::Series Series(const std::string& name, svg::Marker marker) {
  svg::Series series;
  series.name = name;
  series.style = svg::Style::kLinePoints;
  series.marker = marker;
  return series;
}

// Both taps against the light level: the seam between them is the gap between the lines.
svg::Chart TapsChart(const CheckFigures& figures) {
  svg::Chart chart;
  chart.title = "Taps A and B against the light level";
  chart.x.label = kLevel;
  chart.y.label = kCounts;
  chart.x.include = {0};
  chart.y.include = {0};
  chart.emptyNote = "The check measured no taps in this mode.";
  svg::Series a = Series("tap A", svg::Marker::kCircle);
  svg::Series b = Series("tap B", svg::Marker::kSquare);
  for (const record::TapsAt& t : figures.range) {
    a.points.push_back({t.light, t.a});
    b.points.push_back({t.light, t.b});
  }
  chart.series = {a, b};
  if (figures.centreLevel) chart.marks = {{*figures.centreLevel, "centre's level"}};
  return chart;
}

// A - B against the light level, with the tolerance at the centre either side of 0.
svg::Chart DifferenceChart(const CheckFigures& figures) {
  svg::Chart chart;
  chart.title = "Tap A \u2212 B against the light level";
  chart.x.label = kLevel;
  chart.y.label = "A \u2212 B (8-bit counts)";
  chart.x.include = {0};
  chart.y.include = {0};
  chart.emptyNote = "The check measured no taps in this mode.";
  svg::Series difference = Series("A \u2212 B", svg::Marker::kDiamond);
  for (const record::TapsAt& t : figures.range)
    difference.points.push_back({t.light, t.a - t.b});
  chart.series = {difference};
  if (figures.tolerance) {
    const std::string label = "tolerance \u00b1" + svg::FormatNumber(*figures.tolerance, 2);
    chart.lines = {{*figures.tolerance, label}, {-*figures.tolerance, ""}};
    chart.y.include = {-*figures.tolerance, *figures.tolerance};
  }
  if (figures.centreLevel) chart.marks = {{*figures.centreLevel, "centre's level"}};
  return chart;
}

// Difference and light level from the same largest TapsAt: a = 120.5 and b = 118.25 at light 180
// give the difference 2.25 at Number's 0 decimals for the level.
std::string Largest(const CheckFigures& figures) {
  if (!figures.largest) return kUnknown;
  return Number(figures.largest->a - figures.largest->b, 2) + " at " +
         Number(figures.largest->light, 0);
}

// Its cells must stay in the order and number (13) of the HeadingRow in CheckHtml. The page's
// columns read as unknown for a mode the check sent no page for.
void SummaryRow(Html& html, const Record& record, const Mode& mode) {
  const CheckFigures f = record::CheckFiguresOf(mode);
  const Verdict verdict = VerdictOf(record, mode);
  const std::optional<record::CheckPage>& page = mode.checkPage;
  html.Raw("<tr>")
      .Element("td", "num", std::to_string(mode.mode))
      .Element("td", "num", page ? Number(page->page, 0) : kUnknown)
      .Element("td", "files", page ? OrUnknown(page->source) : kUnknown)
      .Element("td", "num", page ? Number(page->reference, 0) : kUnknown)
      .Element("td", "num", page ? Gain(page->gainA) : kUnknown)
      .Element("td", "num", page ? Gain(page->gainB) : kUnknown)
      .Element("td", "num", Counts(f.dark))
      .Element("td", "num", Number(f.centreLevel, 0))
      .Element("td", "num", Counts(f.centre))
      .Element("td", "num", Counts(f.difference))
      .Element("td", "num", Number(f.tolerance, 2))
      .Element("td", "num", Largest(f))
      .Element("td", VerdictClass(verdict.state), verdict.text)
      .Raw("</tr>\n");
}

// Lists the commands sent with each reply in words (underscores as spaces), comma-separated; the
// largest difference is shown only where the figures hold one, and both charts are always drawn,
// each carrying its own empty note.
void ModeSection(Html& html, const Record& record, const Mode& mode) {
  const CheckFigures f = record::CheckFiguresOf(mode);
  const Verdict verdict = VerdictOf(record, mode);
  html.Raw("<section class=\"mode\">\n");
  html.Element("h2", "", "Mode " + std::to_string(mode.mode));
  html.Raw("<p class=\"verdict\">Verdict: ")
      .Element("bdi", VerdictClass(verdict.state), verdict.text)
      .Raw("</p>\n");
  if (mode.checkPage) {
    std::string commands;
    for (const auto& [command, reply] : mode.checkPage->commands)
      commands += (commands.empty() ? "" : ", ") + command + " " + Words(reply);
    html.Raw("<p class=\"files\">Sent as the page holds it, from ")
        .Isolated(OrUnknown(mode.checkPage->source))
        .Text(": " + OrUnknown(commands) + ". No page was written.")
        .Raw("</p>\n");
  }
  if (f.largest)
    html.Element("p", "figures",
                 "Tap A \u2212 B across the range is largest at light level " +
                     Number(f.largest->light, 0) + ": " + Number(f.largest->a - f.largest->b, 2) +
                     " counts. It is shown, not judged: the taps' black levels differ by the "
                     "calibration's own design, so no tolerance holds away from the centre.");
  html.Raw("<div class=\"charts\">\n");
  html.Raw(svg::Render(TapsChart(f)));
  html.Raw(svg::Render(DifferenceChart(f)));
  html.Raw("</div>\n</section>\n");
}

// The runs whose pages a check of the records folder found as they left them, nothing written
// between: the check is their "as left", and a later calibration's "as found".
void FollowedRuns(Html& html, const Record& record) {
  // Only a check of the latest page writes on record (an empty source) follows earlier runs; a
  // check given a source names it in the facts instead.
  if (!record.start->source.empty()) return;
  // A std::set drops duplicate sources and lists them in sorted order, one entry even when several
  // modes came from the same record.
  std::set<std::string> sources;
  for (const Mode& mode : record.modes)
    if (mode.checkPage && !mode.checkPage->source.empty()) sources.insert(mode.checkPage->source);
  if (sources.empty()) return;
  html.Raw("<p class=\"files\">The pages as ");
  bool first = true;
  for (const std::string& source : sources) {
    if (!first) html.Raw(", ");
    first = false;
    // Only a name the tool gives its records becomes a link, to the base name of its report,
    // percent-encoded. Any other source is shown as isolated text.
    if (record::IsRecordFileName(source))
      html.Raw("<a href=\"")
          .Text(PercentEncoded(BaseName(ReportPathFor(source))))
          .Raw("\">")
          .Text(source)
          .Raw("</a>");
    else
      html.Isolated(source);
  }
  html.Raw(" left them, nothing written since: this check is its as left.</p>\n");
}

}  // namespace

std::string CheckHtml(const Record& record, const std::string& recordName) {
  Html html;
  // A missing start becomes an empty RunStart, so host, time and operator fall back to empty or
  // unknown text rather than being read through an empty optional.
  const record::RunStart start = record.start.value_or(record::RunStart{});
  PageStart(html, "tapcal check" + (start.host.empty() ? "" : ": " + start.host) +
                      (start.utc.empty() ? "" : ", " + start.utc));
  html.Raw("<header>\n");
  html.Raw("<h1>Camera checked as found on ").Isolated(OrUnknown(start.host)).Raw("</h1>");
  // The run's written verdict, else the check judged again now, exactly as each mode is judged in
  // VerdictOf.
  const Verdict run = record.verdict.value_or(record::JudgeCheckRun(record));
  html.Raw("<div class=\"verdict " + VerdictClass(run.state) + "\">\n");
  html.Raw("<p class=\"run\">Check: ").Isolated(run.text).Raw("</p>\n</div>\n");
  html.OpenTable("run");
  html.Fact("Operator", OrUnknown(start.operatorName));
  html.Fact("Started", record.start ? StartedText(start) : kUnknown);
  html.Fact("Host", OrUnknown(start.host));
  html.Fact("Values from",
            start.source.empty() ? "the latest page writes of this host on record" : start.source);
  html.Fact("Tool version", OrUnknown(start.version));
  html.Fact("Outcome", record.end ? Words(OrUnknown(record.end->outcome)) : "not closed");
  html.CloseTable();
  FollowedRuns(html, record);
  html.Raw("</header>\n");
  Problems(html, record);
  html.Raw("<h2>Camera modes</h2>\n");
  html.OpenTable("summary").HeadingRow({"Mode", "Page", "Values from", "Reference setting",
                                        "Gain A", "Gain B", "Dark reading", "Centre's level",
                                        "Centre", "A \u2212 B at the centre", "Tolerance",
                                        "Largest A \u2212 B (at level)", "Verdict"});
  html.Raw("<tbody>\n");
  // Every mode gets a summary row, but only modes that started get a section below it.
  for (const Mode& mode : record.modes)
    SummaryRow(html, record, mode);
  html.Raw("</tbody>\n").CloseTable();
  for (const Mode& mode : record.modes)
    if (mode.started) ModeSection(html, record, mode);
  html.Raw("<h2>The check's rules</h2>\n<ul class=\"rules\">\n");
  // The rules are listed with their tolerance and reason; a rule's name is not shown.
  for (const record::VerdictRule& rule : record::CheckRules())
    html.Raw("<li>")
        .Element("b", "", rule.tolerance)
        .Text(": " + std::string(rule.reason))
        .Raw("</li>\n");
  html.Raw("</ul>\n");
  PageEnd(html, "Written from the record ", recordName);
  return html.Take();
}

}  // namespace report
