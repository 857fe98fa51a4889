// What each run measured and left in each camera mode that shows an instrument wearing: the light
// its search needed, how long the lamp took to go out after the idle wait, the reference setting,
// the gains and the taps' mismatch before the balance. Drawn from the records alone, for the
// history's charts and CSV and for the service warnings.
#pragma once

#include <optional>
#include <vector>

#include "record/record_reader.h"
#include "report/records_folder.h"
#include "report/svg_chart.h"

namespace report {

// The light's full drive: the instrument's 16-bit level.
inline constexpr double kFullDrive = 65535;

// The dark picture at reference setting 0, read again while it was still darkening.
struct DarkReadings {
  int count = 0;    // readings in all, the first included
  double fall = 0;  // the first reading less the last, in counts
  // The lamp was still going out after the idle wait: the readings fell by more than the CCD's
  // settle criterion. Else it settled at once.
  bool goingOut = false;
  // Seconds from the first reading to the one the next agreed with: when the picture was dark (0
  // when it settled at once). None when no two readings agreed.
  std::optional<double> darkAfter;
  // The lamp's time constant in seconds, where the readings tell it (DecayTimeConstant): only
  // when they settled clear of the converter's floor, as a clipped picture's cannot.
  std::optional<double> timeConstant;
};

// One run in one camera mode. A restore measured nothing: only its page's values are known.
struct ModeFigures {
  const RunFile* run = nullptr;
  int mode = 0;
  bool restore = false;
  std::optional<record::VerdictState> verdict;  // the mode's; none for a restore
  // The level the light search ended at (the fine search's, else the coarse one's), and the
  // centre it read there.
  std::optional<double> light, lightCentre;
  std::optional<DarkReadings> dark;               // none: not known (a record before format 3)
  std::optional<double> reference, gainA, gainB;  // the page saved or restored
  std::optional<double> mismatch;    // tap A - tap B at the balance's first measurement
  std::optional<double> difference;  // tap A - tap B at the gains the page holds

  // The light at full drive left the centre below the light search's window: the lamp can no
  // longer light the picture.
  bool LightShort() const;
};

// Per camera mode the record holds, in the order they ran; a restore's per page it wrote.
std::vector<ModeFigures> FiguresOf(const RunFile& run);

// The measurements a mode or a run set aside and took again (frames_late): held up (no new frame
// while it ran) or stale (it read frames from before the last command or light write), and the
// seconds the tool waited for fresh frames.
struct FramesHeld {
  int measurements = 0;
  int stale = 0;    // of them, those that read stale frames (a record that counts them)
  int notBack = 0;  // of them, those whose frames did not come back within the wait
  double waited = 0;
  // The record says: it is of a format that writes every measurement held up (4 on), or it holds
  // one. An older record without one does not say that none was.
  bool recorded = false;
};
FramesHeld FramesHeldOf(const record::Mode& mode);
FramesHeld FramesHeldOf(const record::Record& record);
// "3 measurements held up or stale (1 stale), 2.4 s waited"; "none" for none.
std::string FramesHeldText(const FramesHeld& held);

// The time constant of readings (seconds, counts; the first first) that fall exponentially
// towards a steady level: the best least-squares fit of level + amplitude * exp(-t / constant).
// None for fewer than three readings, for readings that do not fall like that, and for a constant
// longer than the readings last, which they cannot tell from a slower fall.
std::optional<double> DecayTimeConstant(const std::vector<svg::Point>& readings);

}  // namespace report
