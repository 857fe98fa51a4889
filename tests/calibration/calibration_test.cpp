#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <tuple>

#include "calibration/calibration.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"
#include "scene.h"
#include "sensor_model.h"

namespace {

using Lines = std::vector<std::string>;

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

int Count(const Lines& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(prefix, 0) == 0;
  }));
}

struct Result {
  int result;
  std::string out;
  std::string err;
  Lines commands;
  std::vector<int> lights;
};

// `before` runs once the scene is set up, right before the calibration.
Result Calibrate(int mode, scene::TapValues values, const std::function<void()>& before = {}) {
  scene::Start(mode, std::move(values));
  if (before) before();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Result r;
  r.result = CalibrateMode(mode);
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  r.commands = scene::CameraCommands();
  r.lights = scene::LightWrites();
  scene::Stop();
  return r;
}

// A dark tap A reading `dark` at every reference setting; lit, both taps follow `lit` of the level.
scene::TapValues Scene(int dark, std::function<int(int level)> lit) {
  return [=](const sim::Exposure& e) {
    int value = e.light == 0 ? dark : lit(static_cast<int>(e.light));
    return std::make_pair(value, value);
  };
}

TEST(CalibrationTest, ReferenceVoltageSearch) {
  // Setting 0 already reads above 3.0: found there, once a second reading agrees.
  Result found = Calibrate(0, Scene(4, [](int) { return 237; }));
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.commands.front(), ":VRA=000\r");
  EXPECT_EQ(Count(found.commands, ":VRA="), 1);
  EXPECT_EQ(SplitLines(found.out)[0], "Average = 4.0000");
  EXPECT_EQ(SplitLines(found.out)[1], "Average = 4.0000");
  EXPECT_EQ(SplitLines(found.out)[2], "Setting Vref A to 0");

  // The dark reading rises one count per setting: 3.0 itself is not enough, 4 at setting 3.
  Result rising = Calibrate(0, [](const sim::Exposure& e) {
    int value = e.light == 0 ? e.vra + 1 : 237;
    return std::make_pair(value, value);
  });
  EXPECT_EQ(Count(rising.commands, ":VRA="), 4);
  EXPECT_NE(rising.out.find("Average = 3.0000\nAverage = 4.0000\nSetting Vref A to 3\n"),
            std::string::npos);

  // Twenty dark means of 3.0: failure, the message box, nothing saved, the light left off.
  Result failed = Calibrate(0, Scene(3, [](int) { return 237; }));
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(Count(failed.commands, ":VRA="), 20);
  EXPECT_EQ(failed.commands.back(), ":VRA=013\r");
  EXPECT_EQ(Count(SplitLines(failed.out), "Average = 3.0000"), 20);
  EXPECT_EQ(failed.err, "Calibration failed: excess Vref\n");
  EXPECT_EQ(failed.lights, std::vector<int>{0});
  EXPECT_EQ(Count(failed.commands, ":WRPG"), 0);
}

