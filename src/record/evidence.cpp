/*
 * Checks a record for the evidence a saved page's verdict rests on and for places where its events
 * disagree. MissingEvidence walks one mode's phase ends and measurements and adds one sentence per
 * missing item; HoldsEvidence and EvidenceNotRequired decide, by record kind and format, whether
 * that list flags the mode or is only named. Contradictions goes through each mode in turn:
 * earlier modes with the same number, its repeated events, unread lines inside its span, its end's
 * copied page values and its page-write answer. It then compares the run end's saved pages with
 * the modes'. LinesNotRead turns the unread line numbers into problem texts.
 */
#include "record/evidence.h"

#include <algorithm>
#include <cmath>

#include "record/verdict.h"
#include "record/verdict_words.h"

namespace record {

namespace {

using words::Format;

// Counts the phase's measurements that pass `read`; a plain function pointer lets HasMean and
// HasTaps be passed as they are.
int Count(const Mode& mode, const std::string& phase, bool (*read)(const Measurement&)) {
  return static_cast<int>(
      std::count_if(mode.measurements.begin(), mode.measurements.end(),
                    [&phase, read](const Measurement& m) { return m.phase == phase && read(m); }));
}

bool HasMean(const Measurement& m) {
  return m.mean.has_value();
}

bool HasTaps(const Measurement& m) {
  // Both taps must be present for a reading to count as one of the balance's.
  return m.a && m.b;
}

// "2 of the balance's 5 readings are not on record", where the phase's end counts more than the
// record holds.
void ReadingsMissing(std::vector<std::string>& missing, const std::string& on, const char* phase,
                     int counted, int held) {
  // Adds nothing when the record holds at least as many readings as the phase end counted; counted
  // 5 and held 3 gives "2 of the balance's 5 readings are not on record for mode 1".
  if (held >= counted) return;
  missing.push_back(Format("%d of the %s's %d readings are not", counted - held, phase, counted) +
                    on);
}

bool Unconfirmed(const std::string& pageWrite) {
  // Only these two answers put a saved page in doubt; an empty or any other answer does not.
  return pageWrite == "refused" || pageWrite == "not_answered";
}

// "gain B 0x080 (128)", "reference setting 6", "light 30000".
std::string Value(const char* what, double value) {
  // rfind at 0 is a prefix test: gains print as three hex digits plus their decimal (128 gives
  // "gain B 0x080 (128)"), and every other value is rounded to a whole number.
  if (std::string(what).rfind("gain", 0) == 0)
    return Format("%s 0x%03X (%.0f)", what, static_cast<unsigned>(value), value);
  return Format("%s %.0f", what, value);
}

// mode_end's copies of the page's values against what the phases produced. Its tap difference is
// no value of the page, and older tools wrote it from another measurement: not compared.
void CopiesAgainstPhases(const Mode& mode, std::vector<Contradiction>& found) {
  if (!mode.end) return;
  const ModeEnd& end = *mode.end;
  const PageValues phases = PageValuesOf(mode);
  const PhaseEnd* reference = FindPhaseEnd(mode, "reference");
  const PhaseEnd* fine = FindPhaseEnd(mode, "fine");
  // The light is credited to the fine search's end when that end holds a level, else to the coarse
  // search's end; the end is used only to cite its line.
  const PhaseEnd* search = fine && fine->level ? fine : FindPhaseEnd(mode, "coarse");
  const PhaseEnd* balance = FindPhaseEnd(mode, "balance");
  struct Copy {
    const char* what;
    std::optional<double> copy, produced;
    const PhaseEnd* by;
    const char* phase;
  } copies[] = {
      {"reference setting", end.reference, phases.reference, reference, "reference phase"},
      {"light", end.light, phases.light, search, "light search"},
      {"gain A", end.gainA, phases.gainA, balance, "balance"},
      {"gain B", end.gainB, phases.gainB, balance, "balance"},
  };
  for (const Copy& c : copies) {
    // A value absent on either side is not compared; only two present values that differ exactly
    // are reported.
    if (!c.copy || !c.produced || *c.copy == *c.produced) continue;
    std::string text =
        Format("line %lld: mode %d's end holds ", static_cast<long long>(end.line), mode.mode) +
        Value(c.what, *c.copy) + ", its " + c.phase + " produced " + Value(c.what, *c.produced);
    // The producing phase's line is cited only when its end was found.
    if (c.by) text += Format(" (line %lld)", static_cast<long long>(c.by->line));
    found.push_back({mode.mode, text});
  }
}

// The line after the last of `mode`'s events: where the next mode starts, or the run's end.
int64_t ModeEndsBefore(const Record& record, const Mode& mode) {
  // A closed mode ends at its own end line. An unclosed one ends at the earliest later-starting
  // mode, else at the run's end, else at INT64_MAX, so every unread line after an unclosed last
  // mode counts as inside it.
  if (mode.end) return mode.end->line;
  int64_t next = record.end ? record.end->line : INT64_MAX;
  for (const Mode& other : record.modes)
    if (other.firstLine > mode.firstLine) next = std::min(next, other.firstLine);
  return next;
}

std::string ProblemOf(const Record& record, int64_t line) {
  for (const Problem& problem : record.problems)
    if (problem.line == line) return problem.Text();
  return Format("line %lld", static_cast<long long>(line));
}

}  // namespace

std::vector<std::string> MissingEvidence(const Mode& mode) {
  std::vector<std::string> missing;
  // A mode without a saved page needs no evidence and gets an empty list.
  if (!SavedPage(mode)) return missing;
  const std::string on = " on record for mode " + std::to_string(mode.mode);
  if (mode.preset.empty()) missing.push_back("no answers to the mode's preset" + on);
  const PhaseEnd* reference = FindPhaseEnd(mode, "reference");
  // The reference counts only when its result is "found" and it carries a setting.
  const bool found = reference && reference->result == "found" && reference->setting;
  if (!found) missing.push_back("no reference phase with its setting" + on);
  const auto at = [&mode](const char* phase, auto test) {
    return std::any_of(
        mode.measurements.begin(), mode.measurements.end(),
        [phase, &test](const Measurement& m) { return m.phase == phase && test(m); });
  };
  // -1 marks a setting that is not known; the tests below then accept a reading at any reference
  // setting.
  const double setting = found ? *reference->setting : -1;
  if (!at("reference", [setting](const Measurement& m) {
        return m.mean && (setting < 0 || m.reference == setting);
      }))
    missing.push_back("no dark reading" + on);
  if (!at("coarse", [setting](const Measurement& m) {
        // The coarse search's first probe is recognised by a light of exactly 0.
        return m.mean && m.light == 0.0 && (setting < 0 || m.reference == setting);
      }))
    missing.push_back("no later look at the dark picture (the coarse search's first probe)" + on);
  const PhaseEnd* fine = FindPhaseEnd(mode, "fine");
  if (!fine || !fine->level) missing.push_back("no end of the light search with its level" + on);
  const PhaseEnd* stabilisation = FindPhaseEnd(mode, "stabilisation");
  const int settling = Count(mode, "stabilisation", HasMean);
  if (!stabilisation) missing.push_back("no end of the stabilisation" + on);
  // With no readings at all only that is reported; the shortfall against the end's passes is
  // checked only when the end exists and holds them.
  if (settling == 0)
    missing.push_back("no reading of the stabilisation" + on);
  else if (stabilisation && stabilisation->passes)
    ReadingsMissing(missing, on, "stabilisation", static_cast<int>(*stabilisation->passes),
                    settling);
  // A gain the preset did not set is honestly not known (preset_incomplete says why); one it set
  // must be on record.
  const PhaseEnd* balance = FindPhaseEnd(mode, "balance");
  // An empty preset counts as whole (all_of on nothing is true), so its gains are still demanded;
  // the missing answers were reported above.
  const bool presetWhole =
      std::all_of(mode.preset.begin(), mode.preset.end(),
                  [](const auto& answer) { return answer.second == "acknowledged"; });
  if (!balance || (presetWhole && (!balance->gainA || !balance->gainB)))
    missing.push_back("no end of the balance with its kept gains" + on);
  const int taps = Count(mode, "balance", HasTaps);
  // The balance holds one reading more than its iterations: 4 iterations expect 5 tap readings.
  // Without a count it needs at least two.
  if (balance && balance->iterations)
    ReadingsMissing(missing, on, "balance", static_cast<int>(*balance->iterations) + 1, taps);
  else if (taps < 2)
    missing.push_back("fewer than two readings of the balance" + on);
  const PhaseEnd* save = FindPhaseEnd(mode, "save");
  // The answer may come from the mode end's pageWrite or from a save phase end; either one is
  // enough.
  if ((!mode.end || mode.end->pageWrite.empty()) && !save)
    missing.push_back("no answer to the page write" + on);
  return missing;
}

bool HoldsEvidence(const Record& record) {
  // Restore and check records are never held to the evidence rule, whatever their format.
  return !record.IsRestore() && !record.IsCheck() && record.Format() >= kRecordFormat;
}

std::string EvidenceNotRequired(const Record& record, const Mode& mode) {
  // Empty for records the rule covers and for restores and checks; only an older calibration's
  // record is described.
  if (HoldsEvidence(record) || record.IsRestore() || record.IsCheck()) return "";
  const std::vector<std::string> missing = MissingEvidence(mode);
  if (missing.empty()) return "";
  return "record format " + std::to_string(record.Format()) +
         " did not have to hold the evidence a verdict rests on, and this one has " +
         words::Listed(missing);
}

std::vector<Contradiction> Contradictions(const Record& record) {
  std::vector<Contradiction> found;
  if (record.IsRestore()) return found;
  std::vector<int> saved;
  for (const Mode& mode : record.modes) {
    if (const std::optional<int> page = SavedPage(mode)) saved.push_back(*page);
    for (const Mode& earlier : record.modes) {
      // Only earlier modes are compared, stopping at this one's address, so a repeated mode number
      // is reported once, at each later copy that has started.
      if (&earlier == &mode) break;
      if (earlier.mode == mode.mode && mode.started)
        found.push_back({mode.mode, Format("line %lld: a second mode_start of mode %d (the first "
                                           "at line %lld)",
                                           static_cast<long long>(mode.firstLine), mode.mode,
                                           static_cast<long long>(earlier.firstLine))});
    }
    for (const Repeated& again : mode.repeated)
      found.push_back({mode.mode, Format("line %lld: a second %s of mode %d (the first at line "
                                         "%lld, which is the one read)",
                                         static_cast<long long>(again.line), again.what.c_str(),
                                         mode.mode, static_cast<long long>(again.first))});
    const int64_t ends = ModeEndsBefore(record, mode);
    // Lines count only strictly between the mode's first line and its end.
    for (int64_t line : record.linesNotRead)
      if (line > mode.firstLine && line < ends)
        found.push_back({mode.mode, Format("line %lld, inside mode %d, could not be read",
                                           static_cast<long long>(line), mode.mode)});
    // A check's end holds the last level it measured at, not a page's.
    if (!record.IsCheck()) CopiesAgainstPhases(mode, found);
    if (mode.end && mode.end->savedPage && Unconfirmed(mode.end->pageWrite))
      found.push_back(
          {mode.mode,
           Format("line %lld: mode %d's end holds saved page %.0f beside a "
                  "page write the camera %s",
                  static_cast<long long>(mode.end->line), mode.mode, *mode.end->savedPage,
                  mode.end->pageWrite == "refused" ? "refused" : "did not answer")});
  }
  // Without a run end there is no list of saved pages to compare.
  if (!record.end) return found;
  std::vector<int> listed = record.end->savedPages;
  // Sorting makes the order irrelevant but keeps repeats: saved 2, 1 against listed 1, 2 agree,
  // while 1, 1 against 1 does not.
  std::sort(saved.begin(), saved.end());
  std::sort(listed.begin(), listed.end());
  const auto pages = [](const std::vector<int>& list) {
    std::string text;
    for (int page : list)
      text += (text.empty() ? "" : ", ") + std::to_string(page);
    return text.empty() ? std::string("none") : text;
  };
  if (listed != saved)
    found.push_back({std::nullopt, Format("line %lld: the run's end lists saved pages %s, the "
                                          "modes' ends saved %s",
                                          static_cast<long long>(record.end->line),
                                          pages(listed).c_str(), pages(saved).c_str())});
  return found;
}

std::vector<std::string> LinesNotRead(const Record& record) {
  std::vector<std::string> lines;
  for (int64_t line : record.linesNotRead)
    lines.push_back(ProblemOf(record, line));
  // Lines not read beyond those kept are reported only as a count.
  if (record.moreLinesNotRead > 0)
    lines.push_back("and " + std::to_string(record.moreLinesNotRead) + " more");
  return lines;
}

}  // namespace record
