/*
 * Renders one tapcal record as an HTML page and writes that page beside the record. WriteReport
 * refuses an output path that would overwrite a record, then reads and judges the record. It
 * gathers the earlier runs of the record's folder and derives from them the calibration each mode
 * had before the run, the as-found and as-left checks, the restorable pages and the service
 * warnings, then passes all of these to ReportHtml. ReportHtml sends restores and checks to their
 * own renderers; for a calibration it emits, in order, the header, problems, before and now, as
 * found and as left, restore commands, summary and one section per mode with its charts. WritePage
 * writes a new temporary file and renames it over the target path.
 */
#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "calibration/thresholds.h"
#include "platform/new_file.h"
#include "record/evidence.h"
#include "record/judge_record.h"
#include "record/record_name.h"
#include "record/verdict.h"
#include "record/verdict_words.h"
#include "report/check_report.h"
#include "report/page.h"
#include "report/service_figures.h"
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
using record::Verdict;
using record::VerdictState;
using record::words::Listed;

using calibration::kDarkThreshold;
using calibration::kSettledWithin;
using calibration::kStartGain;
using calibration::kWindowHigh;
using calibration::kWindowLow;

// Y-axis label shared by the dark and balance charts; the light chart prefixes it with "centre ".
constexpr const char* kCounts = "mean (8-bit counts)";
// What an 8-bit mean reads with every sample clipped (a 10-bit one reads 255.75).
constexpr double kFullScale = 255.0;

// The phases in the order they run, as the record names them and as a sentence does.
constexpr struct {
  // Matched against both FindPhaseEnd and each measurement's phase. NotAttempted walks the table
  // in this order to find the phase a cut-short record stopped in.
  const char* name;
  const char* words;
} kPhases[] = {{"preparation", "the preparation"},
               {"reference", "the reference search"},
               {"coarse", "the coarse light search"},
               {"fine", "the fine light search"},
               {"stabilisation", "the stabilisation"},
               {"balance", "the tap balance"},
               {"save", "the save"}};

// The mode saved its page: its values are the calibration's results.
bool Saved(const Mode& mode) {
  // Delegates to SavedCalibration so that this page agrees with PagesLeft and the before table on
  // which modes saved.
  return SavedCalibration(mode).has_value();
}

// The reference search ended without a setting: the one the camera holds is the search's last
// try, not a result.
bool ReferenceNotFound(const Mode& mode) {
  // A search with no phase end yet is not called "not found": only an end whose result is not
  // "found" counts.
  const PhaseEnd* end = FindPhaseEnd(mode, "reference");
  return end && end->result != "found";
}

// What the mode ended with: the values a saved page holds, from its phases; else its mode_end, or
// for a mode that was not closed the last values its measurements saw.
struct Final {
  std::optional<double> reference, light, gainA, gainB, tapDifference, seconds;
  bool closed = false;
};

// Three cases, in this order: a closed mode that saved takes its page's values, a closed mode that
// did not save takes mode_end's values, and an open mode takes what its measurements last showed.
Final FinalOf(const Mode& mode) {
  if (mode.end && Saved(mode)) {
    // A page's values are the phases' that produced them: mode_end's copies may say otherwise,
    // which the verdict box names.
    const record::PageValues page = record::PageValuesOf(mode);
    return {page.reference,  page.light,        page.gainA, page.gainB,
            page.difference, mode.end->seconds, true};
  }
  if (mode.end) {
    const ModeEnd& end = *mode.end;
    return {end.reference, end.light, end.gainA, end.gainB, end.tapDifference, end.seconds, true};
  }
  // Open mode: only `closed` stays false, which SummaryRow reads as "values are not results,
  // duration is a lower bound".
  Final seen;
  if (!mode.measurements.empty()) {
    const Measurement& last = mode.measurements.back();
    seen.reference = last.reference;
    seen.light = last.light;
    seen.gainA = last.gainA;
    seen.gainB = last.gainB;
  }
  // A balance end overrides the last measurement's gains, since it states what the balance kept.
  if (mode.balance) {
    seen.gainA = mode.balance->gainA;
    seen.gainB = mode.balance->gainB;
    seen.tapDifference = mode.balance->difference;
  } else {
    // Without a balance end, the last "taps" measurement that holds both means wins, because each
    // later one overwrites the difference.
    for (const Measurement& measurement : mode.measurements)
      if (measurement.what == "taps" && measurement.a && measurement.b)
        seen.tapDifference = *measurement.a - *measurement.b;
  }
  // Time from the mode's start to its last event; the run may have gone on, hence "at least" in
  // the summary.
  if (mode.startTime && mode.lastTime) seen.seconds = *mode.lastTime - *mode.startTime;
  return seen;
}

// A page write the camera did not acknowledge, as the report names it; empty for any other.
std::string UnconfirmedPage(const Mode& mode) {
  // Without a mode_end there is no recorded answer to a write.
  if (!mode.end) return "";
  // Pages are numbered from 1, modes from 0: mode 2 writes "page 3".
  const std::string page = "page " + std::to_string(mode.mode + 1);
  if (mode.end->pageWrite == "refused") return page + " not saved: the camera refused the write";
  if (mode.end->pageWrite == "not_answered")
    return page + " not confirmed: the camera did not answer the write";
  return "";
}

// The outcome cell checks in this order: not closed, saved page, a write the camera refused or
// left unanswered, then the mode's failure text.
void Outcome(Html& html, const Mode& mode) {
  if (!mode.end) {
    html.Element("td", "open", "not closed");
  } else if (const std::optional<int> saved = record::SavedPage(mode)) {
    html.Element("td", "saved", "saved page " + std::to_string(*saved));
  } else if (const std::string unconfirmed = UnconfirmedPage(mode); !unconfirmed.empty()) {
    html.Element("td", "failed", unconfirmed);
  } else {
    html.Element("td", "failed",
                 mode.end->failure.empty() ? "closed without saving" : mode.end->failure);
  }
}

std::string Image(const Mode& mode) {
  // Without both dimensions, the image is shown as unknown rather than half filled.
  if (!mode.width || !mode.height) return kUnknown;
  std::string image = Number(mode.width, 0) + " \u00d7 " + Number(mode.height, 0);
  if (mode.bits) image += ", " + Number(mode.bits, 0) + "-bit";
  return image;
}