// A dark reading above the threshold at setting 0 is read again, a second apart, until two
// readings agree within 0.5 counts or ten were taken; the last one decides. `dark` is what the
// centre reads with the light off, by the seconds since the light went off.
TEST(CalibrationTest, TheDarkPictureAtSettingZeroIsConfirmed) {
  struct Case {
    const char* name;
    std::function<int(double seconds, int setting)> dark;
    std::vector<std::string> lines;  // the console up to the setting found
  };
  const Case cases[] = {
      {"a black level above the threshold costs one reading",
       [](double, int) { return 5; },
       {"Average = 5.0000", "Average = 5.0000", "Setting Vref A to 0"}},
      {"a lamp still going out: the search goes on at setting 1",
       [](double t, int setting) {
         return t < 2 ? 47 : t < 3 ? 12 : setting >= 3 ? 4 : 1;
       },
       {"Average = 47.0000", "Average = 12.0000", "Average = 1.0000", "Average = 1.0000",
        "Average = 1.0000", "Average = 1.0000", "Average = 4.0000", "Setting Vref A to 3"}},
      {"a lamp going out to a black level above the threshold",
       [](double t, int) { return t < 2 ? 47 : 5; },
       {"Average = 47.0000", "Average = 5.0000", "Average = 5.0000", "Setting Vref A to 0"}},
      {"readings that never agree: ten, and the last decides",
       // The readings' frames come at 1.11..1.20 s after the light went off, then 1.1 s apart.
       [](double t, int) { return 55 - 5 * static_cast<int>((t - 1.0) / 1.1); },
       {"Average = 55.0000", "Average = 50.0000", "Average = 45.0000", "Average = 40.0000",
        "Average = 35.0000", "Average = 30.0000", "Average = 25.0000", "Average = 20.0000",
        "Average = 15.0000", "Average = 10.0000", "Setting Vref A to 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Calibrate(0, [&c](const sim::Exposure& e) {
      const int value = e.light == 0 ? c.dark(e.secondsSinceLightChange, e.vra) : 237;
      return std::make_pair(value, value);
    });
    EXPECT_EQ(r.result, 1);
    const Lines lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), c.lines.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(c.lines.size())), c.lines);
    const int setting = std::stoi(c.lines.back().substr(std::strlen("Setting Vref A to ")));
    EXPECT_EQ(Count(r.commands, ":VRA="), setting + 1);
  }

  // The readings again are a second apart, each after its own wait: 1000 ms, then ten frames.
  scene::Start(0, Scene(5, [](int) { return 237; }));
  testing::internal::CaptureStdout();
  CalibrateMode(0);
  testing::internal::GetCapturedStdout();
  const std::vector<uint32_t> sleeps = fake::Sleeps();
  scene::Stop();
  const auto reference = std::find(sleeps.begin(), sleeps.end(), 100u);
  ASSERT_NE(reference, sleeps.end());
  EXPECT_EQ(std::vector<uint32_t>(reference, reference + 12),
            (std::vector<uint32_t>{100, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 1000}));
  EXPECT_EQ(std::count(reference + 12, reference + 22, 10u), 10);
}

