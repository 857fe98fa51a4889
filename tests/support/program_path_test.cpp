// The test support refuses at once a program it cannot start, naming it and what provides it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/bench_process.h"

namespace {

using testing::HasSubstr;
using testing_support::ProgramPath;

TEST(ProgramPath, FindsAProgramOnThePath) {
  const std::string sh = ProgramPath("sh");
  EXPECT_THAT(sh, testing::EndsWith("/sh"));
  // An executable absolute path comes back unchanged.
  EXPECT_EQ(ProgramPath(sh), sh);
}

TEST(ProgramPath, ThrowsNamingTheProgramAndWhatProvidesIt) {
  testing_support::TempDir dir;
  const std::string notExecutable = dir.Write("notes.txt", "not a program\n");
  // There are three ways to fail: a bare name missing from PATH, a file that is not executable,
  // and a build program that was never built. Each message must begin "cannot run <program>: " and
  // name what provides the program.
  const struct {
    std::string program;
    std::string provider;
  } cases[] = {
      {"tapcal-no-such-program", "not found on PATH; scripts/ensure-deps installs it"},
      {notExecutable, "no such executable; scripts/ensure-deps installs it"},
      {testing_support::BuildPath("sim/bench/no-such-program"), "scripts/build builds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      ProgramPath(c.program);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("cannot run " + c.program + ": "));
      EXPECT_THAT(error.what(), HasSubstr(c.provider));
    }
  }
}

// RunProgram goes through ProgramPath first, so a missing program throws instead of returning a
// failed run.
TEST(ProgramPath, RunningAMissingProgramFailsBeforeAnythingStarts) {
  EXPECT_THROW(testing_support::RunProgram("tapcal-no-such-program", {}, {}, "", "", 5),
               std::runtime_error);
}

}  // namespace
