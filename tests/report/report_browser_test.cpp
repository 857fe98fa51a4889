// The report as a browser shows it: headless Chromium opens the report of each fixture, which
// must load nothing from elsewhere; its DOM holds the record's values in the summary table and
// four charts per mode; its picture is not blank; it fits a wide and a narrow screen without
// scrolling sideways; printed, it gives the run a page and each mode pages of its own. The history
// of a folder of many runs of two hosts likewise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "record_checks.h"
#include "service_records.h"
#include "support/bench_process.h"

namespace {

using testing::IsEmpty;
using testing_support::TempDir;

struct Page {
  std::string output;                 // what Chromium printed (the DOM for --dump-dom)
  std::vector<std::string> requests;  // what the page asked for over the network
};

// Opens `path` in headless Chromium with `args`, in a fresh profile, its network log kept.
Page OpenInChromium(const std::string& path, const std::vector<std::string>& args) {
  TempDir profile;
  std::vector<std::string> argv = {
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      // Without these the browser keeps asking the network for updates and the like.
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + profile.File("profile"), "--log-net-log=" + profile.File("net.json")};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("file://" + path);
  const testing_support::ToolRun run =
      testing_support::RunProgram("chromium", argv, {}, "", "", 120);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return {run.out, record_checks::PageRequests(profile.File("net.json"))};
}

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&#39;", "'"},
                                                          {"&nbsp;", " "},  {"&amp;", "&"}};
  for (const auto& [entity, character] : entities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::string(entity).size(), character);
  return text;
}

// The text of each cell of each row of the table whose opening tag starts with `table`.
std::vector<std::vector<std::string>> TableRows(const std::string& dom, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  const size_t start = dom.find(table);
  if (start == std::string::npos) return rows;
  const std::string body = dom.substr(start, dom.find("</table>", start) - start);
  for (size_t row = body.find("<tr"); row != std::string::npos; row = body.find("<tr", row + 1)) {
    const size_t rowEnd = body.find("</tr>", row);
    rows.emplace_back();
    for (size_t cell = body.find("<t", row + 3); cell < rowEnd; cell = body.find("<t", cell + 1)) {
      if (body.compare(cell, 3, "<td") != 0 && body.compare(cell, 3, "<th") != 0) continue;
      const size_t open = body.find('>', cell) + 1;
      rows.back().push_back(Unescape(body.substr(open, body.find("</t", open) - open)));
    }
  }
  return rows;
}

// Each mode's section of the page.
std::vector<std::string> Sections(const std::string& dom) {
  std::vector<std::string> sections;
  const std::string open = "<section class=\"mode\">";
  for (size_t at = dom.find(open); at != std::string::npos; at = dom.find(open, at + 1))
    sections.push_back(dom.substr(at, dom.find("</section>", at) - at));
  return sections;
}

// The <svg> elements of a section.
std::vector<std::string> Charts(const std::string& section) {
  std::vector<std::string> charts;
  for (size_t at = section.find("<svg"); at != std::string::npos; at = section.find("<svg", at + 1))
    charts.push_back(section.substr(at, section.find("</svg>", at) - at));
  return charts;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  size_t Count(uint32_t colour) const {
    size_t count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      count += (uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]) == colour;
    return count;
  }
  size_t Colours() const {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      colours.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return colours.size();
  }
};

Picture ReadPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(rgb);
  }
  png_image_free(&image);
  return picture;
}

// The report of a fixture, written by tapcal-report.
std::string WriteReport(const TempDir& dir, const std::string& fixture) {
  const std::string path = testing_support::SourcePath("tests/record/" + fixture);
  const std::string text = testing_support::FileText(path);
  EXPECT_NE(text, "") << "no fixture at " << path;
  const std::string record = dir.Write("record.jsonl", text);
  const testing_support::ToolRun run = testing_support::RunProgram(
      testing_support::BuildPath("src/tapcal-report"), {record}, {}, "", "", 30);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return dir.File("record.html");
}

class ReportInBrowser : public testing::TestWithParam<const char*> {};

