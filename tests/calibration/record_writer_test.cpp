// The run's record as the calibration writes it, on the fakes and the virtual clock: what it holds,
// what is left of it when the run is killed, and that it never changes the run.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "calibration/calibration.h"
#include "platform/host_name.h"
#include "platform/message_box.h"
#include "record/judge_record.h"
#include "record/record_name.h"
#include "record/record_reader.h"
#include "record/run_record.h"
#include "record/verdict.h"
#include "scene.h"
#include "support/bench_process.h"
#include "support/one_terminal.h"

// The failure's message box holds no test.
void platform::ShowMessageBox(const char*) {}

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
    return RecordMode(0, [&before] {
      scene::Start(0, Camera);
      if (before) before();
    });
  }

  // One mode calibrated on the scene that `start` sets up, the record open around it as a run
  // keeps it; the calibration's console output.
  // `preset`: the answers to the mode's preset as the run gives them, and the gains it set.
  static std::string RecordMode(int mode, const std::function<void()>& start, int result = 1,
                                const record::CommandAnswers& preset = scene::PresetAnswers(),
                                PresetGains presetGains = {}) {
    start();  // the virtual clock from 0, then the run's
    record::StartRun();
    record::OpenRunRecord(kSkipped);
    record::NoteModeStart(mode, ".\\x64tm6740Nd_8_x.CCA", ".\\x64tm6740Nd_8_x.CVI", 640,
                          mode % 2 ? 240 : 480, mode < 2 ? 8 : 10, preset);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CalibrateMode(mode, presetGains), result);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    scene::Stop();
    record::NoteModeEnd(mode);
    record::CloseRunRecord(result == 1 ? "completed" : "calibration_failed",
                           result == 1 ? -1 : mode);
    return out;
  }

  // The record as its reader takes it from the file, which must hold no problem.
  static record::Record ReadBack() {
    record::Record read;
    std::string error;
    EXPECT_TRUE(record::ReadRecord(record::RecordPath(), &read, &error)) << error;
    record::JudgeRecord(read);
    EXPECT_TRUE(read.problems.empty()) << read.problems[0].Text();
    return read;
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

// A measurement that read frames while none came is set aside, noted, and taken again once frames
// come back; frames that stay away end the mode as no image, and the record says how long it
// waited.
TEST_F(RecordWriterTest, FramesHeldUpAreNotedAndMeasuredAgain) {
  // Held from 0.9 s after the write of 32768: the coarse and fine probes read at 1.01..1.10 s.
  const auto hold = [](double until) {
    return [until] {
      scene::HoldFramesWhen([until](const sim::Exposure& e, uint64_t) {
        return e.light == 32768 && e.secondsSinceLightChange >= 0.9 &&
               e.secondsSinceLightChange < until;
      });
    };
  };
  struct Late {
    std::string phase;
    int step;
    bool resumed;
    double waited;
    int staleReads;
  };
  const auto late = [](const std::vector<json>& events) {
    std::vector<Late> found;
    for (const json& e : events) {
      if (e["event"] != "frames_late") continue;
      EXPECT_EQ(e["mode"], 0);
      found.push_back({e["phase"], e["step"], e["resumed"], e["waited"], e["stale_reads"]});
      // Held up: not one new frame, none stale.
      if (e["phase"] != "balance") {
        EXPECT_EQ(e["frames_read"], 10);
        EXPECT_EQ(e["stale_reads"], 0);
      }
    }
    return found;
  };

  RecordMode(0, [&] {
    scene::Start(0, Camera);
    hold(1.6)();
  });
  std::vector<json> events = Events(record::RecordPath());
  std::vector<Late> found = late(events);
  for (const json& e : events)
    EXPECT_TRUE(e["event"] != "measurement" || e["frame_advance"].get<int>() > 0) << e;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::tie(found[0].phase, found[0].step, found[0].resumed),
            std::make_tuple("coarse", 1, true));
  EXPECT_EQ(std::tie(found[1].phase, found[1].step, found[1].resumed),
            std::make_tuple("fine", 0, true));
  EXPECT_NEAR(found[0].waited, 0.5, 0.02);
  EXPECT_EQ(events[events.size() - 2]["saved_page"], 1);

  RecordMode(
      0,
      [&] {
        scene::Start(0, Camera);
        hold(20)();
      },
      0);
  events = Events(record::RecordPath());
  found = late(events);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::tie(found[0].phase, found[0].resumed), std::make_tuple("coarse", false));
  EXPECT_EQ(found[0].waited, 5.0);
  EXPECT_EQ(events[events.size() - 2]["failure"], "Calibration failed: no image from the camera");

  // Stale: frames away for 1.2 s from the balance's first gain command, so the measurement after
  // it (0.5 s later, 100 reads 10 ms apart) reads the frame from before it 70 times, then fresh
  // ones. It is set aside and taken again; the one that stands read none from before.
  RecordMode(0, [&] {
    scene::Start(0, Camera);
    scene::HoldFramesAfterCommand(":MGA=043", 1200);
  });
  events = Events(record::RecordPath());
  found = late(events);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::tie(found[0].phase, found[0].step, found[0].resumed),
            std::make_tuple("balance", 1, true));
  EXPECT_NEAR(found[0].staleReads, 70, 2);
  EXPECT_EQ(events[events.size() - 2]["saved_page"], 1);
}

