#include "calibration/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "calibration/notes.h"
#include "calibration/sampling.h"
#include "calibration/thresholds.h"
#include "camera/camera_protocol.h"
#include "instrument/instrument.h"
#include "platform/clock.h"
#include "platform/console_line.h"
#include "platform/message_box.h"

namespace {

using record::Phase;

using calibration::kDarkReadings;
using calibration::kDarkThreshold;
using calibration::kSettledWithin;
using calibration::kStartGain;
using calibration::kWindowHigh;
using calibration::kWindowLow;

constexpr int kReferenceSettings = 20;
constexpr int kStabilisationPasses = 10;
// The gain commands hold three hexadecimal digits.
constexpr int kMaxGain = 0xFFF;
// A busy host can leave the grabber's callback unscheduled for a moment: the frames a measurement
// read are then the ring's last ones and the frame count stands still. Only frames that stay away
// this long mean a stopped camera; ones that come back sooner are measured again.
constexpr int kFrameWaitMs = 5000;
constexpr int kRetakes = 3;

using calibration::Failure;
using calibration::Working;

constexpr Failure kExcessVref{"Calibration failed: excess Vref", "no_setting"};
// A page is the camera's stored calibration: it is written only from measurements of a live
// picture under a light the instrument confirmed. A frozen or missing picture, or an instrument
// that never answered an idle wait, would leave a page that looks calibrated and is not.
constexpr Failure kNoImage{"Calibration failed: no image from the camera", "no_image"};
constexpr Failure kNoInstrument{"Calibration failed: instrument not responding",
                                "instrument_not_responding"};

// Whether the camera acknowledged is kept for the record, never acted on: a refused command does
// not stop the procedure.
bool SendFormatted(Working& w, const char* format, int value, uint32_t length) {
  std::snprintf(w.pendingCommand, sizeof w.pendingCommand, format, value);
  const bool acknowledged = SendCameraCommand(w.pendingCommand, length);
  MarkSettingsChanged();
  return acknowledged;
}

// The pending gain command.
void SendGain(Working& w) {
  const bool acknowledged = SendCameraCommand(w.pendingCommand, kValueCommandLength);
  MarkSettingsChanged();
  record::NoteCommand(record::Command::Gain, acknowledged);
}

bool Done(Working& w, const char* result) {
  w.phaseResult = result;
  return true;
}

bool Stop(Working& w, const Failure& reason) {
  w.failure = &reason;
  w.phaseResult = reason.result;
  return false;
}

void Note(const Working& w, Phase phase, int step, bool taps, double mean, TapMeans means,
          int repeat = 0) {
  const FramesUsed frames = LastMeasurementFrames();
  record::MeasurementNote note = {phase,
                                  step,
                                  repeat,
                                  w.settings,
                                  taps,
                                  mean,
                                  means.a,
                                  means.b,
                                  frames.spread[0],
                                  frames.spread[0],
                                  frames.spread[1],
                                  frames.framesRead,
                                  frames.frameAdvance};
  note.distinctFrames = frames.distinctFrames;
  std::copy(std::begin(frames.frameUncertainty), std::end(frames.frameUncertainty),
            note.frameUncertainty);
  note.bodyA = means.bodyA;
  note.bodyB = means.bodyB;
  std::copy(std::begin(frames.bodyUncertainty), std::end(frames.bodyUncertainty),
            note.bodyUncertainty);
  record::NoteMeasurement(note);
}

// Takes the measurement again, once a fresh frame has come, when it read frames but none was
// completed while it ran (held up), or read frames completed before the last command or light
// write (stale: the picture from before it); the attempts set aside are noted. The last attempt
// stands otherwise.
template <typename Measurement>
auto MeasureLive(Measurement measure, Phase phase, int step, int repeat = 0) {
  auto result = measure();
  for (int retake = 0; retake < kRetakes; ++retake) {
    const FramesUsed frames = LastMeasurementFrames();
    if (frames.framesRead == 0 || (frames.frameAdvance > 0 && frames.staleReads == 0)) break;
    const int waitedMs = AwaitFrameAfterMeasurement(kFrameWaitMs);
    record::NoteFramesLate({phase, step, repeat, frames.framesRead, waitedMs >= 0,
                            waitedMs >= 0 ? waitedMs : kFrameWaitMs,
                            frames.frameAdvance > 0 ? frames.staleReads : 0});
    if (waitedMs < 0) break;
    result = measure();
  }
  return result;
}

// A measurement during which the camera delivered no new frame measured nothing.
bool Pictured(Working& w) {
  return LastMeasurementHadPicture() || Stop(w, kNoImage);
}

// The centre block's mean, shown and kept as the last centre mean; false without a picture.
bool MeasureCentre(Working& w, Phase phase, int step, int repeat = 0) {
  w.lastCentreMean = MeasureLive(MeasureCentreMean, phase, step, repeat);
  Note(w, phase, step, false, w.lastCentreMean, {}, repeat);
  platform::Print("Average = %.4f\n", w.lastCentreMean);
  return Pictured(w);
}

// Writes the level and waits for the instrument; false when not one status read was answered, so
// that the light cannot be known to be on.
bool SetLightAndWait(Working& w, int32_t level) {
  w.settings.light = level;
  SetLightLevel(static_cast<uint16_t>(level & 0xFFFF));
  MarkSettingsChanged();
  return WaitInstrumentIdle() || Stop(w, kNoInstrument);
}

bool Prepare(Working& w) {
  if (!SetLightAndWait(w, 0)) return false;
  WriteNode127Real(198.0f);
  WriteNode127Word(526);
  return Done(w, "done");
}

// A first dark reading above the threshold may be of a light still going out: a lamp that keeps
// settling after the instrument reports it idle. Read the dark picture again, a second apart,
// until two readings agree (or ten in all were taken), and judge the last: a setting chosen from
// the lamp's afterglow would be saved in every page.
bool ConfirmDarkPicture(Working& w) {
  double previous = w.lastCentreMean;
  for (int repeat = 1; repeat < kDarkReadings; ++repeat) {
    platform::SleepMs(1000);
    if (!MeasureCentre(w, Phase::Reference, 0, repeat)) return false;
    if (std::fabs(w.lastCentreMean - previous) < kSettledWithin) break;
    previous = w.lastCentreMean;
  }
  return true;
}

// The lowest tap-A reference setting whose dark centre reads above 3 counts.
bool FindReferenceSetting(Working& w) {
  for (int setting = 0; setting < kReferenceSettings; ++setting) {
    w.settings.reference = setting;
    record::NoteCommand(record::Command::Reference,
                        SendFormatted(w, kReferenceCommand, setting, kValueCommandLength));
    platform::SleepMs(100);
    if (!MeasureCentre(w, Phase::Reference, setting)) return false;
    if (setting == 0 && w.lastCentreMean > kDarkThreshold && !ConfirmDarkPicture(w)) return false;
    if (w.lastCentreMean > kDarkThreshold) {
      platform::Print("Setting Vref A to %d\n", setting);
      return Done(w, "found");
    }
  }
  return Stop(w, kExcessVref);
}

// Binary search of the level for a centre reading inside 235..240; ends on the level last probed.
bool CoarseLightSearch(Working& w) {
  int32_t level = 0;
  int32_t step = 0x10000;
  for (int probe = 0;; ++probe) {
    if (!SetLightAndWait(w, level) || !MeasureCentre(w, Phase::Coarse, probe)) return false;
    if (w.lastCentreMean < kWindowLow) {
      level += step / 2;
    } else if (w.lastCentreMean <= kWindowHigh) {
      platform::Print("Coarse set complete. Setting fine.\n");
      return Done(w, "in_window");
    } else {
      level -= step / 2;
    }
    step /= 2;
    if (step == 0) return Done(w, "steps_exhausted");
  }
}

// Lowers the level in steps of about 1 % until the centre reads below 240.
bool FineLightSearch(Working& w) {
  const int32_t start = w.settings.light & 0xFFFF;
  if (start == 0) return Done(w, "skipped");
  const int32_t step = start / 100 > 0 ? start / 100 : 1;
  for (int32_t level = start, probe = 0;; ++probe) {
    if (!SetLightAndWait(w, level) || !MeasureCentre(w, Phase::Fine, probe)) return false;
    if (w.lastCentreMean < kWindowHigh) {
      platform::Print("Setting gains at average intensity of %f\n", w.lastCentreMean);
      return Done(w, "below_240");
    }
    level -= step;
    if (level <= 0) return Done(w, "level_exhausted");
  }
}

bool StabiliseCcd(Working& w) {
  platform::Print("Stabilizing CCD.");
  double reference = w.lastCentreMean;
  for (int pass = 0; pass < kStabilisationPasses; ++pass) {
    const double mean = MeasureLive(MeasureTapAMean, Phase::Stabilisation, pass);
    Note(w, Phase::Stabilisation, pass, false, mean, {});
    if (!Pictured(w)) {
      platform::Print("\n");  // the line of dots ends here, before the failure
      return false;
    }
    if (std::fabs(reference - mean) < kSettledWithin) {
      platform::Print(" Done.\n");
      return Done(w, "settled");
    }
    reference = mean;
    platform::Print(".");
  }
  platform::Print(" Done.\n");
  return Done(w, "not_settled");
}

bool MeasureAndShowTaps(Working& w, int iteration, TapMeans* means) {
  *means = MeasureLive(MeasureTapMeans, Phase::Balance, iteration);
  Note(w, Phase::Balance, iteration, true, 0.0, *means);
  platform::Print("Iteration %d: A tap avg intensity = %10.3f B tap avg intensity = %10.3f\n",
                  iteration, means->a, means->b);
  return Pictured(w);
}

// Raises the dimmer tap's gain one unit at a time until it catches up with the other tap, or
// steps back one unit when a raise widened the gap.
bool BalanceTapGains(Working& w) {
  TapMeans means;
  if (!MeasureAndShowTaps(w, 0, &means)) return false;
  double previousDifference = means.a - means.b;

  const bool raiseA = means.a < means.b;  // equal means raise tap B
  int& sentGain = raiseA ? w.settings.gainA : w.settings.gainB;
  const char* format = raiseA ? kGainACommand : kGainBCommand;
  int gain = kStartGain + 1;
  std::snprintf(w.pendingCommand, sizeof w.pendingCommand, format, gain);

  for (int iteration = 1;; ++iteration) {
    sentGain = gain;
    SendGain(w);
    platform::SleepMs(500);
    if (!MeasureAndShowTaps(w, iteration, &means)) return false;
    const double difference = means.a - means.b;
    if (std::fabs(difference) > std::fabs(previousDifference)) {
      sentGain = --gain;
      std::snprintf(w.pendingCommand, sizeof w.pendingCommand, format, gain);
      SendGain(w);
      return Done(w, "widened");
    }
    const bool stillBehind = raiseA ? means.a < means.b : means.b < means.a;
    if (!stillBehind) return Done(w, "caught_up");
    // At the ceiling the tap counts as caught up: a camera that ignores gain commands must not
    // keep the balance going for ever.
    if (gain >= kMaxGain) return Done(w, "ceiling");
    ++gain;
    std::snprintf(w.pendingCommand, sizeof w.pendingCommand, format, gain);
    previousDifference = difference;
  }
}

// Runs one phase and notes how it ended; false when the procedure stops there.
bool RunPhase(Working& w, Phase phase, bool (*body)(Working&)) {
  const bool goesOn = body(w);
  record::NotePhaseEnd(phase, w.phaseResult, w.settings);
  return goesOn;
}

// The page is saved only when the camera says so; the procedure ends here either way.
void SavePage(Working& w, int mode) {
  const bool acknowledged = SendFormatted(w, kPageCommand, mode + 1, kPageCommandLength);
  const char* result = acknowledged ? "saved" : CameraReplyName(LastCameraReply());
  record::NotePhaseEnd(Phase::Save, result, w.settings);
}

}  // namespace