TEST_P(ReportInBrowser, ShowsTheRecordsValuesInTheSummaryAndFourChartsPerMode) {
  TempDir dir;
  const std::string report = WriteReport(dir, GetParam());
  EXPECT_THAT(record_checks::OutsideReferences(testing_support::FileText(report)), IsEmpty());
  const Page page = OpenInChromium(report, {"--dump-dom"});
  EXPECT_THAT(page.requests, IsEmpty());
  EXPECT_THAT(record_checks::OutsideReferences(page.output), IsEmpty());

  const std::vector<nlohmann::json> events =
      record_checks::ReadEvents(testing_support::SourcePath("tests/record/") + GetParam());
  const std::vector<record_checks::Row> expected = record_checks::ExpectedSummary(events);
  const auto rows = TableRows(page.output, "<table class=\"summary\"");
  ASSERT_EQ(rows.size(), expected.size() + 1);  // the headings, then one row per mode
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("mode " + std::to_string(expected[i].mode));
    for (const auto& [heading, text] : expected[i].cells) {
      const auto column = std::find(rows[0].begin(), rows[0].end(), heading);
      ASSERT_NE(column, rows[0].end()) << heading;
      EXPECT_EQ(rows[i + 1].at(column - rows[0].begin()), text) << heading;
    }
  }

  // Four charts per mode started; a chart draws its series when the record holds its phases, and
  // says instead that it has none.
  const std::vector<std::string> sections = Sections(page.output);
  ASSERT_EQ(sections.size(), static_cast<size_t>(std::count_if(
                                 events.begin(), events.end(), [](const nlohmann::json& event) {
                                   return event.value("event", "") == "mode_start";
                                 })));
  for (size_t i = 0; i < sections.size(); ++i) {
    const std::vector<std::string> charts = Charts(sections[i]);
    ASSERT_EQ(charts.size(), 4u) << "mode " << expected[i].mode;
    for (size_t chart = 0; chart < charts.size(); ++chart) {
      bool measured = false;
      for (const nlohmann::json& event : events)
        for (const std::string& phase : record_checks::ChartPhases()[chart])
          measured |= event.value("event", "") == "measurement" &&
                      event.value("mode", -1) == expected[i].mode &&
                      event.value("phase", "") == phase;
      SCOPED_TRACE("mode " + std::to_string(expected[i].mode) + " chart " + std::to_string(chart));
      EXPECT_EQ(charts[chart].find("class=\"series\"") != std::string::npos, measured);
      EXPECT_EQ(charts[chart].find("class=\"note\"") != std::string::npos, !measured);
    }
  }
}

TEST_P(ReportInBrowser, PaintsTheCharts) {
  TempDir dir;
  const std::string report = WriteReport(dir, GetParam());
  const std::string png = dir.File("report.png");
  const Page page = OpenInChromium(
      report, {"--screenshot=" + png, "--window-size=1000,2200", "--hide-scrollbars"});
  EXPECT_THAT(page.requests, IsEmpty());
  const Picture picture = ReadPng(png);
  ASSERT_EQ(picture.width, 1000);
  ASSERT_EQ(picture.height, 2200);
  // The first mode's charts are on the screen: markers in the first two colours of the
  // palette, and a page of many colours, not a blank one.
  EXPECT_GT(picture.Count(0x1f77b4), 500u);
  EXPECT_GT(picture.Count(0xd62728), 100u);
  EXPECT_GT(picture.Colours(), 200u);
}

// The report shown in a frame `width` CSS pixels wide (a browser window cannot be made as narrow
// as a phone), and a script that measures the page's layout there once it is loaded: whether
// the page scrolls sideways, which elements reach past its right edge (a table's own scrolling
// box is allowed to), how many charts share the first row, and how small the charts are drawn.
std::string MeasuringPage(const std::string& report, int width) {
  std::string quoted;
  for (char c : report)
    quoted += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return "<!DOCTYPE html><html><body style=\"margin:0\">\n<iframe id=\"shown\" width=\"" +
         std::to_string(width) + "\" height=\"900\" style=\"border:0\" srcdoc=\"" + quoted +
         "\"></iframe>\n" + R"(<script>
addEventListener('load', () => {
  const page = document.getElementById('shown').contentDocument;
  const root = page.documentElement;
  const charts = [...page.querySelectorAll('svg.chart')];
  const scales = charts.map(c => c.getBoundingClientRect().width / c.viewBox.baseVal.width);
  const first = page.querySelector('section.mode');
  const tops = first ? [...first.querySelectorAll('svg.chart')]
      .map(c => Math.round(c.getBoundingClientRect().top)) : [];
  const outside = [...page.querySelectorAll('body *')]
      .filter(e => !e.closest('.scroll') && !(e.parentElement && e.parentElement.closest('svg')))
      .filter(e => e.getBoundingClientRect().right > root.clientWidth + 0.5)
      .map(e => e.tagName + ' ' + (e.getAttribute('class') || ''));
  const out = document.createElement('pre');
  out.id = 'measured';
  out.textContent = JSON.stringify({
    viewport: page.defaultView.innerWidth, scrollWidth: root.scrollWidth,
    clientWidth: root.clientWidth, charts: charts.length, smallestScale: Math.min(...scales),
    firstRow: tops.filter(t => t === tops[0]).length, outside: outside.slice(0, 5)});
  document.body.appendChild(out);
});
</script>
</body></html>
)";
}