void SummaryRow(Html& html, const Mode& mode) {
  const Final values = FinalOf(mode);
  // Values of a mode that saved no page are what the camera was left with, not results.
  const std::string num = values.closed && Saved(mode) ? "num" : "num seen";
  std::string reference = Number(values.reference, 0);
  // A failed search's setting 37 shows as "37 (not a result)".
  if (values.reference && ReferenceNotFound(mode)) reference += " (not a result)";
  html.Raw("<tr>").Element("td", "num", std::to_string(mode.mode)).Element("td", "", Image(mode));
  Outcome(html, mode);
  html.Element("td", num, reference)
      .Element("td", num, Number(values.light, 0))
      .Element("td", num, Gain(values.gainA))
      .Element("td", num, Gain(values.gainB))
      .Element("td", num, Number(values.tapDifference, 3))
      .Element("td", num,
               (values.closed || !values.seconds ? "" : "at least ") + Number(values.seconds, 1))
      .Raw("</tr>\n");
}

// Modes the run never started: after an early end they were not attempted; in a record cut
// short the run may have gone on.
std::vector<int> ModesNotStarted(const Record& record) {
  // Each mode number from 0 to kModeCount − 1 absent from record.modes; a mode listed twice still
  // counts once.
  std::vector<int> missing;
  for (int number = 0; number < record::kModeCount; ++number) {
    bool seen = false;
    for (const Mode& mode : record.modes)
      seen |= mode.mode == number;
    if (!seen) missing.push_back(number);
  }
  return missing;
}

std::string NotStartedText(const Record& record) {
  // A run_end means the run stopped early; no run_end means the record itself is cut short.
  return record.end ? "not attempted" : "not reached: the record ends before it";
}

void Summary(Html& html, const Record& record) {
  html.Raw("<h2>Summary</h2>\n");
  html.OpenTable("summary").HeadingRow({"Mode", "Image", "Outcome", "Reference setting",
                                        "Light level", "Gain A", "Gain B",
                                        "Tap difference A \u2212 B", "Duration (s)"});
  html.Raw("<tbody>\n");
  for (const Mode& mode : record.modes)
    SummaryRow(html, mode);
  // Rows for missing modes follow the started ones, with six empty cells so each row has the nine
  // columns of the heading.
  for (int number : ModesNotStarted(record))
    html.Raw("<tr>")
        .Element("td", "num", std::to_string(number))
        .Element("td", "", kUnknown)
        .Element("td", "none", NotStartedText(record))
        .Raw("<td></td><td></td><td></td><td></td><td></td><td></td></tr>\n");
  html.Raw("</tbody>\n").CloseTable();
}

std::string RunOutcome(const Record& record) {
  // No run_end at all: the outcome cannot be known.
  if (!record.end)
    return "not closed: the record ends before the run's end (the run was killed or is still "
           "running)";
  // The recorded outcome in words, plus the mode the end names, if any.
  std::string outcome = Words(OrUnknown(record.end->outcome));
  if (record.end->mode) outcome += " in mode " + Number(record.end->mode, 0);
  return outcome;
}

void VerdictBox(Html& html, const Record& record) {
  // The verdict written in the record wins; the rules' own judgement is only shown when none was
  // written.
  const Verdict run = record.verdict.value_or(record::JudgeRun(record));
  html.Raw("<div class=\"verdict " + VerdictClass(run.state) + "\">\n");
  html.Raw("<p class=\"run\">Verdict: ").Isolated(run.text).Raw("</p>\n<ul>\n");
  // Lists every mode number, including those never started, each with ModeVerdict's judgement.
  for (int number = 0; number < record::kModeCount; ++number) {
    const Verdict mode = record::ModeVerdict(record, number);
    html.Raw("<li>Mode ")
        .Raw(std::to_string(number))
        .Raw(": ")
        .Element("bdi", VerdictClass(mode.state), mode.text)
        .Raw("</li>\n");
  }
  html.Raw("</ul>\n");
  if (const std::string doubts = DoubtsText(record); !doubts.empty())
    html.Element("p", "attention", doubts);
  // Says plainly when the verdict shown is this tool's judgement rather than the run's own.
  if (!record.verdictRecorded)
    html.Element("p", "files",
                 "The record holds no verdict of the run; it was judged from the record by the "
                 "rules of docs/verdict.md.");
  html.Raw("</div>\n");
}

// The service warnings that hold for the run's host, named in one line: each rule with its modes
// (and where the light's trend reaches full drive, the earliest date).
void Warnings(Html& html, const std::string& host, const std::vector<Warning>& warnings) {
  // One entry per rule, in WarningRules order, built from all the warnings of that rule; modes and
  // dates are merged across them.
  std::vector<std::string> named;
  for (const WarningRule& rule : WarningRules()) {
    std::vector<std::string> modes;
    std::optional<double> fullDrive;
    bool holds = false;
    for (const Warning& warning : warnings) {
      if (warning.rule != rule.name) continue;
      holds = true;
      // A negative mode marks a warning for the host as a whole; it adds the rule without a mode.
      if (warning.mode >= 0) modes.push_back(std::to_string(warning.mode));
      // Keeps the earliest full-drive date: value_or seeds the minimum with the first date seen.
      if (warning.trend && warning.trend->fullDrive)
        fullDrive =
            std::min(fullDrive.value_or(*warning.trend->fullDrive), *warning.trend->fullDrive);
    }
    if (!holds) continue;
    std::string text = rule.title;
    // Modes 1 and 3 give "in modes " followed by Listed's wording of both.
    if (!modes.empty()) text += (modes.size() == 1 ? " in mode " : " in modes ") + Listed(modes);
    if (fullDrive) text += " (about " + DateText(*fullDrive) + ")";
    named.push_back(text);
  }
  if (named.empty()) return;
  std::string line;
  for (const std::string& text : named)
    line += (line.empty() ? "" : "; ") + text;
  html.Raw("<p class=\"warnings attention\">Service warnings for ")
      .Isolated(host)
      .Text(": " + line +
            ". The history of its records folder (tapcal-report --history) says why; the rules "
            "are in docs/service-warnings.md.")
      .Raw("</p>");
}