// A mode's end holds only what its procedure set: a check's mode never opened, and a mode closed
// before its procedure set anything, have no settings, not the preset's gains and a light of 0
// they never had.
TEST_F(RecordWriterTest, AModeEndHoldsNoSettingsItsModeNeverHad) {
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check ? "a check's mode never opened" : "a calibration's mode that set nothing");
    record::StartRun();
    if (check) {
      record::OpenCheckRecord(kSkipped, "");
      record::NoteCheckModeEnd(1, "no page of mode 1 on record");
      record::CloseCheckRecord("completed", -1);
    } else {
      record::OpenRunRecord(kSkipped);
      record::NoteModeStart(1, "a.CCA", "a.CVI", 640, 240, 8, scene::PresetAnswers());
      record::NoteModeEnd(1);
      record::CloseRunRecord("grab_failed", 1);
    }
    int ends = 0;
    for (const json& e : Events(record::RecordPath())) {
      if (e["event"] != "mode_end") continue;
      ++ends;
      for (const char* key : {"reference", "light", "gain_a", "gain_b"})
        EXPECT_TRUE(e.contains(key) && e[key].is_null()) << key << ": " << e;
    }
    EXPECT_EQ(ends, 1);
  }
}

// The dark picture read again at setting 0 is in the record as the same step, each reading with
// its number; the reference phase's end counts them.
TEST_F(RecordWriterTest, TheDarkPicturesConfirmationIsRecorded) {
  // A lamp still going out at the first dark reading: read again twice, then setting 1 is found.
  RecordMode(0, [] {
    scene::Start(0, [](const sim::Exposure& e) -> std::pair<int, int> {
      if (e.light >= 32768) return {235 + (e.mga - 0x42), 238};
      const int dark = e.secondsSinceLightChange < 2 ? 40 : e.vra >= 1 ? 5 : 1;
      return {dark, dark};
    });
  });
  std::vector<std::pair<int, int>> reference;  // step, repeat
  int confirmations = -1;
  for (const json& e : Events(record::RecordPath())) {
    if (e["event"] == "measurement" && e["phase"] == "reference")
      reference.emplace_back(e["step"], e["repeat"]);
    if (e["event"] == "phase_end" && e["phase"] == "reference") confirmations = e["confirmations"];
  }
  EXPECT_EQ(reference, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
  EXPECT_EQ(confirmations, 2);
  const record::Record& read = record::WrittenRecord();
  ASSERT_EQ(read.modes.size(), 1u);
  EXPECT_EQ(read.modes[0].measurements.at(1).repeat, 1);
}

// What the camera made of the calibration's commands is kept: a page it did not acknowledge is
// never called saved, and the commands it did not acknowledge are counted and flagged.
TEST_F(RecordWriterTest, TheCamerasAnswersAreKept) {
  struct Case {
    const char* name;
    const char* prefix;  // the commands the camera does not acknowledge; none when null
    CameraReply reply;
    const char* pageWrite;
    json savedPages, unconfirmedPages;
    int unacknowledgedReference, unacknowledgedGain;
    std::string verdict;  // the mode's, its start
  };
  const Case cases[] = {
      {"all acknowledged",
       nullptr,
       CameraReply::kAcknowledged,
       "acknowledged",
       {1},
       json::array(),
       0,
       0,
       "within tolerance"},
      {"the page write refused",
       ":WRPG",
       CameraReply::kRefused,
       "refused",
       json::array(),
       {1},
       0,
       0,
       "failed: the camera refused the write of page 1 on every sending: the page keeps what it "
       "held before this run"},
      {"the page write not answered",
       ":WRPG",
       CameraReply::kNotAnswered,
       "not_answered",
       json::array(),
       {1},
       0,
       0,
       "failed: the camera did not answer the write of page 1: whether it saved the page is not "
       "known"},
      {"one gain command refused",
       ":MGA=044",
       CameraReply::kRefused,
       "acknowledged",
       {1},
       json::array(),
       0,
       1,
       "needs attention: the camera did not acknowledge 1 of the balance's 3 gain commands"},
      {"the reference command not answered",
       ":VRA=000",
       CameraReply::kNotAnswered,
       "acknowledged",
       {1},
       json::array(),
       1,
       0,
       "needs attention: the camera did not acknowledge 1 of the reference search's 1 reference "
       "commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrateWithRecord([&c] {
      if (c.prefix) scene::AnswerCommands(c.prefix, c.reply);
    });
    const std::vector<json> events = Events(record::RecordPath());
    const json& save = events[events.size() - 3];
    const json& modeEnd = events[events.size() - 2];
    const json& runEnd = events.back();
    ASSERT_EQ(save["phase"], "save");
    EXPECT_EQ(save["page"], 1);
    EXPECT_EQ(save["result"], modeEnd["page_write"] == "acknowledged" ? "saved" : c.pageWrite);
    EXPECT_EQ(modeEnd["page_write"], c.pageWrite);
    EXPECT_EQ(modeEnd["saved_page"], c.savedPages.empty() ? json(nullptr) : json(1));
    EXPECT_EQ(modeEnd["unacknowledged"]["reference"], c.unacknowledgedReference);
    EXPECT_EQ(modeEnd["unacknowledged"]["gain"], c.unacknowledgedGain);
    EXPECT_EQ(modeEnd["sent"]["reference"], 1);
    EXPECT_GE(modeEnd["sent"]["gain"], 3);
    EXPECT_EQ(runEnd["saved_pages"], c.savedPages);
    EXPECT_EQ(runEnd["unconfirmed_pages"], c.unconfirmedPages);
    EXPECT_EQ(modeEnd["verdict"]["text"].get<std::string>().rfind(c.verdict, 0), 0u)
        << modeEnd["verdict"]["text"];

    // Its reader takes the same from the file.
    const record::Record read = ReadBack();
    EXPECT_EQ(read.modes.at(0).end->pageWrite, c.pageWrite);
    EXPECT_EQ(read.end->unconfirmedPages.size(), c.unconfirmedPages.size());
    EXPECT_EQ(read.modes[0].verdict->text, modeEnd["verdict"]["text"]);
    std::filesystem::remove_all("records");
  }
}