nlohmann::json Measured(const std::string& dom) {
  const std::string open = "<pre id=\"measured\">";
  const size_t at = dom.find(open);
  if (at == std::string::npos) return {};
  const size_t start = at + open.size();
  return nlohmann::json::parse(Unescape(dom.substr(start, dom.find("</pre>", start) - start)),
                               nullptr, false);
}

TEST_P(ReportInBrowser, FitsAWideAndANarrowScreenWithoutScrollingSideways) {
  TempDir dir;
  const std::string page = testing_support::FileText(WriteReport(dir, GetParam()));
  const struct {
    int width;
    int chartsPerRow;
  } screens[] = {{1280, 2}, {420, 1}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(std::to_string(screen.width) + " px");
    const std::string measuring = dir.Write("measure.html", MeasuringPage(page, screen.width));
    const Page shown = OpenInChromium(measuring, {"--dump-dom", "--window-size=1400,1000"});
    const nlohmann::json layout = Measured(shown.output);
    ASSERT_TRUE(layout.is_object()) << shown.output.substr(0, 300);
    EXPECT_EQ(layout["viewport"], screen.width);
    EXPECT_GT(layout["charts"], 0);
    EXPECT_LE(layout["scrollWidth"], layout["clientWidth"]);
    EXPECT_THAT(layout["outside"], IsEmpty());
    EXPECT_EQ(layout["firstRow"], screen.chartsPerRow);
    // Chart text (11 px at full size) stays readable: no chart drawn below 80 % of its size.
    EXPECT_GE(layout["smallestScale"].get<double>(), 0.8);
  }
}

