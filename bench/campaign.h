// The calibration campaign: the procedure's real code against many virtual cameras of the sensor
// model, through the fakes of the grabber and bridge libraries, on the virtual clock. For each
// camera and mode: what the camera was left with, how close that is to balanced and correctly lit,
// how long the operator waited, and, where it is wrong, why.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "calibration/sampling.h"
#include "record/verdict.h"
#include "sensor_model.h"

namespace campaign {

// What counts as right: a saved page, a centre inside these counts, taps within one gain unit.
constexpr double kCentreLow = 230.0;
constexpr double kCentreHigh = 245.0;
constexpr double kMaxTapDifferenceUnits = 1.0;

struct Camera {
  int number = 0;     // 1, 2, ... within the campaign
  uint64_t seed = 0;  // draws the parameters and seeds the sensor's noise
  sim::SensorParameters parameters;
};

// One camera from the campaign's ranges (each with its reason in campaign.cpp).
sim::SensorParameters DrawCampaignCamera(uint64_t seed);
// Gives a camera one physics of real lamps and sensors alone, drawn from `seed`: "lamp-0.5",
// "lamp-1", "lamp-2" (the lamp varying by that many percent from frame to frame), "rows" (row
// noise), "columns" (offsets of a seam column and a centre column), "nonlinear" (each tap's bow),
// or "none". False for a name it does not know.
bool SetPhysics(const std::string& name, sim::SensorParameters& p, uint64_t seed);
// `count` cameras from the campaign seed; a shorter campaign with the same seed has the first ones.
std::vector<Camera> DrawCameras(int count, uint64_t seed);

// One camera calibrated in one mode.
struct ModeOutcome {
  int camera = 0;
  int mode = 0;
  bool saved = false;
  std::string failure;  // the message box's text when the page was not saved

  // What the camera was left with.
  int reference = 0;
  int light = 0;
  int gainA = 0x42;
  int gainB = 0x42;
  // The model's noise-free readings in that state once the drift has died away, in 8-bit counts.
  double centre = 0.0;
  double centreBeforeBalance = 0.0;  // the same with both gains at the preset: what the light left
  double tapDifference = 0.0;        // tap A minus tap B
  // What one more unit of the raised tap's gain adds to its reading, and the difference in those
  // units (not a number when no balance ran).
  double gainUnitCounts = 0.0;
  double tapDifferenceUnits = 0.0;
  int raisedTap = -1;  // 0 = A, 1 = B, -1 = none
  int iterations = 0;  // balance passes: gain commands sent and measured
  // How the balance ended: the raised tap caught up, a raise was taken back because the gap
  // looked wider, or the gain reached its ceiling.
  enum class BalanceEnd { kNone, kCaughtUp, kSteppedBack, kCeiling };
  BalanceEnd balanceEnd = BalanceEnd::kNone;

  // Virtual seconds from the start of the procedure to its return (what the operator waits for
  // this mode), and the waits they are made of.
  double seconds = 0.0;
  double idleWaitSeconds = 0.0;       // the instrument's idle wait after each light write
  double frameWaitSeconds = 0.0;      // the measurements' 10 ms per frame
  double gainWaitSeconds = 0.0;       // 500 ms after each gain command
  double referenceWaitSeconds = 0.0;  // 100 ms after each reference command
  double darkWaitSeconds = 0.0;       // a second before each reading again of the dark picture

  // What the procedure saw on its way, as it printed it.
  double darkReading = 0.0;  // the reference search's reading that chose the setting
  // The dark picture at the setting chosen once the light is out: the model's settled reading
  // (the truth), and the coarse search's first probe at light 0 (not a number without one).
  double settledDark = 0.0;
  double laterDarkReading = std::nan("");
  double lastCentreMean = 0.0;    // the light search's last centre measurement
  bool windowMet = false;         // the coarse search met 235..240
  int stabilisationDots = 0;      // passes whose reading had not yet settled (10 at most)
  std::vector<TapMeans> balance;  // the measured tap means, iteration 0 first
  std::string console;            // all the procedure printed

  // A slow lamp's camera: the reference setting the same camera gets with a settled lamp; -1 for
  // the others.
  int settledLampReference = -1;

  // Why the procedure left this camera-mode wrong; empty when it is right.
  std::vector<std::string> causes;

  // The verdict the tool wrote into the mode's record, and the figures it judged.
  record::Verdict verdict;
  record::JudgedFigures figures;
};

// Calibrates `camera` in `mode` on a fresh bench (light off, camera in the mode's preset).
ModeOutcome CalibrateCameraMode(const Camera& camera, sim::SensorModel& model, int mode);
// Every camera in the four modes, in order.
std::vector<ModeOutcome> CalibrateCameras(const std::vector<Camera>& cameras);

bool Wrong(const ModeOutcome& outcome);
// The verdict is anything but "within tolerance".
bool Flagged(const ModeOutcome& outcome);

// The figures over a set of camera-modes. The tap difference (absolute, in gain units), the centre
// and the times are over the saved ones only: a mode that stopped has no balance to judge.
struct Figures {
  int modes = 0;
  int saved = 0;
  int wrong = 0;
  // The verdict against the truth: flagged among the wrong and among the right camera-modes.
  int flaggedWrong = 0, flaggedRight = 0;
  double differenceP50 = 0, differenceP99 = 0, differenceMax = 0;
  double centreP1 = 0, centreP99 = 0;
  double secondsP50 = 0, secondsP99 = 0;
  // Means of what a mode's time is made of.
  double idleWaitSeconds = 0, frameWaitSeconds = 0, gainWaitSeconds = 0, referenceWaitSeconds = 0;
  double darkWaitSeconds = 0;
  double iterationsP50 = 0, iterationsMax = 0;
  // The slow lamps' saved camera-modes, and those whose reference setting is within one of what
  // the same camera gets with a settled lamp.
  int slowLampSaved = 0, slowLampReferenceWithinOne = 0;
};

// The nearest-rank percentile `p` (0..100) of `values`; not a number when there are none.
double Percentile(std::vector<double> values, double p);
// Over every outcome, or over those of one mode.
Figures Summarise(const std::vector<ModeOutcome>& outcomes, std::optional<int> mode = {});
// The campaign's last line, for other tools to read.
std::string FinalLine(const Figures& all);
// `flagged` of `of` in percent; not a number of none.
double FlaggedPercent(int flagged, int of);

// The parameters of a camera in one line.
std::string Describe(const sim::SensorParameters& p);
// One row per camera-mode, with the camera's parameters.
void WriteCsv(std::ostream& out, const std::vector<Camera>& cameras,
              const std::vector<ModeOutcome>& outcomes);
// One SVG picture: per mode, histograms of the saved camera-modes' tap difference (gain units) and
// centre (counts).
std::string Figure(const std::vector<ModeOutcome>& outcomes);

}  // namespace campaign
