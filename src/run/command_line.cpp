/*
 * Turns the arguments after the program's name into one CommandLine. A single pass matches each
 * word against the four verbs, the options --yes, --force and --mode, and at most one record, and
 * it refuses at the first word that does not fit. Whether --restore or --check appears anywhere is
 * found before that pass. The record and modes it collects are copied into both the restore and
 * the check options, and only `start` decides which of them is used.
 */
#include "run/command_line.h"

#include <algorithm>

const char kUsage[] =
    "usage: tapcal\n"
    "       tapcal --version\n"
    "       tapcal --help\n"
    "       tapcal --restore RECORD [--mode M]... [--yes] [--force]\n"
    "       tapcal --check [RECORD] [--mode M]...\n";

namespace {

struct Verb {
  const char* word;
  Start start;
};
constexpr Verb kVerbs[] = {{"--version", Start::kVersion},
                           {"--help", Start::kHelp},
                           {"--restore", Start::kRestore},
                           {"--check", Start::kCheck}};

CommandLine Refused(const std::string& line) {
  CommandLine refused;
  refused.start = Start::kRefused;
  refused.refusal = line;
  return refused;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // The options may come before their verb, so which verb there is is known first.
  const bool restoring = std::find(args.begin(), args.end(), "--restore") != args.end();
  const bool checking = std::find(args.begin(), args.end(), "--check") != args.end();
  CommandLine line;
  std::string verb;
  std::string record;
  std::vector<int> modes;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Verb* known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                     [&](const Verb& v) { return arg == v.word; });
    if (known != std::end(kVerbs)) {
      // A second verb, or the same verb again, is refused, and the message tells the two apart:
      // "--check --check" gives "--check given twice".
      if (!verb.empty())
        return Refused(arg == verb ? arg + " given twice" : arg + " cannot go with " + verb);
      verb = arg;
      line.start = known->start;
    } else if (arg == "--yes" || arg == "--force") {
      if (!restoring) return Refused(arg + " is an option of --restore");
      (arg == "--yes" ? line.restore.yes : line.restore.force) = true;
    } else if (arg == "--mode") {
      if (!restoring && !checking) return Refused(arg + " is an option of --restore and --check");
      // A --mode given as the last word has no value to read.
      if (i + 1 == args.size()) return Refused("--mode needs a camera mode: 0, 1, 2 or 3");
      const std::string& value = args[++i];
      // Only a single digit from 0 to 3 is taken, so "03" or "10" is refused. A repeated mode is
      // kept as given.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3')
        return Refused("--mode " + value + ": a camera mode is 0, 1, 2 or 3");
      modes.push_back(value[0] - '0');
    } else if (arg.rfind("--", 0) == 0) {
      return Refused("unknown option " + arg);
    } else if (!restoring && !checking) {
      return Refused("unknown argument " + (arg.empty() ? std::string("\"\"") : arg));
    } else if (!record.empty()) {
      return Refused("one record at a time: " + arg);
    } else {
      record = arg;
    }
  }
  // --check may go without a record, because check.h picks one when it is empty. --restore may
  // not.
  if (line.start == Start::kRestore && record.empty())
    return Refused("which record to restore from?");
  line.restore.record = line.check.record = record;
  line.restore.modes = line.check.modes = modes;
  return line;
}