int CalibrateMode(int mode, PresetGains preset) {
  Working w;
  if (!preset.a) w.settings.gainA = -1;
  if (!preset.b) w.settings.gainB = -1;
  if (!(RunPhase(w, Phase::Preparation, Prepare) &&
        RunPhase(w, Phase::Reference, FindReferenceSetting) &&
        RunPhase(w, Phase::Coarse, CoarseLightSearch) &&
        RunPhase(w, Phase::Fine, FineLightSearch) &&
        RunPhase(w, Phase::Stabilisation, StabiliseCcd) &&
        RunPhase(w, Phase::Balance, BalanceTapGains))) {
    record::NoteFailure(w.failure->message);
    platform::ShowMessageBox(w.failure->message);
    return 0;
  }
  SavePage(w, mode);
  return 1;
}

namespace calibration {

bool MeasureDark(Working& w) {
  return SetLightAndWait(w, 0) && MeasureCentre(w, Phase::Reference, 0) && ConfirmDarkPicture(w);
}

bool FindCentreLevel(Working& w, int32_t start) {
  if (!SetLightAndWait(w, start) || !MeasureCentre(w, Phase::Range, 1)) return false;
  if (w.lastCentreMean >= kWindowLow && w.lastCentreMean <= kWindowHigh) return true;
  return RunPhase(w, Phase::Coarse, CoarseLightSearch) && RunPhase(w, Phase::Fine, FineLightSearch);
}

bool MeasureTapsAt(Working& w, int32_t level, int step, TapMeans* means) {
  if (level != w.settings.light && !SetLightAndWait(w, level)) return false;
  *means = MeasureLive(MeasureTapMeans, Phase::Range, step);
  Note(w, Phase::Range, step, true, 0.0, *means);
  return Pictured(w);
}

}  // namespace calibration