void Header(Html& html, const Record& record, const std::vector<Warning>& warnings) {
  const RunStart start = record.start.value_or(RunStart{});
  // "(none)" when the start names no host, unknown when the record has no start at all.
  const std::string host = record.start ? (start.host.empty() ? "(none)" : start.host) : kUnknown;
  html.Raw("<h1>Camera calibration on ").Isolated(host).Raw("</h1>");
  VerdictBox(html, record);
  Warnings(html, host, warnings);
  html.OpenTable("run");
  html.Fact("Operator", OrUnknown(start.operatorName));
  html.Fact("Started", record.start ? StartedText(start) : kUnknown);
  html.Fact("Started (UTC)", OrUnknown(start.utc));
  html.Fact("Host", host);
  html.Fact("CAL file", OrUnknown(start.calFile));
  html.Fact("CAL file MAC", OrUnknown(start.calMac));
  // A run with a start but no bridge says "none"; without a start the bridge is unknown.
  html.Fact("Bridge", start.bridge
                          ? Number(start.bridgeId, 0) + ", MAC " + OrUnknown(start.bridgeMac)
                          : (record.start ? "none" : kUnknown));
  html.Fact("Instrument lookup", OrUnknown(start.lookup));
  html.Fact("Tool version", OrUnknown(start.version));
  html.Raw("<tr><th>Outcome</th>");
  // Only the outcome "completed" gets the saved style; any other closed outcome shows as failed.
  html.Element("td",
               record.end ? (record.end->outcome == "completed" ? "saved" : "failed") : "open",
               RunOutcome(record));
  html.Raw("</tr>\n");
  if (record.end) {
    // What the modes saved, as the history and "before" take it, not the run's end's own list.
    std::string pages;
    // PagesLeft orders pages by mode, so this lists page numbers in mode order.
    for (const auto& [number, page] : PagesLeft(record))
      pages += (pages.empty() ? "" : ", ") + std::to_string(page.page);
    html.Fact("Pages saved", pages.empty() ? "none" : pages);
    // Written, but the camera did not say it saved them: never listed as saved.
    std::string unconfirmed;
    for (const Mode& mode : record.modes)
      if (const std::string page = UnconfirmedPage(mode); !page.empty())
        unconfirmed += (unconfirmed.empty() ? "" : "; ") + page;
    // The run end's own list is used only when no mode reports an unconfirmed write, so no page is
    // named twice. For example, {2, 4} gives "page 2, 4".
    if (unconfirmed.empty())
      for (int page : record.end->unconfirmedPages)
        unconfirmed += (unconfirmed.empty() ? "page " : ", ") + std::to_string(page);
    if (!unconfirmed.empty()) html.Fact("Pages not confirmed", unconfirmed);
  }
  std::string events = std::to_string(record.events) + " events";
  // Counts problems listed in the record plus those it only counted (moreProblems).
  const int64_t problems = static_cast<int64_t>(record.problems.size()) + record.moreProblems;
  if (problems > 0)
    events += "; " + std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
              ", listed below";
  html.Fact("Record", events);
  html.CloseTable();
}

// For example, gains go through Gain and a difference through Number with 3 decimals: "0.120 →
// 0.045".
std::string BeforeNow(const std::optional<double>& before, const std::optional<double>& now,
                      bool gain, int decimals) {
  return (gain ? Gain(before) : Number(before, decimals)) + " \u2192 " +
         (gain ? Gain(now) : Number(now, decimals));
}

// Where this run left a page in doubt, the command that puts back exactly what "before" shows
// when that is restorable, else the newest earlier page that is; each says which it is.
void RestoreCommands(Html& html, const std::map<int, Restorable>& restorable,
                     const std::string& folder) {
  // No section at all when no mode of this run needs a restore.
  if (restorable.empty()) return;
  html.Raw("<div class=\"restore\">\n");
  html.Element("p", "",
               "To put back an earlier calibration that was within tolerance (the tool asks "
               "before it writes):");
  html.Raw("<ul>\n");
  for (const auto& [number, page] : restorable) {
    // The command names the record by its base name under the report's folder, so it can be run
    // from where the report was made.
    const std::string path =
        (std::filesystem::path(folder) / BaseName(page.run->path)).generic_string();
    html.Raw("<li>mode ")
        .Text(std::to_string(number) + ", page " + std::to_string(number + 1) +
              (page.before ? ", as before this run, from the run of "
                           : ", the latest page the camera confirmed within tolerance (what was "
                             "before this run was not), from the run of ") +
              StartedText(*page.run->record.start) + ": ")
        .Element("code", "", "tapcal --restore " + path + " --mode " + std::to_string(number))
        .Raw("</li>\n");
  }
  html.Raw("</ul>\n</div>\n");
}

// Each mode's calibration before this run, from the newest earlier run that saved its page, and
// the one this run left.
void Previous(Html& html, const Record& record, const std::map<int, Before>& before) {
  // Compares each mode's newest earlier saved page with what this run saved; a missing side is an
  // empty Calibration.
  html.Raw("<h2>Before and now</h2>\n");
  const std::string host = record.start ? record.start->host : "";
  // Nothing earlier saved any page: the table is replaced by a sentence.
  if (before.empty()) {
    html.Raw("<p>No earlier run");
    if (!host.empty()) html.Text(" on ").Isolated(host);
    html.Raw(" in this record's folder saved a page: there is no calibration to compare with.</p>");
    return;
  }
  html.Raw("<p>Per mode, the calibration the newest earlier run");
  if (!host.empty()) html.Text(" on ").Isolated(host);
  html.Text(" saved, and what this run saved (before \u2192 now).").Raw("</p>");
  html.OpenTable("before").HeadingRow({"Mode", "Earlier run", "Reference setting", "Gain A",
                                       "Gain B", "Tap difference A \u2212 B"});
  html.Raw("<tbody>\n");
  bool unsaved = false;
  // Every mode number gets a row, whether or not either side saved it.
  for (int number = 0; number < record::kModeCount; ++number) {
    const auto earlier = before.find(number);
    std::optional<Calibration> now;
    // If the record holds the mode more than once, the last entry decides `now`.
    for (const Mode& mode : record.modes)
      if (mode.mode == number) now = SavedCalibration(mode);
    html.Raw("<tr>").Element("td", "num", std::to_string(number));
    if (earlier == before.end()) {
      html.Element("td", "none", "none saved this mode");
    } else {
      const record::Record& earlierRecord = earlier->second.run->record;
      html.Raw("<td>")
          .Text(StartedText(*earlierRecord.start) + (earlierRecord.IsRestore() ? ", restored" : ""))
          .Raw("<br><span class=\"files\">")
          .Text(BaseName(earlier->second.run->path))
          .Raw("</span></td>");
    }
    const Calibration was = earlier == before.end() ? Calibration{} : earlier->second.calibration;
    const Calibration is = now.value_or(Calibration{});
    // An earlier page with nothing saved now means the camera still holds the earlier one, which
    // the footnote below explains.
    unsaved |= earlier != before.end() && !now;
    html.Element("td", "num", BeforeNow(was.reference, is.reference, false, 0))
        .Element("td", "num", BeforeNow(was.gainA, is.gainA, true, 0))
        .Element("td", "num", BeforeNow(was.gainB, is.gainB, true, 0))
        .Element("td", "num", BeforeNow(was.difference, is.difference, false, 3))
        .Raw("</tr>\n");
  }
  html.Raw("</tbody>\n").CloseTable();
  if (unsaved)
    html.Element("p", "files",
                 "\u2014 after the arrow: this run saved no page for the mode, so the camera keeps "
                 "the earlier one.");
}

