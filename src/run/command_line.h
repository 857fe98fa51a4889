// The tool's command line, told apart in one place before anything else happens: no arguments is
// the calibration; --version, --help, --restore and --check with their options, in any order, are
// the only others. Anything else is refused before a device is touched, as a misspelt option once
// ran a calibration that wrote all four pages.
#pragma once

#include <string>
#include <vector>

#include "run/check.h"
#include "run/restore.h"

enum class Start { kCalibration, kVersion, kHelp, kRestore, kCheck, kRefused };

struct CommandLine {
  Start start = Start::kCalibration;
  RestoreOptions restore;  // for kRestore
  CheckOptions check;      // for kCheck
  std::string refusal;     // for kRefused: one line naming the word refused
};

// The ways to start the tool, as a refusal shows them after its line.
extern const char kUsage[];

// `args` are the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
