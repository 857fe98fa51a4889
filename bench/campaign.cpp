#include "campaign.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "calibration/calibration.h"
#include "calibration/thresholds.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"
#include "instrument/instrument.h"
#include "platform/message_box.h"
#include "record/run_record.h"
#include "report/svg_chart.h"
#include "scene.h"

namespace {

// The sampling reads only columns c0 - 10 .. c0 + 9 of ten rows (the centre block, the seam columns
// and the taps' bodies beside them): the narrowest frame it accepts keeps the rendering of a
// thousand cameras cheap.
constexpr scene::Geometry kFrames{20, 0};
constexpr int kPresetGain = 0x42;
// The light the run control leaves on before each mode's calibration: its set-up level, written
// and waited for.
constexpr double kSetupLight = 32768;
// A reference setting is wrong when the dark centre there reads this far below the threshold: a
// search that stepped up to it saw it above, within a mean's noise of a few hundredths.
constexpr double kDarkMargin = 0.5;

std::string messageBoxText;

// What the procedure prints on standard output, kept out of the campaign's own output.
template <typename Run>
std::string CaptureConsole(Run run) {
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  if (file) dup2(fileno(file), STDOUT_FILENO);
  run();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  if (!file) return text;
  std::rewind(file);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    text.append(chunk, n);
  std::fclose(file);
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The procedure's way as its console shows it.
void ReadConsole(const std::string& console, campaign::ModeOutcome& o) {
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    double a = 0, b = 0;
    int iteration = 0;
    if (StartsWith(line, "Average = ")) {
      o.lastCentreMean = std::stod(line.substr(10));
    } else if (StartsWith(line, "Setting Vref A to ")) {
      o.darkReading = o.lastCentreMean;
    } else if (StartsWith(line, "Coarse set complete.")) {
      o.windowMet = true;
    } else if (StartsWith(line, "Stabilizing CCD.")) {
      const size_t done = line.find(" Done.");
      o.stabilisationDots = static_cast<int>(line.substr(16, done - 16).size());
    } else if (std::sscanf(line.c_str(),
                           "Iteration %d: A tap avg intensity = %lf B tap avg intensity = %lf",
                           &iteration, &a, &b) == 3) {
      o.balance.push_back({a, b});
    }
  }
  o.iterations = o.balance.empty() ? 0 : static_cast<int>(o.balance.size()) - 1;
}

// Where the virtual time of the mode went, by the length of each sleep. A second is an idle wait's
// when a status read follows it, else the dark picture's before it is read again.
void SplitTime(const std::vector<uint32_t>& sleeps, size_t statusReads, campaign::ModeOutcome& o) {
  uint64_t total = 0, second = 0, gain = 0, reference = 0, frame = 0;
  for (uint32_t ms : sleeps) {
    total += ms;
    if (ms == 1000) second += ms;
    if (ms == 500) gain += ms;
    if (ms == 100) reference += ms;
    if (ms == 10) frame += ms;
  }
  const uint64_t idle = std::min<uint64_t>(second, statusReads * 1000);
  o.seconds = total / 1000.0;
  o.darkWaitSeconds = (second - idle) / 1000.0;
  o.idleWaitSeconds = idle / 1000.0;
  o.gainWaitSeconds = gain / 1000.0;
  o.referenceWaitSeconds = reference / 1000.0;
  o.frameWaitSeconds = frame / 1000.0;
}

std::string Format(const char* format, auto... values) {
  char text[400];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

sim::Exposure WithRaisedGain(sim::Exposure e, int tap, int units) {
  (tap == 0 ? e.mga : e.mgb) += units;
  return e;
}

double Difference(const sim::SensorModel& model, const sim::Exposure& e) {
  return model.ExpectedReading(0, e) - model.ExpectedReading(1, e);
}

// The spread of the change in a measured tap difference from one balance pass to the next: each
// tap mean is 1000 samples, and a change takes two differences of two means.
double DifferenceChangeSigma(const sim::SensorModel& model, const sim::Exposure& e) {
  const double a = model.Spread(0, e), b = model.Spread(1, e);
  return std::sqrt(2.0 * (a * a + b * b) / 1000.0);
}

std::string ExcessReferenceCause(const sim::SensorModel& model) {
  const sim::SensorParameters& p = model.Parameters();
  return Format(
      "no reference setting: tap A's dark level reaches only %.2f counts at setting 19 (%.2f "
      "%+.2f per setting), not above 3",
      p.blackOffset[0] + 19 * p.blackPerStep[0], p.blackOffset[0], p.blackPerStep[0]);
}

// The settled dark centre (tap A, light off) at a reference setting.
double DarkReading(const sim::SensorModel& model, const sim::Exposure& settled, int reference) {
  sim::Exposure dark = settled;
  dark.light = dark.previousLight = 0;
  dark.vra = reference;
  return model.ExpectedReading(0, dark);
}

std::string ReferenceCause(const sim::SensorModel& model, const sim::Exposure& settled,
                           const campaign::ModeOutcome& o) {
  int right = o.reference;
  while (right < 19 && DarkReading(model, settled, right) <= calibration::kDarkThreshold)
    ++right;
  const std::string where = Format(
      "dark, tap A reads %.2f counts at setting %d, below the 3-count threshold that setting %d "
      "passes",
      DarkReading(model, settled, o.reference), o.reference, right);
  if (model.Parameters().lightSettleSeconds > 0)
    return Format(
        "slow light: reference setting %d was chosen from a dark reading of %.2f counts taken "
        "while the lamp was still going out (time constant %.2f s, beyond the busy bit); %s",
        o.reference, o.darkReading, model.Parameters().lightSettleSeconds, where.c_str());
  return Format("reference setting too low: chosen from a dark reading of %.2f counts; %s",
                o.darkReading, where.c_str());
}

std::string CentreCause(const sim::SensorModel& model, const sim::Exposure& settled,
                        const campaign::ModeOutcome& o) {
  const bool clipped = model.Signal(0, settled) >= (settled.bits == 8 ? 255.0 : 1023.0 / 4.0);
  if (o.raisedTap == 0 && o.centreBeforeBalance >= campaign::kCentreLow &&
      o.centreBeforeBalance <= campaign::kCentreHigh)
    return Format(
        "balance lifted the centre: tap A, whose columns hold the centre, was the dimmer tap and "
        "was raised %d units after the light was set, from %.2f to %.2f counts%s",
        o.gainA - kPresetGain, o.centreBeforeBalance, o.centre,
        clipped ? ", clipped at the top of the range" : "");
  if (model.Parameters().lightSettleSeconds > 0)
    return Format(
        "slow light: the light search, reading a lamp still settling (time constant %.2f s), left "
        "the centre at %.2f counts (its last measurement %.2f)",
        model.Parameters().lightSettleSeconds, o.centreBeforeBalance, o.lastCentreMean);
  return Format("light search left the centre at %.2f counts (its last measurement %.2f)",
                o.centreBeforeBalance, o.lastCentreMean);
}

std::string DifferenceCause(const sim::SensorModel& model, const sim::Exposure& settled,
                            const campaign::ModeOutcome& o) {
  const double sigma = DifferenceChangeSigma(model, settled);
  const std::string noise = Format(
      "a gain unit of %.2f counts against a spread of %.2f counts in the change of the "
      "measured difference",
      o.gainUnitCounts, sigma);
  const auto measured = [&o](size_t back) {
    const TapMeans& m = o.balance[o.balance.size() - back];
    return m.a - m.b;
  };
  if (o.balanceEnd == campaign::ModeOutcome::BalanceEnd::kSteppedBack) {
    const double raised = Difference(model, WithRaisedGain(settled, o.raisedTap, 1));
    if (std::fabs(raised) < std::fabs(o.tapDifference))
      return Format(
          "balance stopped on noise: the last raise narrowed the gap (%+.2f to %+.2f counts) but "
          "measured wider (%+.3f to %+.3f) and was taken back; %s",
          o.tapDifference, raised, measured(2), measured(1), noise.c_str());
  }
  if (o.balanceEnd == campaign::ModeOutcome::BalanceEnd::kCaughtUp)
    return Format(
        "balance stopped on noise: the raised tap measured as caught up (%+.3f) while %.2f counts "
        "behind; %s",
        measured(1), std::fabs(o.tapDifference), noise.c_str());
  if (o.balanceEnd == campaign::ModeOutcome::BalanceEnd::kCeiling)
    return "balance reached the gain ceiling 0xFFF";
  return Format("balance ended %.2f units apart", o.tapDifferenceUnits);
}

std::vector<std::string> Causes(const sim::SensorModel& model, const sim::Exposure& settled,
                                const campaign::ModeOutcome& o) {
  if (!o.saved)
    return {o.failure == "Calibration failed: excess Vref" ? ExcessReferenceCause(model)
                                                           : "stopped: " + o.failure};
  std::vector<std::string> causes;
  if (DarkReading(model, settled, o.reference) < calibration::kDarkThreshold - kDarkMargin)
    causes.push_back(ReferenceCause(model, settled, o));
  if (o.centre < campaign::kCentreLow || o.centre > campaign::kCentreHigh)
    causes.push_back(CentreCause(model, settled, o));
  if (std::fabs(o.tapDifferenceUnits) > campaign::kMaxTapDifferenceUnits)
    causes.push_back(DifferenceCause(model, settled, o));
  return causes;
}

// The raised tap and how the balance ended, from the gain commands sent.
void ReadBalance(const std::vector<std::string>& commands, campaign::ModeOutcome& o) {
  std::vector<int> gains;
  for (const std::string& command : commands)
    if (StartsWith(command, ":MGA=") || StartsWith(command, ":MGB=")) {
      o.raisedTap = command[3] == 'A' ? 0 : 1;
      gains.push_back(std::stoi(command.substr(5, 3), nullptr, 16));
    }
  using End = campaign::ModeOutcome::BalanceEnd;
  if (gains.empty() || !o.saved) return;
  if (gains.size() >= 2 && gains.back() < gains[gains.size() - 2])
    o.balanceEnd = End::kSteppedBack;
  else
    o.balanceEnd = gains.back() >= 0xFFF ? End::kCeiling : End::kCaughtUp;
}

}  // namespace

// The campaign's message box: notes the text instead of holding the run for an operator (or
// opening a window when there is a display).
void platform::ShowMessageBox(const char* text) {
  messageBoxText = text;
}

namespace campaign {

sim::SensorParameters DrawCampaignCamera(uint64_t seed) {
  std::mt19937_64 random(seed);
  auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  sim::SensorParameters p;
  // Tap A's dark level at reference 0, in 8-bit counts. It varies with the unit and its
  // temperature: most cameras read dark at the preset, a few already above the 3-count threshold.
  p.blackOffset[0] = uniform(-16.0, 4.0);
  // What one reference setting adds to it: the reference converter's step. At the low end, with a
  // low offset, the twenty settings do not lift the dark centre above 3 counts.
  p.blackPerStep[0] = uniform(0.6, 2.5);
  // Tap B keeps its preset reference, so only its offset counts; its step is drawn alike.
  p.blackOffset[1] = uniform(-6.0, 4.0);
  p.blackPerStep[1] = uniform(0.6, 2.5);
  // Tap A at full light and the preset gain, before clipping: from a weak lamp behind a dense
  // filter (250, just above the window) to a strong one that meets the window at a quarter of the
  // range.
  p.fullScale[0] = uniform(250.0, 1000.0);
  // Tap B against tap A: two output amplifiers and converters matched to a few percent when new;
  // ageing and a replaced board widen it.
  p.fullScale[1] = p.fullScale[0] * (1.0 + uniform(-0.08, 0.08));
  // The gain converter's step, relative.
  p.gainPerUnit = uniform(0.002, 0.006);
  // The CCD's warming after a light change, beyond the instrument's busy bit: up to about 1 % of
  // the window's level either way, dying away within about three idle waits.
  p.driftCounts = uniform(0.0, 3.0) * (random() % 2 ? 1.0 : -1.0);
  p.driftSeconds = uniform(0.5, 3.0);
  // Read noise: from the 8-bit quantisation alone to a noisy readout.
  p.readNoise = uniform(0.3, 2.0);
  // Shot noise: 200 down to 20 electrons per 8-bit count (small pixels of about 5000 electrons
  // full well at the low end).
  p.shotNoisePerCount = uniform(0.005, 0.05);
  // A slow lamp, on one instrument in ten: a lamp late in its life, or a replacement driver,
  // whose output lags its drive and keeps settling after the instrument clears its busy bit. Its
  // time constant from 0.1 s (gone by the first dark reading after the idle wait) through 0.3 s
  // (a fraction of a count left then) to 1.5 s (nearly half of the set-up light). Drawn last, so
  // that the other parameters of every camera stay what they were.
  if (uniform(0.0, 1.0) < 0.1) p.lightSettleSeconds = uniform(0.1, 1.5);
  // The noise of real lamps and sensors, each on a fifth of the cameras, drawn after the rest for
  // the same reason. A lamp whose output varies from frame to frame by 0.2 to 2 % (ripple, a
  // dimmed source beating with the exposure).
  if (uniform(0.0, 1.0) < 0.2) p.lampRipple = uniform(0.002, 0.02);
  // Row noise of the readout: in a good one well below its read noise, up to a count.
  if (uniform(0.0, 1.0) < 0.2) p.rowNoise = uniform(0.2, 1.0);
  // Two columns of the sampled area (the centre block and the seam) a little off, by up to a
  // quarter count: a good sensor's column pattern. Much more at the seam cannot be seen by a
  // sampling that reads one column per tap (bench/README.md).
  if (uniform(0.0, 1.0) < 0.2)
    for (int i = 0; i < 2; ++i) {
      const int column = static_cast<int>(random() % 11) - 10;
      p.columnOffsets[i] = {column, uniform(-0.25, 0.25)};
    }
  // Each tap's output chain bowing by up to a few tenths of a count mid-range, A and B apart.
  if (uniform(0.0, 1.0) < 0.2) {
    p.nonlinearity[0] = uniform(-0.01, 0.01);
    p.nonlinearity[1] = uniform(-0.01, 0.01);
  }
  return p;
}

bool SetPhysics(const std::string& name, sim::SensorParameters& p, uint64_t seed) {
  std::mt19937_64 random(seed ^ 0x5DEECE66DULL);
  auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  p.lampRipple = 0;
  p.rowNoise = 0;
  for (sim::SensorParameters::ColumnOffset& offset : p.columnOffsets)
    offset = {};
  p.nonlinearity[0] = p.nonlinearity[1] = 0;
  if (name == "none") return true;
  if (name == "lamp-0.5" || name == "lamp-1" || name == "lamp-2") {
    p.lampRipple = std::stod(name.substr(5)) / 100.0;
    return true;
  }
  if (name == "rows") {
    p.rowNoise = uniform(0.5, 2.0);
    return true;
  }
  if (name == "columns") {
    // One column of the seam and one of the centre block, by up to 1.5 counts.
    p.columnOffsets[0] = {static_cast<int>(random() % 2) - 1, uniform(-1.5, 1.5)};
    p.columnOffsets[1] = {static_cast<int>(random() % 9) - 10, uniform(-1.5, 1.5)};
    return true;
  }
  if (name == "nonlinear") {
    p.nonlinearity[0] = uniform(-0.02, 0.02);
    p.nonlinearity[1] = uniform(-0.02, 0.02);
    return true;
  }
  return false;
}

std::vector<Camera> DrawCameras(int count, uint64_t seed) {
  std::mt19937_64 seeds(seed);
  std::vector<Camera> cameras;
  for (int number = 1; number <= count; ++number) {
    const uint64_t cameraSeed = seeds();
    cameras.push_back({number, cameraSeed, DrawCampaignCamera(cameraSeed)});
  }
  return cameras;
}

ModeOutcome CalibrateCameraMode(const Camera& camera, sim::SensorModel& model, int mode) {
  ModeOutcome o;
  o.camera = camera.number;
  o.mode = mode;
  scene::Start(mode, &model, kFrames);
  scene::SetLamp(kSetupLight);
  messageBoxText.clear();
  // The mode's record, as the tool keeps it, for its verdict.
  record::StartRun();
  record::NoteModeStart(mode, "", "", kFrames.width, mode % 2 ? 240 : 480, mode < 2 ? 8 : 10,
                        scene::PresetAnswers());
  int result = 0;
  const std::string console = CaptureConsole([&result, mode] { result = CalibrateMode(mode); });
  record::NoteModeEnd(mode);
  const record::Record& written = record::WrittenRecord();
  if (!written.modes.empty() && written.modes.back().verdict) {
    o.verdict = *written.modes.back().verdict;
    o.figures = record::JudgedFiguresOf(written.modes.back());
  }
  sim::Exposure settled = scene::Current();
  settled.secondsSinceLightChange = 1e9;
  const std::vector<std::string> commands = scene::CameraCommands();
  size_t statusReads = 0;
  for (const fake::CanCall& call : fake::CanCallsOf("CAN_SDORead"))
    statusReads += call.node == InstrumentStatus.node && call.index == InstrumentStatus.index;
  SplitTime(fake::Sleeps(), statusReads, o);
  scene::Stop();

  o.saved = result == 1;
  o.failure = messageBoxText;
  o.reference = settled.vra;
  o.light = static_cast<int>(settled.light);
  o.gainA = settled.mga;
  o.gainB = settled.mgb;
  o.centre = model.ExpectedReading(0, settled);
  o.settledDark = DarkReading(model, settled, o.reference);
  if (!written.modes.empty())
    for (const record::Measurement& m : written.modes.back().measurements)
      if (m.phase == "coarse" && m.light == 0.0 && m.reference == o.reference && m.mean)
        o.laterDarkReading = *m.mean;
  sim::Exposure beforeBalance = settled;
  beforeBalance.mga = beforeBalance.mgb = kPresetGain;
  o.centreBeforeBalance = model.ExpectedReading(0, beforeBalance);
  o.tapDifference = Difference(model, settled);
  ReadConsole(console, o);
  o.console = console;
  ReadBalance(commands, o);
  o.tapDifferenceUnits = std::nan("");
  if (o.raisedTap >= 0) {
    o.gainUnitCounts = model.Signal(o.raisedTap, WithRaisedGain(settled, o.raisedTap, 1)) -
                       model.Signal(o.raisedTap, settled);
    o.tapDifferenceUnits = o.tapDifference / o.gainUnitCounts;
  }
  o.causes = Causes(model, settled, o);
  return o;
}

std::vector<ModeOutcome> CalibrateCameras(const std::vector<Camera>& cameras) {
  std::vector<ModeOutcome> outcomes;
  for (const Camera& camera : cameras) {
    sim::SensorModel model(camera.parameters, camera.seed);
    // A slow lamp's camera again with a settled lamp: the reference setting it should get.
    std::optional<sim::SensorModel> settled;
    if (camera.parameters.lightSettleSeconds > 0) {
      Camera same = camera;
      same.parameters.lightSettleSeconds = 0;
      settled.emplace(same.parameters, same.seed);
    }
    for (int mode = 0; mode < 4; ++mode) {
      outcomes.push_back(CalibrateCameraMode(camera, model, mode));
      if (settled)
        outcomes.back().settledLampReference =
            CalibrateCameraMode(camera, *settled, mode).reference;
    }
  }
  return outcomes;
}

bool Wrong(const ModeOutcome& outcome) {
  return !outcome.causes.empty();
}

bool Flagged(const ModeOutcome& outcome) {
  return outcome.verdict.state != record::VerdictState::kWithinTolerance;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t index = static_cast<size_t>(std::max(rank, 1.0)) - 1;
  return values[std::min(index, values.size() - 1)];
}

Figures Summarise(const std::vector<ModeOutcome>& outcomes, std::optional<int> mode) {
  Figures f;
  std::vector<double> differences, centres, seconds, iterations;
  for (const ModeOutcome& o : outcomes) {
    if (mode && o.mode != *mode) continue;
    ++f.modes;
    if (Wrong(o)) ++f.wrong;
    (Wrong(o) ? f.flaggedWrong : f.flaggedRight) += Flagged(o);
    if (!o.saved) continue;
    ++f.saved;
    differences.push_back(std::fabs(o.tapDifferenceUnits));
    centres.push_back(o.centre);
    seconds.push_back(o.seconds);
    iterations.push_back(o.iterations);
    f.idleWaitSeconds += o.idleWaitSeconds;
    f.frameWaitSeconds += o.frameWaitSeconds;
    f.gainWaitSeconds += o.gainWaitSeconds;
    f.referenceWaitSeconds += o.referenceWaitSeconds;
    f.darkWaitSeconds += o.darkWaitSeconds;
    if (o.settledLampReference >= 0) {
      ++f.slowLampSaved;
      f.slowLampReferenceWithinOne += std::abs(o.reference - o.settledLampReference) <= 1;
    }
  }
  f.differenceP50 = Percentile(differences, 50);
  f.differenceP99 = Percentile(differences, 99);
  f.differenceMax = Percentile(differences, 100);
  f.centreP1 = Percentile(centres, 1);
  f.centreP99 = Percentile(centres, 99);
  f.secondsP50 = Percentile(seconds, 50);
  f.secondsP99 = Percentile(seconds, 99);
  f.iterationsP50 = Percentile(iterations, 50);
  f.iterationsMax = Percentile(iterations, 100);
  if (f.saved > 0)
    for (double* mean : {&f.idleWaitSeconds, &f.frameWaitSeconds, &f.gainWaitSeconds,
                         &f.referenceWaitSeconds, &f.darkWaitSeconds})
      *mean /= f.saved;
  return f;
}

std::string FinalLine(const Figures& f) {
  char line[500];
  std::snprintf(line, sizeof line,
                "campaign: %d camera-modes, %d saved, tap difference p50 %.2f p99 %.2f max %.2f "
                "gain units, centre p1 %.2f p99 %.2f counts, mode time p50 %.1f s, verdict flags "
                "%.1f %% of wrong and %.1f %% of right camera-modes",
                f.modes, f.saved, f.differenceP50, f.differenceP99, f.differenceMax, f.centreP1,
                f.centreP99, f.secondsP50, FlaggedPercent(f.flaggedWrong, f.wrong),
                FlaggedPercent(f.flaggedRight, f.modes - f.wrong));
  return line;
}

double FlaggedPercent(int flagged, int of) {
  return of > 0 ? 100.0 * flagged / of : std::nan("");
}

std::string Describe(const sim::SensorParameters& p) {
  char text[400];
  std::snprintf(text, sizeof text,
                "black A %.2f%+.2f/step, black B %.2f, full scale %.0f, mismatch %+.2f %%, gain "
                "%.2f %%/unit, drift %+.2f counts over %.2f s, read noise %.2f, shot %.3f",
                p.blackOffset[0], p.blackPerStep[0], p.blackOffset[1], p.fullScale[0],
                (p.fullScale[1] / p.fullScale[0] - 1.0) * 100.0, p.gainPerUnit * 100.0,
                p.driftCounts, p.driftSeconds, p.readNoise, p.shotNoisePerCount);
  std::string described = text;
  if (p.lightSettleSeconds > 0)
    described += Format(", slow light settling over %.2f s", p.lightSettleSeconds);
  if (p.lampRipple > 0) described += Format(", lamp varying %.2f %% by frame", p.lampRipple * 100);
  if (p.rowNoise > 0) described += Format(", row noise %.2f", p.rowNoise);
  for (const sim::SensorParameters::ColumnOffset& offset : p.columnOffsets)
    if (offset.counts != 0)
      described += Format(", column %+d off by %+.2f", offset.column, offset.counts);
  if (p.nonlinearity[0] != 0 || p.nonlinearity[1] != 0)
    described += Format(", taps bowing %+.4f and %+.4f", p.nonlinearity[0], p.nonlinearity[1]);
  return described;
}

std::string VerdictRules(const record::Verdict& verdict) {
  std::string rules;
  for (const record::Reason& reason : verdict.reasons)
    rules += (rules.empty() ? "" : ";") + reason.rule;
  return rules;
}

void WriteCsv(std::ostream& out, const std::vector<Camera>& cameras,
              const std::vector<ModeOutcome>& outcomes) {
  out << "camera,seed,mode,saved,failure,reference,light,gain_a,gain_b,centre,centre_before_"
         "balance,"
         "tap_difference,"
         "gain_unit,tap_difference_units,iterations,seconds,idle_wait_s,frame_wait_s,gain_wait_s,"
         "reference_wait_s,last_centre_mean,window_met,stabilisation_dots,"
         "black_offset_a,black_per_step_a,black_offset_b,black_per_step_b,full_scale_a,"
         "full_scale_b,gain_per_unit,drift_counts,drift_seconds,read_noise,shot_noise,"
         "light_settle_s,dark_reading,wrong,causes,verdict,verdict_rules,dark_wait_s,"
         "settled_lamp_reference,settled_dark,later_dark_reading,"
         "u_dark_reading,u_dark_settled,u_centre,u_tap_difference,u_step_per_raise,"
         "u_body_difference\n";
  for (const ModeOutcome& o : outcomes) {
    const Camera& camera = cameras[static_cast<size_t>(o.camera - 1)];
    const sim::SensorParameters& p = camera.parameters;
    std::string causes;
    for (const std::string& cause : o.causes)
      causes += (causes.empty() ? "" : "; ") + cause;
    char row[1400];
    std::snprintf(row, sizeof row,
                  "%d,%llu,%d,%d,\"%s\",%d,%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%.2f,%.2f,%.2f,%."
                  "2f,%.2f,%.4f,%d,"
                  "%d,%.4f,%.4f,%.4f,%.4f,%.3f,%.3f,%.5f,%.4f,%.4f,%.4f,%.5f,%.3f,%.4f,%d,\"%s\","
                  "%s,%s,%.2f,%d,%.4f,%.4f",
                  o.camera, static_cast<unsigned long long>(camera.seed), o.mode, o.saved ? 1 : 0,
                  o.failure.c_str(), o.reference, o.light, o.gainA, o.gainB, o.centre,
                  o.centreBeforeBalance, o.tapDifference, o.gainUnitCounts, o.tapDifferenceUnits,
                  o.iterations, o.seconds, o.idleWaitSeconds, o.frameWaitSeconds, o.gainWaitSeconds,
                  o.referenceWaitSeconds, o.lastCentreMean, o.windowMet ? 1 : 0,
                  o.stabilisationDots, p.blackOffset[0], p.blackPerStep[0], p.blackOffset[1],
                  p.blackPerStep[1], p.fullScale[0], p.fullScale[1], p.gainPerUnit, p.driftCounts,
                  p.driftSeconds, p.readNoise, p.shotNoisePerCount, p.lightSettleSeconds,
                  o.darkReading, Wrong(o) ? 1 : 0, causes.c_str(),
                  record::StateName(o.verdict.state), VerdictRules(o.verdict).c_str(),
                  o.darkWaitSeconds, o.settledLampReference, o.settledDark, o.laterDarkReading);
    out << row;
    // The expanded uncertainty of each figure the verdict judged; empty where it had none.
    const record::Uncertainties u = o.figures.Expanded();
    std::string uncertainties;
    for (const std::optional<double>& figure : {u.darkReading, u.darkSettled, u.centre,
                                                u.tapDifference, u.stepPerRaise, u.bodyDifference})
      uncertainties += "," + (figure ? Format("%.4f", *figure) : std::string());
    out << uncertainties << "\n";
  }
}

std::string Figure(const std::vector<ModeOutcome>& outcomes) {
  // Differences beyond two units fall into the end bins, so that the bins stay narrow where most
  // camera-modes are.
  constexpr double kDifferenceRange = 2.0;
  constexpr int kChartWidth = 440, kChartHeight = 230, kTitleHeight = 30;
  const char* const modeNames[] = {"mode 0 (8-bit)", "mode 1 (8-bit, binned)", "mode 2 (10-bit)",
                                   "mode 3 (10-bit, binned)"};
  std::string charts;
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<double> differences, centres;
    for (const ModeOutcome& o : outcomes)
      if (o.mode == mode && o.saved) {
        differences.push_back(
            std::clamp(o.tapDifferenceUnits, -kDifferenceRange, kDifferenceRange));
        centres.push_back(o.centre);
      }
    svg::Chart difference;
    difference.title = std::string("Tap A - B after the balance, ") + modeNames[mode];
    difference.x = {"gain units (beyond ±2 in the end bins)",
                    {-kDifferenceRange, kDifferenceRange}};
    difference.series.push_back(svg::Histogram("", differences, 20));
    svg::Chart centre;
    centre.title = std::string("Centre after the balance, ") + modeNames[mode];
    // Every mode on one scale, up to the top of the 10-bit range (255.75).
    centre.x = {"counts (230 to 245 is right)", {kCentreLow, kCentreHigh, 256}};
    centre.series.push_back(svg::Histogram("", centres, 25));
    int column = 0;
    for (svg::Chart* chart : {&difference, &centre}) {
      chart->y = {"camera-modes", {0}, true};
      chart->width = kChartWidth;
      chart->height = kChartHeight;
      charts += "<g transform=\"translate(" + std::to_string(column++ * kChartWidth) + "," +
                std::to_string(kTitleHeight + mode * kChartHeight) + ")\">\n" +
                svg::Render(*chart) + "</g>\n";
    }
  }
  const Figures all = Summarise(outcomes);
  const std::string width = std::to_string(2 * kChartWidth);
  const std::string height = std::to_string(kTitleHeight + 4 * kChartHeight);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         "<text x=\"8\" y=\"20\" font-size=\"14\">" +
         svg::Escape("Calibration campaign: " + std::to_string(all.saved) + " saved of " +
                     std::to_string(all.modes) + " camera-modes") +
         "</text>\n" + charts + "</svg>\n";
}

}  // namespace campaign