// A check of the mode's page: when, its verdict and A - B at the centre, linked to its report.
void CheckCell(Html& html, const std::map<int, CheckOfPage>& checks, int number) {
  // No check for the mode gives a "no check" cell.
  const auto check = checks.find(number);
  if (check == checks.end()) {
    html.Element("td", "none", "no check");
    return;
  }
  const RunFile& run = *check->second.run;
  html.Raw("<td>").Text(StartedText(*run.record.start)).Raw("<br>");
  // Links only names shaped like a record's, whose report ReportPathFor puts beside it; the name
  // is percent-encoded for the href.
  if (record::IsRecordFileName(BaseName(run.path)))
    html.Raw("<a href=\"")
        .Text(PercentEncoded(BaseName(ReportPathFor(run.path))))
        .Raw("\">")
        .Text(BaseName(run.path))
        .Raw("</a>");
  else
    html.Text(BaseName(run.path));
  html.Raw("<br>").Element("bdi", VerdictClass(check->second.verdict.state),
                           check->second.verdict.text);
  if (check->second.difference)
    html.Text("; A \u2212 B " + Number(check->second.difference, 3) + " at the centre");
  html.Raw("</td>");
}

// The checks that found the pages before this run wrote them, and left by it.
void AsFoundAsLeft(Html& html, const std::map<int, CheckOfPage>& found,
                   const std::map<int, CheckOfPage>& left) {
  // The section appears only when at least one check was found on either side.
  if (found.empty() && left.empty()) return;
  html.Raw("<h2>As found and as left</h2>\n");
  html.Element("p", "",
               "As found: the latest check (tapcal --check) of this host since the mode's page "
               "was last written, before this run. As left: the first check of the pages this run "
               "saved, nothing written between.");
  html.OpenTable("before").HeadingRow({"Mode", "As found", "As left"});
  html.Raw("<tbody>\n");
  // Rows for every mode number, so the two columns line up by mode.
  for (int number = 0; number < record::kModeCount; ++number) {
    html.Raw("<tr>").Element("td", "num", std::to_string(number));
    CheckCell(html, found, number);
    CheckCell(html, left, number);
    html.Raw("</tr>\n");
  }
  html.Raw("</tbody>\n").CloseTable();
}

// The note of a chart whose phase the record of the mode does not hold.
std::string NotReached(const Mode& mode, const std::string& phase) {
  // A closed mode never reached the phase; an open one may still have, after the record ends.
  return mode.end ? "The calibration did not reach " + phase + "."
                  : "The record ends before " + phase + ".";
}

// Pointers into mode.measurements in record order; they stay valid only while `mode` and its
// vector do.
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

// Dark centre mean against reference setting, with the threshold the search compares against.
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
    // A measurement without a reference value is placed at its step number instead.
    const double setting = measurement->reference.value_or(measurement->step);
    dark.points.push_back({setting, *measurement->mean});
    // Marks every point at the setting the phase end names; a setting measured twice gets two
    // marks.
    if (end && end->setting == setting) found.points.push_back({setting, *measurement->mean});
  }
  chart.series = {dark};
  if (!found.points.empty()) chart.series.push_back(found);
  chart.lines = {{kDarkThreshold, "threshold " + svg::FormatNumber(kDarkThreshold, 1)}};
  return chart;
}

// The probes in the order they were made, on the full scale of counts, so that a probe that
// saturated the centre stands apart from the window.
svg::Chart LightChart(const Mode& mode) {
  // Probes are numbered from 1 across both searches.
  svg::Chart chart =
      ChartOf("Light search, probe by probe", "probe (in order)", "centre " + std::string(kCounts));
  chart.x.integer = true;
  chart.y.include = {0, kFullScale};
  chart.emptyNote = NotReached(mode, "the light search");
  chart.bands = {{kWindowLow, kWindowHigh,
                  "window " + svg::FormatNumber(kWindowLow, 0) + "\u2013" +
                      svg::FormatNumber(kWindowHigh, 0)}};
  chart.lines = {{kFullScale, "full scale", true}};
  svg::Series coarse = SeriesOf("coarse", svg::Style::kPoints, svg::Marker::kCircle);
  svg::Series fine = SeriesOf("fine", svg::Style::kPoints, svg::Marker::kTriangle);
  svg::Series path = SeriesOf("", svg::Style::kLine, svg::Marker::kCircle);
  path.colour = "#bbb";
  svg::Series saturated =
      SeriesOf("at or near full scale", svg::Style::kPoints, svg::Marker::kCross);
  saturated.colour = "#b00020";
  // Numbering continues from coarse to fine: after five coarse probes, the first fine probe is 6.
  int probe = 0;
  for (const char* phase : {"coarse", "fine"}) {
    for (const Measurement* measurement : Measurements(mode, phase)) {
      if (!measurement->mean) continue;
      const svg::Point point{static_cast<double>(++probe), *measurement->mean};
      path.points.push_back(point);
      (measurement->phase == "coarse" ? coarse : fine).points.push_back(point);
      // A saturated probe keeps its coarse or fine point and also gets a cross on top of it.
      if (*measurement->mean >= record::kNearFullScale) saturated.points.push_back(point);
    }
  }
  // The path joins all probes in order; the fine and saturated series are added only when they
  // hold points.
  chart.series = {path, coarse};
  if (!fine.points.empty()) chart.series.push_back(fine);
  if (!saturated.points.empty()) chart.series.push_back(saturated);
  return chart;
}

