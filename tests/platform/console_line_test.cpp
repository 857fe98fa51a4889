// The console as an operator sees it: standard output and standard error on one terminal. A side
// line on standard error never breaks a line the console has begun.
#include "platform/console_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/one_terminal.h"

namespace {

using testing_support::OneTerminal;

// Each case's body runs inside OneTerminal, and the string it returns is compared with what an
// operator would read; the cases show where a side line lands next to a console line that Print
// has begun but not ended.
TEST(ConsoleLine, ASideLineWaitsForTheConsoleLineToEnd) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string seen;
  };
  const Case cases[] = {
      {"at the start of a line: at once",
       [] {
         platform::Print("Average = %.4f\n", 236.5);
         // At the start of a line the side line appears at once, between the two console lines,
         // and it gets a line end even though its own text has none.
         platform::PrintAside("Cannot write the run's record to records/r.jsonl");
         platform::Print("Setting Vref A to %d\n", 3);
       },
       "Average = 236.5000\nCannot write the run's record to records/r.jsonl\n"
       "Setting Vref A to 3\n"},
      {"in the middle of the stabilisation's dots: after its line",
       [] {
         platform::Print("Stabilizing CCD.");
         platform::Print(".");
         // Printed between two dots, the side line is held until " Done.\n" ends the console line;
         // the dot printed after it still joins the unfinished line.
         platform::PrintAside("Cannot write the run's record to records/r.jsonl");
         platform::Print(".");
         platform::Print(" Done.\n");
         platform::Print("Iteration %d: A tap\n", 0);
       },
       "Stabilizing CCD... Done.\nCannot write the run's record to records/r.jsonl\n"
       "Iteration 0: A tap\n"},
      {"a line that never ends: on a line of its own at the run's end",
       [] {
         // %2.2X gives at least two upper-case hex digits, so 2 prints as "02" and 0x1A as "1A".
         platform::Print("Bridge with MAC: %2.2X-%2.2X not found", 2, 0x1A);
         platform::PrintAside("Cannot write the run's report to records/r.html: no space");
         // The expected text shows that EndAsides first ends the open console line and then writes
         // the held side line on a line of its own.
         platform::EndAsides();
       },
       "Bridge with MAC: 02-1A not found\n"
       "Cannot write the run's report to records/r.html: no space\n"},
      {"nothing waiting: the end adds nothing",
       [] {
         platform::Print("Bridge with MAC: 02 not found");
         // With nothing held, EndAsides leaves the unfinished line as it is; it is ended only by
         // the "\n" each case prints afterwards.
         platform::EndAsides();
       },
       "Bridge with MAC: 02 not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // That trailing "\n" is why one line end is appended to every expected text.
    EXPECT_EQ(OneTerminal([&] {
                c.body();
                platform::Print("\n");  // the next case starts on a line of its own
              }),
              c.seen + "\n");
  }
}

TEST(ConsoleLine, PrintsLongTextsWhole) {
  // Each side of the "|" is 1000 characters, so the formatted line is 2002 characters and must
  // come out uncut.
  const std::string word(1000, 'x');
  EXPECT_EQ(OneTerminal([&] { platform::Print("%s|%s\n", word.c_str(), word.c_str()); }),
            word + "|" + word + "\n");
}

}  // namespace
