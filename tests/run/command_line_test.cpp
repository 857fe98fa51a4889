// The tool's command line: what each accepted one starts and with which options, and the one line
// that names what a refused one got wrong.
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace {

std::string Shown(const std::vector<std::string>& args) {
  std::string line = "tapcal";
  for (const std::string& arg : args)
    line += " " + arg;
  return line;
}

struct Accepted {
  std::vector<std::string> args;
  Start start;
  RestoreOptions restore;
};

TEST(CommandLine, AcceptedLinesStartWhatTheySayWithTheirOptions) {
  const Accepted cases[] = {
      {{}, Start::kCalibration, {}},
      {{"--version"}, Start::kVersion, {}},
      {{"--help"}, Start::kHelp, {}},
      {{"--restore", "R"}, Start::kRestore, {"R", {}, false, false}},
      {{"--restore", "R", "--mode", "2", "--yes"}, Start::kRestore, {"R", {2}, true, false}},
      // The options in any order, before --restore too: none is dropped.
      {{"--mode", "2", "--restore", "R", "--yes"}, Start::kRestore, {"R", {2}, true, false}},
      {{"--yes", "--restore", "R"}, Start::kRestore, {"R", {}, true, false}},
      {{"--force", "--mode", "3", "--mode", "0", "--restore", "R"},
       Start::kRestore,
       {"R", {3, 0}, false, true}},
      {{"--restore", "--yes", "R"}, Start::kRestore, {"R", {}, true, false}},
      // A record named by an absolute path, or one beginning with a single dash.
      {{"--restore", "/var/records/a.jsonl"},
       Start::kRestore,
       {"/var/records/a.jsonl", {}, false, false}},
      {{"--restore", "-a.jsonl"}, Start::kRestore, {"-a.jsonl", {}, false, false}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.start, c.start);
    EXPECT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.restore.record, c.restore.record);
    EXPECT_EQ(parsed.restore.modes, c.restore.modes);
    EXPECT_EQ(parsed.restore.yes, c.restore.yes);
    EXPECT_EQ(parsed.restore.force, c.restore.force);
  }
}

struct AcceptedCheck {
  std::vector<std::string> args;
  CheckOptions check;
};

TEST(CommandLine, TheCheckTakesTheRecordAndModesGivenInAnyOrder) {
  const AcceptedCheck cases[] = {
      // The pages on record, or those of a record.
      {{"--check"}, {"", {}}},
      {{"--check", "R"}, {"R", {}}},
      {{"--mode", "3", "--check", "--mode", "1"}, {"", {3, 1}}},
      {{"R", "--mode", "0", "--check"}, {"R", {0}}},
  };
  for (const AcceptedCheck& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.start, Start::kCheck);
    EXPECT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.check.record, c.check.record);
    EXPECT_EQ(parsed.check.modes, c.check.modes);
  }
}

struct Refused {
  std::vector<std::string> args;
  std::string line;
};

TEST(CommandLine, RefusedLinesNameTheWordRefused) {
  const Refused cases[] = {
      // Words it does not know, with or without a restore around them.
      {{"--restor", "R", "--yes"}, "unknown option --restor"},
      {{"/restore", "R", "--yes"}, "unknown argument /restore"},
      {{"-h"}, "unknown argument -h"},
      {{"COM1"}, "unknown argument COM1"},
      {{""}, "unknown argument \"\""},
      {{"--restore", "R", "--all"}, "unknown option --all"},
      {{"--chek"}, "unknown option --chek"},
      // The restore's options without a restore.
      {{"--yes"}, "--yes is an option of --restore"},
      {{"--mode", "2"}, "--mode is an option of --restore and --check"},
      {{"--check", "--yes"}, "--yes is an option of --restore"},
      {{"--check", "--force", "R"}, "--force is an option of --restore"},
      {{"--force", "R"}, "--force is an option of --restore"},
      {{"--version", "--yes"}, "--yes is an option of --restore"},
      // One way to start at a time, and nothing after --version or --help.
      {{"--version", "--help"}, "--help cannot go with --version"},
      {{"--restore", "R", "--version"}, "--version cannot go with --restore"},
      {{"--help", "--restore", "R"}, "--restore cannot go with --help"},
      {{"--restore", "R", "--restore", "S"}, "--restore given twice"},
      {{"--check", "--restore", "R"}, "--restore cannot go with --check"},
      {{"--restore", "R", "--check"}, "--check cannot go with --restore"},
      {{"--check", "--check"}, "--check given twice"},
      {{"--version", "extra"}, "unknown argument extra"},
      // The restore's own errors.
      {{"--restore"}, "which record to restore from?"},
      {{"--yes", "--restore"}, "which record to restore from?"},
      {{"--restore", "R", "S"}, "one record at a time: S"},
      {{"--restore", "R", "--mode", "7"}, "--mode 7: a camera mode is 0, 1, 2 or 3"},
      {{"--restore", "R", "--mode", "01"}, "--mode 01: a camera mode is 0, 1, 2 or 3"},
      {{"--restore", "R", "--mode"}, "--mode needs a camera mode: 0, 1, 2 or 3"},
      {{"--mode", "--restore", "R"}, "--mode --restore: a camera mode is 0, 1, 2 or 3"},
      // The check's own: one record, modes 0 to 3.
      {{"--check", "R", "S"}, "one record at a time: S"},
      {{"--check", "--mode", "4"}, "--mode 4: a camera mode is 0, 1, 2 or 3"},
      {{"--check", "--mode"}, "--mode needs a camera mode: 0, 1, 2 or 3"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.start, Start::kRefused);
    EXPECT_EQ(parsed.refusal, c.line);
  }
}

}  // namespace