// The camera's answer to each command of the mode's preset is in mode_start; a gain the preset did
// not set is null wherever the record would state it, until the balance sends one, and the verdict
// names the command that stopped the chain.
TEST_F(RecordWriterTest, ThePresetsAnswersAreKeptAndOnlyTheGainsItSetAreClaimed) {
  const char* const chain[] = {":SMDA",    ":SMB=0",   ":DDP=0",   ":ADS=1E0",
                               ":MGA=042", ":MGB=042", ":VRA=000", ":VRB=000"};
  // The chain answered `reply` at `stop`, and not sent after it.
  const auto answers = [&chain](int stop, const char* reply) {
    record::CommandAnswers preset;
    for (int i = 0; i < 8; ++i)
      preset.emplace_back(chain[i], i < stop ? "acknowledged" : i == stop ? reply : "not_sent");
    return preset;
  };
  struct Case {
    const char* name;
    record::CommandAnswers preset;
    PresetGains gains;
    // Tap A is the dimmer one and raised from 0x43: its gain is known from the first raise on;
    // tap B's gain is never sent by the balance.
    bool gainAKnownBeforeTheBalance, gainBKnown;
    std::string verdict;  // the mode's, its start
  };
  const Case cases[] = {
      {"taken whole", answers(8, ""), {true, true}, true, true, "within tolerance"},
      {"gain B refused",
       answers(5, "refused"),
       {true, false},
       true,
       false,
       "needs attention: the camera refused the preset's :MGB=042, so :VRA=000, :VRB=000 never "
       "reached it: the mode ran from settings not known (what the camera kept from before), and "
       "the page may hold them"},
      {"gain A not answered",
       answers(4, "not_answered"),
       {false, false},
       false,
       false,
       "needs attention: the camera did not answer the preset's :MGA=042, so :MGB=042, :VRA=000, "
       ":VRB=000 never reached it"},
      {"the last reference not answered",
       answers(7, "not_answered"),
       {true, true},
       true,
       true,
       "needs attention: the camera did not answer the preset's :VRB=000: the mode ran"},
  };
  const auto gain = [](bool known, int value) { return known ? json(value) : json(nullptr); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMode(
        0, [] { scene::Start(0, Camera); }, 1, c.preset, c.gains);
    const std::vector<json> events = Events(record::RecordPath());
    const json& modeStart = events.at(1);
    ASSERT_EQ(modeStart["event"], "mode_start");
    ASSERT_EQ(modeStart["preset"].size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(modeStart["preset"][i]["command"], c.preset[i].first);
      EXPECT_EQ(modeStart["preset"][i]["reply"], c.preset[i].second);
    }
    int stated = 0;
    for (const json& event : events) {
      const bool measured = event["event"] == "measurement";
      const bool balanceEnd = event["event"] == "phase_end" && event["phase"] == "balance";
      if (!measured && !balanceEnd && event["event"] != "mode_end") continue;
      SCOPED_TRACE(event.dump());
      ++stated;
      // From the first raise on, tap A's gain is the one the balance sent.
      if (!measured || (event["phase"] == "balance" && event["step"] > 0)) {
        EXPECT_TRUE(event["gain_a"].is_number() && event["gain_a"] >= 0x43);
      } else {
        EXPECT_EQ(event["gain_a"], gain(c.gainAKnownBeforeTheBalance, 0x42));
      }
      EXPECT_EQ(event["gain_b"], gain(c.gainBKnown, 0x42));
    }
    EXPECT_GT(stated, 10);
    const json& modeEnd = events[events.size() - 2];
    EXPECT_EQ(modeEnd["gain_a"], 0x45);
    EXPECT_EQ(modeEnd["verdict"]["text"].get<std::string>().rfind(c.verdict, 0), 0u)
        << modeEnd["verdict"]["text"];

    // Its reader takes the same from the file.
    const record::Record read = ReadBack();
    EXPECT_EQ(read.modes.at(0).preset, c.preset);
    EXPECT_EQ(read.modes[0].end->gainB.has_value(), c.gainBKnown);
    EXPECT_EQ(read.modes[0].verdict->text, modeEnd["verdict"]["text"]);
    std::filesystem::remove_all("records");
  }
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
  EXPECT_EQ(err,
            "Cannot write the run's record to " + record::RecordPath() + ": Not a directory\n");
  EXPECT_EQ(record::RecordPath().rfind("records/tapcal-", 0), 0u);
}

