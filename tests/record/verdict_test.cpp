// The verdict's rules on small records made by hand: each rule on both sides of its tolerance,
// the failures, and the run's verdict from its modes'.
#include "record/verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "record/judge_record.h"
#include "record/record_reader.h"
#include "record_lines.h"

namespace {

using record::VerdictState;
using record_lines::ModeScript;
using testing::ElementsAreArray;
using testing::HasSubstr;

std::vector<std::string> Rules(const record::Verdict& verdict) {
  std::vector<std::string> rules;
  for (const record::Reason& reason : verdict.reasons)
    rules.push_back(reason.rule);
  return rules;
}

record::Record Read(const std::string& text) {
  std::istringstream in(text);
  record::Record read = record::ParseRecord(in);
  record::JudgeRecord(read);
  return read;
}

record::Verdict JudgedMode(const ModeScript& script) {
  const record::Record record = Read(record_lines::RunStart(1) + record_lines::Mode(script) +
                                     record_lines::RunEnd("completed"));
  EXPECT_FALSE(record.refused) << record.refusal;
  EXPECT_TRUE(record.problems.empty()) << record.problems[0].Text();
  return record::ModeVerdict(record, script.mode);
}

// The raised tap A gaining `step` counts on tap B per raise: `raises` measurements after the
// first, ending as `end` says.
ModeScript Balance(double a0, double b0, double step, int raises, const char* end) {
  ModeScript script;
  script.taps.clear();
  for (int i = 0; i <= raises; ++i)
    script.taps.push_back({a0 + step * i, b0});
  script.balanceEnd = end;
  return script;
}

TEST(Verdict, EachRuleOnBothSidesOfItsTolerance) {
  struct Case {
    const char* name;
    ModeScript script;
    std::vector<std::string> rules;  // none: within tolerance
    std::string shown;               // in the reasons' words
  };
  ModeScript clean;
  auto with = [&clean](auto change) {
    ModeScript script = clean;
    change(script);
    return script;
  };
  // A widened last raise of tap A, taken back: the taps kept are those of the pass before.
  ModeScript shortBalance = Balance(230.0, 238.0, 0.7, 6, "widened");
  shortBalance.taps.back() = {233.4, 238.0};  // measured wider than 234.2 before it
  ModeScript narrowNoise = Balance(237.6, 238.0, 0.7, 1, "caught_up");
  // The preset's chain as the tool records it, the camera answering `reply` at `stop` and nothing
  // sent after it.
  const auto preset = [&with](int stop, const char* reply) {
    return with([stop, reply](ModeScript& s) {
      const char* const chain[] = {":SMDA",    ":SMB=0",   ":DDP=0",   ":ADS=1E0",
                                   ":MGA=042", ":MGB=042", ":VRA=000", ":VRB=000"};
      for (int i = 0; i < 8; ++i)
        s.preset.emplace_back(chain[i], i < stop ? "acknowledged" : i == stop ? reply : "not_sent");
    });
  };
  const Case cases[] = {
      {"a clean mode", clean, {}, ""},
      {"the slow bench's run: a dark reading of 47.7 at setting 0, both taps near 249",
       with([](ModeScript& s) {
         s.dark = {47.7};
         s.taps = {{248.2, 249.5}, {248.9, 249.5}, {249.6, 249.5}};
       }),
       {"dark_reading_high", "centre_outside"},
       "reference setting 0 was chosen from a dark reading of 47.7000 counts"},
      {"a dark reading of exactly 6 counts", with([](ModeScript& s) { s.dark = {6.0}; }), {}, ""},
      // Chosen at 3.5 and read 3.0 later, still darkening: once dark it may read 2.5, half a
      // count under the threshold, which the procedure calls apart.
      {"the dark picture once out at exactly 2.5 counts",
       with([](ModeScript& s) { s.laterDark = 3.0; }),
       {"dark_reading_low"},
       "may read as little as 2.500, at 2.5"},
      {"the dark picture once out just above 2.5 counts",
       with([](ModeScript& s) { s.laterDark = 3.01; }),
       {},
       ""},
      {"the dark picture once out below 2.5 counts",
       with([](ModeScript& s) { s.laterDark = 2.9; }),
       {"dark_reading_low"},
       "may read as little as 2.300, below 2.5"},
      {"a dark reading just above 6 counts at setting 3",
       with([](ModeScript& s) {
         s.dark = {0.0, 0.4, 2.1, 6.01};
       }),
       {"dark_reading_high"},
       "reference setting 3"},
      {"a tap at 250 counts",
       with([](ModeScript& s) {
         s.taps = {{244.0, 250.1}, {244.7, 250.1}};
       }),
       {"full_scale", "balance_short"},
       "tap B reads 250.100 counts"},
      {"the centre at 245.0",
       with([](ModeScript& s) {
         s.taps = {{245.0, 245.3}, {245.0, 244.6}};
       }),
       {},
       ""},
      {"the centre above 245",
       with([](ModeScript& s) {
         s.taps = {{244.6, 245.5}, {245.3, 245.5}, {246.0, 245.5}};
       }),
       {"centre_outside"},
       "the centre reads 246.000 counts after the balance, above 245"},
      {"the centre below 230",
       with([](ModeScript& s) {
         s.taps = {{229.9, 229.5}, {229.9, 230.2}};
       }),
       {"centre_outside"},
       "below 230"},
      {"a balance stopped on noise, many steps short",
       shortBalance,
       {"balance_short"},
       "the taps end 4.500 counts apart, more than the balance's own step of 0.614 counts per "
       "raise"},
      {"a balance that caught up, under a step apart", narrowNoise, {}, ""},
      // The taps' bodies beside the seam columns, with the frames' scatter they come with: tap
      // B's seam column 0.9 counts above its body leaves the bodies 1.1 apart where the columns
      // the balance matched end 0.2 apart.
      {"a seam column off its tap",
       with([](ModeScript& s) {
         s.frames = ModeScript::Frames{100, 0.02, 0.02};
         for (const auto& taps : s.taps)
           s.bodies.push_back({taps[0], taps[1] - 0.9});
       }),
       {"seam_column"},
       "a seam column differs from its tap by about 0.90 counts"},
      {"the taps' bodies alike their seam columns",
       with([](ModeScript& s) {
         s.frames = ModeScript::Frames{100, 0.02, 0.02};
         s.bodies.assign(s.taps.begin(), s.taps.end());
       }),
       {},
       ""},
      {"raises that did not narrow the gap",
       with([](ModeScript& s) {
         s.taps = {{236.0, 238.0}, {235.9, 238.0}};
       }),
       {"balance_short"},
       "the balance's raises did not narrow the gap"},
      {"the gain ceiling",
       with([](ModeScript& s) { s.balanceEnd = "ceiling"; }),
       {"gain_ceiling"},
       "0xFFF"},
      {"a reading that never settled",
       with([](ModeScript& s) { s.stabilisation = "not_settled"; }),
       {"not_settled"},
       "ten passes"},
      {"a preset the camera took whole", preset(8, ""), {}, ""},
      {"the preset's gain B refused",
       preset(5, "refused"),
       {"preset_incomplete"},
       "the camera refused the preset's :MGB=042, so :VRA=000, :VRB=000 never reached it: the "
       "mode ran from settings not known"},
      {"the preset's last command not answered",
       preset(7, "not_answered"),
       {"preset_incomplete"},
       "the camera did not answer the preset's :VRB=000: the mode ran from settings not known"},
      {"the preset's first command not answered",
       preset(0, "not_answered"),
       {"preset_incomplete"},
       "the preset's :SMDA, so :SMB=0, :DDP=0, :ADS=1E0, :MGA=042, :MGB=042, :VRA=000, :VRB=000 "
       "never reached it"},
      {"an answer the reader does not know",
       preset(2, "perhaps"),
       {"preset_incomplete"},
       "the camera's answer to the preset's :DDP=0 is not known"},
  };
  std::vector<std::string> documented;
  for (const record::VerdictRule& rule : record::VerdictRules())
    documented.push_back(rule.name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Verdict verdict = JudgedMode(c.script);
    EXPECT_THAT(Rules(verdict), ElementsAreArray(c.rules)) << verdict.text;
    // Every rule that flags is one the page can list with its tolerance and reason.
    for (const std::string& rule : c.rules)
      EXPECT_THAT(documented, testing::Contains(rule));
    if (c.rules.empty()) {
      EXPECT_EQ(verdict.state, VerdictState::kWithinTolerance);
      EXPECT_EQ(verdict.text, "within tolerance");
      continue;
    }
    EXPECT_EQ(verdict.state, VerdictState::kNeedsAttention);
    EXPECT_EQ(verdict.text.rfind("needs attention: " + verdict.reasons[0].words, 0), 0u);
    EXPECT_THAT(verdict.text, HasSubstr(c.shown));
  }
}

// Guarded acceptance: a figure is inside only when it is inside its limit by more than its
// expanded uncertainty U, flagged as outside when past it by more than U, and too close to call
// between. Each figure at its limit from both sides, inside and outside the band.
TEST(Verdict, GuardedAcceptanceAtEachLimit) {
  // Every mean has U = 0.1 count (a spread of 0.05 sqrt(1000) over 1000 samples).
  const double kSpread = 0.05 * std::sqrt(1000.0);
  const auto script = [kSpread](auto change) {
    ModeScript s;
    s.spread = kSpread;
    change(s);
    return s;
  };
  // The centre: tap A caught up with tap B 0.1 ahead of it, kept at `centre`.
  const auto centre = [&script](double at) {
    return script([at](ModeScript& s) { s.taps = {{at - 0.6, at - 0.1}, {at, at - 0.1}}; });
  };
  // The dark picture: chosen at `chosen`, read `later` at the coarse search's first probe.
  const auto dark = [&script](double chosen, double later) {
    return script([chosen, later](ModeScript& s) {
      s.dark = {0.0, 1.1, chosen};
      s.laterDark = later;
    });
  };
  // Three raises of tap A of 0.5 each on a line, the last kept `past` counts beyond one step from
  // tap B: the gap less a step has U = 0.1 sqrt(2) sqrt(21 / 9) = 0.216.
  const auto gap = [&script](double past) {
    return script([past](ModeScript& s) {
      const double last = 238.0 - (0.5 + past);
      s.taps = {{last - 1.0, 238.0}, {last - 0.5, 238.0}, {last, 238.0}};
    });
  };
  // Tap B the brighter one, at `b` at the gains kept; the centre is out of the window anyway.
  const auto fullScale = [&script](double b) {
    return script([b](ModeScript& s) { s.taps = {{b - 0.6, b}, {b - 0.05, b}}; });
  };
  struct Case {
    const char* name;
    ModeScript script;
    std::vector<std::string> rules;  // none: within tolerance
    std::string shown;               // in the reasons' words
  };
  const std::string tooClose = "too close to the ";
  const Case cases[] = {
      {"centre 0.15 under 245", centre(244.85), {}, ""},
      {"centre 0.05 under 245", centre(244.95), {"centre_outside"}, tooClose + "245 limit"},
      {"centre 0.05 over 245", centre(245.05), {"centre_outside"}, tooClose + "245 limit"},
      {"centre 0.15 over 245",
       centre(245.15),
       {"centre_outside"},
       "counts after the balance, above 245"},
      {"centre 0.15 over 230", centre(230.15), {}, ""},
      {"centre 0.05 over 230", centre(230.05), {"centre_outside"}, tooClose + "230 limit"},
      {"centre 0.05 under 230", centre(229.95), {"centre_outside"}, tooClose + "230 limit"},
      {"centre 0.15 under 230", centre(229.85), {"centre_outside"}, "below 230"},
      {"dark reading 0.15 under 6", dark(5.85, 5.85), {}, ""},
      {"dark reading 0.05 under 6", dark(5.95, 5.95), {"dark_reading_high"}, tooClose + "6 limit"},
      {"dark reading 0.05 over 6", dark(6.05, 6.05), {"dark_reading_high"}, tooClose + "6 limit"},
      {"dark reading 0.15 over 6", dark(6.15, 6.15), {"dark_reading_high"}, "far above"},
      // Still darkening from 3.5: once dark it may read 2 later - 3.5, U = 0.1 sqrt(5) = 0.224.
      {"dark once out 0.3 over 2.5", dark(3.5, 3.15), {}, ""},
      {"dark once out 0.1 over 2.5", dark(3.5, 3.05), {"dark_reading_low"}, tooClose + "2.5 limit"},
      {"dark once out 0.1 under 2.5",
       dark(3.5, 2.95),
       {"dark_reading_low"},
       tooClose + "2.5 limit"},
      {"dark once out 0.3 under 2.5",
       dark(3.5, 2.85),
       {"dark_reading_low"},
       "may need a higher one"},
      {"dark no darker later", dark(3.1, 3.12), {}, ""},
      {"taps 0.35 within a step", gap(-0.35), {}, ""},
      {"taps 0.1 within a step", gap(-0.1), {"balance_short"}, "less than the balance's own step"},
      {"taps 0.1 beyond a step", gap(0.1), {"balance_short"}, "more than the balance's own step"},
      {"taps 0.35 beyond a step", gap(0.35), {"balance_short"}, "raise short"},
      {"tap B 0.15 under 250", fullScale(249.85), {"centre_outside"}, ""},
      {"tap B 0.05 under 250",
       fullScale(249.95),
       {"full_scale", "centre_outside"},
       tooClose + "250"},
      {"tap B 0.05 over 250",
       fullScale(250.05),
       {"full_scale", "centre_outside"},
       tooClose + "250"},
      {"tap B 0.15 over 250", fullScale(250.15), {"full_scale", "centre_outside"}, "full scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Verdict verdict = JudgedMode(c.script);
    EXPECT_THAT(Rules(verdict), ElementsAreArray(c.rules)) << verdict.text;
    EXPECT_EQ(verdict.state,
              c.rules.empty() ? VerdictState::kWithinTolerance : VerdictState::kNeedsAttention);
    EXPECT_THAT(verdict.text, HasSubstr(c.shown));
  }
}

// The uncertainties follow from the spreads: a mean of 1000 samples has U = 2 spread / sqrt(1000),
// a measured difference of two sqrt(2) of that; without spreads none is known.
TEST(Verdict, UncertaintiesFromTheSpreads) {
  ModeScript s;
  s.spread = 0.05 * std::sqrt(1000.0);
  s.taps = {{237.4, 238.0}, {238.1, 238.0}};
  const record::Record read =
      Read(record_lines::RunStart(3) + record_lines::Mode(s) + record_lines::RunEnd("completed"));
  ASSERT_EQ(read.modes.size(), 1u);
  const record::JudgedFigures figures = record::JudgedFiguresOf(read.modes[0]);
  ASSERT_TRUE(figures.darkReading && figures.centre && figures.tapDifference &&
              figures.stepPerRaise);
  EXPECT_NEAR(figures.darkReading->expanded.value_or(0), 0.1, 1e-9);
  EXPECT_NEAR(figures.centre->value, 238.1, 1e-9);
  EXPECT_NEAR(figures.centre->expanded.value_or(0), 0.1, 1e-9);
  // Two measurements: the line runs through both, and the step is their difference.
  EXPECT_NEAR(figures.tapDifference->value, 0.1, 1e-9);
  EXPECT_NEAR(figures.tapDifference->expanded.value_or(0), 0.1 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(figures.stepPerRaise->value, 0.7, 1e-9);
  EXPECT_NEAR(figures.stepPerRaise->expanded.value_or(0), 0.2, 1e-9);

  s.spread = 0.0;
  const record::Record bare =
      Read(record_lines::RunStart(3) + record_lines::Mode(s) + record_lines::RunEnd("completed"));
  const record::Uncertainties none = record::JudgedFiguresOf(bare.modes[0]).Expanded();
  EXPECT_FALSE(none.darkReading || none.centre || none.tapDifference || none.stepPerRaise);

  // A spread that no samples of 0 to 256 counts can have is named and not taken.
  s.spread = 300.0;
  const record::Record wild =
      Read(record_lines::RunStart(3) + record_lines::Mode(s) + record_lines::RunEnd("completed"));
  ASSERT_FALSE(wild.problems.empty());
  EXPECT_THAT(wild.problems[0].Text(), HasSubstr("\"spread\""));
  const record::Uncertainties unknown = record::JudgedFiguresOf(wild.modes.at(0)).Expanded();
  EXPECT_FALSE(unknown.darkReading || unknown.centre || unknown.tapDifference);
}

// Student's t for 95 % where the degrees of freedom are few, never below k = 2: a fraction of a
// degree truncated, none or infinitely many (a record's pixel spread) taken at k = 2.
TEST(Verdict, CoverageFactorIsStudentsTForFewDegreesOfFreedom) {
  const std::pair<double, double> cases[] = {
      {0.5, 12.706},
      {1, 12.706},
      {2, 4.303},
      {4, 2.776},
      {9, 2.262},
      {9.9, 2.262},
      {18, 2.101},
      {30, 2.042},
      {40, 2.021},
      {60, 2.000},
      {99, 2.0},
      {1e6, 2.0},
      {std::numeric_limits<double>::infinity(), 2.0},
  };
  for (const auto& [dof, k] : cases)
    EXPECT_NEAR(record::CoverageFactor(dof), k, 0.001) << dof << " degrees of freedom";
}

// A record that holds the scatter of each measurement's frames is judged by it: the figure's
// standard uncertainty from its measurement's, expanded by Student's t for the frames less one
// (the step per raise, two measurements' difference, by Welch-Satterthwaite's), whatever the
// pixels' spread says. Where the balance's readings scatter about its line more than their
// uncertainties explain beyond chance, the line's uncertainty is from that scatter; else from
// theirs.
TEST(Verdict, UncertaintiesFromTheFramesScatter) {
  const double t9 = record::CoverageFactor(9), t12 = record::CoverageFactor(12);
  ModeScript s;
  s.spread = 0.05 * std::sqrt(1000.0);  // U = 0.1 from the pixels alone
  s.frames = ModeScript::Frames{10, 0.3, 0.03};
  s.taps = {{237.4, 238.0}, {238.1, 238.0}};
  const record::Record two =
      Read(record_lines::RunStart(3) + record_lines::Mode(s) + record_lines::RunEnd("completed"));
  const record::JudgedFigures figures = record::JudgedFiguresOf(two.modes.at(0));
  ASSERT_TRUE(figures.darkReading && figures.centre && figures.tapDifference &&
              figures.stepPerRaise);
  EXPECT_NEAR(figures.darkReading->expanded.value_or(0), t9 * 0.3, 1e-9);
  EXPECT_NEAR(figures.centre->expanded.value_or(0), t9 * 0.3, 1e-9);
  EXPECT_NEAR(figures.tapDifference->expanded.value_or(0), t9 * 0.03, 1e-9);
  EXPECT_NEAR(figures.stepPerRaise->standard.value_or(record::Standard{}).dof, 18, 1e-9);
  EXPECT_NEAR(figures.stepPerRaise->expanded.value_or(0),
              record::CoverageFactor(18) * 0.03 * std::sqrt(2.0), 1e-9);

  // a - b at gains 0, 1, 2: -1.2, -0.3, +0.2, off their line by -1/15, 2/15, -1/15. At the last
  // gain the line's weights are -1/6, 1/3, 5/6 (squares 30/36, fourth powers 642/1296: 12.6
  // effective degrees of freedom of the frames' 9).
  s.taps = {{237.0, 238.2}, {237.9, 238.2}, {238.4, 238.2}};
  const double weights = std::sqrt(30.0 / 36.0), residuals = 6.0 / 225.0;
  for (const auto& [uDifference, expanded] :
       {std::pair{0.03, t12 * std::sqrt(residuals) * weights},  // chi-square 29.6: far wider
        std::pair{0.1, t12 * 0.1 * weights},     // 2.7: wider, but within chance (3.84 at 95 %)
        std::pair{0.2, t12 * 0.2 * weights}}) {  // 0.67: narrower
    SCOPED_TRACE(uDifference);
    s.frames = ModeScript::Frames{10, 0.3, uDifference};
    const record::Record three =
        Read(record_lines::RunStart(3) + record_lines::Mode(s) + record_lines::RunEnd("completed"));
    const record::JudgedFigures line = record::JudgedFiguresOf(three.modes.at(0));
    ASSERT_TRUE(line.tapDifference);
    EXPECT_NEAR(line.tapDifference->value, 0.2 + 1.0 / 15.0, 1e-9);
    EXPECT_NEAR(line.tapDifference->expanded.value_or(0), expanded, 1e-9);
  }
}

// The taps' bodies beside the seam columns: where the balance matched its two columns but the
// bodies say the taps stayed apart, a seam column is off its tap (seam_column), by guarded
// acceptance against the bodies' own step; the centre is tap A's body. A record without the bodies
// is judged as before.
TEST(Verdict, TheTapsBodiesBesideTheSeamColumns) {
  // Tap A raised 0.7 a raise, caught up 0.2 past tap B at its columns; every mean's standard
  // uncertainty 0.02 from 100 frames, so the bodies' gap less a step (weights 1/3 each on the
  // line) has U = 2 * 0.02 / sqrt(3) = 0.023.
  ModeScript base;
  base.spread = 0.05 * std::sqrt(1000.0);
  base.frames = ModeScript::Frames{100, 0.02, 0.02};
  base.taps = {{237.0, 238.2}, {237.7, 238.2}, {238.4, 238.2}};
  // The bodies: each column's reading moved by `offA` and `offB` (the seam columns off their
  // bodies by the opposite).
  const auto bodies = [&base](double offA, double offB, size_t count = 3) {
    ModeScript s = base;
    for (size_t i = 0; i < count; ++i)
      s.bodies.push_back({s.taps[i][0] + offA, s.taps[i][1] + offB});
    return s;
  };
  ModeScript shortBalance = bodies(0, 0);
  shortBalance.taps = {{236.0, 238.2}, {236.7, 238.2}, {237.4, 238.2}};
  shortBalance.bodies = {{236.0, 238.2}, {236.7, 238.2}, {237.4, 238.2}};
  struct Case {
    const char* name;
    ModeScript script;
    std::vector<std::string> rules;  // none: within tolerance
    std::string shown;               // in the reasons' words
  };
  const Case cases[] = {
      {"no bodies on record: the columns alone, as before", base, {}, ""},
      {"bodies alike their columns", bodies(0, 0), {}, ""},
      {"bodies of only some measurements: not judged", bodies(0, -0.9, 2), {}, ""},
      {"tap B's seam column 0.9 above its tap",
       bodies(0, -0.9),
       {"seam_column"},
       "the taps' bodies end 1.100 \u00b1 "},
      {"tap A's seam column 0.9 below its tap, the same seen from the other side",
       bodies(0.9, 0),
       {"seam_column"},
       "a seam column differs from its tap by about 0.90 counts"},
      {"the bodies 0.01 beyond a step",
       bodies(0, -0.51),
       {"seam_column"},
       "too close to that limit to call within it"},
      {"the bodies 0.01 within a step",
       bodies(0, -0.49),
       {"seam_column"},
       "too close to that limit to call within it"},
      {"the bodies 0.05 beyond a step", bodies(0, -0.55), {"seam_column"}, "more than their step"},
      {"the bodies 0.05 within a step", bodies(0, -0.45), {}, ""},
      {"columns already a step apart: the balance's own rule says it",
       shortBalance,
       {"balance_short"},
       "more than the balance's own step"},
      {"tap A's body above 245 where its seam column is not",
       [&base] {
         ModeScript s = base;
         for (auto& taps : s.taps) {
           taps[0] += 6.4;
           taps[1] += 6.4;
           s.bodies.push_back({taps[0] + 0.8, taps[1] + 0.8});
         }
         return s;
       }(),
       {"centre_outside"},
       "the centre reads 245.600 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Verdict verdict = JudgedMode(c.script);
    EXPECT_THAT(Rules(verdict), ElementsAreArray(c.rules)) << verdict.text;
    EXPECT_THAT(verdict.text, HasSubstr(c.shown));
  }
}

TEST(Verdict, AModeThatSavedNoPageFailedWithItsMessage) {
  ModeScript excessVref;
  excessVref.dark.assign(20, 1.0);
  excessVref.failure = "Calibration failed: excess Vref";
  ModeScript closedSilently = excessVref;
  closedSilently.failure.clear();
  ModeScript killed;
  killed.closed = false;
  killed.saved = false;
  ModeScript refused;
  refused.pageWrite = "refused";
  ModeScript notAnsweredThenKilled;
  notAnsweredThenKilled.pageWrite = "not_answered";
  notAnsweredThenKilled.closed = false;
  const std::pair<ModeScript, std::string> cases[] = {
      {excessVref, "failed: Calibration failed: excess Vref"},
      {closedSilently, "failed: the mode closed without saving a page"},
      {killed,
       "failed: the record ends before the mode's end (the run was killed or is still running)"},
      {refused,
       "failed: the camera refused the write of page 1 on every sending: the page keeps what it "
       "held before this run"},
      {notAnsweredThenKilled,
       "failed: the camera did not answer the write of page 1: whether it saved the page is not "
       "known"},
  };
  for (const auto& [script, text] : cases) {
    const record::Verdict verdict = JudgedMode(script);
    EXPECT_EQ(verdict.state, VerdictState::kFailed);
    EXPECT_EQ(verdict.text, text);
  }
  // Killed after its save: the camera holds the page, so its numbers are judged.
  ModeScript savedThenKilled;
  savedThenKilled.closed = false;
  EXPECT_EQ(JudgedMode(savedThenKilled).state, VerdictState::kWithinTolerance);
}

TEST(Verdict, TheRunsVerdictFromItsModes) {
  using record_lines::Mode;
  using record_lines::RunEnd;
  using record_lines::RunStart;
  ModeScript flagged;
  flagged.mode = 2;
  flagged.dark = {47.7};
  ModeScript excessVref;
  excessVref.mode = 1;
  excessVref.dark.assign(20, 1.0);
  excessVref.failure = "Calibration failed: excess Vref";
  auto clean = [](int mode) {
    ModeScript script;
    script.mode = mode;
    return script;
  };
  ModeScript unconfirmed = clean(1);
  unconfirmed.pageWrite = "refused";
  ModeScript presetRefused = clean(3);
  presetRefused.preset = {{":SMDA", "acknowledged"}, {":SMB=4", "refused"}};
  ModeScript grabbing = clean(2);
  grabbing.started = true;
  grabbing.calibrated = false;
  grabbing.closed = false;
  grabbing.saved = false;

  struct Case {
    const char* name;
    std::string lines;
    std::string run;
    std::vector<std::string> modes;  // the verdicts of modes 0 to 3
  };
  const std::string within = "within tolerance";
  const Case cases[] = {
      {"four clean modes",
       RunStart(1) + Mode(clean(0)) + Mode(clean(1)) + Mode(clean(2)) + Mode(clean(3)) +
           RunEnd("completed"),
       within,
       {within, within, within, within}},
      {"one flagged mode",
       RunStart(1) + Mode(clean(0)) + Mode(clean(1)) + Mode(flagged) + Mode(clean(3)) +
           RunEnd("completed"),
       "needs attention: mode 2: reference setting 0 was chosen from a dark reading of 47.7000",
       {within, within, "needs attention: reference setting 0", within}},
      // The run went on past the mode that saved no page: it completed, but not within tolerance.
      {"a page write refused in a completed run",
       RunStart(3) + Mode(clean(0)) + Mode(unconfirmed) + Mode(clean(2)) + Mode(presetRefused) +
           RunEnd("completed"),
       "needs attention: mode 1: failed: the camera refused the write of page 2 on every sending: "
       "the page keeps what it held before this run; mode 3: the camera refused the preset's "
       ":SMB=4: the mode ran from settings not known",
       {within, "failed: the camera refused the write of page 2", within,
        "needs attention: the camera refused the preset's :SMB=4"}},
      {"failed in mode 1",
       RunStart(1) + Mode(clean(0)) + Mode(excessVref) + RunEnd("calibration_failed", 1),
       "failed: Calibration failed: excess Vref",
       {within, "failed: Calibration failed: excess Vref", "not attempted", "not attempted"}},
      {"the grab failed in mode 2",
       RunStart(1) + Mode(clean(0)) + Mode(clean(1)) + Mode(grabbing) + RunEnd("grab_failed", 2),
       "failed: grab failed in mode 2",
       {within, within, "failed: grab failed", "not attempted"}},
      {"killed in mode 1",
       RunStart(1) + Mode(clean(0)) + record_lines::Mode([] {
         ModeScript s;
         s.mode = 1;
         s.closed = s.saved = false;
         return s;
       }()),
       "failed: the record ends before the run's end (the run was killed or is still running)",
       {within, "failed: the record ends before the mode's end", "not attempted", "not attempted"}},
      {"no instrument",
       RunStart(1) + RunEnd("lookup_failed"),
       "failed: lookup failed",
       {"not attempted", "not attempted", "not attempted", "not attempted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Record record = Read(c.lines);
    ASSERT_TRUE(record.verdict);
    EXPECT_EQ(record.verdict->text.rfind(c.run, 0), 0u) << record.verdict->text;
    EXPECT_EQ(record::JudgeRun(record).text, record.verdict->text);
    for (int mode = 0; mode < record::kModeCount; ++mode)
      EXPECT_EQ(record::ModeVerdict(record, mode).text.rfind(c.modes[mode], 0), 0u)
          << "mode " << mode << ": " << record::ModeVerdict(record, mode).text;
  }
}

// What the tool wrote is what a reader shows, even where the rules (of another version) would
// judge the numbers otherwise; a verdict that is not whole is named and judged anew.
TEST(Verdict, AWrittenVerdictIsTakenAsWritten) {
  ModeScript clean;
  const std::string written =
      R"({"state":"needs_attention","text":"needs attention: a rule of a newer tool",)"
      R"("reasons":[{"rule":"lamp_age","words":"a rule of a newer tool"}]})";
  record::Record record = Read(record_lines::RunStart(2) + record_lines::Mode(clean, written) +
                               record_lines::RunEnd("completed"));
  ASSERT_EQ(record.modes.size(), 1u);
  EXPECT_TRUE(record.modes[0].verdictRecorded);
  EXPECT_EQ(record.modes[0].verdict->state, VerdictState::kNeedsAttention);
  EXPECT_EQ(record.modes[0].verdict->text, "needs attention: a rule of a newer tool");
  EXPECT_THAT(Rules(*record.modes[0].verdict), ElementsAreArray({"lamp_age"}));
  EXPECT_FALSE(record.verdictRecorded);  // the run_end has none: judged from the modes
  EXPECT_EQ(record.verdict->text.rfind("needs attention: mode 0: a rule of a newer tool", 0), 0u);

  // Not whole: judged anew, and named.
  const std::pair<std::string, std::string> broken[] = {
      {R"({"state":"great","text":"great"})", "state \"great\" is not one this reader knows"},
      {R"({"state":"needs_attention","text":"needs attention","reasons":[]})",
       "the verdict \"needs_attention\" gives no reason"},
      {R"({"state":"within_tolerance","reasons":[{"rule":"x","words":"y"}]})",
       "the verdict \"within_tolerance\" gives reasons it cannot have"},
  };
  for (const auto& [verdict, problem] : broken) {
    SCOPED_TRACE(verdict);
    record = Read(record_lines::RunStart(2) + record_lines::Mode(clean, verdict) +
                  record_lines::RunEnd("completed"));
    EXPECT_FALSE(record.modes[0].verdictRecorded);
    EXPECT_EQ(record.modes[0].verdict->text, "within tolerance");
    ASSERT_EQ(record.problems.size(), 1u);
    EXPECT_THAT(record.problems[0].Text(), HasSubstr(problem));
  }
  // A text that says otherwise than its state and reasons is shown as they say, and named.
  record = Read(record_lines::RunStart(2) +
                record_lines::Mode(clean, R"({"state":"failed","text":"within tolerance",)"
                                          R"("reasons":[{"rule":"failed","words":"no light"}]})") +
                record_lines::RunEnd("completed"));
  EXPECT_TRUE(record.modes[0].verdictRecorded);
  EXPECT_EQ(record.modes[0].verdict->text, "failed: no light");
  ASSERT_EQ(record.problems.size(), 1u);
  EXPECT_THAT(record.problems[0].Text(), HasSubstr("text does not say what its state"));
}

}  // namespace
