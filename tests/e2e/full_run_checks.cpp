#include "full_run_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "sensor_model.h"

namespace full_run {

namespace {

using nlohmann::json;

const char* kCalibrating[] = {"Calibrating 640 x 480 @ 8-bits.", "Calibrating 640 x 240 @ 8-bits.",
                              "Calibrating 640 x 480 @ 10-bits.",
                              "Calibrating 640 x 240 @ 10-bits."};

// Settings the camera held when a page was saved, rebuilt from the commands it received: each
// preset (":SMDA") starts from the preset values.
struct Settings {
  int vra = 0, mga = 0x42, mgb = 0x42;
  double savedAt = 0;  // bench seconds of the page write
};

std::map<int, Settings> PagesFromCommands(const json& received) {
  std::map<int, Settings> pages;
  Settings now;
  for (const json& entry : received) {
    std::string command = entry["command"];
    if (!entry["accepted"].get<bool>()) continue;
    if (command == ":SMDA\r") now = Settings{};
    if (command.size() == 9 && command[4] == '=') {
      int value = std::stoi(command.substr(5, 3), nullptr, 16);
      std::string mnemonic = command.substr(1, 3);
      if (mnemonic == "VRA") now.vra = value;
      if (mnemonic == "MGA") now.mga = value;
      if (mnemonic == "MGB") now.mgb = value;
    }
    if (command.rfind(":WRPG", 0) == 0) {
      now.savedAt = entry["t"];
      pages[command[5] - '0'] = now;
    }
  }
  return pages;
}

// The last LightLevel the instrument took before `time`.
int LightBefore(const json& traffic, double time) {
  int light = -1;
  for (const json& entry : traffic)
    if (entry.value("object", "") == "LightLevel" && entry["op"] == "write" &&
        entry["time"].get<double>() < time)
      light = entry["value"];
  return light;
}

}  // namespace

std::vector<std::string> BenchArgs(uint64_t sensorSeed, const std::vector<std::string>& faults) {
  std::vector<std::string> args{"--homing-ms", "1500",          "--ramp-ms",
                                "300",         "--sensor-seed", std::to_string(sensorSeed)};
  for (const std::string& fault : faults) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  return args;
}

nlohmann::json StateAfterTheRun(const testing_support::BenchProcess& bench) {
  // The tool has ended; give the bench a moment to see its stream connection close.
  json state;
  for (int i = 0; i < 100; ++i) {
    state = bench.State();
    if (state["frame_source"]["clients"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return state;
}

void ExpectFourCalibratedModes(const FullRun& full, uint64_t sensorSeed) {
  ExpectFourCalibratedModes(full, sensorSeed == 0 ? sim::DefaultSensorParameters()
                                                  : sim::DrawSensorParameters(sensorSeed));
}

void ExpectFourCalibratedModes(const FullRun& full, const sim::SensorParameters& parameters) {
  const transcript::Run& run = full.run;
  EXPECT_FALSE(full.tool.timedOut);
  EXPECT_EQ(full.tool.exitCode, 0);  // no thread left joinable, nothing aborted
  // Nothing on standard error: the grabber library would tell there what was left held at exit.
  EXPECT_EQ(full.tool.err, "");
  EXPECT_EQ(run.startUp, (std::vector<std::string>{"Starting diffuser disk", "Homing ND wheel"}));
  EXPECT_TRUE(run.unexpected.empty()) << testing::PrintToString(run.unexpected) << full.tool.out;
  EXPECT_TRUE(run.closingLine);
  ASSERT_EQ(run.modes.size(), 4u) << full.tool.out;

  sim::SensorModel model(parameters);
  const json& camera = full.state["camera"];
  const std::map<int, Settings> sent = PagesFromCommands(camera["received"]);

  // The board server was released: the frame stream has no client left. The last mode left the
  // camera binned at 10 bits, and its frames followed.
  const json& source = full.state["frame_source"];
  EXPECT_EQ(source["clients"], 0);
  EXPECT_GT(source["frames_sent"].get<uint64_t>(), 100u);
  EXPECT_EQ(source["height"], 240);
  EXPECT_EQ(source["bits"], 10);

  // Per mode, the verdict the sensor's own readings call for: "within_tolerance" when the camera
  // was left clearly right, "needs_attention" when clearly wrong, none (either) at the edges.
  std::vector<std::string> verdicts(4);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    const transcript::ModeRun& mode = run.modes[m];
    EXPECT_EQ(mode.mode, m);
    EXPECT_EQ(mode.calibratingLine, kCalibrating[m]);
    EXPECT_EQ(mode.setupPrompts, m == 0);
    ASSERT_GE(mode.referenceSetting, 0);
    EXPECT_EQ(mode.averages.size() >= static_cast<size_t>(mode.referenceSetting + 2), true);
    ASSERT_FALSE(mode.averages.empty());
    EXPECT_LE(mode.stabilisationDots, 10);
    EXPECT_TRUE(mode.stabilisationDone);
    ASSERT_GE(mode.iterations.size(), 2u);

    // The page holds what this run sent for the mode.
    const int page = m + 1;
    ASSERT_TRUE(sent.count(page));
    const Settings& settings = sent.at(page);
    const json& saved = camera["pages"][std::to_string(page)];
    ASSERT_TRUE(saved.is_object()) << "page " << page << " not saved";
    EXPECT_EQ(saved["VRA"], settings.vra);
    EXPECT_EQ(saved["MGA"], settings.mga);
    EXPECT_EQ(saved["MGB"], settings.mgb);
    EXPECT_EQ(saved["VRA"], mode.referenceSetting);
    EXPECT_EQ(saved["SMB"], m % 2 ? 4 : 0);
    EXPECT_EQ(saved["DDP"], m < 2 ? 0 : 1);

    // The sensor's own settled centre reading for the light the search left, before the balance
    // touched a gain: below 240, and within a count of the tool's last reading.
    const int light = LightBefore(full.state["instrument"]["sdo"], settings.savedAt);
    ASSERT_GT(light, 0);
    sim::Exposure exposure;
    exposure.vra = settings.vra;
    exposure.binned = m % 2 == 1;
    exposure.bits = m < 2 ? 8 : 10;
    exposure.light = light;
    const double centre = model.ExpectedReading(0, exposure);
    EXPECT_LT(centre, 240.0);
    EXPECT_NEAR(centre, mode.averages.back(), 1.0);

    // After the balance the taps differ by no more than one gain unit can correct.
    exposure.mga = settings.mga;
    exposure.mgb = settings.mgb;
    const double a = model.ExpectedReading(0, exposure), b = model.ExpectedReading(1, exposure);
    EXPECT_LE(std::fabs(a - b), parameters.gainPerUnit * std::max(a, b) + 0.2)
        << "A " << a << " B " << b;
    if (a > 231.0 && a < 244.0 && std::max(a, b) < 249.0) verdicts[m] = "within_tolerance";
    if (a > 246.0 || a < 229.0) verdicts[m] = "needs_attention";
  }

  // The record agrees with the device: each mode's end names the page the camera saved for it,
  // with the reference setting and gains that page holds.
  ASSERT_FALSE(full.record.empty()) << "no record in the working directory";
  EXPECT_TRUE(full.reportWritten) << "no report beside the record";
  EXPECT_EQ(full.record.front()["event"], "run_start");
  EXPECT_EQ(full.record.front()["lookup"], "connected");
  EXPECT_EQ(full.record.front()["cal_mac"], full.record.front()["bridge"]["mac"]);
  // Who ran it, when, and with which CAL file.
  const json& start = full.record.front();
  EXPECT_EQ(start["record"], 4);
  EXPECT_TRUE(start["operator"].is_string() && !start["operator"].get<std::string>().empty())
      << start;
  EXPECT_TRUE(std::regex_match(start.value("local_time", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << start;
  const std::string calFile = start.value("cal_file", "");
  const std::string calName = "\\cfg\\" + start.value("host", "") + ".1";
  EXPECT_TRUE(calFile.size() > calName.size() &&
              calFile.compare(calFile.size() - calName.size(), calName.size(), calName) == 0)
      << calFile;
  EXPECT_EQ(full.record.back()["event"], "run_end");
  EXPECT_EQ(full.record.back()["outcome"], "completed");
  EXPECT_EQ(full.record.back()["saved_pages"], json::array({1, 2, 3, 4}));
  EXPECT_EQ(full.record.back()["unconfirmed_pages"], json::array());
  std::vector<json> modeEnds;
  bool flagged = false;
  for (const json& event : full.record) {
    if (event["event"] == "mode_end") modeEnds.push_back(event);
    // The end-of-frame callback ran during every measurement, in the 32-bit exe's calling
    // convention too.
    if (event["event"] == "measurement") {
      EXPECT_GT(event["frame_advance"].get<int>(), 0) << event;
    }
  }
  ASSERT_EQ(modeEnds.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("record of mode " + std::to_string(m));
    const json& saved = camera["pages"][std::to_string(m + 1)];
    EXPECT_EQ(modeEnds[m]["mode"], m);
    EXPECT_EQ(modeEnds[m]["saved_page"], m + 1);
    EXPECT_EQ(modeEnds[m]["page_write"], "acknowledged");
    EXPECT_EQ(modeEnds[m]["unacknowledged"], json({{"reference", 0}, {"gain", 0}}));
    EXPECT_EQ(modeEnds[m]["failure"], nullptr);
    EXPECT_EQ(modeEnds[m]["reference"], saved["VRA"]);
    EXPECT_EQ(modeEnds[m]["gain_a"], saved["MGA"]);
    EXPECT_EQ(modeEnds[m]["gain_b"], saved["MGB"]);
    // The expanded uncertainty of each figure the verdict judged, from the measurements' spread.
    for (const char* figure : {"dark_reading", "centre", "tap_difference"})
      EXPECT_GT(modeEnds[m]["uncertainty"].value(figure, 0.0), 0.0) << figure << modeEnds[m];
    const json& verdict = modeEnds[m]["verdict"];
    ASSERT_TRUE(verdict.is_object()) << modeEnds[m];
    if (!verdicts[m].empty()) {
      EXPECT_EQ(verdict["state"], verdicts[m]) << verdict;
    }
    flagged = flagged || verdict["state"] != "within_tolerance";
  }
  EXPECT_EQ(full.record.back()["verdict"]["state"],
            flagged ? "needs_attention" : "within_tolerance");
  // The report shows every mode's judged figures as value ± expanded uncertainty.
  const std::regex centre("the centre after the balance: [0-9]+\\.[0-9]+ \u00b1 [0-9]+\\.[0-9]+");
  EXPECT_EQ(std::distance(std::sregex_iterator(full.report.begin(), full.report.end(), centre),
                          std::sregex_iterator()),
            4)
      << full.report;
  EXPECT_EQ(modeEnds[3]["light"], full.state["instrument"]["light_level"]);
}

void ReadRunRecord(const std::string& workDir, FullRun* full) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(workDir) / "records", error)) {
    if (entry.path().extension() == ".html") {
      full->reportWritten = true;
      full->reportPath = "records/" + entry.path().filename().string();
      std::ifstream page(entry.path(), std::ios::binary);
      full->report.assign(std::istreambuf_iterator<char>(page), {});
    }
    if (entry.path().extension() != ".jsonl") continue;
    EXPECT_TRUE(full->record.empty()) << "more than one record: " << entry.path();
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      full->record.push_back(json::parse(line, nullptr, false));
  }
}

void ExpectExcessVrefEndsTheRun(const FullRun& full) {
  const transcript::Run& run = full.run;
  EXPECT_EQ(full.tool.exitCode, 0);
  EXPECT_TRUE(run.unexpected.empty()) << testing::PrintToString(run.unexpected);
  ASSERT_EQ(run.modes.size(), 1u);  // no further mode is opened
  EXPECT_EQ(run.modes[0].averages.size(), 20u);
  EXPECT_EQ(run.modes[0].referenceSetting, -1);
  EXPECT_TRUE(run.closingLine);

  const json& camera = full.state["camera"];
  for (const auto& [page, saved] : camera["pages"].items())
    EXPECT_TRUE(saved.is_null()) << page;
  EXPECT_EQ(camera["registers"]["VRA"], 0x13);
  // One preset only: mode 1 was never opened.
  int presets = 0;
  for (const json& entry : camera["received"])
    presets += entry["command"] == ":SMDA\r";
  EXPECT_EQ(presets, 1);
}

}  // namespace full_run