// Each pass's change from the reading before (the first pass's from the light search's last
// centre mean) against the settle criterion, on a scale that always shows the criterion whole.
svg::Chart StabilisationChart(const Mode& mode) {
  // Each stabilisation pass's change in the tap-A reading from the reading before it.
  svg::Chart chart =
      ChartOf("Stabilisation: change per pass", "pass", "change of the tap-A reading (counts)");
  chart.x.integer = true;
  chart.x.include = {1};
  // The y range reaches twice the criterion either side, so the settled band is always shown
  // whole.
  chart.y.include = {-2 * kSettledWithin, 2 * kSettledWithin};
  chart.emptyNote = NotReached(mode, "the stabilisation");
  const std::string within = svg::FormatNumber(kSettledWithin, 1);
  chart.bands = {{-kSettledWithin, kSettledWithin, "settled: within \u00b1" + within}};
  // Seeds `previous` with the last coarse or fine mean in record order, so the first pass has a
  // change to show.
  std::optional<double> previous;
  for (const Measurement& measurement : mode.measurements)
    if ((measurement.phase == "coarse" || measurement.phase == "fine") && measurement.mean)
      previous = measurement.mean;
  svg::Series changes = SeriesOf("change", svg::Style::kLinePoints, svg::Marker::kCircle);
  for (const Measurement* measurement : Measurements(mode, "stabilisation")) {
    if (!measurement->mean) continue;
    // Without a light-search mean, the first pass plots nothing but seeds the next. Step 0 is
    // plotted as pass 1.
    if (previous)
      changes.points.push_back(
          {static_cast<double>(measurement->step + 1), *measurement->mean - *previous});
    previous = measurement->mean;
  }
  chart.series = {changes};
  return chart;
}

// The tap whose gain the balance raised: as its end says, else as the calibration chooses it
// from the first measurement (the dimmer tap, B when they are equal).
std::string RaisedTap(const Mode& mode, const std::vector<const Measurement*>& taps) {
  // The balance end's word is taken only when it is exactly "A" or "B".
  if (mode.balance && (mode.balance->raised == "A" || mode.balance->raised == "B"))
    return mode.balance->raised;
  for (const Measurement* measurement : taps)
    if (measurement->a && measurement->b) return *measurement->a < *measurement->b ? "A" : "B";
  return "B";
}

const std::optional<double>& GainOf(const Measurement& measurement, const std::string& tap) {
  return tap == "A" ? measurement.gainA : measurement.gainB;
}

// The tap means against the raised tap's gain: the gains are the axis, never a line among the
// counts. The gain kept is marked; a raise taken back is drawn hollow.
svg::Chart BalanceChart(const Mode& mode) {
  // The x axis is the raised tap's gain in hex; measurements without that gain are left out.
  const std::vector<const Measurement*> taps = Measurements(mode, "balance");
  const std::string raised = RaisedTap(mode, taps);
  svg::Chart chart =
      ChartOf("Tap balance", "gain of tap " + raised + " (raised)", "tap " + std::string(kCounts));
  chart.x.integer = true;
  chart.x.format = svg::TickFormat::kHex;
  chart.emptyNote = NotReached(mode, "the tap balance");
  // NaN, equal to no gain, when no raise was taken back.
  const double takenBack =
      mode.balance ? mode.balance->takenBack.value_or(std::nan("")) : std::nan("");
  svg::Series a = SeriesOf("tap A", svg::Style::kLinePoints, svg::Marker::kCircle);
  svg::Series b = SeriesOf("tap B", svg::Style::kLinePoints, svg::Marker::kSquare);
  svg::Series back = SeriesOf("raise taken back", svg::Style::kPoints, svg::Marker::kDiamond);
  back.hollow = true;
  back.colour = "#444";
  for (const Measurement* measurement : taps) {
    const std::optional<double>& gain = GainOf(*measurement, raised);
    if (!gain) continue;
    // Both means at the taken-back gain leave the tap lines and become hollow points, so the lines
    // end at what was kept.
    if (*gain == takenBack) {
      for (const std::optional<double>& mean : {measurement->a, measurement->b})
        if (mean) back.points.push_back({*gain, *mean});
      continue;
    }
    if (measurement->a) a.points.push_back({*gain, *measurement->a});
    if (measurement->b) b.points.push_back({*gain, *measurement->b});
  }
  chart.series = {a, b};
  if (!back.points.empty()) chart.series.push_back(back);
  if (mode.balance) {
    // The kept gain comes from the balance end, not from the last measurement.
    if (const std::optional<double>& kept =
            raised == "A" ? mode.balance->gainA : mode.balance->gainB)
      chart.marks = {{*kept, "kept " + Hex(*kept)}};
  }
  return chart;
}

// The balance measurement taken at the raised tap's `gain`.
const Measurement* BalanceAt(const Mode& mode, const std::string& raised, double gain) {
  // If the same gain was measured twice, the last such measurement is returned; an absent gain
  // never matches.
  const Measurement* found = nullptr;
  for (const Measurement* measurement : Measurements(mode, "balance"))
    if (GainOf(*measurement, raised) == gain) found = measurement;
  return found;
}

