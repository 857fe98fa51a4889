// Records made to order for the history's tests: runs of four camera modes whose light level, dark
// readings, gains and tap mismatch the test chooses, a restore, a check, and a folder of them.
#pragma once

#include <string>
#include <vector>

namespace service_records {

// One camera mode of a run, calibrated and saved unless `saved` is false.
struct ModeSpec {
  int mode = 0;
  int light = 30000;  // the level the light search ended at
  double lightCentre = 237.5;
  // The dark picture at reference setting 0: the first reading and those taken again, a second
  // apart.
  std::vector<double> dark = {1.2};
  int reference = 4;
  int gainA = 0x42, gainB = 0x47;
  // The taps at the balance's first measurement; in a check, the taps at the centre's level.
  double a = 236.2, b = 237.9;
  bool saved = true;  // in a check: false, the mode could not be checked
  // Balance measurements set aside and taken again (frames_late), each with this many stale reads
  // (0: held up with no new frame at all).
  int heldUp = 0;
  int staleReads = 0;
};

struct RunSpec {
  std::string host = "MEAS-07";
  std::string utc = "2026-01-05T09:00:00Z";
  int format = 3;
  std::vector<ModeSpec> modes = {{0}, {1}, {2}, {3}};
  bool killed = false;   // the record ends inside the last mode
  bool restore = false;  // a restore writing each mode's page with its reference and gains
  bool check = false;    // a check sending each mode's page and measuring the taps
  std::string verdict = "within_tolerance";  // each saved mode's, as the tool wrote it
};

// The record's lines.
std::string RecordText(const RunSpec& run);

// "2026-01-05T09:00:00Z" and `days` later, at the same time of day.
std::string UtcAfter(const std::string& utc, double days);

// The tool's name for the run's record: tapcal-<host>-<YYYYMMDD-HHMMSS>.jsonl.
std::string RecordName(const RunSpec& run);

// Writes each run's record into `folder` under its name; returns their paths.
std::vector<std::string> WriteRuns(const std::string& folder, const std::vector<RunSpec>& runs);

}  // namespace service_records
