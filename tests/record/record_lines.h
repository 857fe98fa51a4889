// Records made by hand for the reader's and the verdict's tests: a mode's lines from what its
// calibration measured, as the tool writes them in format 1 (the reader works out the rest).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/record_reader.h"

namespace record_lines {

struct ModeScript {
  int mode = 0;
  bool started = true;  // mode_start written
  // mode_start's preset: each command and the camera's answer; none written when empty.
  std::vector<std::pair<std::string, std::string>> preset;
  bool calibrated = true;  // the calibration's measurements and phase ends written
  // The reference search's dark centre means, setting 0 upwards; it stops at the first above 3.
  std::vector<double> dark = {0.0, 1.1, 2.3, 3.5};
  std::string stabilisation = "settled";
  // The balance's tap means (a, b), iteration 0 first; the dimmer tap is raised one unit a pass.
  std::vector<std::array<double, 2>> taps = {{237.0, 238.2}, {237.7, 238.2}, {238.4, 238.2}};
  // Beside each of them, the taps' bodies (body A, body B), with the frames' uncertainties of
  // `frames` where given (`u` for each body, `uDifference` for their difference); none written
  // when empty, as before the bodies were kept.
  std::vector<std::array<double, 2>> bodies;
  // "caught_up" or "ceiling": the last gain is kept; "widened": it is taken back.
  std::string balanceEnd = "caught_up";
  bool saved = true;  // the save's phase_end written (when the search found a setting)
  // Its result: "saved", or the camera's answer to a page write it did not acknowledge
  // ("refused", "not_answered"), which mode_end then holds as its page_write.
  std::string pageWrite = "saved";
  bool closed = true;  // mode_end written
  std::string failure;
  // The spread of every measurement's samples, written with its frames (10 of the centre block's
  // 100 samples, 100 of a tap column's 10): each mean of 1000 samples then has the standard
  // uncertainty spread / sqrt(1000). 0: neither written, as before the spreads were kept.
  double spread = 0.0;
  // The scatter of the frames' means, written beside the spread where given: the distinct frames
  // and each mean's standard uncertainty (`u` for mean, a and b; `uDifference` for a - b).
  struct Frames {
    int distinct = 10;
    double u = 0.0;
    double uDifference = 0.0;
  };
  std::optional<Frames> frames;
  // The coarse search's first probe, the dark picture again at the chosen setting; when not given,
  // it reads what chose the setting.
  std::optional<double> laterDark;
};

std::string RunStart(int format);
// The mode's lines; `verdict`, a JSON object, goes into its mode_end.
std::string Mode(const ModeScript& script, const std::string& verdict = "");
std::string RunEnd(const std::string& outcome, int mode = -1);

// A fixture of tests/record (e.g. "full_run.jsonl") as a run of `host` started at `utc`.
std::string FixtureRun(const std::string& fixture, const std::string& utc, const std::string& host);

// A record's text as the reader reads it, and its problems as shown.
record::Record Parse(const std::string& text);
std::vector<std::string> ProblemTexts(const record::Record& record);

}  // namespace record_lines