// How the balance ended, in words: the gains kept, a raise taken back, and why it stopped. The
// console's last iteration line is the last measurement, which is not always what was kept.
std::string BalanceText(const Mode& mode) {
  // Empty when the mode has no balance end.
  if (!mode.balance) return "";
  const record::BalanceEnd& end = *mode.balance;
  if (end.result == "no_image") return "The tap balance stopped: no image from the camera.";
  // An unnamed tap shows as "?" and matches no measurement, so no iterations are cited.
  const std::string raised = end.raised.empty() ? "?" : end.raised;
  const std::optional<double>& keptGain = raised == "A" ? end.gainA : end.gainB;
  std::string text = "Tap " + raised +
                     ", the dimmer one, was raised one gain unit at a time from " +
                     Hex(kStartGain) + ". ";
  // Appends " (iteration n)" when a measurement at that gain exists.
  const auto iteration = [&](double gain) {
    const Measurement* at = BalanceAt(mode, raised, gain);
    return at ? " (iteration " + std::to_string(at->step) + ")" : std::string();
  };
  // For example, a kept difference of −0.4 and a taken-back a − b of −0.9 read "from 0.400 to
  // 0.900 counts".
  if (end.result == "widened" && end.takenBack) {
    const Measurement* last = BalanceAt(mode, raised, *end.takenBack);
    text += "The raise to " + Hex(*end.takenBack) + iteration(*end.takenBack) + " widened the gap";
    if (last && last->a && last->b && end.difference)
      text += " from " + Number(std::fabs(*end.difference), 3) + " to " +
              Number(std::fabs(*last->a - *last->b), 3) + " counts";
    text +=
        ", so it was taken back; that iteration is the console's last line, but not what the "
        "camera keeps. ";
  } else if (end.result == "caught_up") {
    text += "It stopped when tap " + raised + " caught up with the other tap" +
            (keptGain ? " at " + Hex(*keptGain) + iteration(*keptGain) : "") + ". ";
  } else if (end.result == "ceiling") {
    text += "It stopped at the highest gain the command holds, " +
            (keptGain ? Hex(*keptGain) : std::string(kUnknown)) + ", before tap " + raised +
            " caught up. ";
  } else {
    text += "It ended: " + Words(OrUnknown(end.result)) + ". ";
  }
  text += "The camera keeps gain A " + Gain(end.gainA) + " and gain B " + Gain(end.gainB);
  if (end.difference)
    text += ", where tap A \u2212 tap B = " + Number(end.difference, 3) + " counts" +
            (keptGain ? iteration(*keptGain) : "");
  text += ".";
  // The step is shown as a magnitude, whatever its sign.
  if (end.stepPerRaise)
    text += " Each raise moved the taps about " + Number(std::fabs(*end.stepPerRaise), 3) +
            " counts closer: the balance's own step.";
  return text;
}

// A judged figure as "237.410 ± 0.180", or its value alone where the record holds no spreads.
std::string WithUncertainty(const record::Judged& figure) {
  // A non-finite expanded uncertainty stands for a spread that could not be computed, and is
  // explained in words rather than printed.
  std::string text = Number(figure.value, 3);
  if (figure.expanded)
    text += std::isfinite(*figure.expanded) ? " \u00b1 " + Number(*figure.expanded, 3)
                                            : " (uncertainty not known: fewer than two distinct "
                                              "frames)";
  return text;
}

// The figures the verdict judged, each with its expanded uncertainty.
std::string FiguresText(const Mode& mode) {
  // Builds one sentence from the judged figures present, in a fixed order.
  const record::JudgedFigures f = record::JudgedFiguresOf(mode);
  std::vector<std::pair<const char*, const std::optional<record::Judged>*>> shown = {
      {"the dark reading that chose the reference setting", &f.darkReading},
      {"the same dark picture at light 0, the coarse search's first probe", &f.darkLater}};
  // The settled-dark figure is shown only when it is below the later dark reading.
  if (f.darkSettled && f.darkLater && f.darkSettled->value < f.darkLater->value)
    shown.push_back({"the least it may read once dark, as it was still darkening", &f.darkSettled});
  shown.push_back({"the centre after the balance", &f.centre});
  shown.push_back(
      {"tap A \u2212 tap B at the gains kept, on the balance's line", &f.tapDifference});
  shown.push_back({"the balance's step per raise", &f.stepPerRaise});
  std::string text;
  bool uncertain = false;
  // Absent figures are skipped; the opening sentence is chosen by whether any figure carries an
  // uncertainty.
  for (const auto& [words, figure] : shown) {
    if (!*figure) continue;
    text += (text.empty() ? "" : "; ") + std::string(words) + ": " + WithUncertainty(**figure);
    uncertain |= (*figure)->expanded.has_value();
  }
  if (text.empty()) return "";
  return (uncertain ? "Judged figures, in counts (\u00b1 the expanded uncertainty at about 95 %, "
                      "from the scatter of each measurement's frames, or of its samples in an "
                      "older record): "
                    : "Judged figures, in counts (the record holds no spread of the samples, so "
                      "their uncertainty is not known): ") +
         text + ".";
}

// The phases the mode did not attempt, when it ended without its save; in a record cut short,
// the phase it was in and those it did not reach.
std::string NotAttempted(const Mode& mode) {
  // A mode that saved its page attempted every phase, so there is nothing to say.
  if (Saved(mode)) return "";
  std::vector<std::string> missing;
  std::string during;
  for (const auto& phase : kPhases) {
    if (FindPhaseEnd(mode, phase.name)) continue;
    // In an open mode, the first phase without an end that has measurements is the one the record
    // ended in. For example, with the preparation and reference ended and coarse measurements
    // present, the record "ends during the coarse light search". Any other phase without an end is
    // added to `missing`.
    if (!mode.end && missing.empty() && during.empty() && !Measurements(mode, phase.name).empty())
      during = phase.words;
    else
      missing.push_back(phase.words);
  }
  // A closed mode names every phase without an end as not attempted.
  if (mode.end) return missing.empty() ? "" : "Not attempted: " + Listed(missing) + ".";
  std::string text = during.empty() ? "" : "The record ends during " + during + ". ";
  if (!missing.empty()) text += "Not reached: " + Listed(missing) + ".";
  return text;
}