// A record is created only where nothing stands, a dangling link included: the run takes the
// next name, and nothing is created where a link points.
TEST_F(RecordWriterTest, IsCreatedOnlyWhereNothingStands) {
  std::filesystem::create_directory("records");
  char host[256] = "";
  ASSERT_TRUE(platform::GetLocalHostName(host, sizeof host));
  // The names of the run's second, whichever of these it falls into: a dangling link at the
  // first, an earlier record at the second.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 3; ++t) {
    char stamp[32];
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&t)), 0u);
    std::filesystem::create_symlink("../pointed-at",
                                    "records/" + record::RecordFileName(host, stamp));
    std::ofstream("records/" + record::RecordFileName(host, stamp, 2)) << "an earlier record\n";
  }
  testing::internal::CaptureStderr();
  record::StartRun();
  record::OpenRunRecord(kSkipped);
  EXPECT_TRUE(record::CloseRunRecord("completed", -1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string path = record::RecordPath();
  EXPECT_EQ(path.substr(path.size() - 8), "-3.jsonl") << path;
  EXPECT_FALSE(std::filesystem::exists("pointed-at"));
  EXPECT_EQ(Events(path).front()["event"], "run_start");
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
    record::NoteModeStart(0, ".\\x64tm6740Nd_8_x.CCA", ".\\x64tm6740Nd_8_x.CVI", 640, 480, 8,
                          scene::PresetAnswers());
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

  const std::string aside =
      "Cannot write the run's record to " + record::RecordPath() + ": File too large\n";
  const size_t stabilising = console.find("Stabilizing CCD.");
  ASSERT_NE(stabilising, std::string::npos) << console;
  const size_t lineEnd = console.find('\n', stabilising);
  EXPECT_EQ(console.substr(stabilising, lineEnd + 1 - stabilising), "Stabilizing CCD. Done.\n");
  EXPECT_EQ(console.substr(lineEnd + 1, aside.size()), aside) << console;
  EXPECT_EQ(console.find("Cannot write"), lineEnd + 1) << "written once, where the line ended";
  EXPECT_EQ(console.rfind("Cannot write"), lineEnd + 1);
}

// The run's start names who ran it (the account the tool runs as), when in local time with the
// offset from UTC, and the CAL file the lookup built.
TEST_F(RecordWriterTest, RunStartNamesWhoRanItWhenAndWithWhichCalFile) {
  const char* before = std::getenv("TZ");
  const std::string savedZone = before ? before : "";
  const struct {
    const char* zone;
    const char* offset;
    int minutes;
  } zones[] = {{"XST-5:30", "+05:30", 330}, {"NST3:30", "-03:30", -210}, {"UTC0", "+00:00", 0}};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.zone);
    setenv("TZ", zone.zone, 1);
    tzset();
    record::Lookup lookup = kSkipped;
    lookup.calFile = "C:\\Program Files\\Norvale\\cfg\\MEAS-07.1";
    record::StartRun();
    record::OpenRunRecord(lookup);
    record::CloseRunRecord("completed", -1);
    const json start = Events(record::RecordPath()).front();
    EXPECT_EQ(start["record"], record::kRecordFormat);
    EXPECT_EQ(start["operator"], getpwuid(geteuid())->pw_name);
    EXPECT_EQ(start["cal_file"], "C:\\Program Files\\Norvale\\cfg\\MEAS-07.1");
    const std::string local = start["local_time"];
    ASSERT_EQ(local.size(), 25u) << local;
    EXPECT_EQ(local.substr(19), zone.offset);
    std::tm utc{}, there{};
    ASSERT_TRUE(strptime(start["utc"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc));
    ASSERT_TRUE(strptime(local.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &there));
    EXPECT_EQ(timegm(&there) - timegm(&utc), zone.minutes * 60);
    std::filesystem::remove_all("records");
  }
  if (before)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  // Before the lookup built a path there is none to name.
  record::StartRun();
  record::OpenRunRecord(kSkipped);
  record::CloseRunRecord("completed", -1);
  EXPECT_EQ(Events(record::RecordPath()).front()["cal_file"], nullptr);
}

