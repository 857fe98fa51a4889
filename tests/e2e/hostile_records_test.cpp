// A run of the tool whose records folder holds hostile earlier records: a first line nested
// 100 000 deep, a record of the same host whose later lines are hostile, a file named as a
// script, and files named like records that are none to read (a pipe, a link to the zero device,
// a file larger than any record, a link to the process's memory file, whose read fails). The run's
// end reads that folder for each mode's calibration before; it ends as it would without them: the
// same console output, standard error and exit code, its record and report written. Without a COM3
// the run ends right after the start-up, at its first mode, an early end that writes the record's
// end and the report as every end does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "record/record_reader.h"
#include "record_lines.h"
#include "support/bench_process.h"
#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

const std::string kMacLine = "MACADDRESS 02:1A:2B:3C:4D:5E";

// The example full run as an earlier run of this host.
std::string EarlierRun(const std::string& utc) {
  return record_lines::FixtureRun("full_run.jsonl", utc, testing_support::HostName());
}

ToolRun RunWithoutCom3(const Installation& installation, const BenchProcess& bench) {
  auto env = installation.Environment(bench);
  env["TAPCAL_COM3"] = installation.WorkDir() + "/no-com3";
  return testing_support::RunProgram(testing_support::BuildPath("src/tapcal"), {}, env, "",
                                     installation.WorkDir(), 90);
}

TEST(HostileRecordsFolder, TheRunEndsWithItsReportWrittenAndItsExitUnchanged) {
  BenchProcess bench({"--homing-ms", "0"});
  ASSERT_TRUE(bench.Ready());
  Installation plain(kMacLine);
  const ToolRun expected = RunWithoutCom3(plain, bench);
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  ASSERT_THAT(expected.out, HasSubstr("Cannot open communications port\n"));

  Installation hostile(kMacLine);
  const fs::path records = fs::path(hostile.WorkDir()) / "records";
  fs::create_directories(records);
  const std::string stem = "tapcal-" + testing_support::HostName() + "-";
  const auto write = [&records](const std::string& name, const std::string& text) {
    std::ofstream(records / name, std::ios::binary) << text;
  };
  write(stem + "20200101-000000.jsonl", EarlierRun("2020-01-01T00:00:00Z"));
  write(stem + "20200102-000000.jsonl", R"({"event":"run_start","record":2,"host":)" +
                                            std::string(100000, '[') + std::string(100000, ']') +
                                            "}\n");
  write(
      stem + "20200103-000000.jsonl",
      R"({"event":"run_start","t":0,"record":2,"host":")" + testing_support::HostName() +
          R"(","utc":"2020-01-03T00:00:00Z"})"
          "\n" +
          R"({"event":"mode_start","mode":0,"x":)" + std::string(30000, '[') +
          std::string(30000, ']') + "}\n" +
          R"({"event":"run_end","outcome":"calibration_failed","mode":1e300,"saved_pages":[1e300]})"
          "\n\xFF\xFE\n");
  write("javascript:document.title='X';x.jsonl", EarlierRun("2019-12-31T00:00:00Z"));
  ASSERT_EQ(mkfifo((records / (stem + "20200104-000000.jsonl")).c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", records / (stem + "20200105-000000.jsonl"));
  write(stem + "20200106-000000.jsonl", "");
  fs::resize_file(records / (stem + "20200106-000000.jsonl"), record::kRecordLimit + 1);
  fs::create_symlink("/proc/self/mem", records / (stem + "20200107-000000.jsonl"));

  const ToolRun run = RunWithoutCom3(hostile, bench);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, expected.exitCode);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  // This run's record is the newest of the host's tool names; its report lies beside it, with
  // the calibration before taken from the one good earlier run.
  std::string newest;
  for (const auto& entry : fs::directory_iterator(records)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) == 0 && entry.path().extension() == ".jsonl" && name > newest)
      newest = name;
  }
  ASSERT_GT(newest, stem + "20200107-000000.jsonl");
  const std::string report = testing_support::FileText(
      (records / (newest.substr(0, newest.size() - 6) + ".html")).string());
  EXPECT_THAT(report, HasSubstr("<h2>Summary</h2>"));
  EXPECT_THAT(report, HasSubstr(stem + "20200101-000000.jsonl"));
}

}  // namespace
