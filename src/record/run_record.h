// The run's record: what each run did, kept as JSON Lines in records/ under the working directory
// for the instrument's service log (the format is docs/record.md). Each event is one line, written
// and flushed when it happens, so a run that is killed keeps everything up to that moment.
//
// Never in the way: nothing here prints on standard output or waits. When the folder or a file
// cannot be written, one line on standard error names the path, and the run goes on as it would
// without a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/record_reader.h"

namespace record {

// The instrument lookup as the record tells it.
struct Lookup {
  const char* result;  // "connected", "skipped" or "failed"
  bool macRead;        // the CAL file's MACADDRESS line was read
  uint8_t mac[6];
  bool bridgeChosen;  // a bridge with that address was found
  uint32_t bridgeId;
  uint8_t bridgeMac[6];
  const char* calFile = nullptr;  // the CAL file's path as the lookup built it; null before that
};

// The run's clock starts here: call first.
void StartRun();
// Opens records/tapcal-<host>-<start, UTC>.jsonl and writes the run's start with the lookup and
// who ran it: the operator's user name and the local time.
void OpenRunRecord(const Lookup& lookup);
// Camera commands as sent, without their carriage return, each with the camera's answer:
// "acknowledged", "refused", "not_answered", or "not_sent" for one a chain never reached.
using CommandAnswers = std::vector<std::pair<std::string, std::string>>;

// The mode's session is open, with this geometry and the answers to the mode's preset (none: not
// known).
void NoteModeStart(int mode, const char* cameraFile, const char* vicFile, int width, int height,
                   int bits, const CommandAnswers& preset = {});
// The mode is closed: what the calibration left, and how long the mode took.
void NoteModeEnd(int mode);
// Writes the run's end ("completed", "calibration_failed", "session_failed", "grab_failed",
// "servers_failed", "lookup_failed"; `mode` where it ended early, else -1) and closes the record.
// True when the record was written whole, to its end.
bool CloseRunRecord(const char* outcome, int mode);

// A restore's record (`tapcal --restore`), in the same folder and named as a run's: run_start of
// kind "restore" naming the source record's file, whether --force was given and what it overrode
// (each in words), an event per page written, run_end.
void OpenRestoreRecord(const std::string& source, bool force,
                       const std::vector<std::string>& overridden);
struct RestoreNote {
  int mode;
  int reference, gainA, gainB;
  // Each command sent and the camera's answer.
  CommandAnswers commands;
  // "written" when every command was acknowledged, else the answer that stopped it.
  std::string result;
};
void NoteRestoredPage(const RestoreNote& page);
// "restored" (every page chosen written) or "restore_failed"; true when the record was written
// whole.
bool CloseRestoreRecord(const char* outcome);

// A check's record (`tapcal --check`): run_start of kind "check" with the lookup and, when one was
// given, the record whose values it checks (`source`); per mode the values sent (check_page), the
// measurements, and mode_end with the check's verdict in words; run_end.
void OpenCheckRecord(const Lookup& lookup, const std::string& source);
struct CheckPageNote {
  int mode;
  int reference, gainA, gainB;
  int32_t light;  // the level the page's calibration ended at; -1 when not known
  std::string source;
  double tolerance;
  const char* toleranceFrom;                                  // "step_per_raise" or "gain_unit"
  std::vector<std::pair<std::string, std::string>> commands;  // as RestoreNote's
  // The same for the taps' bodies, where the balance that set the page read them.
  std::optional<double> bodyTolerance;
};
void NoteCheckPage(const CheckPageNote& page);
// The mode is closed; `failure`: why it could not be checked, "" when it was.
void NoteCheckModeEnd(int mode, const std::string& failure);
// "completed", "session_failed", "grab_failed", "servers_failed", "lookup_failed"; true when the
// record was written whole.
bool CloseCheckRecord(const char* outcome, int mode);

// This host's name as records hold it (UTF-8; "" when the system gives none): the writer names
// the run's host with it, and the check and the restore hold a record's host against it.
std::string ThisHost();

// The record's path ("" before one was opened, or when it could not be).
std::string RecordPath();

// The record since StartRun as its reader reads it back, with the verdicts and the balance's end
// the tool wrote into it; kept whether or not the file could be written (or was opened at all).
const Record& WrittenRecord();

}  // namespace record
