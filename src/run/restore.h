// The way back to an earlier calibration: `tapcal --restore RECORD [--mode M]... [--yes]
// [--force]` writes the pages an earlier run saved, as its record holds them, back into the
// camera, through the camera's serial port alone (no grabber, instrument, light or live view).
#pragma once

#include <string>
#include <vector>

struct RestoreOptions {
  std::string record;
  std::vector<int> modes;  // empty: every mode the record saved
  bool yes = false;
  bool force = false;
};

// Returns the process's exit code: 0 when every chosen page was written and acknowledged; 1 when
// the restore refused (writing nothing), was not confirmed, or stopped at a command the camera did
// not acknowledge.
int RunRestore(const RestoreOptions& options);
