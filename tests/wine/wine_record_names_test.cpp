// The Windows package's record names who ran it and with which CAL file as the system has them:
// an operator whose user name holds a letter outside ASCII (Wine takes it from the Unix user,
// $USER), an installation directory with one too. The record holds both as UTF-8 (the user name
// from the wide-character call, the CAL path converted from the ANSI code page), and the lookup
// still finds the CAL file through its narrow path, as it always has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/bench_process.h"
#include "support/installation.h"
#include "wine_host.h"
#include "wine_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

constexpr char kOperator[] = "J\xC3\xBCrgen";              // Jürgen
constexpr char kInstallName[] = "Me\xC3\x9Fger\xC3\xA4t";  // Meßgerät

// Sets an environment variable of this test program, and so of every Wine program it starts,
// for the object's life.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WineRecordNames, HoldTheOperatorAndTheCalFileAsUtf8) {
  auto& host = wine_run::Host();
  ASSERT_TRUE(host.Ready()) << host.Failure();
  BenchProcess bench({"--homing-ms", "0"});
  ASSERT_TRUE(bench.Ready());
  // Wine reads the Unix names and arguments in the locale's character set: UTF-8 here.
  const ScopedVariable locale("LC_ALL", "C.UTF-8");
  Installation installation("MACADDRESS 02:1A:2B:3C:4D:5E", kInstallName);
  ASSERT_TRUE(host.Prepare(installation, bench));
  host.SetCom3("");  // the run ends at its first mode, its record written

  const ToolRun run =
      RunWineTool(host, installation, bench, "", 90, {{"USER", kOperator}, {"LOGNAME", kOperator}});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Connected through the CAL file in the non-ASCII directory.
  EXPECT_EQ(run.out, "Starting diffuser disk\nHoming ND wheel\nCannot open communications port\n");

  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(fs::path(installation.WorkDir()) / "records"))
    if (entry.path().extension() == ".jsonl") records.push_back(entry.path());
  ASSERT_EQ(records.size(), 1u);
  std::ifstream in(records[0]);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  const nlohmann::json start = nlohmann::json::parse(first);
  EXPECT_EQ(start["lookup"], "connected");
  EXPECT_EQ(start["operator"], kOperator);
  EXPECT_EQ(start["cal_file"], testing_support::WindowsPath(installation.InstallDir()) + "\\cfg\\" +
                                   testing_support::HostName() + ".1");
  EXPECT_TRUE(fs::exists(records[0].replace_extension(".html")));
}

}  // namespace
