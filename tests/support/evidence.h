// What a failed test keeps for whoever looks into it: its temporary folders (the bench's state,
// the runs' records and reports) stay on disk, and what explains a lost page is printed.
#pragma once

#include <ostream>
#include <string>

namespace testing_support {

// Marks every temporary folder alive now to be kept, and prints each one's path, the ends of the
// modes and runs its records hold, the camera's pages in any bench state there, and the last lines
// of the programs' consoles the test has run.
void KeepEvidence(std::ostream& out);

// Notes a program's output as the latest console of the test, for KeepEvidence.
void NoteConsole(const std::string& program, const std::string& out, const std::string& err);

// Forgets the consoles noted: a new test begins.
void ForgetConsoles();

}  // namespace testing_support
