// Reads a run's record (docs/record.md) back into what the report shows. Tolerant where a record
// may honestly differ: the record of a killed run ends anywhere, possibly in the middle of a line,
// and a newer tool may write events and fields that this reader does not know, which it ignores.
// Strict where a file is not what it claims to be: a file whose first event is not a run_start of
// a format this reader knows is refused (Record::refused) and read no further. Anything else it
// cannot use, a line that does not parse, a field of the wrong type, a known event without its
// mode, is skipped and named with its line number in Record::problems; the value is "not known".
//
// What the tool writes it also reads back, line by line, with ReadRecordLine: the verdicts it
// writes are made from exactly what a reader of the file sees.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "record/verdict.h"

namespace record {

// The record format this tool writes, and the oldest one its reader knows.
inline constexpr int kRecordFormat = 3;
inline constexpr int kOldestRecordFormat = 1;

struct Measurement {
  std::string phase;  // "reference", "coarse", "fine", "stabilisation", "balance"
  int step = 0;
  int repeat = 0;    // n: the n-th reading again at the same step (the dark picture's confirmation)
  std::string what;  // "centre", "tap_a", "taps"
  std::optional<double> reference, light, gainA, gainB;
  std::optional<double> mean;  // centre, tap_a
  std::optional<double> a, b;  // taps
  // The samples' standard deviation behind `mean`, `a` and `b` (not known before they were kept).
  std::optional<double> spread, spreadA, spreadB;
  std::optional<double> framesRead;
};

// The standard uncertainty of a measurement's mean from its samples' spread: the spread over the
// root of the samples (100 a frame for the centre block, 10 for a tap column). Not known without
// the spread or the frames.
std::optional<double> StandardUncertainty(const Measurement& measurement,
                                          const std::optional<double>& spread);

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
  // The expanded uncertainties (k = 2) of the figures the verdict judged, as written.
  Uncertainties uncertainty;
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
  // The standard uncertainties of a and b, from their measurement's spreads, and of the step per
  // raise, from every balance measurement's; not known where the spreads are not.
  std::optional<double> standardA, standardB, standardStep;
  // a - b at the gains kept on the balance's straight line through all its measurements, and its
  // standard uncertainty: with more than two measurements a closer figure than the one kept.
  std::optional<double> lineDifference, standardLine;
  // Tap A's reading at the gains kept on the same kind of line, and its standard uncertainty.
  std::optional<double> lineA, standardLineA;
  // The standard uncertainty of |lineDifference| less the step per raise: what the balance's rule
  // judges.
  std::optional<double> standardGapLessStep;
  int raises = 0;  // gain raises measured
};

struct Mode {
  int mode = 0;
  bool started = false;  // mode_start seen
  std::string cameraFile, vicFile;
  std::optional<double> width, height, bits;
  std::optional<double> startTime, lastTime;  // `t` of mode_start and of the mode's last event
  std::vector<Measurement> measurements;
  std::vector<PhaseEnd> phaseEnds;
  std::optional<ModeEnd> end;         // none: the mode was not closed
  std::optional<BalanceEnd> balance;  // none: the balance did not end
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
};

struct RunEnd {
  std::string outcome;
  std::optional<double> mode;
  std::vector<int> savedPages;
  std::vector<int> unconfirmedPages;  // written, but the camera did not acknowledge (format 3)
};

// Something the reader could not use, with its line (1-based).
struct Problem {
  int line = 0;
  std::string what;
  std::string Text() const;  // "line 12: not a JSON object"
};

struct Record {
  std::optional<RunStart> start;
  std::vector<Mode> modes;    // in the order they first appear
  std::optional<RunEnd> end;  // none: the run was killed or is still running
  int events = 0;             // lines read as events
  int unreadableLines = 0;    // lines that are not a JSON object (a cut-short last line among them)
  std::vector<Problem> problems;  // in line order
  // Not a record this reader knows: the first event is not a run_start of a known format. Nothing
  // after it was read.
  bool refused = false;
  std::string refusal;  // why, in words ("its first event is not a run_start")
  // The run's verdict: as run_end holds it, else judged when the record was read.
  std::optional<Verdict> verdict;
  bool verdictRecorded = false;
};

// A whole record; also its first line's check (refused, see above).
Record ParseRecord(std::istream& in);

// False, with the reason in `error`, when the file cannot be opened or read. A refused file reads
// (true) with Record::refused set.
bool ReadRecord(const std::string& path, Record* record, std::string* error);

// One line, numbered from 1, into `record`, as ParseRecord reads each (without the first line's
// check); FinishRecord then completes the balance ends and the verdicts that are not written.
void ReadRecordLine(Record& record, const std::string& line, int number);
void FinishRecord(Record& record);

// The balance's end of `mode`, with what its phase_end does not hold (format 1) taken from the
// balance's measurements; none when the mode has no balance phase_end.
std::optional<BalanceEnd> CompletedBalance(const Mode& mode);

// The phase's end in `mode`, or null when the record has none.
const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase);

}  // namespace record