TEST(CalibrationTest, PhaseOneWritesBeforeAnyCommand) {
  Result r = Calibrate(2, Scene(4 * 4, [](int) { return 237 * 4; }));
  auto writes = fake::CanCallsOf("CAN_SDOWrite");
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(std::tie(writes[0].node, writes[0].index, writes[0].data),
            std::make_tuple(64, 0x2028, std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(std::tie(writes[1].node, writes[1].index, writes[1].data),
            std::make_tuple(127, 0x2030, std::vector<uint8_t>{0x00, 0x00, 0x46, 0x43}));
  EXPECT_EQ(std::tie(writes[2].node, writes[2].index, writes[2].subindex, writes[2].data),
            std::make_tuple(127, 0x2010, 2, std::vector<uint8_t>{0x0E, 0x02}));
  EXPECT_EQ(r.commands.back(), ":WRPG3\r");
}

TEST(CalibrationTest, LightSearches) {
  struct Case {
    const char* name;
    std::function<int(int level)> lit;  // the reading at a level; at level 0 it is the dark 5
    std::vector<int> lightsAfterZero;   // the writes after phase 1's and the first probe's 0
    bool coarseComplete;
    std::string fineLine;  // "" when phase 4 prints nothing
  };
  const Case cases[] = {
      {"coarse mean of exactly 235.0",
       [](int l) { return l == 32768 ? 235 : 100; },
       {32768, 32768},
       true,
       "Setting gains at average intensity of 235.000000"},
      {"coarse mean of exactly 240.0, then the fine step of 327",
       [](int l) { return l >= 32000 ? 240 : 100; },
       {32768, 32768, 32441, 32114, 31787},
       true,
       "Setting gains at average intensity of 100.000000"},
      {"start level below 200: fine step 1",
       [](int l) { return l >= 200   ? 250
                          : l == 128 ? 240
                                     : 239; },
       {32768, 16384, 8192, 4096, 2048, 1024, 512, 256, 128, 128, 127},
       true,
       "Setting gains at average intensity of 239.000000"},
      {"fine search never below 240 keeps the last positive level",
       [](int) { return 250; },
       {32768, 16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 1},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Calibrate(0, Scene(5, c.lit));
    EXPECT_EQ(r.result, 1);
    std::vector<int> expected{0, 0};
    expected.insert(expected.end(), c.lightsAfterZero.begin(), c.lightsAfterZero.end());
    EXPECT_EQ(r.lights, expected);
    Lines lines = SplitLines(r.out);
    EXPECT_EQ(Count(lines, "Coarse set complete. Setting fine."), c.coarseComplete ? 1 : 0);
    EXPECT_EQ(Count(lines, "Setting gains at average intensity of "), c.fineLine.empty() ? 0 : 1);
    if (!c.fineLine.empty()) {
      EXPECT_EQ(Count(lines, c.fineLine), 1);
    }
  }
}

TEST(CalibrationTest, StartLevelZeroSkipsTheFineSearch) {
  // Lit or not, the centre reads 236: the first coarse probe (level 0) is inside the window.
  Result r = Calibrate(0, [](const sim::Exposure&) { return std::make_pair(236, 236); });
  EXPECT_EQ(r.lights, (std::vector<int>{0, 0}));
  EXPECT_EQ(Count(SplitLines(r.out), "Coarse set complete. Setting fine."), 1);
  EXPECT_EQ(Count(SplitLines(r.out), "Setting gains at average intensity of "), 0);
  EXPECT_EQ(r.result, 1);
}

TEST(CalibrationTest, SeventeenProbesWithoutMeetingTheWindow) {
  Result r = Calibrate(0, Scene(5, [](int) { return 100; }));
  // Phase 1's 0, then 17 probes climbing to 65535, then the fine search's first probe.
  ASSERT_EQ(r.lights.size(), 1u + 17u + 1u);
  EXPECT_EQ(r.lights[17], 65535);
  EXPECT_EQ(r.lights[18], 65535);
  EXPECT_EQ(Count(SplitLines(r.out), "Coarse set complete"), 0);
}

// Instrument writes that fail are not reported and change nothing in the flow: the procedure goes
// on with what it measures.
TEST(CalibrationTest, FailedInstrumentWritesChangeNothingInTheFlow) {
  const auto values = Scene(5, [](int level) {
    return level >= 40000 ? 250 : level >= 32768 ? 237 : 100;
  });
  const Result healthy = Calibrate(0, values);
  ASSERT_EQ(healthy.lights, (std::vector<int>{0, 0, 32768, 32768}));

  // Phase 1's writes (light off, then the real and the word): the lamp is off already and the
  // scene ignores the rest, so the run is the healthy one to the letter.
  const std::tuple<const char*, int, int> unnoticed[] = {
      {"CAN_SDOWrite", 1, 0}, {"CAN_SDOWrite", 2, -1}, {"CAN_SDOWrite", 3, 0}};
  for (const auto& failure : unnoticed) {
    SCOPED_TRACE(std::string(std::get<0>(failure)) + " #" + std::to_string(std::get<1>(failure)));
    Result r = Calibrate(0, values, [&failure] { std::apply(fake::FailCall, failure); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, healthy.out);
    EXPECT_EQ(r.commands, healthy.commands);
    EXPECT_EQ(r.lights, healthy.lights);
  }

  // The coarse probe at 32768 lost: the centre stays dark, so the search climbs on from what it
  // measured, and saves the page as usual.
  Result lost = Calibrate(0, values, [] { fake::FailCall("CAN_SDOWrite", 5, 0); });
  EXPECT_EQ(lost.result, 1);
  EXPECT_EQ(lost.lights, (std::vector<int>{0, 0, 32768, 49152, 40960, 36864, 36864}));
  EXPECT_EQ(lost.err, "");
  Lines lines = SplitLines(lost.out);
  // The reference reading and its confirmation, and two dark probes.
  EXPECT_EQ(Count(lines, "Average = 5.0000"), 4);
  EXPECT_EQ(Count(lines, "Coarse set complete. Setting fine."), 1);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.rfind("Average = ", 0) == 0 || line.rfind("Setting ", 0) == 0 ||
                line.rfind("Coarse set", 0) == 0 || line.rfind("Stabilizing CCD.", 0) == 0 ||
                line.rfind("Iteration ", 0) == 0)
        << line;
  EXPECT_EQ(lost.commands.back(), ":WRPG1\r");
}

// Frames come at the end of each 10 ms sleep: after a light write and its one-second idle wait,
// the centre is measured at 1.01..1.10 s and each stabilisation pass k over k+0.11..k+1.10 s.
TEST(CalibrationTest, StabilisationWaitsForTwoReadingsToAgree) {
  Result r = Calibrate(0, [](const sim::Exposure& e) {
    if (e.light == 0) return std::make_pair(5, 5);
    double t = e.secondsSinceLightChange;
    int value = t < 1.105 ? 239 : t < 2.105 ? 237 : 235;
    return std::make_pair(value, value);
  });
  // The message's own full stop, then one dot for each of the two passes that moved.
  EXPECT_NE(r.out.find("Stabilizing CCD... Done.\n"), std::string::npos) << r.out;
}

TEST(CalibrationTest, StabilisationGivesUpAfterTenPasses) {
  Result r = Calibrate(0, [](const sim::Exposure& e) {
    if (e.light == 0) return std::make_pair(5, 5);
    double t = e.secondsSinceLightChange;
    int value = t < 1.105 ? 237 : static_cast<int>(t - 0.105) % 2 ? 238 : 230;
    return std::make_pair(value, value);
  });
  EXPECT_NE(r.out.find("Stabilizing CCD." + std::string(10, '.') + " Done.\n"), std::string::npos);
}

TEST(CalibrationTest, TapGainBalance) {
  struct Case {
    const char* name;
    scene::TapValues values;
    Lines gainCommands;  // the commands between the last VRA and the page
  };
  auto lit = [](std::function<std::pair<int, int>(const sim::Exposure&)> taps) {
    return [taps](const sim::Exposure& e) {
      return e.light == 0       ? std::make_pair(5, 5)
             : e.light == 32768 ? taps(e)
                                : std::make_pair(100, 100);
    };
  };
  const Case cases[] = {
      {"equal means raise tap B first",
       lit([](const sim::Exposure&) { return std::make_pair(237, 237); }),
       {":MGB=043\r"}},
      {"a first raise that widens the gap goes back to 0x042",
       lit([](const sim::Exposure& e) { return std::make_pair(238, 236 - (e.mgb - 0x42)); }),
       {":MGB=043\r", ":MGB=042\r"}},
      {"tap A catching up exactly ends with the gain last sent",
       lit([](const sim::Exposure& e) { return std::make_pair(235 + (e.mga - 0x42), 238); }),
       {":MGA=043\r", ":MGA=044\r", ":MGA=045\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Calibrate(1, c.values);
    auto firstGain = std::find_if(r.commands.begin(), r.commands.end(),
                                  [](const std::string& s) { return s.rfind(":MG", 0) == 0; });
    Lines gains(firstGain, r.commands.end() - 1);
    EXPECT_EQ(gains, c.gainCommands);
    EXPECT_EQ(r.commands.back(), ":WRPG2\r");
    EXPECT_EQ(Count(SplitLines(r.out), "Iteration "),
              static_cast<int>(c.gainCommands.size()) +
                  (c.gainCommands.size() == 2 && c.gainCommands[1] == ":MGB=042\r" ? 0 : 1));
  }
}

TEST(CalibrationTest, GainStopsAtTheTopOfTheCommandRange) {
  // A camera that ignores gain commands: tap A never catches up.
  Result r = Calibrate(3, [](const sim::Exposure& e) {
    if (e.light == 0) return std::make_pair(5 * 4, 5 * 4);
    return e.light == 32768 ? std::make_pair(236 * 4, 238 * 4) : std::make_pair(400, 400);
  });
  ASSERT_GE(r.commands.size(), 2u);
  EXPECT_EQ(r.commands[r.commands.size() - 2], ":MGA=FFF\r");
  EXPECT_EQ(r.commands.back(), ":WRPG4\r");
  EXPECT_EQ(Count(r.commands, ":MGA="), 0xFFF - 0x43 + 1);  // 0x043 .. 0xFFF
}

// Frames held back while the light is at 32768, from `from` to `until` seconds after its write.
std::function<bool(const sim::Exposure&, uint64_t)> Within(double from, double until) {
  return [=](const sim::Exposure& e, uint64_t) {
    return e.light == 32768 && e.secondsSinceLightChange >= from &&
           e.secondsSinceLightChange < until;
  };
}

// A page is written only from measurements of a live picture under a light the instrument
// confirmed: frames that stop, frames too small to sample, or an idle wait without one answered
// status read end the procedure at once with the message box, and nothing more reaches the camera.
TEST(CalibrationTest, NoPictureOrNoInstrumentStopsBeforeTheSave) {
  const char kNoImage[] = "Calibration failed: no image from the camera\n";
  const char kNoInstrument[] = "Calibration failed: instrument not responding\n";
  const auto healthy = Scene(5, [](int level) { return level >= 32768 ? 237 : 100; });
  // Tap A never catches up, so the balance goes on raising until something stops it.
  const scene::TapValues behind = [](const sim::Exposure& e) {
    if (e.light == 0) return std::make_pair(5, 5);
    return e.light == 32768 ? std::make_pair(236, 238) : std::make_pair(100, 100);
  };
  struct Case {
    const char* name;
    scene::TapValues values;
    std::function<void()> fault;
    scene::Geometry geometry;
    int result;
    std::string message;  // "" when it saves
    Lines commands;
    int lastLight;
  };
  const Case cases[] = {
      {"frames stop before the reference search",
       healthy,
       [] { scene::StopFramesWhen([](const sim::Exposure&, uint64_t) { return true; }); },
       {},
       0,
       kNoImage,
       {":VRA=000\r"},
       0},
      {"frames stop in the coarse search",
       healthy,
       [] {
         scene::StopFramesWhen([](const sim::Exposure& e, uint64_t) { return e.light == 32768; });
       },
       {},
       0,
       kNoImage,
       {":VRA=000\r"},
       32768},
      // The fine search measures 1.01..1.10 s after its write; the stabilisation comes after.
      {"frames stop in the stabilisation",
       healthy,
       [] {
         scene::StopFramesWhen([](const sim::Exposure& e, uint64_t) {
           return e.light == 32768 && e.secondsSinceLightChange > 1.105;
         });
       },
       {},
       0,
       kNoImage,
       {":VRA=000\r"},
       32768},
      {"frames stop in the balance",
       behind,
       [] { scene::StopFramesAtCommand(":MGA=045\r"); },
       {},
       0,
       kNoImage,
       {":VRA=000\r", ":MGA=043\r", ":MGA=044\r", ":MGA=045\r"},
       32768},
      // A busy host's pause: frames that come back within 5 s are measured again, and the mode
      // saves as it would have. The centre is measured 1.01..1.10 s after each light write.
      {"frames held up 0.7 s around the coarse and fine probes",
       healthy,
       [] { scene::HoldFramesWhen(Within(0.9, 1.6)); },
       {},
       1,
       "",
       {":VRA=000\r", ":MGB=043\r", ":WRPG1\r"},
       32768},
      {"frames held up through a whole stabilisation pass",
       healthy,
       [] { scene::HoldFramesWhen(Within(1.105, 2.6)); },
       {},
       1,
       "",
       {":VRA=000\r", ":MGB=043\r", ":WRPG1\r"},
       32768},
      {"frames held up longer than 5 s",
       healthy,
       [] { scene::HoldFramesWhen(Within(0.9, 6.5)); },
       {},
       0,
       kNoImage,
       {":VRA=000\r"},
       32768},
      {"no status read answered in the preparation",
       healthy,
       [] { fake::FailCallsFrom("CAN_SDORead", 0, 0); },
       {},
       0,
       kNoInstrument,
       {},
       0},
      // Reads 1 to 3 answer the preparation and the two coarse probes.
      {"no status read answered in the fine search",
       healthy,
       [] {
         for (int use = 4; use <= 13; ++use)
           fake::FailCall("CAN_SDORead", use, use % 2 ? 0 : -1);
       },
       {},
       0,
       kNoInstrument,
       {":VRA=000\r"},
       32768},
      {"an instrument that answers but stays busy",
       healthy,
       [] {
         fake::SetObjectReader({64, 0x2021, 0},
                               [](uint64_t) { return std::vector<uint8_t>{0x02}; });
       },
       {},
       1,
       "",
       {":VRA=000\r", ":MGB=043\r", ":WRPG1\r"},
       32768},
      {"the smallest frame that still measures: 19 rows, 20 columns",
       healthy,
       {},
       {20, 19},
       1,
       "",
       {":VRA=000\r", ":MGB=043\r", ":WRPG1\r"},
       32768},
      {"18 rows are too few", healthy, {}, {640, 18}, 0, kNoImage, {":VRA=000\r"}, 0},
      {"19 columns are too few", healthy, {}, {19, 480}, 0, kNoImage, {":VRA=000\r"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Start(0, c.values, c.geometry);
    if (c.fault) c.fault();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = CalibrateMode(0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(scene::CameraCommands(), c.commands);
    const std::vector<int> lights = scene::LightWrites();
    ASSERT_FALSE(lights.empty());
    EXPECT_EQ(lights.back(), c.lastLight);
    scene::Stop();
    // Every line the console got is ended, also where the procedure stopped.
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  }
}

// A measurement taken again after held-up frames is not shown twice: the console is the one of a
// run whose frames never paused.
TEST(CalibrationTest, FramesHeldUpLeaveTheConsoleAsItWouldBe) {
  const auto camera = Scene(5, [](int level) { return level >= 32768 ? 237 : 100; });
  const Result steady = Calibrate(0, camera);
  // Held up around a light write; then stale: the balance's measurement after its first gain
  // command reads the frame from before it for 0.7 s (0.5 s sleep, then 0.7 of its 1 s).
  for (const std::function<void()>& fault :
       {std::function<void()>([] { scene::HoldFramesWhen(Within(0.9, 1.6)); }),
        std::function<void()>([] { scene::HoldFramesAfterCommand(":MGB=043", 1200); })}) {
    const Result held = Calibrate(0, camera, fault);
    EXPECT_EQ(held.result, 1);
    EXPECT_EQ(held.out, steady.out);
    EXPECT_EQ(held.commands, steady.commands);
  }
}

TEST(CalibrationTest, IterationLineFormat) {
  Result r = Calibrate(0, [](const sim::Exposure& e) {
    if (e.light == 0) return std::make_pair(5, 5);
    return std::make_pair(237, 237);
  });
  EXPECT_NE(r.out.find("Iteration 0: A tap avg intensity =    237.000 B tap avg intensity =    "
                       "237.000\n"),
            std::string::npos);
}

// Many cameras: the procedure against the sensor model, on the virtual clock.
TEST(CalibrationTest, ManySeededCamerasCalibrateInEveryMode) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    sim::SensorModel model(sim::DrawSensorParameters(seed), seed);
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
      scene::Start(mode, &model);
      testing::internal::CaptureStdout();
      int result = CalibrateMode(mode);
      std::fflush(stdout);
      Lines lines = SplitLines(testing::internal::GetCapturedStdout());
      sim::Exposure end = scene::Current();
      Lines commands = scene::CameraCommands();
      scene::Stop();

      EXPECT_EQ(result, 1);
      EXPECT_EQ(commands.back(), ":WRPG" + std::to_string(mode + 1) + "\r");
      // The light search ended below 240, near the last reading it printed.
      std::string lastAverage;
      for (auto& line : lines)
        if (line.rfind("Average = ", 0) == 0) lastAverage = line.substr(10);
      sim::Exposure settled = end;
      settled.secondsSinceLightChange = 1e9;
      double centre = model.ExpectedReading(0, settled);
      EXPECT_LT(centre, 240.0);
      EXPECT_NEAR(centre, std::stod(lastAverage), 1.0);
      // The taps end within what one gain unit can correct.
      double a = model.ExpectedReading(0, settled), b = model.ExpectedReading(1, settled);
      double oneUnit = model.Parameters().gainPerUnit * std::max(a, b);
      EXPECT_LE(std::fabs(a - b), oneUnit + 0.2);  // and a little noise
    }
  }
}

// The bench's quick camera: every mode through in the fewest steps, as the soak runs rely on.
TEST(CalibrationTest, QuickCameraTakesTheFewestSteps) {
  sim::SensorModel model(sim::QuickSensorParameters());
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    scene::Start(mode, &model);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CalibrateMode(mode), 1);
    std::fflush(stdout);
    Lines lines = SplitLines(testing::internal::GetCapturedStdout());
    std::vector<int> lights = scene::LightWrites();
    scene::Stop();

    EXPECT_EQ(Count(lines, "Setting Vref A to 0"), 1);
    // Off for the preparation, then the search: dark, half light (a quarter after one probe too
    // bright, binned); the fine search takes the last level once.
    const std::vector<int> binned{0, 0, 32768, 16384, 16384}, full{0, 0, 32768, 32768};
    EXPECT_EQ(lights, mode % 2 ? binned : full);
    EXPECT_EQ(Count(lines, "Stabilizing CCD. Done."), 1);  // no dots: settled at once
    EXPECT_EQ(Count(lines, "Iteration "), 2);
  }
}

}  // namespace