void ModeSection(Html& html, const Record& record, const Mode& mode) {
  html.Raw("<section class=\"mode\">\n");
  std::string heading = "Mode " + std::to_string(mode.mode);
  if (mode.width && mode.height) heading += ": " + Image(mode);
  html.Element("h2", "", heading);
  // The mode's written verdict wins; otherwise it is judged with the run's end, when there is one,
  // and the record's format.
  const Verdict verdict = mode.verdict.value_or(
      record::JudgeMode(mode, record.end ? &*record.end : nullptr, record.Format()));
  html.Raw("<p class=\"verdict\">Verdict: ")
      .Element("bdi", VerdictClass(verdict.state), verdict.text)
      .Raw("</p>\n");
  // Names evidence the verdict's rules need that the record lacks.
  if (const std::string lacks = record::EvidenceNotRequired(record, mode); !lacks.empty())
    html.Element("p", "attention", "The " + lacks + ".");
  if (!mode.started)
    html.Element("p", "files", "The record does not hold the start of this mode.");
  else if (!mode.cameraFile.empty() || !mode.vicFile.empty())
    html.Raw("<p class=\"files\">Camera file ")
        .Isolated(OrUnknown(mode.cameraFile))
        .Text(", VIC file ")
        .Isolated(OrUnknown(mode.vicFile))
        .Raw("</p>");
  const Final values = FinalOf(mode);
  // Repeats, as a sentence, the summary's "not a result" mark for a failed reference search.
  if (ReferenceNotFound(mode) && values.reference)
    html.Element("p", "failed",
                 "The reference setting " + Number(values.reference, 0) +
                     " left in the camera is the failed search's last try, not a result.");
  if (const std::string text = NotAttempted(mode); !text.empty()) html.Element("p", "", text);
  if (const std::string text = BalanceText(mode); !text.empty()) html.Element("p", "balance", text);
  if (const std::string text = FiguresText(mode); !text.empty()) html.Element("p", "figures", text);
  if (const FramesHeld held = FramesHeldOf(mode); held.measurements > 0)
    html.Element("p", "attention",
                 "Frames held up: " + FramesHeldText(held) +
                     ". Each such measurement was set aside and taken again once fresh frames "
                     "came; a host that holds frames up is short of time for the grabber.");
  html.Raw("<div class=\"charts\">\n");
  // The four charts always appear, in phase order; a chart without data shows its emptyNote.
  for (const svg::Chart& chart :
       {DarkChart(mode), LightChart(mode), StabilisationChart(mode), BalanceChart(mode)})
    html.Raw(svg::Render(chart));
  html.Raw("</div>\n</section>\n");
}

}  // namespace

// A restore: the pages it wrote back into the camera, from which record, each command with the
// camera's answer.
std::string RestoreHtml(const Record& record, const std::string& recordName) {
  // Renders a restore's page: its verdict box, run facts, problems and one row per restored page
  // with the camera's reply to each command.
  Html html;
  const RunStart start = record.start.value_or(RunStart{});
  PageStart(html, "tapcal restore" + (start.host.empty() ? "" : ": " + start.host) +
                      (start.utc.empty() ? "" : ", " + start.utc));
  html.Raw("<header>\n");
  html.Raw("<h1>Camera pages restored on ").Isolated(OrUnknown(start.host)).Raw("</h1>");
  // Only the outcome "restored" counts as whole; any other closed outcome means a command went
  // unacknowledged.
  const bool whole = record.end && record.end->outcome == "restored";
  html.Raw("<div class=\"verdict " +
           VerdictClass(whole ? VerdictState::kWithinTolerance : VerdictState::kFailed) + "\">\n");
  html.Element("p", "run",
               !record.end ? "The record ends before the restore's end."
               : whole     ? "Every page chosen was written, and the camera acknowledged each "
                             "command."
                           : "The restore stopped at a command the camera did not acknowledge.");
  html.Raw("</div>\n");
  html.OpenTable("run");
  html.Fact("Operator", OrUnknown(start.operatorName));
  html.Fact("Started", record.start ? StartedText(start) : kUnknown);
  html.Fact("Host", OrUnknown(start.host));
  html.Fact("Restored from", OrUnknown(start.source));
  // What --force took, for whoever later asks why a flagged page is in the camera.
  std::string overridden;
  // Everything --force overrode, joined with "; ".
  for (const std::string& what : start.overridden)
    overridden += (overridden.empty() ? "" : "; ") + what;
  html.Raw("<tr>").Element("th", "", "--force").Raw("<td>");
  // Three readings: not given, given with nothing to override, or given with the list that
  // follows.
  html.Text(!start.force         ? "not given"
            : overridden.empty() ? "given; it overrode nothing"
                                 : "given; it overrode: ");
  if (start.force && !overridden.empty()) html.Isolated(overridden);
  html.Raw("</td></tr>\n");
  html.Fact("Tool version", OrUnknown(start.version));
  html.Fact("Outcome", record.end ? Words(OrUnknown(record.end->outcome)) : "not closed");
  if (record.end) {
    std::string pages;
    for (int page : record.end->savedPages)
      pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    html.Fact("Pages written", pages.empty() ? "none" : pages);
  }
  html.CloseTable();
  html.Raw("</header>\n");
  Problems(html, record);
  html.Raw("<h2>Pages</h2>\n");
  html.OpenTable("summary").HeadingRow(
      {"Page", "Mode", "Reference setting", "Gain A", "Gain B", "Result", "Commands"});
  html.Raw("<tbody>\n");
  for (const record::RestoredPage& page : record.restoredPages) {
    std::string commands;
    // Each command with the camera's reply in words, joined with commas.
    for (const auto& [command, reply] : page.commands)
      commands += (commands.empty() ? "" : ", ") + command + " " + Words(reply);
    html.Raw("<tr>")
        .Element("td", "num", Number(page.page, 0))
        .Element("td", "num", Number(page.mode, 0))
        .Element("td", "num", Number(page.reference, 0))
        .Element("td", "num", Gain(page.gainA))
        .Element("td", "num", Gain(page.gainB))
        .Raw(page.result == "written" ? "<td class=\"saved\">written"
                                      : "<td class=\"failed\">stopped: ");
    // Any result other than "written" follows "stopped: " in words.
    if (page.result != "written") html.Isolated(Words(page.result));
    html.Raw("</td>").Element("td", "files", commands).Raw("</tr>\n");
  }
  html.Raw("</tbody>\n").CloseTable();
  PageEnd(html, "Written from the record ", recordName);
  return html.Take();
}

std::string ReportHtml(const Record& record, const std::string& recordName,
                       const std::map<int, Before>& before,
                       const std::map<int, Restorable>& restorable, const std::string& folder,
                       const std::vector<Warning>& warnings,
                       const std::map<int, CheckOfPage>& asFound,
                       const std::map<int, CheckOfPage>& asLeft) {
  // Restores and checks have their own pages and ignore the other arguments.
  if (record.IsRestore()) return RestoreHtml(record, recordName);
  if (record.IsCheck()) return CheckHtml(record, recordName);
  Html html;
  const std::string host = record.start ? record.start->host : "";
  const std::string utc = record.start ? record.start->utc : "";
  PageStart(html,
            "tapcal report" + (host.empty() ? "" : ": " + host) + (utc.empty() ? "" : ", " + utc));
  html.Raw("<header>\n");
  Header(html, record, warnings);
  html.Raw("</header>\n");
  // The calling order here is the page's order.
  Problems(html, record);
  Previous(html, record, before);
  AsFoundAsLeft(html, asFound, asLeft);
  RestoreCommands(html, restorable, folder);
  Summary(html, record);
  for (const Mode& mode : record.modes)
    ModeSection(html, record, mode);
  PageEnd(html, "Written from the record ", recordName);
  return html.Take();
}

