// The run's record as the calibration writes it, on the fakes and the virtual clock: what it holds,
// what is left of it when the run is killed, and that it never changes the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "calibration/calibration.h"
#include "record/run_record.h"
#include "scene.h"
#include "support/bench_process.h"
#include "support/one_terminal.h"

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Dark 5 with the light off; lit from 32768 on, the centre (on tap A's side) reads 235 and tap A
// catches up with tap B's 238 after three raises of its gain.
std::pair<int, int> Camera(const sim::Exposure& e) {
  if (e.light < 32768) return {5, 5};
  return {235 + (e.mga - 0x42), 238};
}

constexpr record::Lookup kSkipped{"skipped", false, {}, false, 0, {}};

class RecordWriterTest : public testing::Test {
 protected:
  // The record goes into records/ of the working directory: a fresh one of the test's own.
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(workDir_.Path());
  }
  void TearDown() override { std::filesystem::current_path(previousDir_); }

  // Mode 0 calibrated with the record open; its console output.
  static std::string CalibrateWithRecord(const std::function<void()>& before = {}) {
    record::StartRun();
    record::OpenRunRecord(kSkipped);
    record::NoteModeStart(0, ".\\x64tm6740Nd_8_x.CCA", ".\\x64tm6740Nd_8_x.CVI", 640, 480, 8);
    scene::Start(0, Camera);
    if (before) before();
    testing::internal::CaptureStdout();
    EXPECT_EQ(CalibrateMode(0), 1);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    scene::Stop();
    record::NoteModeEnd(0);
    record::CloseRunRecord("completed", -1);
    return out;
  }

  static std::vector<json> Events(const std::string& path) {
    std::vector<json> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      events.push_back(json::parse(line));
    return events;
  }

  static Lines Split(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  static std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }

  testing_support::TempDir workDir_;
  std::filesystem::path previousDir_;
};

TEST_F(RecordWriterTest, HoldsEveryStepInOrderWithTheValuesTheConsoleShowed) {
  const std::string out = CalibrateWithRecord();
  const std::vector<json> events = Events(record::RecordPath());

  // The events in order: each phase's measurements, then its end.
  Lines sequence;
  for (const json& e : events) {
    std::string name = e["event"];
    if (e.contains("phase")) name += " " + e["phase"].get<std::string>();
    if (sequence.empty() || sequence.back() != name) sequence.push_back(name);
  }
  EXPECT_EQ(
      sequence,
      (Lines{"run_start", "mode_start", "phase_end preparation", "measurement reference",
             "phase_end reference", "measurement coarse", "phase_end coarse", "measurement fine",
             "phase_end fine", "measurement stabilisation", "phase_end stabilisation",
             "measurement balance", "phase_end balance", "phase_end save", "mode_end", "run_end"}));
  for (size_t i = 1; i < events.size(); ++i)
    EXPECT_GE(events[i]["t"].get<double>(), events[i - 1]["t"].get<double>()) << i;

  // Each centre measurement is the console's "Average" line, each balance measurement its
  // iteration line, in the same order.
  Lines averages, iterations, recordedAverages, recordedIterations;
  for (const std::string& line : Split(out)) {
    if (line.rfind("Average = ", 0) == 0) averages.push_back(line);
    if (line.rfind("Iteration ", 0) == 0) iterations.push_back(line);
  }
  std::vector<int> lights;
  for (const json& e : events) {
    if (e["event"] != "measurement") continue;
    EXPECT_GT(e["frame_advance"].get<int>(), 0);
    if (e["what"] == "centre") {
      recordedAverages.push_back("Average = " + Format("%.4f", e["mean"]));
      EXPECT_EQ(e["frames_read"], 10);
      if (e["phase"] != "reference") lights.push_back(e["light"]);
    }
    if (e["what"] == "taps") {
      recordedIterations.push_back("Iteration " + std::to_string(e["step"].get<int>()) +
                                   ": A tap avg intensity = " + Format("%10.3f", e["a"]) +
                                   " B tap avg intensity = " + Format("%10.3f", e["b"]));
      EXPECT_EQ(e["frames_read"], 100);
      EXPECT_EQ(e["gain_a"], 0x42 + e["step"].get<int>()) << "the gain in force when measured";
    }
  }
  EXPECT_EQ(recordedAverages, averages);
  EXPECT_EQ(recordedIterations, iterations);
  // The light of each probe is the level the light got, in order (after phase 1's "off").
  const std::vector<int> written = scene::LightWrites();
  EXPECT_EQ(lights, std::vector<int>(written.begin() + 1, written.end()));

  const json& balance = events[events.size() - 4];
  EXPECT_EQ(balance["phase"], "balance");
  EXPECT_EQ(balance["result"], "caught_up");
  EXPECT_EQ(balance["raised"], "A");
  EXPECT_EQ(balance["iterations"], 3);
  const json& modeEnd = events[events.size() - 2];
  EXPECT_EQ(modeEnd["saved_page"], 1);
  EXPECT_EQ(modeEnd["failure"], nullptr);
  EXPECT_EQ(modeEnd["reference"], 0);
  EXPECT_EQ(modeEnd["light"], written.back());
  EXPECT_EQ(std::tie(modeEnd["gain_a"], modeEnd["gain_b"]), std::make_tuple(0x45, 0x42));
  EXPECT_EQ(modeEnd["tap_difference"], 0.0);
  EXPECT_EQ(events.back()["saved_pages"], json::array({1}));
}

