// Reads a run's record (docs/record.md) back into what the report shows. Tolerant by design: the
// record of a killed run ends anywhere, possibly in the middle of a line, and a newer tool may
// write events and fields that this reader does not know. A line that does not parse is counted
// and skipped; an unknown event or field is ignored; a missing or mistyped field is "not known".
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace record {

struct Measurement {
  std::string phase;  // "reference", "coarse", "fine", "stabilisation", "balance"
  int step = 0;
  std::string what;  // "centre", "tap_a", "taps"
  std::optional<double> reference, light, gainA, gainB;
  std::optional<double> mean;  // centre, tap_a
  std::optional<double> a, b;  // taps
};

struct PhaseEnd {
  std::string phase;
  std::string result;
  std::optional<double> setting;  // reference
  std::optional<double> level;    // coarse, fine
  std::optional<double> passes;   // stabilisation
  std::string raised;             // balance: "A" or "B"
  std::optional<double> gainA, gainB, iterations;
  std::optional<double> page;  // save
};

struct ModeEnd {
  std::optional<double> savedPage;
  std::string failure;  // empty when none
  std::optional<double> reference, light, gainA, gainB, tapDifference, seconds;
};

struct Mode {
  int mode = 0;
  bool started = false;  // mode_start seen
  std::string cameraFile, vicFile;
  std::optional<double> width, height, bits;
  std::optional<double> startTime, lastTime;  // `t` of mode_start and of the mode's last event
  std::vector<Measurement> measurements;
  std::vector<PhaseEnd> phaseEnds;
  std::optional<ModeEnd> end;  // none: the mode was not closed
};

struct RunStart {
  std::optional<double> format;  // the record format's version
  std::string version, host, utc, lookup, calMac;
  bool bridge = false;
  std::optional<double> bridgeId;
  std::string bridgeMac;
};

struct RunEnd {
  std::string outcome;
  std::optional<double> mode;
  std::vector<int> savedPages;
};

struct Record {
  std::optional<RunStart> start;
  std::vector<Mode> modes;    // in the order they first appear
  std::optional<RunEnd> end;  // none: the run was killed or is still running
  int events = 0;             // lines read as events
  int unreadableLines = 0;    // lines that are not a JSON object (a cut-short last line among them)
};

Record ParseRecord(std::istream& in);

// False, with the reason in `error`, when the file cannot be opened or read.
bool ReadRecord(const std::string& path, Record* record, std::string* error);

// The phase's end in `mode`, or null when the record has none.
const PhaseEnd* FindPhaseEnd(const Mode& mode, const std::string& phase);

}  // namespace record
