#include "report/report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calibration/thresholds.h"
#include "report/svg_chart.h"

namespace report {

namespace {

using record::FindPhaseEnd;
using record::Measurement;
using record::Mode;
using record::ModeEnd;
using record::PhaseEnd;
using record::Record;
using record::RunStart;

using calibration::kDarkThreshold;
using calibration::kStartGain;
using calibration::kWindowHigh;
using calibration::kWindowLow;

constexpr const char* kUnknown = "\u2014";
constexpr const char* kCounts = "mean (8-bit counts)";

constexpr const char* kStyle = R"(
body { font: 14px/1.4 sans-serif; color: #222; max-width: 960px; margin: 24px auto; padding: 0 16px; }
h1 { font-size: 20px; margin: 0 0 12px; }
h2 { font-size: 16px; margin: 28px 0 6px; }
p.files { margin: 0 0 10px; color: #555; font-size: 12px; }
table { border-collapse: collapse; margin-bottom: 8px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.seen { font-style: italic; color: #666; }
.saved { color: #1b6e20; }
.failed { color: #b00020; }
.open { color: #8a5a00; }
.charts { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 10px; }
svg.chart { display: block; width: 100%; height: auto; max-width: 460px; }
footer { margin-top: 28px; color: #777; font-size: 12px; }
@page { size: A4; margin: 12mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 11px; }
  section.mode { break-inside: avoid; page-break-inside: avoid; }
}
)";

std::string Number(const std::optional<double>& value, int decimals) {
  return value ? svg::FormatNumber(*value, decimals) : kUnknown;
}

std::string Gain(const std::optional<double>& gain) {
  if (!gain) return kUnknown;
  char text[48];
  const long value = std::lround(*gain);
  if (value < 0) return svg::FormatNumber(*gain, 0);
  std::snprintf(text, sizeof text, "0x%03lX (%ld)", static_cast<unsigned long>(value), value);
  return text;
}

std::string OrUnknown(const std::string& text) {
  return text.empty() ? kUnknown : text;
}

// "calibration_failed" as "calibration failed".
std::string Words(std::string name) {
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Html {
 public:
  Html& Raw(const std::string& text) {
    out_ += text;
    return *this;
  }
  Html& Text(const std::string& text) { return Raw(svg::Escape(text)); }
  // <tag class="...">text</tag>, the class left out when empty.
  Html& Element(const std::string& tag, const std::string& cls, const std::string& text) {
    Raw("<" + tag + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">");
    return Text(text).Raw("</" + tag + ">");
  }
  Html& Fact(const std::string& name, const std::string& value) {
    return Raw("<tr>").Element("th", "", name).Element("td", "", value).Raw("</tr>\n");
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// What the mode ended with: its mode_end, or for a mode that was not closed the last values its
// measurements saw.
struct Final {
  std::optional<double> reference, light, gainA, gainB, tapDifference, seconds;
  bool closed = false;
};

Final FinalOf(const Mode& mode) {
  if (mode.end) {
    const ModeEnd& end = *mode.end;
    return {end.reference, end.light, end.gainA, end.gainB, end.tapDifference, end.seconds, true};
  }
  Final seen;
  if (!mode.measurements.empty()) {
    const Measurement& last = mode.measurements.back();
    seen.reference = last.reference;
    seen.light = last.light;
    seen.gainA = last.gainA;
    seen.gainB = last.gainB;
  }
  for (const Measurement& measurement : mode.measurements)
    if (measurement.what == "taps" && measurement.a && measurement.b)
      seen.tapDifference = *measurement.a - *measurement.b;
  if (mode.startTime && mode.lastTime) seen.seconds = *mode.lastTime - *mode.startTime;
  return seen;
}

void Outcome(Html& html, const Mode& mode) {
  if (!mode.end) {
    html.Element("td", "open", "not closed");
  } else if (mode.end->savedPage) {
    html.Element("td", "saved", "saved page " + Number(mode.end->savedPage, 0));
  } else {
    html.Element("td", "failed",
                 mode.end->failure.empty() ? "closed without saving" : mode.end->failure);
  }
}

std::string Image(const Mode& mode) {
  if (!mode.width || !mode.height) return kUnknown;
  std::string image = Number(mode.width, 0) + " \u00d7 " + Number(mode.height, 0);
  if (mode.bits) image += ", " + Number(mode.bits, 0) + "-bit";
  return image;
}

void SummaryRow(Html& html, const Mode& mode) {
  const Final values = FinalOf(mode);
  // Values of a mode that was not closed are the last ones seen, not results.
  const std::string num = values.closed ? "num" : "num seen";
  html.Raw("<tr>").Element("td", "num", std::to_string(mode.mode)).Element("td", "", Image(mode));
  Outcome(html, mode);
  html.Element("td", num, Number(values.reference, 0))
      .Element("td", num, Number(values.light, 0))
      .Element("td", num, Gain(values.gainA))
      .Element("td", num, Gain(values.gainB))
      .Element("td", num, Number(values.tapDifference, 3))
      .Element("td", num,
               (values.closed || !values.seconds ? "" : "at least ") + Number(values.seconds, 1))
      .Raw("</tr>\n");
}

void Summary(Html& html, const Record& record) {
  html.Raw("<h2>Summary</h2>\n");
  if (record.modes.empty()) {
    html.Element("p", "", "The record holds no camera mode.");
    return;
  }
  html.Raw("<table class=\"summary\">\n<thead><tr>");
  for (const char* heading : {"Mode", "Image", "Outcome", "Reference setting", "Light level",
                              "Gain A", "Gain B", "Tap difference A \u2212 B", "Duration (s)"})
    html.Element("th", "", heading);
  html.Raw("</tr></thead>\n<tbody>\n");
  for (const Mode& mode : record.modes)
    SummaryRow(html, mode);
  html.Raw("</tbody>\n</table>\n");
}

std::string RunOutcome(const Record& record) {
  if (!record.end)
    return "not closed: the record ends before the run's end (the run was killed or is still "
           "running)";
  std::string outcome = Words(OrUnknown(record.end->outcome));
  if (record.end->mode) outcome += " in mode " + Number(record.end->mode, 0);
  return outcome;
}

void Header(Html& html, const Record& record) {
  const RunStart start = record.start.value_or(RunStart{});
  const std::string host = record.start ? (start.host.empty() ? "(none)" : start.host) : kUnknown;
  html.Element("h1", "", "Camera calibration on " + host);
  html.Raw("<table class=\"run\">\n");
  html.Fact("Host", host).Fact("Started (UTC)", OrUnknown(start.utc));
  html.Fact("Tool version", OrUnknown(start.version));
  html.Fact("Instrument lookup", OrUnknown(start.lookup));
  html.Fact("CAL file MAC", OrUnknown(start.calMac));
  html.Fact("Bridge", start.bridge
                          ? Number(start.bridgeId, 0) + ", MAC " + OrUnknown(start.bridgeMac)
                          : (record.start ? "none" : kUnknown));
  html.Raw("<tr><th>Outcome</th>");
  html.Element("td",
               record.end ? (record.end->outcome == "completed" ? "saved" : "failed") : "open",
               RunOutcome(record));
  html.Raw("</tr>\n");
  if (record.end) {
    std::string pages;
    for (int page : record.end->savedPages)
      pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    html.Fact("Pages saved", pages.empty() ? "none" : pages);
  }
  std::string events = std::to_string(record.events) + " events";
  if (record.unreadableLines > 0)
    events += "; " + std::to_string(record.unreadableLines) + " skipped " +
              (record.unreadableLines == 1 ? "line that is" : "lines that are") +
              " not a whole event (a killed run may leave its last line cut short)";
  html.Fact("Record", events);
  html.Raw("</table>\n");
}

// The note of a chart whose phase the record of the mode does not hold.
std::string NotReached(const Mode& mode, const std::string& phase) {
  return mode.end ? "The calibration did not reach " + phase + "."
                  : "The record ends before " + phase + ".";
}

std::vector<const Measurement*> Measurements(const Mode& mode, const std::string& phase) {
  std::vector<const Measurement*> found;
  for (const Measurement& measurement : mode.measurements)
    if (measurement.phase == phase) found.push_back(&measurement);
  return found;
}

svg::Series SeriesOf(const std::string& name, svg::Style style, svg::Marker marker) {
  svg::Series series;
  series.name = name;
  series.style = style;
  series.marker = marker;
  return series;
}

svg::Chart ChartOf(const std::string& title, const std::string& x, const std::string& y) {
  svg::Chart chart;
  chart.title = title;
  chart.x.label = x;
  chart.y.label = y;
  return chart;
}

svg::Chart DarkChart(const Mode& mode) {
  svg::Chart chart =
      ChartOf("Dark centre mean per reference setting", "reference setting", kCounts);
  chart.x.integer = true;
  chart.x.include = {0};
  chart.y.include = {0};
  chart.emptyNote = NotReached(mode, "the reference search");
  svg::Series dark = SeriesOf("dark centre mean", svg::Style::kLinePoints, svg::Marker::kCircle);
  svg::Series found = SeriesOf("setting found", svg::Style::kPoints, svg::Marker::kDiamond);
  const PhaseEnd* end = FindPhaseEnd(mode, "reference");
  for (const Measurement* measurement : Measurements(mode, "reference")) {
    if (!measurement->mean) continue;
    const double setting = measurement->reference.value_or(measurement->step);
    dark.points.push_back({setting, *measurement->mean});
    if (end && end->setting == setting) found.points.push_back({setting, *measurement->mean});
  }
  chart.series = {dark};
  if (!found.points.empty()) chart.series.push_back(found);
  chart.lines = {{kDarkThreshold, "threshold 3.0"}};
  return chart;
}

svg::Chart LightChart(const Mode& mode) {
  svg::Chart chart = ChartOf("Light search", "light level", "centre " + std::string(kCounts));
  chart.emptyNote = NotReached(mode, "the light search");
  chart.bands = {{kWindowLow, kWindowHigh, "window 235\u2013240"}};
  const struct {
    const char* phase;
    const char* name;
    svg::Marker marker;
  } searches[] = {{"coarse", "coarse probes", svg::Marker::kCircle},
                  {"fine", "fine probes", svg::Marker::kTriangle}};
  for (const auto& search : searches) {
    svg::Series probes = SeriesOf(search.name, svg::Style::kPoints, search.marker);
    for (const Measurement* measurement : Measurements(mode, search.phase))
      if (measurement->light && measurement->mean)
        probes.points.push_back({*measurement->light, *measurement->mean});
    if (!probes.points.empty()) chart.series.push_back(probes);
  }
  return chart;
}

svg::Chart StabilisationChart(const Mode& mode) {
  svg::Chart chart = ChartOf("Stabilisation", "pass", "tap-A " + std::string(kCounts));
  chart.x.integer = true;
  chart.x.include = {0, 1};  // no negative pass around a lone first one
  chart.emptyNote = NotReached(mode, "the stabilisation");
  svg::Series readings = SeriesOf("tap-A reading", svg::Style::kLinePoints, svg::Marker::kCircle);
  for (const Measurement* measurement : Measurements(mode, "stabilisation"))
    if (measurement->mean)
      readings.points.push_back({static_cast<double>(measurement->step), *measurement->mean});
  chart.series = {readings};
  // The first pass is compared with the light search's last centre mean.
  for (const Measurement& measurement : mode.measurements)
    if ((measurement.phase == "coarse" || measurement.phase == "fine") && measurement.mean)
      chart.lines = {{*measurement.mean, "last centre mean of the light search"}};
  return chart;
}

// The tap whose gain the balance raised: as its end says, else as the calibration chooses it
// from the first measurement (the dimmer tap, B when they are equal).
std::string RaisedTap(const Mode& mode, const std::vector<const Measurement*>& taps) {
  if (const PhaseEnd* end = FindPhaseEnd(mode, "balance");
      end && (end->raised == "A" || end->raised == "B"))
    return end->raised;
  for (const Measurement* measurement : taps)
    if (measurement->a && measurement->b) return *measurement->a < *measurement->b ? "A" : "B";
  return "B";
}

svg::Chart BalanceChart(const Mode& mode) {
  svg::Chart chart = ChartOf("Tap balance", "iteration", "tap " + std::string(kCounts));
  chart.x.integer = true;
  chart.emptyNote = NotReached(mode, "the tap balance");
  const std::vector<const Measurement*> taps = Measurements(mode, "balance");
  const std::string raised = RaisedTap(mode, taps);
  svg::Series a = SeriesOf("tap A", svg::Style::kLinePoints, svg::Marker::kCircle);
  svg::Series b = SeriesOf("tap B", svg::Style::kLinePoints, svg::Marker::kSquare);
  svg::Series gain =
      SeriesOf("gain " + raised + " sent", svg::Style::kLinePoints, svg::Marker::kTriangle);
  gain.rightAxis = true;
  for (const Measurement* measurement : taps) {
    const double step = measurement->step;
    if (measurement->a) a.points.push_back({step, *measurement->a});
    if (measurement->b) b.points.push_back({step, *measurement->b});
    if (const auto& sent = raised == "A" ? measurement->gainA : measurement->gainB)
      gain.points.push_back({step, *sent});
  }
  chart.series = {a, b, gain};
  svg::Axis gains;
  gains.label = "gain sent";
  gains.integer = true;
  gains.format = svg::TickFormat::kHex;
  gains.include = {kStartGain};
  chart.y2 = gains;
  return chart;
}

void ModeSection(Html& html, const Mode& mode) {
  html.Raw("<section class=\"mode\">\n");
  std::string heading = "Mode " + std::to_string(mode.mode);
  if (mode.width && mode.height) heading += ": " + Image(mode);
  html.Element("h2", "", heading);
  if (!mode.started)
    html.Element("p", "files", "The record does not hold the start of this mode.");
  else if (!mode.cameraFile.empty() || !mode.vicFile.empty())
    html.Element(
        "p", "files",
        "Camera file " + OrUnknown(mode.cameraFile) + ", VIC file " + OrUnknown(mode.vicFile));
  html.Raw("<div class=\"charts\">\n");
  for (const svg::Chart& chart :
       {DarkChart(mode), LightChart(mode), StabilisationChart(mode), BalanceChart(mode)})
    html.Raw(svg::Render(chart));
  html.Raw("</div>\n</section>\n");
}

}  // namespace

std::string ReportHtml(const Record& record, const std::string& recordName) {
  Html html;
  const std::string host = record.start ? record.start->host : "";
  const std::string utc = record.start ? record.start->utc : "";
  html.Raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
  html.Text("tapcal report" + (host.empty() ? "" : ": " + host) + (utc.empty() ? "" : ", " + utc));
  html.Raw("</title>\n<style>").Raw(kStyle).Raw("</style>\n</head>\n<body>\n<header>\n");
  Header(html, record);
  html.Raw("</header>\n");
  Summary(html, record);
  for (const Mode& mode : record.modes)
    ModeSection(html, mode);
  html.Element("footer", "", "Written from the record " + recordName + ".");
  html.Raw("\n</body>\n</html>\n");
  return html.Take();
}

bool WriteReport(const std::string& recordPath, const std::string& reportPath, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::equivalent(recordPath, reportPath, ignored)) {
    *error = "will not write the report over its record " + recordPath;
    return false;
  }
  Record record;
  if (!ReadRecord(recordPath, &record, error)) return false;
  if (record.events == 0) {
    *error = "no event in " + recordPath;
    return false;
  }
  const std::string page = ReportHtml(record, BaseName(recordPath));
  std::ofstream out(reportPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot write " + reportPath + ": " + std::strerror(errno);
    return false;
  }
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    // A part of a page must not pass for a report; a device or pipe given as the report's path
    // is left alone.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(reportPath, ignored)))
      std::filesystem::remove(reportPath, ignored);
    *error = "cannot write " + reportPath;
    return false;
  }
  return true;
}

std::string ReportPathFor(const std::string& recordPath) {
  const std::string extension = ".jsonl";
  if (recordPath.size() > extension.size() &&
      recordPath.compare(recordPath.size() - extension.size(), extension.size(), extension) == 0)
    return recordPath.substr(0, recordPath.size() - extension.size()) + ".html";
  return recordPath + ".html";
}

}  // namespace report
