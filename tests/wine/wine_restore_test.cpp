// tapcal.exe --restore under Wine: an earlier record's pages written back into the bench's camera
// through COM3 alone, each command acknowledged, and a record of the restore left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "saved_pages_record.h"
#include "support/bench_process.h"
#include "support/installation.h"
#include "wine_host.h"
#include "wine_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

// Writes a saved record of four modes into the installation's records directory, restores it with
// tapcal.exe, then checks the bench camera's pages and that exactly one new record, of kind
// "restore", was left beside the source.
TEST(WineRestore, WritesTheRecordsPagesThroughCom3) {
  auto& host = wine_run::Host();
  ASSERT_TRUE(host.Ready()) << host.Failure();
  BenchProcess bench({"--homing-ms", "0"});
  ASSERT_TRUE(bench.Ready());
  Installation installation("");
  ASSERT_TRUE(host.Prepare(installation, bench));  // COM3 is the bench's camera
  const fs::path records = fs::path(installation.WorkDir()) / "records";
  fs::create_directories(records);
  // The loop below tells the source from the restore's own record by this file name, so any other
  // ".jsonl" file there counts as a restore.
  const std::string name = "tapcal-x-20261201-090000.jsonl";
  std::ofstream(records / name, std::ios::binary)
      << saved_pages::Record(saved_pages::kFourModes, testing_support::HostName());

  // The installation's working directory is the current directory, so the relative Windows path
  // "records\\<name>" resolves to the file just written.
  testing_support::WineProcess restore(
      host,
      {testing_support::WindowsProgram("tapcal.exe"), "--restore", "records\\" + name, "--yes"}, {},
      installation.WorkDir());
  // 120 seconds is the limit for a native loader; Wait stretches it through the host when the
  // loader is emulated.
  const ToolRun run = restore.Wait(120);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Restored pages 1, 2, 3, 4.\n"), std::string::npos) << run.out;

  const nlohmann::json pages = bench.State()["camera"]["pages"];
  for (const saved_pages::SavedMode& m : saved_pages::kFourModes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    // Pages are keyed by mode plus one: mode 0 is page "1", which matches "Restored pages 1, 2, 3,
    // 4."
    const nlohmann::json& page = pages[std::to_string(m.mode + 1)];
    ASSERT_TRUE(page.is_object()) << pages;
    EXPECT_EQ(page["VRA"], m.reference);
    EXPECT_EQ(page["MGA"], m.gainA);
    EXPECT_EQ(page["MGB"], m.gainB);
    // Odd modes expect SMB 4 and even modes 0. Modes 0 and 1 expect DDP 0 and the others 1, so
    // mode 3 expects SMB 4 and DDP 1.
    EXPECT_EQ(page["SMB"], m.mode % 2 ? 4 : 0);
    EXPECT_EQ(page["DDP"], m.mode < 2 ? 0 : 1);
  }
  // The restore's own record, and its report beside it.
  int restores = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() != ".jsonl" || entry.path().filename() == name) continue;
    std::ifstream in(entry.path());
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    // With exceptions off, a line that is not JSON yields a discarded value instead of a parse
    // exception.
    const nlohmann::json start = nlohmann::json::parse(first, nullptr, false);
    EXPECT_EQ(start.value("kind", ""), "restore") << first;
    EXPECT_EQ(start.value("source", ""), name);
    EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".html")));
    ++restores;
  }
  EXPECT_EQ(restores, 1);
}

}  // namespace