// A mean is 1000 whole samples over 1000, or over 4000 in the 10-bit modes: five decimals hold it
// exactly, and the record writes no more than that, nor anything less. What the console printed
// of it, the record's value prints the same.
TEST_F(RecordWriterTest, NumbersHoldWhatTheMeasurementSupports) {
  sim::SensorModel model(sim::DrawSensorParameters(11), 11);
  const std::string out = RecordMode(2, [&model] { scene::Start(2, &model); });
  std::ifstream in(record::RecordPath());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const std::regex tooLong(R"([0-9]\.[0-9]{6,})");
  EXPECT_FALSE(std::regex_search(text, tooLong)) << text;
  int means = 0, fifthDecimals = 0;
  Lines averages;
  for (const json& e : Events(record::RecordPath())) {
    for (const char* key : {"mean", "a", "b", "tap_difference"}) {
      if (!e.contains(key) || !e[key].is_number()) continue;
      const double samples = e[key].get<double>() * 4000.0;
      EXPECT_NEAR(samples, std::round(samples), 1e-6) << e.dump();
      ++means;
      fifthDecimals += std::fmod(std::round(samples), 2.0) != 0.0;
    }
    if (e["event"] == "measurement" && e["what"] == "centre")
      averages.push_back("Average = " + Format("%.4f", e["mean"]));
  }
  // Each mean with its samples' spread (none in a dark picture that every sample reads as 0) and
  // its frames' scatter, and the mode's end with the expanded uncertainty of each figure judged:
  // the dark reading's is Student's t for its frames less one times the scatter's uncertainty.
  json dark, modeEnd;
  for (const json& e : Events(record::RecordPath())) {
    if (e["event"] == "mode_end") modeEnd = e;
    if (e["event"] != "measurement") continue;
    const bool taps = e["what"] == "taps";
    EXPECT_EQ(e.contains("spread_a") && e.contains("spread_b"), taps) << e.dump();
    EXPECT_EQ(e.contains("spread"), !taps) << e.dump();
    const double spread = taps ? std::min(e["spread_a"].get<double>(), e["spread_b"].get<double>())
                          : e["mean"].get<double>() > 1.0 ? e["spread"].get<double>()
                                                          : 1.0;
    EXPECT_GT(spread, 0.1) << e.dump();
    if (e["phase"] == "reference") dark = e;
  }
  const json& u = modeEnd["uncertainty"];
  for (const char* figure : {"dark_reading", "centre", "tap_difference", "step_per_raise"})
    EXPECT_GT(u.value(figure, 0.0), 0.0) << figure << " in " << modeEnd.dump();
  ASSERT_TRUE(dark.contains("frame_u")) << dark.dump();
  EXPECT_EQ(dark["frames_distinct"], 10) << dark.dump();
  EXPECT_NEAR(u["dark_reading"].get<double>(),
              record::CoverageFactor(9) * dark["frame_u"]["mean"].get<double>(), 0.0006);
  // Read back as written.
  record::Record read;
  std::string error;
  ASSERT_TRUE(record::ReadRecord(record::RecordPath(), &read, &error)) << error;
  record::JudgeRecord(read);
  ASSERT_TRUE(read.modes.at(0).end);
  const record::Uncertainties& readU = read.modes[0].end->uncertainty;
  EXPECT_EQ(readU.centre, u["centre"].get<double>());
  EXPECT_EQ(readU.tapDifference, u["tap_difference"].get<double>());
  EXPECT_EQ(readU.darkReading, u["dark_reading"].get<double>());
  EXPECT_GT(means, 20);
  EXPECT_GT(fifthDecimals, 0) << "no mean of this 10-bit mode needed its fifth decimal";
  Lines printed;
  for (const std::string& line : Split(out))
    if (line.rfind("Average = ", 0) == 0) printed.push_back(line);
  EXPECT_EQ(averages, printed);
}

