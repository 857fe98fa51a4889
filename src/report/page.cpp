/*
 * Implements the shared HTML writer and the value formatting that the report and history pages
 * both use. Html builds markup in one string: Raw appends text as it is, Text escapes it, and
 * every other builder is made from these two and returns the writer so that calls chain. PageStart
 * opens a page with the style sheet inlined in its head, the caller adds the body, and PageEnd
 * adds the footer and closes the document; Take then moves the finished string out. The helpers
 * turn optional numbers, gains, names and paths into page text, with kUnknown where a value is
 * missing.
 */
#include "report/page.h"

#include <cmath>
#include <cstdio>

#include "record/utf8.h"
#include "report/svg_chart.h"

namespace report {

namespace {

// One column of charts below about 700 px; the tables scroll in their own box. In print: A4, the
// run on the first page, each mode on pages of its own, no chart or table cut by a page's end.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 sans-serif; color: #222; max-width: 960px; margin: 24px auto; padding: 0 16px; }
h1 { font-size: 20px; margin: 0 0 12px; }
h2 { font-size: 16px; margin: 28px 0 6px; }
h3 { font-size: 15px; margin: 22px 0 6px; }
section.host > h2 { font-size: 18px; border-bottom: 1px solid #ccc; padding-bottom: 2px; }
p { margin: 6px 0; }
p.files { margin: 0 0 10px; color: #555; font-size: 12px; overflow-wrap: anywhere; }
.scroll { overflow-x: auto; max-width: 100%; margin-bottom: 8px; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; font-weight: 600; }
table.run td { overflow-wrap: anywhere; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.seen { font-style: italic; color: #666; }
.saved, .ok { color: #1b6e20; }
.failed, .fault { color: #b00020; }
.open, .attention { color: #8a5a00; }
.none { color: #666; }
div.verdict { border: 2px solid #ccc; border-radius: 4px; padding: 6px 12px; margin: 0 0 12px; }
div.verdict.ok { border-color: #1b6e20; }
div.verdict.attention { border-color: #c08000; }
div.verdict.failed, div.verdict.fault { border-color: #b00020; }
div.verdict p.run { font-size: 16px; font-weight: 600; }
div.verdict ul { margin: 4px 0; padding-left: 20px; }
p.warnings { margin: -4px 0 12px; font-weight: 600; }
section.warnings ul { margin: 4px 0 10px; padding-left: 20px; }
.charts { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 10px; }
svg.chart { display: block; width: 100%; height: auto; max-width: 460px; }
footer { margin-top: 28px; color: #777; font-size: 12px; overflow-wrap: anywhere; }
@media screen and (max-width: 700px) {
  body { margin: 12px auto; padding: 0 10px; }
  .charts { grid-template-columns: minmax(0, 1fr); }
  svg.chart { max-width: none; }
}
@page { size: A4; margin: 12mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 11px; }
  h2 { margin-top: 14px; }
  section.host, section.mode { break-before: page; }
  svg.chart, table, div.verdict, p { break-inside: avoid; }
  table.runs { break-inside: auto; }
  tr { break-inside: avoid; }
  .scroll { overflow: visible; }
}
)";

}  // namespace

// Text that comes from a record goes through here rather than Raw, so it reaches the page only
// after svg::Escape.
Html& Html::Text(const std::string& text) {
  return Raw(svg::Escape(text));
}

Html& Html::Isolated(const std::string& text) {
  return Raw("<bdi>").Text(text).Raw("</bdi>");
}

Html& Html::Element(const std::string& tag, const std::string& cls, const std::string& text) {
  // The tag and class are appended unescaped and only `text` is escaped, so callers pass only
  // literal tag and class names.
  Raw("<" + tag + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">");
  return Text(text).Raw("</" + tag + ">");
}

Html& Html::Fact(const std::string& name, const std::string& value) {
  return Raw("<tr>").Element("th", "", name).Element("td", "", value).Raw("</tr>\n");
}

Html& Html::OpenTable(const std::string& cls) {
  return Raw("<div class=\"scroll\"><table class=\"" + cls + "\">\n");
}

Html& Html::CloseTable() {
  return Raw("</table></div>\n");
}

Html& Html::HeadingRow(std::initializer_list<const char*> headings) {
  Raw("<thead><tr>");
  // Each heading is escaped like any other text, in its own th cell.
  for (const char* heading : headings)
    Element("th", "", heading);
  return Raw("</tr></thead>\n");
}

void PageStart(Html& html, const std::string& title) {
  html.Raw(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  // The output of ConsoleText still passes through Text, so whatever it shows cannot add markup to
  // the title.
  html.Text(record::ConsoleText(title))
      .Raw("</title>\n<style>")
      .Raw(kStyle)
      .Raw("</style>\n</head>\n<body>\n");
}

void PageEnd(Html& html, const std::string& words, const std::string& source) {
  // Only `source` is put in bdi, so a file name with direction characters cannot move the closing
  // full stop or the words before it.
  html.Raw("<footer>").Text(words).Isolated(source).Raw(".</footer>\n</body>\n</html>\n");
}

std::string Number(const std::optional<double>& value, int decimals) {
  // A missing value reads as kUnknown, not as zero.
  return value ? svg::FormatNumber(*value, decimals) : kUnknown;
}

std::string Hex(double value) {
  return svg::TickLabel(value, {}, svg::TickFormat::kHex);
}

std::string Gain(const std::optional<double>& gain) {
  if (!gain) return kUnknown;
  // The value is rounded to the nearest integer, halves away from zero: -0.4 becomes 0 and takes
  // the hex form, while -2 gives "-2" with no hex part.
  const long value = std::lround(*gain);
  if (value < 0) return svg::FormatNumber(*gain, 0);
  return Hex(*gain) + " (" + std::to_string(value) + ")";
}

std::string OrUnknown(const std::string& text) {
  // Only an empty string is replaced; text made of spaces is kept as it is.
  return text.empty() ? kUnknown : text;
}

std::string Words(std::string name) {
  // `name` is taken by value, so the caller's string is left unchanged.
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

std::string BaseName(const std::string& path) {
  // Both separators are searched, so Windows paths split too; a path with no separator is returned
  // whole, and one that ends in a separator gives "".
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PercentEncoded(const std::string& name) {
  std::string url;
  // The bytes are read as unsigned, so bytes above 127 print as two hex digits: a space becomes
  // "%20" and the UTF-8 bytes of "é" become "%C3%A9".
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      // Four bytes: the percent sign, two digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

std::string VerdictClass(record::VerdictState state) {
  // These names match the colour classes in kStyle (.ok, .attention, .failed, .none, .fault).
  switch (state) {
    case record::VerdictState::kWithinTolerance:
      return "ok";
    case record::VerdictState::kNeedsAttention:
      return "attention";
    case record::VerdictState::kFailed:
      return "failed";
    case record::VerdictState::kNotAttempted:
      return "none";
    case record::VerdictState::kCameraFault:
      return "fault";
  }
  // Reached only by a value outside the listed enumerators.
  return "none";
}

// What the reader could not use, by line: a value it could not read is named here, not just
// left out.
void Problems(Html& html, const record::Record& record) {
  // With no problems, nothing is written, not even the heading.
  if (record.problems.empty()) return;
  html.Raw("<h2>Problems in the record</h2>\n<ul class=\"problems\">\n");
  for (const record::Problem& problem : record.problems)
    html.Raw("<li>").Isolated(problem.Text()).Raw("</li>\n");
  // moreProblems counts the problems that were not listed; with 3, the last item reads "and 3
  // more".
  if (record.moreProblems > 0)
    html.Element("li", "", "and " + std::to_string(record.moreProblems) + " more").Raw("\n");
  html.Raw("</ul>\n");
}

}  // namespace report