// The number of pages of a PDF as Chromium writes it: one /Type /Page object per page.
int PdfPages(const std::string& pdf) {
  const std::regex page("/Type\\s*/Page(?![a-zA-Z])");
  return static_cast<int>(
      std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

TEST_P(ReportInBrowser, PrintsTheRunOnOnePageAndEachModeOnAPageOfItsOwn) {
  TempDir dir;
  const std::string report = WriteReport(dir, GetParam());
  const std::string pdf = dir.File("report.pdf");
  OpenInChromium(report, {"--print-to-pdf=" + pdf, "--no-pdf-header-footer"});
  const std::string printed = testing_support::FileText(pdf);
  ASSERT_EQ(printed.rfind("%PDF-", 0), 0u) << "no PDF at " << pdf;
  // A4: 595 x 842 points (std::regex: a PDF holds NUL bytes, which end a C string).
  EXPECT_TRUE(std::regex_search(printed, std::regex("/MediaBox \\[0 0 59[45](\\.[0-9]*)? 84[12]")));
  const size_t modes = Sections(testing_support::FileText(report)).size();
  EXPECT_EQ(PdfPages(printed), static_cast<int>(1 + modes));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReportInBrowser,
                         // bench_run: the record of a demo run against the bench, as the tool
                         // wrote it.
                         testing::Values("full_run.jsonl", "failed_run.jsonl", "killed_run.jsonl",
                                         "bench_run.jsonl"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name.substr(0, name.find('_'));
                         });

// Forty runs of one host whose lamp ages, thirty of another whose lamp is slow in its latest
// runs and whose gain drifts, a killed run and a restore among them.
std::vector<service_records::RunSpec> TwoHosts() {
  std::vector<service_records::RunSpec> runs;
  for (int i = 0; i < 40; ++i) {
    service_records::RunSpec run;
    run.utc = service_records::UtcAfter("2026-01-05T09:00:00Z", 7 * i);
    for (service_records::ModeSpec& mode : run.modes)
      mode.light = (mode.mode % 2 ? 12500 : 25000) + (mode.mode % 2 ? 425 : 850) * i;
    run.killed = i == 12;
    run.restore = i == 20;
    runs.push_back(run);
  }
  for (int i = 0; i < 30; ++i) {
    service_records::RunSpec run;
    run.host = "MEAS-11";
    run.utc = service_records::UtcAfter("2026-02-02T14:30:00Z", 7 * i);
    run.modes[2].gainB = 0x47 + i;
    if (i >= 27) run.modes[1].dark = {43.5, 14.0, 5.62, 3.24, 2.57, 2.38};
    runs.push_back(run);
  }
  return runs;
}

TEST(HistoryInBrowser, ManyRunsOfTwoHostsMakeOnePageThatFitsAPhoneAndPrints) {
  TempDir dir;
  service_records::WriteRuns(dir.Path(), TwoHosts());
  const testing_support::ToolRun run = testing_support::RunProgram(
      testing_support::BuildPath("src/tapcal-report"), {"--history", dir.Path()}, {}, "", "", 30);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, dir.File("history.html") + "\n");
  // One page for the folder, and its series beside it.
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() != ".jsonl") written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"history.html", "history.csv"}));
  const std::string path = dir.File("history.html");
  EXPECT_THAT(record_checks::OutsideReferences(testing_support::FileText(path)), IsEmpty());

  const Page page = OpenInChromium(path, {"--dump-dom"});
  EXPECT_THAT(page.requests, IsEmpty());
  const std::string& dom = page.output;
  // The warnings first, per host; then a section per host, each with its modes' six charts.
  const size_t warnings = dom.find("<section class=\"warnings\">");
  ASSERT_NE(warnings, std::string::npos);
  const std::string list = dom.substr(warnings, dom.find("</section>", warnings) - warnings);
  for (const char* shown : {"<h3>Host <bdi>MEAS-07</bdi></h3>", "mode 0: the light needed rose",
                            "<h3>Host <bdi>MEAS-11</bdi></h3>", "the lamp was still going out",
                            "mode 2: gain B is 0x064"})
    EXPECT_THAT(list, testing::HasSubstr(shown));
  std::vector<size_t> hosts;
  for (size_t at = dom.find("<section class=\"host\">"); at != std::string::npos;
       at = dom.find("<section class=\"host\">", at + 1))
    hosts.push_back(at);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_LT(warnings, hosts[0]);
  EXPECT_EQ(Sections(dom).size(), 8u);
  for (const std::string& section : Sections(dom))
    EXPECT_EQ(Charts(section).size(), 6u);
  EXPECT_EQ(TableRows(dom.substr(hosts[0]), "<table class=\"runs\"").size(), 41u);
  EXPECT_EQ(TableRows(dom.substr(hosts[1]), "<table class=\"runs\"").size(), 31u);

  // A phone's width and a desktop's, without scrolling sideways.
  const std::string html = testing_support::FileText(path);
  for (const auto& [width, chartsPerRow] : {std::pair{1280, 2}, std::pair{420, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    const std::string measuring = dir.Write("measure.html", MeasuringPage(html, width));
    const Page shown = OpenInChromium(measuring, {"--dump-dom", "--window-size=1400,1000"});
    const nlohmann::json layout = Measured(shown.output);
    ASSERT_TRUE(layout.is_object()) << shown.output.substr(0, 300);
    EXPECT_EQ(layout["viewport"], width);
    EXPECT_EQ(layout["charts"], 48);
    EXPECT_LE(layout["scrollWidth"], layout["clientWidth"]);
    EXPECT_THAT(layout["outside"], IsEmpty());
    EXPECT_EQ(layout["firstRow"], chartsPerRow);
    EXPECT_GE(layout["smallestScale"].get<double>(), 0.8);
  }

  // Printed on A4: the warnings on the first page, each host's runs from a page of their own and
  // each mode on a page of its own; the runs' tables run on over a page where they must.
  const std::string pdf = dir.File("history.pdf");
  OpenInChromium(path, {"--print-to-pdf=" + pdf, "--no-pdf-header-footer"});
  const std::string printed = testing_support::FileText(pdf);
  ASSERT_EQ(printed.rfind("%PDF-", 0), 0u) << "no PDF at " << pdf;
  EXPECT_TRUE(std::regex_search(printed, std::regex("/MediaBox \\[0 0 59[45](\\.[0-9]*)? 84[12]")));
  EXPECT_GE(PdfPages(printed), 1 + 2 + 8);
  EXPECT_LE(PdfPages(printed), 1 + 2 * 3 + 8);
}

// The checks above would see a page that loads from elsewhere.
TEST(OutsideLoads, APageWithAnOutsideImageFailsBothChecks) {
  TempDir dir;
  const std::string page = dir.Write(
      "outside.html",
      "<!DOCTYPE html><html><body><p>report</p><img src=\"http://127.0.0.1:9/outside.png\">"
      "<div "
      "style=\"height:10px;background:URL(http://127.0.0.1:9/back.png)\"></div></body></html>\n");
  EXPECT_THAT(record_checks::OutsideReferences(testing_support::FileText(page)),
              testing::IsSupersetOf({testing::StartsWith("<img"), testing::StartsWith("URL("),
                                     testing::StartsWith("http:")}));
  EXPECT_THAT(OpenInChromium(page, {"--dump-dom"}).requests,
              testing::Contains("http://127.0.0.1:9/outside.png"));
}

}  // namespace
