// Reads a run's record (docs/record.md) back into what the report shows. Records are copied,
// mailed and edited by hand, so they are read as untrusted input; this is the one place that reads
// them, and every limit and check is here.
//
// Tolerant where a record may honestly differ: the record of a killed run ends anywhere, possibly
// in the middle of a line, and a newer tool may write events and fields that this reader does not
// know, which it ignores. Strict where a file is not what it claims to be: a file whose first event
// is not a run_start of a format this reader knows is refused (Record::refused) and read no
// further. Anything else it cannot use, a line that does not parse, is not UTF-8, is too long or
// nests too deep, a field of the wrong type or outside what the field can hold, a key given twice,
// a known event without its mode, is skipped and named with its line number in Record::problems;
// the value is "not known". Reading is linear in the record's size, and what it keeps is bounded
// (the limits below).
//
// What the tool writes it also reads back, line by line, with ReadRecordLine: the verdicts it
// writes are made from exactly what a reader of the file sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/verdict.h"

namespace record {

// The record format this tool writes, and the oldest one its reader knows.
inline constexpr int kRecordFormat = 3;
inline constexpr int kOldestRecordFormat = 1;

// The limits of what the reader takes (docs/record.md says why each is far above what a record
// holds). A line longer than kLineLimit bytes or nested deeper than kDepthLimit is not read; a
// text longer than kTextLimit bytes is cut (on a character boundary); past kProblemLimit problems
// only their number is kept; a mode keeps at most kMeasurementLimit measurements and a record at
// most kModeLimit modes, and the rest are counted. A file larger than kRecordLimit bytes is not
// read at all: room for every measurement the reader keeps, a few hundred bytes each.
inline constexpr size_t kLineLimit = 65536;
inline constexpr int kDepthLimit = 16;
inline constexpr size_t kTextLimit = 1000;
inline constexpr size_t kProblemLimit = 100;
inline constexpr size_t kMeasurementLimit = 10000;
inline constexpr size_t kModeLimit = 16;
inline constexpr uintmax_t kRecordLimit = uintmax_t{64} << 20;

struct Measurement {
  std::optional<double> t;  // seconds since the run's start
  std::string phase;        // "reference", "coarse", "fine", "stabilisation", "balance"
  int step = 0;
  int repeat = 0;    // n: the n-th reading again at the same step (the dark picture's confirmation)
  std::string what;  // "centre", "tap_a", "taps"
  std::optional<double> reference, light, gainA, gainB;
  std::optional<double> mean;  // centre, tap_a
  std::optional<double> a, b;  // taps
  // The samples' standard deviation behind `mean`, `a` and `b` (not known before they were kept).
  std::optional<double> spread, spreadA, spreadB;
  std::optional<double> framesRead;
  // The distinct frames read (a frame read twice counted once), and the standard uncertainties of
  // `mean`, `a`, `b` and a - b from the scatter of the per-frame means (not known before they were
  // kept).
  std::optional<double> framesDistinct;
  std::optional<double> frameU, frameUA, frameUB, frameUDifference;
};

// What a measurement's standard uncertainty is of.
enum class Of { kMean, kA, kB, kDifference };

// The standard uncertainty of a measurement's mean (or a, b, a - b), from the scatter of its
// per-frame means with the distinct frames less one as its degrees of freedom. A record without
// them is judged as before: the samples' spread over the root of the samples (100 a frame for the
// centre block, 10 for a tap column, over the distinct frames where the record counts them; a - b
// from a's and b's in quadrature), every pixel taken as independent. Not known without either.
std::optional<Standard> StandardUncertainty(const Measurement& measurement, Of what);

struct PhaseEnd {
  std::string phase;
  std::string result;
  std::optional<double> setting;        // reference
  std::optional<double> level;          // coarse, fine
  std::optional<double> passes;         // stabilisation
  std::optional<double> confirmations;  // reference: the dark picture's readings again
  std::string raised;                   // balance: "A" or "B"
  std::optional<double> gainA, gainB, iterations;
  std::optional<double> page;  // save
};

// A kind of camera command of the calibration's: how many were sent, how many the camera did not
// acknowledge (format 3; not known before).
struct CommandCount {
  std::optional<double> sent, unacknowledged;
};

struct ModeEnd {
  // The page saved. From format 3 only a page whose write the camera acknowledged; before, the
  // page whose write was sent.
  std::optional<double> savedPage;
  // What the camera made of the page write (format 3): "acknowledged", "refused",
  // "not_answered"; empty when no write was sent or the record does not say.
  std::string pageWrite;
  std::string failure;  // empty when none
  std::optional<double> reference, light, gainA, gainB, tapDifference, seconds;
  CommandCount referenceCommands, gainCommands;
  // The expanded uncertainties (about 95 %) of the figures the verdict judged, as written.
  Uncertainties uncertainty;
  int64_t line = 0;  // the mode_end's, for naming what the record says against itself
};

// How the tap balance ended: the gains the camera kept, the raise taken back, why it stopped and
// the balance's own measured step, for the report to say in words. From the balance's phase_end
// where it holds them (format 2), else from its measurements.
struct BalanceEnd {
  std::string result;  // why it stopped: "caught_up", "widened", "ceiling", "no_image"
  std::string raised;  // the raised tap, "A" or "B"; empty when not known
  std::optional<double> gainA, gainB;  // the gains kept
  // "widened": the raised tap's gain that was sent, measured wider and taken back (kept + 1).
  std::optional<double> takenBack;
  // The tap means measured at the gains kept, and a - b there (the remaining difference).
  std::optional<double> a, b, difference;
  // Counts the raised tap gained on the other per raise: the slope of the measured difference
  // over every balance measurement, the one taken back included. Not known with fewer than two.
  std::optional<double> stepPerRaise;
  // The standard uncertainties of a, b and a - b, from their measurement's (StandardUncertainty),
  // and of the step per raise, from every balance measurement's; not known where those are not.
  std::optional<Standard> standardA, standardB, standardDifference, standardStep;
  // a - b at the gains kept on the balance's straight line through all its measurements, and its
  // standard uncertainty: with more than two measurements a closer figure than the one kept.
  std::optional<double> lineDifference;
  std::optional<Standard> standardLine;
  // Tap A's reading at the gains kept on the same kind of line, and its standard uncertainty.
  std::optional<double> lineA;
  std::optional<Standard> standardLineA;
  // The standard uncertainty of |lineDifference| less the step per raise: what the balance's rule
  // judges.
  std::optional<Standard> standardGapLessStep;
  int raises = 0;  // gain raises measured
};

// The values a check sent as the mode's page holds them (kind "check"): never written to a page.
struct CheckPage {
  std::optional<double> page, reference, gainA, gainB;
  std::optional<double> light;  // the level the page's calibration ended at; where the check starts
  std::string source;           // the record they came from
  // The tap difference's tolerance at the centre, in counts, and whence: "step_per_raise" (the
  // balance that set the page measured it) or "gain_unit".
  std::optional<double> tolerance;
  std::string toleranceFrom;
  std::vector<std::pair<std::string, std::string>> commands;  // text, the camera's answer
};

struct Mode {
  int mode = 0;
  bool started = false;  // mode_start seen
  std::string cameraFile, vicFile;
  std::optional<double> width, height, bits;
  // Each command of the mode's preset and the camera's answer, "not_sent" for those after the
  // first one not acknowledged; empty when the record does not say.
  std::vector<std::pair<std::string, std::string>> preset;
  std::optional<double> startTime, lastTime;  // `t` of mode_start and of the mode's last event
  std::vector<Measurement> measurements;
  std::vector<PhaseEnd> phaseEnds;
  std::optional<ModeEnd> end;          // none: the mode was not closed
  std::optional<BalanceEnd> balance;   // none: the balance did not end
  std::optional<CheckPage> checkPage;  // a check's: the values it sent
  int64_t measurementsLeftOut = 0;     // past kMeasurementLimit: counted, not kept
  // The mode's verdict: as mode_end holds it, else judged when the record was read.
  std::optional<Verdict> verdict;
  bool verdictRecorded = false;  // written by the tool, not judged by the reader
};

struct RunStart {
  std::optional<double> format;  // the record format's version
  std::string version, host, utc, lookup, calMac;
  bool bridge = false;
  std::optional<double> bridgeId;
  std::string bridgeMac;
  // Who ran it and when (format 2; empty when not known): the operator's user name on the host,
  // the start as local time with its UTC offset ("2026-12-12T16:14:13+01:00"), and the CAL file's
  // path as the lookup built it.
  std::string operatorName, localTime, calFile;
  // "calibration", "restore" for the record of `tapcal --restore` (format 3), which names the
  // record it restored from in `source`, or "check" for `tapcal --check`, which names the record
  // its values came from when one was given.
  std::string kind = "calibration";
  std::string source;
  // A restore's: whether --force was given, and what it overrode, in words (format 3).
  bool force = false;
  std::vector<std::string> overridden;
};

// A page a restore wrote back into the camera.
struct RestoredPage {
  std::optional<double> mode, page, reference, gainA, gainB;
  std::vector<std::pair<std::string, std::string>> commands;  // text, the camera's answer
  std::string result;  // "written", or the answer that stopped it: "refused", "not_answered"
};

struct RunEnd {
  std::string outcome;
  std::optional<double> mode;
  std::vector<int> savedPages;
  std::vector<int> unconfirmedPages;  // written, but the camera did not acknowledge (format 3)
  int64_t line = 0;
};

// Something the reader could not use, with its line (1-based).
struct Problem {
  int64_t line = 0;
  std::string what;
  std::string Text() const;  // "line 12: not a JSON object"
};

struct Record {
  std::optional<RunStart> start;
  std::vector<Mode> modes;                  // in the order they first appear, at most kModeLimit
  std::vector<RestoredPage> restoredPages;  // a restore's, at most kModeLimit
  std::optional<RunEnd> end;                // none: the run was killed or is still running
  int64_t events = 0;                       // lines read as events
  int64_t unreadableLines =
      0;  // lines not read as a JSON object (a cut-short last line among them)
  std::vector<Problem> problems;  // in line order, the first kProblemLimit
  int64_t moreProblems = 0;       // problems past those, counted only
  int64_t modesLeftOut = 0;       // modes past kModeLimit, not read
  // The modes whose latest mode_start was past kModeLimit: their events are not read either.
  bool modeLeftOut[kModeCount] = {};
  // Not a record this reader knows: the first event is not a run_start of a known format. Nothing
  // after it was read.
  bool refused = false;
  std::string refusal;  // why, in words ("its first event is not a run_start")
  // The run's verdict: as run_end holds it, else judged when the record was read. A restore has
  // none: it measures nothing.
  std::optional<Verdict> verdict;
  bool verdictRecorded = false;