namespace {

namespace fs = std::filesystem;

// errno's text via strerror.
std::string Reason(int error) {
  return std::strerror(error);
}

// Writes `page` into `file` and closes it; false, with errno's reason in `error`, when any of it
// failed.
bool Fill(std::FILE* file, const std::string& page, std::string* error) {
  // The flush makes buffered write errors show before fclose. errno is taken after the flush, so
  // it holds the first failure's reason.
  bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  written = std::fflush(file) == 0 && written;
  int reason = errno;
  // A failing fclose replaces the reason only when everything before it succeeded, so the earliest
  // failure is the one reported.
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = errno;
  }
  if (!written) *error = Reason(reason);
  return written;
}

}  // namespace

// Returns why `path` must not be written, or empty when it may be.
std::string OutputRefusal(const std::string& path, const std::vector<std::string>& inputs) {
  std::error_code ignored;
  // Refuses when the path is the same file as an input; errors are ignored, so a path that does
  // not exist passes.
  for (const std::string& input : inputs)
    if (fs::equivalent(input, path, ignored))
      return "will not write the report over its record " + input;
  // A name ending ".jsonl" is refused even if no file is there yet.
  if (path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0)
    return "will not write a page to " + path + ": the name is a record's";
  // An existing regular file (not a link) that starts with a run start is refused whatever its
  // name.
  if (fs::is_regular_file(fs::symlink_status(path, ignored)) && record::StartsWithRunStart(path))
    return "will not write a page over " + path + ": it is a record";
  return "";
}

// True when `page` is in place at `path`; otherwise false with the reason in `error`.
bool WritePage(const std::string& page, const std::string& path, std::string* error) {
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(path, ignored);
  std::string reason;
  // A directory is refused before anything is opened.
  if (fs::is_directory(status)) {
    *error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // A device or a pipe given as the page's path is written to as it stands, never replaced.
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file && Fill(file, page, &reason)) return true;
    *error = "cannot write " + path + ": " + (file ? reason : Reason(errno));
    return false;
  }
  // Else into a new file beside it, renamed over the name once whole: a link at the name is
  // replaced, never followed, and a write that fails leaves the earlier page as it was.
  std::string temporary;
  std::FILE* file = nullptr;
  // Tries path.1.tmp up to path.100.tmp, creating only new files. It moves to the next name only
  // when the name exists; any other error stops the search.
  for (int n = 1; !file && n <= 100; ++n) {
    temporary = path + "." + std::to_string(n) + ".tmp";
    file = platform::CreateNewFile(temporary);
    if (!file && errno != EEXIST) break;
  }
  // errno is still the last failed creation's.
  if (!file) {
    *error = "cannot write " + path + ": " + Reason(errno);
    return false;
  }
  // A failed write removes its temporary file, leaving any earlier page untouched.
  if (!Fill(file, page, &reason)) {
    fs::remove(temporary, ignored);
    *error = "cannot write " + path + ": " + reason;
    return false;
  }
  std::error_code renamed;
  // filesystem::rename replaces an existing file at `path`. On failure the temporary file is
  // removed.
  fs::rename(temporary, path, renamed);
  if (renamed) {
    fs::remove(temporary, ignored);
    *error = "cannot write " + path + ": " + renamed.message();
    return false;
  }
  return true;
}

bool WriteReport(const std::string& recordPath, const std::string& reportPath, std::string* error) {
  // The path is checked before the record is read, so nothing is read for a refused output.
  if (const std::string refusal = OutputRefusal(reportPath, {recordPath}); !refusal.empty()) {
    *error = refusal;
    return false;
  }
  Record record;
  if (!ReadRecord(recordPath, &record, error)) return false;
  // Judging may mark the record refused, so it runs before that check.
  JudgeRecord(record);
  if (record.refused) {
    *error = recordPath + ": " + record.refusal;
    return false;
  }
  if (record.events == 0) {
    *error = "no event in " + recordPath;
    return false;
  }
  // The other records of its folder, for each mode's calibration before this run.
  std::string folder = std::filesystem::path(recordPath).parent_path().string();
  // A bare file name has an empty parent path, which means the current directory.
  if (folder.empty()) folder = ".";
  const std::vector<RunFile> runs = ReadEarlierRuns(folder, record, recordPath);
  const std::map<int, Before> before = PreviousCalibrations(runs, record, recordPath);
  // A calibration's checks: the one that found its pages, and the one that found them as it left
  // them.
  const bool calibration = !record.IsRestore() && !record.IsCheck();
  const std::map<int, CheckOfPage> asFound =
      calibration ? ChecksAsFound(runs, before, record, recordPath) : std::map<int, CheckOfPage>{};
  const std::vector<RunFile> later =
      calibration ? ReadLaterChecks(folder, record, recordPath) : std::vector<RunFile>{};
  // The restorable pages and warnings are computed from the same earlier runs as `before`.
  const std::string page = ReportHtml(
      record, BaseName(recordPath), before, RestorableCalibrations(runs, record, recordPath),
      folder, WarningsAsOf(runs, record, recordPath), asFound, ChecksAsLeft(later, recordPath));
  return WritePage(page, reportPath, error);
}

std::vector<Warning> WarningsAsOf(const std::vector<RunFile>& earlier, const Record& record,
                                  const std::string& recordPath) {
  // Restores, and records without a start, get no warnings.
  if (record.IsRestore() || !record.start) return {};
  // The current run joins the earlier ones last, dated by its start's UTC text, so HostWarnings
  // sees it as the newest.
  const RunFile now{recordPath, record, UtcSeconds(record.start->utc)};
  std::vector<const RunFile*> runs;
  for (const RunFile& run : earlier)
    runs.push_back(&run);
  runs.push_back(&now);
  return HostWarnings(runs);
}

}  // namespace report
