/*
 * Entry point: turns every argument after the program's name into one CommandLine, then dispatches
 * on its start kind to calibration, version, help, restore or check, and returns what each gives
 * as the exit status. A refused argument prints that argument and the usage text and exits with 2,
 * so nothing runs. With argc 3 the parser sees argv[1] and argv[2]. With argc 0 or 1 it sees an
 * empty list, since the start pointer is clamped to argv + argc.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "record/utf8.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/restore.h"
#include "run/tapcal_run.h"
#include "version.h"

namespace {

// Status for a refused command line, kept apart from check's 0, 3 and 4, as the help text states.
constexpr int kUsageError = 2;

// The help text also states the exit statuses, and the version fills its one %s.
void PrintHelp() {
  std::printf(
      "tapcal %s: calibrates the two-tap CCD camera of the measuring instrument.\n"
      "\n"
      "  tapcal             calibrates the camera in its four modes and saves each in its\n"
      "                     page: the light set-up of mode 0 at the keys, then one key at the end\n"
      "  tapcal --version   prints the version\n"
      "  tapcal --help      prints this text\n"
      "  tapcal --restore RECORD [--mode M]... [--yes] [--force]\n"
      "                     writes the pages an earlier run saved, from its record in records/,\n"
      "                     back into the camera (every saved mode, or those given by --mode); it\n"
      "                     shows them and asks first (--yes: without asking); unless --force it\n"
      "                     refuses a page whose measurements in the record the verdict's rules\n"
      "                     do not judge within tolerance, whose write the camera did not\n"
      "                     acknowledge, or whose record says otherwise than its measurements,\n"
      "                     and a record of another host\n"
      "  tapcal --check [RECORD] [--mode M]...\n"
      "                     measures the camera as its pages leave it, without writing a page:\n"
      "                     sends the values the pages hold (the latest confirmed write of this\n"
      "                     host in records/, or those of RECORD) and measures the dark picture,\n"
      "                     the centre's light level and both taps down the range, in every mode\n"
      "                     or those given by --mode; the light set-up of the first mode at the\n"
      "                     keys. Exit status: 0 as found within tolerance, 3 needs calibration,\n"
      "                     4 could not check\n"
      "\n"
      "The options of --restore and --check may come in any order. Any other argument is\n"
      "refused, and nothing runs (exit status 2).\n",
      TapcalVersion());
}

}  // namespace

// The whole command line is judged before anything runs: a word the tool does not take must never
// fall through to a calibration, which writes all four pages.
int main(int argc, char** argv) {
  // argc is 0 for a program started with an empty argument list.
  const CommandLine line =
      ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // Every Start value returns here except kRefused, which breaks out to the refusal message below.
  switch (line.start) {
    case Start::kCalibration:
      return RunTapcal();
    case Start::kVersion:
      std::printf("tapcal %s\n", TapcalVersion());
      return 0;
    case Start::kHelp:
      PrintHelp();
      return 0;
    case Start::kRestore:
      // The restore and check options parsed above are passed through as they are, and the status
      // each function returns becomes the exit status.
      return RunRestore(line.restore);
    case Start::kCheck:
      return RunCheck(line.check);
    case Start::kRefused:
      break;
  }
  // The refused word is shown as text: it may hold anything a shell can pass.
  std::printf("%s\n%s", record::ConsoleText(line.refusal).c_str(), kUsage);
  // Reached only when the line was refused.
  return kUsageError;
}