  bool IsRestore() const { return start && start->kind == "restore"; }
  bool IsCheck() const { return start && start->kind == "check"; }
};

// A whole record; also its first line's check (refused, see above).
Record ParseRecord(std::istream& in);

// False, with the reason in `error`, when the file cannot be opened or read: it is not a regular
// file (a pipe or a device is never opened, so it cannot hang the reader), it is larger than
// kRecordLimit, or a read fails. A refused file reads (true) with Record::refused set.
bool ReadRecord(const std::string& path, Record* record, std::string* error);

// Only the first event: the run's start, or the reason the file is refused. Reads at most one line
// of kLineLimit bytes, however long the file.
Record ReadRecordStart(std::istream& in);
bool ReadRecordStart(const std::string& path, Record* record, std::string* error);

// True when the file at `path` starts with a run_start event, of any format, even one this reader
// does not know: a record, which nothing may be written over. False for a file ReadRecord would
// not read.
bool StartsWithRunStart(const std::string& path);

// One line, numbered from 1, into `record`, as ParseRecord reads each (without the first line's
// check); FinishRecord then completes the balance ends and the verdicts that are not written.
void ReadRecordLine(Record& record, const std::string& line, int64_t number);
void FinishRecord(Record& record);

// The balance's end of `mode`, with what its phase_end does not hold (format 1) taken from the
// balance's measurements; none when the mode has no balance phase_end.
std::optional<BalanceEnd> CompletedBalance(const Mode& mode);

// The phase's end in `mode`, or null when the record has none.
const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase);

}  // namespace record
