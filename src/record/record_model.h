// The model of a run's record (docs/record.md): the run, its modes with their measurements and
// phases' ends, and the verdicts the record holds. The reader fills it and the verdict judges it,
// each through this header alone: the reader knows nothing of judging.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace record {

// The camera modes a run calibrates, 0 to 3.
inline constexpr int kModeCount = 4;

// The record format this tool writes, and the oldest one its reader knows. From format 4 a
// calibration's judged mode must hold the evidence its verdict rests on (record/evidence.h).
inline constexpr int kRecordFormat = 4;
inline constexpr int kOldestRecordFormat = 1;

// A standard uncertainty in 8-bit counts with its degrees of freedom: the distinct frames less
// one for a measurement's own, the Welch-Satterthwaite effective ones for a figure combined from
// several; infinite for one from the samples' spread, which counts every pixel as independent.
// `u` is infinite where the uncertainty is not known (NotKnown()): a measurement of a record that
// counts distinct frames, with fewer than two of them, has no scatter to give one, and every
// figure made from it is not known either.
struct Standard {
  double u = 0;
  double dof = std::numeric_limits<double>::infinity();
  bool Known() const { return u < std::numeric_limits<double>::infinity(); }
  static Standard NotKnown() { return {std::numeric_limits<double>::infinity(), 1}; }
};

// The expanded uncertainty of each figure the verdict judges, in 8-bit counts, as mode_end holds
// them. Not known where the record holds no spreads.
struct Uncertainties {
  std::optional<double> darkReading, darkSettled, centre, tapDifference, stepPerRaise,
      bodyDifference;
};

// kCameraFault is a check's alone: what a calibration cannot mend.
enum class VerdictState { kWithinTolerance, kNeedsAttention, kFailed, kNotAttempted, kCameraFault };

// One reason for a verdict: the rule's name as the record writes it, and the reason in plain
// words with the numbers that made it ("tap B reads 252.3 counts at the gains kept, ...").
struct Reason {
  std::string rule;  // a rule of VerdictRules(), or "failed" for a failure's message
  std::string words;
};

struct Verdict {
  VerdictState state = VerdictState::kNotAttempted;
  // kNeedsAttention: every rule that flagged; kFailed: the failure's message first ("failed"),
  // then, for a run, what flagged its saved modes ("mode 1: ..."). Empty otherwise.
  std::vector<Reason> reasons;
  // As shown: "within tolerance", "needs attention: <reasons, joined by "; ">", "failed:
  // <message>", "not attempted".
  std::string text;
};

// "within_tolerance", "needs_attention", "failed", "not_attempted": the state as the record writes
// it, and back (false for a name it does not know).
const char* StateName(VerdictState state);
bool StateFromName(const std::string& name, VerdictState* state);
// The text as shown, from the state and reasons.
std::string VerdictText(VerdictState state, const std::vector<Reason>& reasons);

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
  // `taps`: each tap's body, the columns beside its seam column, and the standard uncertainties of
  // body A, body B and their difference from the same frames (not known before they were kept).
  std::optional<double> bodyA, bodyB;
  std::optional<double> frameUBodyA, frameUBodyB, frameUBodyDifference;
};

// A measurement set aside and taken again (frames_late): it read frames while the grabber
// completed none (held up), or read frames completed before the last command or light write that
// preceded it (stale).
struct FramesLate {
  std::string phase;
  int step = 0;
  std::optional<double> framesRead;
  // The reads of frames older than that command or write; 0 for a measurement held up with no new
  // frame at all. Not known in records written before it was kept.
  std::optional<double> staleReads;
  bool resumed = false;          // a fresh frame came, and the measurement was taken again
  std::optional<double> waited;  // seconds
};

struct PhaseEnd {
  int64_t line = 0;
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
  // The same of the taps' bodies where every balance measurement holds them: body A - body B at
  // the gains kept on their line, the raised tap's body's step per raise (that line's slope, as
  // stepPerRaise is the columns'), and the standard uncertainties of the first, the second and
  // the first's size less the second.
  std::optional<double> lineBodyDifference, bodyStepPerRaise;
  std::optional<Standard> standardLineBody, standardBodyStep, standardBodyGapLessStep;
  // Tap A's body at the gains kept on its line: tap A's level, which a seam column off its tap
  // does not move, from more pixels than the column's.
  std::optional<double> lineBodyA;
  std::optional<Standard> standardLineBodyA;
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
  // The same of the taps' bodies, one step per raise as that balance measured them; none where it
  // did not read them.
  std::optional<double> bodyTolerance;
  std::vector<std::pair<std::string, std::string>> commands;  // text, the camera's answer
};

// An event given again where a mode has one: a second mode_end, or a second phase_end of a
// phase. The first is read; this one is only named.
struct Repeated {
  int64_t line = 0;
  int64_t first = 0;  // the line of the one read
  std::string what;   // "mode_end", "phase_end of the balance"
};

struct Mode {
  int mode = 0;
  bool started = false;   // mode_start seen
  int64_t firstLine = 0;  // its mode_start's line, or its first event's without one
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
  std::vector<Repeated> repeated;      // at most kProblemLimit
  std::vector<FramesLate> framesLate;  // at most kMeasurementLimit
  // The mode's verdict: as mode_end holds it, else judged after reading (JudgeRecord).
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
  // The lines that could not be read as an event (not a JSON object, or a known event without its
  // name or its mode), the first kProblemLimit of them; each is among `problems` too.
  std::vector<int64_t> linesNotRead;
  int64_t moreLinesNotRead = 0;
  std::vector<Problem> problems;  // in line order, the first kProblemLimit
  int64_t moreProblems = 0;       // problems past those, counted only
  int64_t modesLeftOut = 0;       // modes past kModeLimit, not read
  // The modes whose latest mode_start was past kModeLimit: their events are not read either.
  bool modeLeftOut[kModeCount] = {};
  // Not a record this reader knows: the first event is not a run_start of a known format. Nothing
  // after it was read.
  bool refused = false;
  std::string refusal;  // why, in words ("its first event is not a run_start")
  // The run's verdict: as run_end holds it, else judged after reading (JudgeRecord). A restore
  // has none: it measures nothing.
  std::optional<Verdict> verdict;
  bool verdictRecorded = false;

  bool IsRestore() const { return start && start->kind == "restore"; }
  // The record's format: 1 where its start does not say.
  int Format() const { return start && start->format ? static_cast<int>(*start->format) : 1; }
  bool IsCheck() const { return start && start->kind == "check"; }
};

// The phase's end in `mode`, or null when the record has none.
const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase);

// The values a mode's page holds, from the phases that produced them: the reference phase's
// setting, the light search's level (the fine search's end, else the coarse one's), the balance's
// kept gains and a - b measured there. mode_end holds copies of them, which are compared with
// these, never taken (Contradictions).
struct PageValues {
  std::optional<double> reference, light, gainA, gainB, difference;
};
PageValues PageValuesOf(const Mode& mode);

}  // namespace record
