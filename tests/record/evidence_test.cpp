// What a record must hold for a page to pass and what it must not say against itself, on records
// made by hand: each item of evidence taken out, each contradiction put in, and an uncertainty
// that is not known.
#include "record/evidence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "record/judge_record.h"
#include "record/verdict.h"
#include "record_lines.h"
#include "report/records_folder.h"

namespace {

using nlohmann::ordered_json;
using record_lines::ModeScript;
using testing::ElementsAre;
using testing::HasSubstr;

// The preset's chain as the camera acknowledged it.
ModeScript Complete() {
  // Each command is paired with "acknowledged"; the other fields of the script keep their
  // defaults.
  ModeScript script;
  for (const char* command :
       {":SMDA", ":SMB=0", ":DDP=0", ":ADS=1E0", ":MGA=042", ":MGB=042", ":VRA=000", ":VRB=000"})
    script.preset.emplace_back(command, "acknowledged");
  return script;
}

// A run of one mode in `format` whose end lists the page it saved, each line passed through
// `edit` (false: left out).
std::string RunText(int format, const ModeScript& script,
                    const std::function<bool(ordered_json&)>& edit = nullptr) {
  // The format number given to RunStart decides which evidence the judging requires: the tests
  // treat 4 as current and 3 as older.
  const std::string text = record_lines::RunStart(format) + record_lines::Mode(script) +
                           record_lines::RunEnd("completed");
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ordered_json event = ordered_json::parse(line);
    // Only a mode with no failure gets saved page 1 at the end, so only such a mode is held to a
    // page's evidence.
    if (event["event"] == "run_end" && script.failure.empty()) event["saved_pages"] = {1};
    // Returning false from edit drops the line; edit may also change the event in place before it
    // is written.
    if (!edit || edit(event)) out += event.dump() + "\n";
  }
  return out;
}

// The phase is compared only when one is given; value() yields "" for an event that has no phase.
bool Is(const ordered_json& event, const char* name, const char* phase = nullptr) {
  return event["event"] == name && (!phase || event.value("phase", "") == phase);
}

// Returns the words of the verdict's reasons that carry this rule, in the verdict's order.
std::vector<std::string> Reasons(const record::Verdict& verdict, const std::string& rule) {
  std::vector<std::string> words;
  for (const record::Reason& reason : verdict.reasons)
    if (reason.rule == rule) words.push_back(reason.words);
  return words;
}