// Tap B raised to 0x04B measured a wider gap than at 0x04A: the camera keeps 0x04A, and the record
// says so, with the tap means there and the step per raise the balance measured.
TEST_F(RecordWriterTest, TheBalancesEndNamesTheGainsKeptAndTheRaiseTakenBack) {
  RecordMode(0, [] {
    scene::Start(0, [](const sim::Exposure& e) -> std::pair<int, int> {
      if (e.light < 32768) return {5, 5};
      // 0.7 of a count per unit of tap B's gain, in whole counts as the frames hold them: the
      // means are 238 and 231, 232, ... and at 0x04B a reading that went down instead.
      const int units = e.mgb - 0x42;
      return {238, units == 9 ? 235 : 231 + (7 * units) / 10};
    });
  });
  const std::vector<json> events = Events(record::RecordPath());
  const json& balance = events[events.size() - 4];
  ASSERT_EQ(balance["phase"], "balance");
  EXPECT_EQ(balance["result"], "widened");
  EXPECT_EQ(balance["raised"], "B");
  EXPECT_EQ(std::tie(balance["gain_a"], balance["gain_b"]), std::make_tuple(0x42, 0x4A));
  EXPECT_EQ(balance["taken_back"], 0x4B);
  EXPECT_EQ(balance["iterations"], 9);
  EXPECT_EQ(std::tie(balance["a"], balance["b"]), std::make_tuple(238.0, 236.0));
  EXPECT_GT(balance["step_per_raise"].get<double>(), 0.5);
  const json& modeEnd = events[events.size() - 2];
  EXPECT_EQ(modeEnd["tap_difference"], 2.0);
  EXPECT_EQ(modeEnd["verdict"]["state"], "needs_attention");
  EXPECT_EQ(modeEnd["verdict"]["reasons"][0]["rule"], "balance_short");
}

