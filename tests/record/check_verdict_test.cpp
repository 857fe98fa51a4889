// A check's verdict on small check records made by hand: each rule on both sides of its tolerance,
// in the words a technician reads, why a mode could not be checked, and the check's own verdict
// from its modes'.
#include "record/check_verdict.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "record/judge_record.h"
#include "record/record_reader.h"

namespace {

using nlohmann::ordered_json;
using record::VerdictState;

// Each record line holds one event as compact JSON followed by a line end; every builder below
// joins its events through this.
std::string Line(const ordered_json& event) {
  return event.dump() + "\n";
}

// The kind "check" is what makes the parsed record a check, which the run-level test asserts with
// IsCheck.
std::string Start() {
  return Line({{"event", "run_start"},
               {"t", 0},
               {"record", 3},
               {"version", "test"},
               {"host", "bench"},
               {"utc", "2026-12-13T10:00:00Z"},
               {"kind", "check"},
               {"source", nullptr}});
}

// Every measurement shares reference 4 and gains 0x42/0x45, matching the check_page written in
// Mode; callers add the mean or the taps' values themselves.
ordered_json Measured(int mode, const char* phase, int step, const char* what, int light) {
  return {{"event", "measurement"}, {"t", 1},         {"mode", mode},   {"phase", phase},
          {"step", step},           {"repeat", 0},    {"what", what},   {"reference", 4},
          {"light", light},         {"gain_a", 0x42}, {"gain_b", 0x45}, {"frames_read", 100}};
}

// One checked mode: the dark reading, the centre at `level` and the taps there and at half of it.
struct Checked {
  // The dark reading at reference setting 4. The expected texts treat 2.0 as fallen (at or below
  // 2.5) and 7.25 as risen (above 6), so the default of 4.0 passes.
  double dark = 4.0;
  // The centre's mean at `level`. An expected text treats 201 at level 65535 as below 230 and out
  // of the light search's reach.
  double centre = 237.0;
  int level = 30000;
  // By default A − B is 237.2 − 236.8 = 0.4 counts, inside the tolerance of 0.9.
  double a = 237.2, b = 236.8;
  // This is written to check_page together with toleranceFrom; the verdict words "step_per_raise"
  // and "gain_unit" differently, as "one step per raise of the balance" and "one unit of gain".
  double tolerance = 0.9;
  const char* toleranceFrom = "step_per_raise";
  const char* failure = nullptr;  // mode_end's
  // When false, both taps measurements are left out, and the verdict becomes "could not check".
  bool taps = true;
  double spread = -1;  // of each tap's samples; below 0: none recorded
  // The taps' bodies beside the seam columns a and b, and their tolerance; below 0: not recorded.
  double bodyA = -1, bodyB = -1;
  double bodyTolerance = -1;
  // The preset's command the camera answered so, and every one after it not sent; none: all
  // acknowledged.
  const char* presetStop = nullptr;
  // This is used only when presetStop names a command.
  const char* presetReply = "refused";
};

// Builds mode_start's preset answers. Each command is acknowledged until presetStop, that command
// gets presetReply, and every later one is "not_sent". For example, ":ADS=1E0" leaves three
// acknowledged, one refused and four not sent.
ordered_json Preset(const Checked& c) {
  ordered_json answers = ordered_json::array();
  bool stopped = false;
  for (const char* command :
       {":SMDA", ":SMB=0", ":DDP=1", ":ADS=1E0", ":MGA=042", ":MGB=042", ":VRA=000", ":VRB=000"}) {
    const bool here = c.presetStop && std::string(command) == c.presetStop;
    answers.push_back({{"command", command},
                       {"reply", stopped ? "not_sent"
                                 : here  ? c.presetReply
                                         : "acknowledged"}});
    // Setting stopped only after the push lets the stopping command keep presetReply; only the
    // commands after it become not_sent.
    stopped = stopped || here;
  }
  return answers;
}

// Writes one mode's lines in this order: mode_start with its preset, check_page carrying the
// tolerances the verdict uses, the dark reading, the centre, the taps at the level and at half of
// it, and mode_end.
std::string Mode(int mode, const Checked& c) {
  std::string text = Line({{"event", "mode_start"},
                           {"t", 1},
                           {"mode", mode},
                           {"camera_file", "x.CCA"},
                           {"vic_file", "x.CVI"},
                           {"width", 640},
                           {"height", 480},
                           {"bits", 8},
                           {"preset", Preset(c)}});
  // A negative bodyTolerance is written as null, so the page carries no tolerance for the taps'
  // bodies.
  text += Line({{"event", "check_page"},
                {"t", 1},
                {"mode", mode},
                {"page", mode + 1},
                {"reference", 4},
                {"gain_a", 0x42},
                {"gain_b", 0x45},
                {"light", c.level},
                {"source", "tapcal-bench-20261212-101010.jsonl"},
                {"tolerance", c.tolerance},
                {"tolerance_from", c.toleranceFrom},
                {"body_tolerance",
                 c.bodyTolerance >= 0 ? ordered_json(c.bodyTolerance) : ordered_json(nullptr)},
                {"commands", ordered_json::array()}});
  // The dark reading is phase "reference", step 0, at light 0.
  ordered_json dark = Measured(mode, "reference", 0, "centre", 0);
  dark["mean"] = c.dark;
  text += Line(dark);
  // The centre is range step 1 at the page's light level, the same step as the full-level taps.
  ordered_json centre = Measured(mode, "range", 1, "centre", c.level);
  centre["mean"] = c.centre;
  text += Line(centre);
  if (c.taps) {
    // The taps are written at the level (step 1) and at half of it (step 2), with every value
    // scaled by share. With the defaults this gives 237.2/236.8 at 30000 and 118.6/118.4 at 15000,
    // so the differences are 0.4 and 0.2.
    for (const auto& [level, share] : {std::pair{c.level, 1.0}, std::pair{c.level / 2, 0.5}}) {
      ordered_json taps = Measured(mode, "range", share == 1.0 ? 1 : 2, "taps", level);
      taps["a"] = c.a * share;
      taps["b"] = c.b * share;
      // The chained assignment gives both taps the same spread.
      if (c.spread >= 0) taps["spread_a"] = taps["spread_b"] = c.spread;
      // body_b is written only alongside body_a, so bodyB has no effect while bodyA is below 0.
      if (c.bodyA >= 0) {
        taps["body_a"] = c.bodyA * share;
        taps["body_b"] = c.bodyB * share;
      }
      text += Line(taps);
    }
  }
  // failure is null unless the case sets one.
  text += Line({{"event", "mode_end"},
                {"t", 2},
                {"mode", mode},
                {"failure", c.failure ? ordered_json(c.failure) : ordered_json(nullptr)}});
  return text;
}

// Parsing alone does not fill the verdicts; JudgeRecord does, and the tests then read the mode's
// and the record's verdicts.
record::Record Read(const std::string& text) {
  std::istringstream in(text);
  record::Record read = record::ParseRecord(in);
  record::JudgeRecord(read);
  return read;
}

// Any outcome other than "completed" ends the check early; the expected texts print it with
// spaces, so "session_failed" reads "session failed".
std::string End(const char* outcome = "completed") {
  return Line({{"event", "run_end"},
               {"t", 3},
               {"outcome", outcome},
               {"mode", nullptr},
               {"saved_pages", ordered_json::array()},
               {"unconfirmed_pages", ordered_json::array()}});
}

// Each case is one mode, numbered 2, in an otherwise complete run. An empty expected text means
// only the "too close to the tolerance" phrase is looked for.
TEST(CheckVerdict, EachRuleInTheWordsATechnicianActsOn) {
  struct Case {
    const char* name;
    Checked checked;
    VerdictState state;
    std::string text;
  };
  // Starts from the defaults, which pass, so each case states only what it changes.
  const auto with = [](auto change) {
    Checked c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"as the calibration left it",
       {},
       VerdictState::kWithinTolerance,
       "as found: within tolerance"},
      {"taps drifted apart", with([](Checked& c) { c.a = 241.5, c.b = 236.8; }),
       VerdictState::kNeedsAttention,
       "needs calibration: tap A \u2212 B is 4.700 counts at the centre, the tolerance is 0.90 "
       "counts (one step per raise of the balance that set the page)"},
      {"tap B now the brighter", with([](Checked& c) { c.a = 235.0, c.b = 236.5; }),
       VerdictState::kNeedsAttention,
       "needs calibration: tap A \u2212 B is -1.500 counts at the centre, the tolerance is 0.90 "
       "counts (one step per raise of the balance that set the page)"},
      {"no balance on record: one gain unit", with([](Checked& c) {
         // 238.4 − 236.8 = 1.6 counts is above the single gain unit of 1.0, so the mode needs
         // calibration.
         c.a = 238.4, c.b = 236.8, c.toleranceFrom = "gain_unit", c.tolerance = 1.0;
       }),
       VerdictState::kNeedsAttention,
       "needs calibration: tap A \u2212 B is 1.600 counts at the centre, the tolerance is 1.00 "
       "counts (one unit of gain)"},
      {"on the tolerance, measured with noise",
       with([](Checked& c) { c.a = 237.7, c.b = 236.8, c.spread = 3.0; }),
       VerdictState::kNeedsAttention, ""},
      {"black level fallen", with([](Checked& c) { c.dark = 2.0; }), VerdictState::kNeedsAttention,
       "needs calibration: the dark picture at the page's reference setting 4 reads 2.000 counts, "
       "at or below 2.5: tap A's black level has fallen, and the page needs a higher setting"},
      {"black level risen", with([](Checked& c) { c.dark = 7.25; }), VerdictState::kNeedsAttention,
       "needs calibration: the dark picture at the page's reference setting 4 reads 7.250 counts, "
       "above 6: tap A's black level has risen, and the page needs a lower setting"},
      {"centre out of reach",
       with([](Checked& c) { c.centre = 201.0, c.level = 65535, c.a = 201.2, c.b = 200.8; }),
       VerdictState::kNeedsAttention,
       "needs calibration: the centre reads 201.000 counts at light level 65535, below 230: the "
       "light search could not bring it into 235 to 240"},
      {"the taps' bodies matched where the seam columns are not",
       with([](Checked& c) { c.a = 238.4, c.bodyA = 237.1, c.bodyB = 236.9; }),
       VerdictState::kWithinTolerance, "as found: within tolerance"},
      {"the seam columns matched where the taps' bodies are not",
       with([](Checked& c) { c.bodyA = 238.6, c.bodyB = 236.8, c.bodyTolerance = 0.85; }),
       VerdictState::kCameraFault,
       "camera fault: tap A \u2212 B is 1.800 counts at the centre, the tolerance is 0.85 "
       "counts (one step per raise of the balance that set the page), where the seam columns "
       "differ by 0.400: a seam column differs from its tap by about 1.40 counts, and a "
       "calibration matches the columns, not the taps: a calibration will not mend this"},
      {"a seam column off its tap beside a black level fallen: both said", with([](Checked& c) {
         // Here the bodies differ by 238.6 − 236.8 = 1.8, above 0.85, while the seam columns
         // differ by only 0.4, within 0.9. Alone this is a camera fault, and 1.8 − 0.4 gives the
         // "about 1.40". Next to a fallen black level, both reasons are joined with "; ",
         // calibration first, and the state is needs attention.
         c.dark = 2.0, c.bodyA = 238.6, c.bodyB = 236.8, c.bodyTolerance = 0.85;
       }),
       VerdictState::kNeedsAttention,
       "needs calibration: the dark picture at the page's reference setting 4 reads 2.000 counts, "
       "at or below 2.5: tap A's black level has fallen, and the page needs a higher setting; "
       "camera fault: tap A \u2212 B is 1.800 counts at the centre, the tolerance is 0.85 counts "
       "(one step per raise of the balance that set the page), where the seam columns differ by "
       "0.400: a seam column differs from its tap by about 1.40 counts, and a calibration matches "
       "the columns, not the taps: a calibration will not mend this"},
      {"both apart: the taps' bodies are named", with([](Checked& c) {
         // When the bodies are on record, the difference named is theirs: 239.3 − 236.9 = 2.4
         // against 0.85. Because the columns, 239.0 − 236.8 = 2.2, are apart too, this is needs
         // calibration and not a camera fault.
         c.a = 239.0, c.bodyA = 239.3, c.bodyB = 236.9, c.bodyTolerance = 0.85;
       }),
       VerdictState::kNeedsAttention,
       "needs calibration: tap A \u2212 B is 2.400 counts at the centre, the tolerance is 0.85 "
       "counts (one step per raise of the balance that set the page)"},
      {"no picture",
       with([](Checked& c) { c.failure = "no image from the camera", c.taps = false; }),
       VerdictState::kFailed, "could not check: no image from the camera"},
      {"stopped before the taps", with([](Checked& c) { c.taps = false; }), VerdictState::kFailed,
       "could not check: the record holds no measurement of the taps at the centre's level"},
      // Measured on settings nobody knows: never within tolerance, and the preset named where the
      // picture failed after it.
      {"the preset refused, the taps within", with([](Checked& c) { c.presetStop = ":ADS=1E0"; }),
       VerdictState::kFailed,
       "could not check: the camera refused ':ADS=1E0' of the mode's preset, so its settings are "
       "not known"},
      {"the preset not answered, then no picture", with([](Checked& c) {
         // The preset not answered at ":DDP=1" is named in place of the mode's own failure text.
         c.presetStop = ":DDP=1", c.presetReply = "not_answered",
         c.failure = "no image from the camera", c.taps = false;
       }),
       VerdictState::kFailed,
       "could not check: the camera did not answer ':DDP=1' of the mode's preset, so its "
       "settings are not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Record read = Read(Start() + Mode(2, c.checked) + End());
    // read.problems[0] is evaluated only when the assertion fails, so the index is never out of
    // range when it is used.
    ASSERT_TRUE(read.problems.empty()) << read.problems[0].Text();
    ASSERT_EQ(read.modes.size(), 1u);
    // Read runs JudgeRecord, which fills the verdict that is dereferenced here.
    const record::Verdict verdict = *read.modes[0].verdict;
    EXPECT_EQ(verdict.state, c.state);
    // The noisy case checks only the phrase, so its text is not pinned word for word.
    if (!c.text.empty())
      EXPECT_EQ(verdict.text, c.text);
    else
      EXPECT_NE(verdict.text.find("too close to the tolerance of 0.90 counts"), std::string::npos)
          << verdict.text;
  }
}

// The check's own verdict names every mode's state, and takes the most actionable of them: a
// mode that needs calibration is never hidden by one that could not be checked.
TEST(CheckVerdict, TheRunNamesEveryModesStateAndExitsWithTheMostActionable) {
  // A − B becomes 241.5 − 236.8 = 4.7, far above 0.9.
  Checked drifted;
  drifted.a = 241.5;
  // A failure and no taps, so this mode could not be checked.
  Checked blind;
  blind.failure = "no page write of this mode on this host is on record in records";
  blind.taps = false;
  Checked seam;
  // The same bodies and columns as the camera-fault case above: 1.8 against 0.85, with the columns
  // at 0.4.
  seam.bodyA = 238.6, seam.bodyB = 236.8, seam.bodyTolerance = 0.85;
  struct Case {
    const char* name;
    std::string modes;
    const char* outcome;
    VerdictState state;
    std::string text;
    int exitStatus;
  };
  // As these cases pin them, the exit statuses are 0 within tolerance, 3 needs calibration, 4
  // could not check and 5 camera fault. An early end on its own counts as could not check, but a
  // drifted mode still yields 3.
  const Case cases[] = {
      {"all within", Mode(0, {}) + Mode(1, {}), "completed", VerdictState::kWithinTolerance,
       "as found: within tolerance", 0},
      {"one drifted", Mode(0, {}) + Mode(1, drifted), "completed", VerdictState::kNeedsAttention,
       "needs calibration: mode 1 needs calibration; mode 0 is within tolerance", 3},
      {"one not checked beside drifted ones",
       Mode(0, drifted) + Mode(1, blind) + Mode(2, drifted) + Mode(3, drifted), "completed",
       VerdictState::kNeedsAttention,
       "needs calibration: modes 0, 2 and 3 need calibration; mode 1 could not be checked", 3},
      {"a camera fault beside one not checked", Mode(0, seam) + Mode(1, blind), "completed",
       VerdictState::kCameraFault,
       "camera fault: mode 0 has a camera fault; mode 1 could not be checked", 5},
      {"one not checked beside one within", Mode(0, blind) + Mode(1, {}), "completed",
       VerdictState::kFailed,
       "could not check: mode 0 could not be checked; mode 1 is within tolerance", 4},
      {"ended early", Mode(0, {}), "session_failed", VerdictState::kFailed,
       "could not check: mode 0 is within tolerance; the check ended early: session failed", 4},
      {"ended early after a drifted mode", Mode(0, drifted), "grab_failed",
       VerdictState::kNeedsAttention,
       "needs calibration: mode 0 needs calibration; the check ended early: grab failed", 3},
      {"nothing checked", "", "lookup_failed", VerdictState::kFailed,
       "could not check: the check ended early: lookup failed", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Record read = Read(Start() + c.modes + End(c.outcome));
    ASSERT_TRUE(read.IsCheck());
    EXPECT_EQ(read.verdict->state, c.state);
    EXPECT_EQ(read.verdict->text, c.text);
    // The exit status is taken from the check's verdict alone.
    EXPECT_EQ(record::CheckExitStatus(*read.verdict), c.exitStatus);
  }
}

TEST(CheckVerdict, TheRangeIsReportedWithItsLargestDifferenceAndWhere) {
  // The default mode records taps at 30000 and then at 15000.
  const record::Record read = Read(Start() + Mode(0, {}) + End());
  const record::CheckFigures figures = record::CheckFiguresOf(read.modes[0]);
  ASSERT_EQ(figures.range.size(), 2u);
  // The record writes 30000 first, so the range has been sorted by light.
  EXPECT_EQ(figures.range[0].light, 15000);  // lowest first
  ASSERT_TRUE(figures.largest);
  EXPECT_EQ(figures.largest->light, 30000);
  // The largest difference is at 30000: 237.2 − 236.8 = 0.4.
  EXPECT_NEAR(figures.difference->value, 0.4, 1e-9);
  EXPECT_EQ(*figures.centreLevel, 30000);
  // With no bodies on record there are no separate seam-column figures.
  EXPECT_FALSE(figures.columns);

  // With the taps' bodies on record, the range and the centre are theirs; the seam columns stay
  // beside them, with the page's own tolerance, and the bodies take theirs.
  Checked bodies;
  // The bodies differ by 236.0 − 237.5 = −1.5 at 30000 and −0.75 at 15000, while the tap means,
  // now the seam columns, still differ by 0.4.
  bodies.bodyA = 236.0, bodies.bodyB = 237.5, bodies.bodyTolerance = 0.85;
  const record::CheckFigures withBodies =
      record::CheckFiguresOf(Read(Start() + Mode(0, bodies) + End()).modes[0]);
  ASSERT_EQ(withBodies.range.size(), 2u);
  EXPECT_NEAR(withBodies.range[0].a - withBodies.range[0].b, -0.75, 1e-9);
  EXPECT_NEAR(withBodies.largest->a - withBodies.largest->b, -1.5, 1e-9);
  EXPECT_NEAR(withBodies.difference->value, -1.5, 1e-9);
  EXPECT_NEAR(withBodies.columns->value, 0.4, 1e-9);
  EXPECT_EQ(withBodies.tolerance, 0.85);
  EXPECT_EQ(withBodies.toleranceFrom, "body_step_per_raise");
  // The bodies take body_tolerance, while the columns keep the page's tolerance of 0.9.
  EXPECT_EQ(withBodies.columnsTolerance, 0.9);
}

}  // namespace