TEST(Evidence, EachItemMissingIsNamedAndNeverPassesInTheCurrentFormat) {
  struct Case {
    const char* name;
    std::function<bool(ordered_json&)> edit;
    std::vector<std::string> missing;
  };
  // With a null phase, every event of that name is dropped, as in the "every measurement" case.
  const auto without = [](const char* name, const char* phase) {
    return [name, phase](ordered_json& event) { return !Is(event, name, phase); };
  };
  // This counts balance measurements within one RunText pass so that exactly the second can be
  // dropped; it is reset before each pass.
  int balanceSeen = 0;
  const Case cases[] = {
      {"everything on record", [](ordered_json&) { return true; }, {}},
      {"the preset's answers",
       [](ordered_json& event) {
         event.erase("preset");
         return true;
       },
       {"no answers to the mode's preset on record for mode 0"}},
      {"the reference phase",
       without("phase_end", "reference"),
       {"no reference phase with its setting on record for mode 0"}},
      {"the dark reading",
       without("measurement", "reference"),
       {"no dark reading on record for mode 0"}},
      {"the coarse search's first probe",
       [](ordered_json& event) {
         // Only step 0 of the coarse search is dropped; later probes stay.
         return !(Is(event, "measurement", "coarse") && event["step"] == 0);
       },
       {"no later look at the dark picture (the coarse search's first probe) on record for mode "
        "0"}},
      {"the light search's end",
       without("phase_end", "fine"),
       {"no end of the light search with its level on record for mode 0"}},
      {"the stabilisation's end",
       without("phase_end", "stabilisation"),
       {"no end of the stabilisation on record for mode 0"}},
      {"the stabilisation's reading",
       without("measurement", "stabilisation"),
       {"no reading of the stabilisation on record for mode 0"}},
      {"the balance's end",
       without("phase_end", "balance"),
       {"no end of the balance with its kept gains on record for mode 0"}},
      {"a reading of the balance",
       [&balanceSeen](ordered_json& event) {
         // Dropping the second of three balance readings gives "1 of the balance's 3 readings".
         return !(Is(event, "measurement", "balance") && ++balanceSeen == 2);
       },
       {"1 of the balance's 3 readings are not on record for mode 0"}},
      {"the page write's answer",
       without("phase_end", "save"),
       {"no answer to the page write on record for mode 0"}},
      {"every measurement, the phases' ends kept",
       without("measurement", nullptr),
       {"no dark reading on record for mode 0",
        "no later look at the dark picture (the coarse search's first probe) on record for mode 0",
        "no reading of the stabilisation on record for mode 0",
        "3 of the balance's 3 readings are not on record for mode 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    balanceSeen = 0;
    // In the current format, the missing items, the no_evidence reasons and the verdict all agree,
    // and only a complete record is within tolerance.
    const record::Record current = record_lines::Parse(RunText(4, Complete(), c.edit));
    ASSERT_EQ(current.modes.size(), 1u);
    EXPECT_THAT(record::MissingEvidence(current.modes[0]), testing::ElementsAreArray(c.missing));
    const record::Verdict verdict = record::ModeVerdict(current, 0);
    EXPECT_THAT(Reasons(verdict, "no_evidence"), testing::ElementsAreArray(c.missing));
    EXPECT_EQ(verdict.state == record::VerdictState::kWithinTolerance, c.missing.empty())
        << verdict.text;
    EXPECT_EQ(record::EvidenceNotRequired(current, current.modes[0]), "");

    // An older format is judged as it was, and names what it lacks.
    balanceSeen = 0;
    // Format 3 lacks the same items but raises no no_evidence reasons; EvidenceNotRequired instead
    // names the format and the first missing item.
    const record::Record older = record_lines::Parse(RunText(3, Complete(), c.edit));
    EXPECT_TRUE(Reasons(record::ModeVerdict(older, 0), "no_evidence").empty());
    const std::string lacks = record::EvidenceNotRequired(older, older.modes[0]);
    if (c.missing.empty()) {
      EXPECT_EQ(lacks, "");
    } else {
      EXPECT_THAT(lacks, HasSubstr("record format 3 did not have to hold the evidence"));
      EXPECT_THAT(lacks, HasSubstr(c.missing.front()));
    }
  }
}

// A mode that saved no page is failed from what it did, not held to the evidence of a page.
TEST(Evidence, AModeThatSavedNoPageNeedsNone) {
  ModeScript failed = Complete();
  // Two dark readings and a failure. With a failure, RunText leaves saved_pages as RunEnd wrote
  // it, so no page is claimed.
  failed.dark = {0.1, 0.2};
  failed.failure = "Calibration failed: excess Vref";
  const record::Record read = record_lines::Parse(RunText(4, failed));
  EXPECT_TRUE(record::MissingEvidence(read.modes[0]).empty());
  EXPECT_EQ(record::ModeVerdict(read, 0).text, "failed: Calibration failed: excess Vref");
}

TEST(Contradictions, EachIsNamedWithItsLineAndThePageTakesThePhasesValues) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> found;
    std::vector<std::string> notRead;
  };
  const ModeScript script = Complete();
  // Changes one field of mode_end only, so the end disagrees with the phase that produced the
  // value.
  const auto endWith = [&script](const char* key, int value) {
    return RunText(4, script, [key, value](ordered_json& event) {
      if (Is(event, "mode_end")) event[key] = value;
      return true;
    });
  };
  // The lines of the clean run, to repeat or break one of them.
  std::vector<std::string> lines;
  {
    std::istringstream in(RunText(4, script));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line + "\n");
  }
  // Gives the index of the first matching line, or lines.size() when no line matches.
  const auto lineOf = [&lines](const char* name, const char* phase = nullptr) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (Is(ordered_json::parse(lines[i]), name, phase)) return i;
    return lines.size();
  };
  const auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
      text += part;
    return text;
  };
  const size_t modeEnd = lineOf("mode_end"), balanceEnd = lineOf("phase_end", "balance");
  const size_t reference = lineOf("phase_end", "reference"), fine = lineOf("phase_end", "fine");
  // Indexes are 0-based and reported lines are 1-based, so index i is "line i+1".
  const std::string endLine = "line " + std::to_string(modeEnd + 1);
  std::vector<std::string> endTwice = lines, balanceTwice = lines, startTwice = lines,
                           brokenInside = lines, brokenAfter = lines;
  // The copy follows the first at index modeEnd + 1, reported as line modeEnd + 2; the first copy
  // stays the one read.
  endTwice.insert(endTwice.begin() + static_cast<long>(modeEnd) + 1, lines[modeEnd]);
  balanceTwice.insert(balanceTwice.begin() + static_cast<long>(balanceEnd) + 1, lines[balanceEnd]);
  startTwice.insert(startTwice.begin() + static_cast<long>(reference), lines[0 + 1]);
  // The truncated fine line does not parse. Inside the mode it is both a contradiction and a line
  // not read.
  brokenInside[fine] = "{\"event\":\"phase_end\",\"mode\":0,\"phase\":\"fi\n";
  // Inserted just before the last line, at index lines.size() − 1, reported as line lines.size().
  // Being outside the mode, it is only a line not read.
  brokenAfter.insert(brokenAfter.end() - 1, "not a line of the record\n");
  const Case cases[] = {
      {"none", RunText(4, script), {}, {}},
      {"the end's gain B not the balance's",
       endWith("gain_b", 128),
       {endLine +
        ": mode 0's end holds gain B 0x080 (128), its balance produced gain B 0x042 "
        "(66) (line " +
        std::to_string(balanceEnd + 1) + ")"},
       {}},
      {"the end's reference not the reference phase's",
       endWith("reference", 9),
       {endLine +
        ": mode 0's end holds reference setting 9, its reference phase produced "
        "reference setting 3 (line " +
        std::to_string(reference + 1) + ")"},
       {}},
      {"the end's light not the light search's",
       endWith("light", 40000),
       {endLine + ": mode 0's end holds light 40000, its light search produced light 32768 (line " +
        std::to_string(fine + 1) + ")"},
       {}},
      {"a second mode_end",
       joined(endTwice),
       {"line " + std::to_string(modeEnd + 2) + ": a second mode_end of mode 0 (the first at " +
        endLine + ", which is the one read)"},
       {}},
      {"a second balance end",
       joined(balanceTwice),
       {"line " + std::to_string(balanceEnd + 2) +
        ": a second phase_end of the balance phase of mode 0 (the first at line " +
        std::to_string(balanceEnd + 1) + ", which is the one read)"},
       {}},
      {"a second mode_start",
       joined(startTwice),
       {"line " + std::to_string(reference + 1) +
        ": a second mode_start of mode 0 (the first at line 2)"},
       {}},
      {"a line inside the mode that cannot be read",
       joined(brokenInside),
       {"line " + std::to_string(fine + 1) + ", inside mode 0, could not be read"},
       {"line " + std::to_string(fine + 1) + ": not a JSON event (it does not parse)"}},
      {"a line after the mode that cannot be read",
       joined(brokenAfter),
       {},
       {"line " + std::to_string(lines.size()) + ": not a JSON event (it does not parse)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Record read = record_lines::Parse(c.text);
    std::vector<std::string> found;
    for (const record::Contradiction& contradiction : record::Contradictions(read))
      found.push_back(contradiction.text);
    EXPECT_THAT(found, testing::ElementsAreArray(c.found));
    EXPECT_THAT(record::LinesNotRead(read), testing::ElementsAreArray(c.notRead));
    // Whatever the end says, the page holds what the phases produced.
    const record::Mode& mode = read.modes.back();
    const std::optional<report::Calibration> page = report::SavedCalibration(mode);
    ASSERT_TRUE(page);
    // Reference 3, gain B 0x42 and light 32768 are the phases' values, the same ones the
    // contradiction texts name.
    EXPECT_EQ(page->reference, 3);
    EXPECT_EQ(page->gainB, 0x42);
    EXPECT_EQ(record::PageValuesOf(mode).light, 32768);
  }
}

// In a record that counts distinct frames, a measurement with fewer than two has no uncertainty
// from them: the figures made from it are "not known" and never within tolerance, where the
// pixels' spread would have called them inside.
TEST(UncertaintyNotKnown, IsNeverWithinTolerance) {
  ModeScript script = Complete();
  // Every measurement carries its frames, so a case changes just one of them to a single distinct
  // frame.
  script.spread = 1.0;
  script.frames = ModeScript::Frames{10, 0.05, 0.03};
  struct Case {
    const char* name;
    const char* phase;
    int step;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"every measurement with its frames", "", -1, {}},
      {"the dark reading that chose the setting from one frame",
       "reference",
       3,
       {"dark_reading_high"}},
      // A reading of the balance's line: the line's figures, the centre and the gap, are not known.
      {"a middle reading of the balance from one frame",
       "balance",
       1,
       {"centre_outside", "balance_short"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Step −1 matches no measurement, so the first case's record stays whole.
    const record::Record read = record_lines::Parse(RunText(4, script, [&c](ordered_json& event) {
      if (Is(event, "measurement", c.phase) && event["step"] == c.step) {
        event["frames_distinct"] = 1;
        event.erase("frame_u");
      }
      return true;
    }));
    const record::Verdict verdict = record::ModeVerdict(read, 0);
    std::vector<std::string> rules;
    for (const record::Reason& reason : verdict.reasons) {
      rules.push_back(reason.rule);
      // Every reason the judging raises here must say that its uncertainty is not known.
      EXPECT_THAT(reason.words, HasSubstr("its uncertainty is not known"));
    }
    EXPECT_THAT(rules, testing::ElementsAreArray(c.rules)) << verdict.text;
    // With every frame on record, the expanded tap difference is finite. One distinct frame in a
    // balance reading makes it not finite rather than absent.
    const record::Uncertainties u = record::JudgedFiguresOf(read.modes[0]).Expanded();
    if (c.rules.empty()) {
      ASSERT_TRUE(u.tapDifference);
      EXPECT_TRUE(std::isfinite(*u.tapDifference));
    }
    if (c.step == 1) {
      ASSERT_TRUE(u.tapDifference);
      EXPECT_FALSE(std::isfinite(*u.tapDifference));
    }
  }
}

}  // namespace