// The verdicts the tool writes are those its reader makes of the file: the same rules on the same
// rounded numbers. Read without them (as a format-1 record), the file judges the same.
TEST_F(RecordWriterTest, TheVerdictWrittenIsTheOneItsReaderMakesOfTheFile) {
  struct Case {
    const char* name;
    scene::TapValues camera;
    std::string verdict;  // the mode's
  };
  const Case cases[] = {
      {"balanced in the window", Camera, "within tolerance"},
      {"a dark reading of 47 counts at setting 0 that stays, the taps at 249",
       [](const sim::Exposure& e) -> std::pair<int, int> {
         if (e.light < 32768) return {47, 1};
         return {235 + (e.mga - 0x42), 249};
       },
       "needs attention: reference setting 0 was chosen from a dark reading of 47.000 \u00b1 "
       "0.000 counts"},
      {"dark at every setting",
       [](const sim::Exposure&) -> std::pair<int, int> {
         return {1, 1};
       },
       "failed: Calibration failed: excess Vref"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fails = c.verdict.rfind("failed", 0) == 0;
    RecordMode(
        0, [&c] { scene::Start(0, c.camera); }, fails ? 0 : 1);
    record::Record written;
    std::string error;
    ASSERT_TRUE(record::ReadRecord(record::RecordPath(), &written, &error)) << error;
    record::JudgeRecord(written);
    EXPECT_TRUE(written.problems.empty()) << written.problems[0].Text();
    ASSERT_TRUE(written.verdictRecorded && written.modes.at(0).verdictRecorded);
    EXPECT_EQ(written.modes[0].verdict->text.rfind(c.verdict, 0), 0u)
        << written.modes[0].verdict->text;

    // The same file with neither the verdicts nor the balance's end it states.
    std::string bare;
    for (json e : Events(record::RecordPath())) {
      for (const char* key : {"verdict", "taken_back", "a", "b", "step_per_raise"})
        if (e["event"] != "measurement") e.erase(key);
      bare += e.dump() + "\n";
    }
    std::istringstream in(bare);
    record::Record judged = record::ParseRecord(in);
    record::JudgeRecord(judged);
    ASSERT_FALSE(judged.verdictRecorded || judged.modes.at(0).verdictRecorded);
    EXPECT_EQ(judged.verdict->text, written.verdict->text);
    EXPECT_EQ(judged.modes[0].verdict->text, written.modes[0].verdict->text);
    EXPECT_EQ(record::WrittenRecord().verdict->text, written.verdict->text);
    std::filesystem::remove_all("records");
  }
}

}  // namespace