// A run killed in the middle of a mode leaves a record that reads line by line up to that moment.
TEST_F(RecordWriterTest, AKilledRunKeepsEveryLineWrittenBeforeIt) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Killed in the coarse search, once the lit probe has been measured.
    CalibrateWithRecord([] {
      scene::StopFramesWhen([](const sim::Exposure& e, uint64_t) {
        if (e.light >= 32768 && e.secondsSinceLightChange > 1.05) raise(SIGKILL);
        return false;
      });
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const auto records = std::filesystem::directory_iterator("records");
  ASSERT_NE(begin(records), end(records));
  const std::string path = begin(records)->path().string();
  std::ifstream in(path);
  std::vector<json> events;
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(json::accept(line)) << "a line cut short: " << line;
    events.push_back(json::parse(line));
  }
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0]["event"], "run_start");
  EXPECT_EQ(events[1]["event"], "mode_start");
  EXPECT_EQ(events.back()["event"], "measurement");
  EXPECT_EQ(events.back()["phase"], "coarse");
  for (const json& e : events)
    EXPECT_NE(e["event"], "mode_end");
}

// A record that cannot be written costs one line on standard error, naming the path; the run is
// the same to the byte.
TEST_F(RecordWriterTest, ARecordThatCannotBeWrittenChangesNothingButOneLineOnStandardError) {
  const std::string withRecord = CalibrateWithRecord();
  std::filesystem::remove_all("records");
  std::ofstream("records") << "a file where the folder should be";

  testing::internal::CaptureStderr();
  const std::string withoutRecord = CalibrateWithRecord();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(withoutRecord, withRecord);
  EXPECT_EQ(err, "Cannot write the run's record to " + record::RecordPath() + "\n");
  EXPECT_EQ(record::RecordPath().rfind("records/tapcal-", 0), 0u);
}

// A record that can no longer be written in the middle of the stabilisation (the disk is full):
// its one line on standard error waits until the console's line of dots has ended.
TEST_F(RecordWriterTest, ARecordFailingMidLineWaitsForTheConsoleLineToEnd) {
  struct rlimit unlimited;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  const std::string console = testing_support::OneTerminal([] {
    record::StartRun();
    record::OpenRunRecord(kSkipped);
    record::NoteModeStart(0, ".\\x64tm6740Nd_8_x.CCA", ".\\x64tm6740Nd_8_x.CVI", 640, 480, 8);
    scene::Start(0, Camera);
    // Once the fine search has ended, the record's file can grow no more.
    scene::StopFramesWhen([](const sim::Exposure&, uint64_t) {
      const std::vector<json> events = Events(record::RecordPath());
      if (!events.empty() && events.back()["event"] == "phase_end" &&
          events.back()["phase"] == "fine") {
        struct rlimit full;
        full.rlim_cur = std::filesystem::file_size(record::RecordPath());
        full.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &full);
      }
      return false;
    });
    CalibrateMode(0);
    scene::Stop();
  });
  setrlimit(RLIMIT_FSIZE, &unlimited);
  signal(SIGXFSZ, previousHandler);

  const std::string aside = "Cannot write the run's record to " + record::RecordPath() + "\n";
  const size_t stabilising = console.find("Stabilizing CCD.");
  ASSERT_NE(stabilising, std::string::npos) << console;
  const size_t lineEnd = console.find('\n', stabilising);
  EXPECT_EQ(console.substr(stabilising, lineEnd + 1 - stabilising), "Stabilizing CCD. Done.\n");
  EXPECT_EQ(console.substr(lineEnd + 1, aside.size()), aside) << console;
  EXPECT_EQ(console.find("Cannot write"), lineEnd + 1) << "written once, where the line ended";
  EXPECT_EQ(console.rfind("Cannot write"), lineEnd + 1);
}

}  // namespace
