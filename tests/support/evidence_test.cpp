// A failed test keeps its folders and says what became of each page, from the record and the
// bench's state its runs left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "support/bench_process.h"
#include "support/evidence.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The record holds a measurement and ends in a half-written line, and both must be left out. The
// fields of mode_end and run_end and the verdict's text must show.
TEST(Evidence, KeepsTheFoldersAliveAndPrintsTheEndsOfModesPagesAndConsoles) {
  auto dir = std::make_unique<testing_support::TempDir>();
  const std::string path = dir->Path();
  fs::create_directories(dir->File("work/records"));
  dir->Write("work/records/tapcal-host-20261213-120000.jsonl",
             "{\"event\":\"run_start\",\"t\":0}\n"
             "{\"event\":\"measurement\",\"t\":1,\"mode\":3}\n"
             "{\"event\":\"mode_end\",\"t\":2,\"mode\":3,\"saved_page\":null,\"page_write\":null,"
             "\"failure\":\"Calibration failed: no image from the camera\","
             "\"verdict\":{\"state\":\"failed\",\"text\":\"failed: no image\"}}\n"
             "{\"event\":\"run_end\",\"t\":3,\"outcome\":\"calibration_failed\","
             "\"saved_pages\":[1,2,3]}\n"
             "{\"event\":\"mode_e");  // cut short by a kill
  // Named with "state" and ending in .json, so KeepEvidence prints its camera pages.
  dir->Write("state.json", "{\"camera\":{\"pages\":{\"3\":{\"VRA\":6},\"4\":null}}}");
  // Only the sh run below should be among the consoles; the test expects RunProgram to note its
  // output.
  testing_support::ForgetConsoles();
  testing_support::RunProgram("sh", {"-c", "echo first; echo Application Terminating"}, {}, "", "",
                              10);

  std::ostringstream out;
  testing_support::KeepEvidence(out);
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("Kept for the evidence: " + path + "\n"));
  EXPECT_THAT(text, HasSubstr("\"failure\":\"Calibration failed: no image from the camera\""));
  // outcome comes before saved_pages because the printed object keeps its keys sorted.
  EXPECT_THAT(text, HasSubstr("\"outcome\":\"calibration_failed\",\"saved_pages\":[1,2,3]"));
  EXPECT_THAT(text, HasSubstr("\"verdict\":\"failed: no image\""));
  EXPECT_THAT(text, Not(HasSubstr("measurement")));
  EXPECT_THAT(text, HasSubstr("{\"3\":{\"VRA\":6},\"4\":null}"));
  EXPECT_THAT(text, HasSubstr("The last lines of sh:\nfirst\nApplication Terminating\n"));

  // KeepEvidence kept the folder, so it outlives its TempDir and the test removes it itself.
  dir.reset();
  EXPECT_TRUE(fs::exists(path)) << "a kept folder is not removed at its end";
  fs::remove_all(path);
}

// With no KeepEvidence call, the end of the TempDir removes the folder and its contents.
TEST(Evidence, AFolderNotKeptIsRemovedAtItsEnd) {
  std::string path;
  {
    testing_support::TempDir dir;
    path = dir.Path();
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
