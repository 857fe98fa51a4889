#include "run/command_line.h"

#include <algorithm>

const char kUsage[] =
    "usage: tapcal\n"
    "       tapcal --version\n"
    "       tapcal --help\n"
    "       tapcal --restore RECORD [--mode M]... [--yes] [--force]\n";

namespace {

struct Verb {
  const char* word;
  Start start;
};
constexpr Verb kVerbs[] = {
    {"--version", Start::kVersion}, {"--help", Start::kHelp}, {"--restore", Start::kRestore}};

CommandLine Refused(const std::string& line) {
  CommandLine refused;
  refused.start = Start::kRefused;
  refused.refusal = line;
  return refused;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // The restore's options may come before --restore, so whether there is one is known first.
  const bool restoring = std::find(args.begin(), args.end(), "--restore") != args.end();
  CommandLine line;
  std::string verb;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Verb* known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                     [&](const Verb& v) { return arg == v.word; });
    if (known != std::end(kVerbs)) {
      if (!verb.empty())
        return Refused(arg == verb ? arg + " given twice" : arg + " cannot go with " + verb);
      verb = arg;
      line.start = known->start;
    } else if (arg == "--yes" || arg == "--force" || arg == "--mode") {
      if (!restoring) return Refused(arg + " is an option of --restore");
      if (arg == "--yes") {
        line.restore.yes = true;
      } else if (arg == "--force") {
        line.restore.force = true;
      } else {
        if (i + 1 == args.size()) return Refused("--mode needs a camera mode: 0, 1, 2 or 3");
        const std::string& value = args[++i];
        if (value.size() != 1 || value[0] < '0' || value[0] > '3')
          return Refused("--mode " + value + ": a camera mode is 0, 1, 2 or 3");
        line.restore.modes.push_back(value[0] - '0');
      }
    } else if (arg.rfind("--", 0) == 0) {
      return Refused("unknown option " + arg);
    } else if (!restoring) {
      return Refused("unknown argument " + (arg.empty() ? std::string("\"\"") : arg));
    } else if (!line.restore.record.empty()) {
      return Refused("one record at a time: " + arg);
    } else {
      line.restore.record = arg;
    }
  }
  if (line.start == Start::kRestore && line.restore.record.empty())
    return Refused("which record to restore from?");
  return line;
}
