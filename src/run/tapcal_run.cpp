#include "run/tapcal_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "acquisition/frame_ring.h"
#include "acquisition/session.h"
#include "calibration/calibration.h"
#include "camera/camera_protocol.h"
#include "instrument/instrument.h"
#include "liveview/live_view.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "record/run_record.h"
#include "record/utf8.h"
#include "run/instrument_lookup.h"
#include "run/run_steps.h"

namespace {

constexpr int kModeCount = 4;

uint16_t setupLightLevel = kFirstSetupLightLevel;
bool calibrationFailed = false;

// The run's record of how it ended (the mode where it ended early, or -1), and its report beside
// it, drawn from the record once it is whole. A page the camera did not confirm is the one thing
// of a run's end that the operator must not miss: one side line each, naming the report that says
// more; the console's own lines stay as they are.
void CloseRecord(const char* outcome, int mode) {
  std::string reportPath;
  const bool report =
      record::CloseRunRecord(outcome, mode) && WriteRecordReport("run", &reportPath);
  const record::Record& written = record::WrittenRecord();
  if (!written.end) return;
  for (int page : written.end->unconfirmedPages)
    platform::PrintAside(record::ConsoleText(
        "Page " + std::to_string(page) +
        ": the camera did not confirm its write; it may not hold this run's values" +
        (report ? ", see " + reportPath : std::string(" (no report could be written)"))));
}

// An early end: the console line may stay open ("Bridge with MAC: ... not found").
int EndRun(const char* outcome, int mode = -1) {
  CloseRecord(outcome, mode);
  platform::EndAsides();
  return 0;
}

// The closing sequence: the record is closed before the key wait, which may last.
int Close(const char* outcome, int mode = -1) {
  ReleaseServers();
  CloseRecord(outcome, mode);
  platform::Print("Application Terminating, press any key...\n");
  platform::ReadKey();
  return 0;
}

}  // namespace

int RunTapcal() {
  // Progress dots and the unterminated failure line must show at once, as on a console.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  setupLightLevel = kFirstSetupLightLevel;
  switch (StartInstrumentAndGrabber(record::OpenRunRecord)) {
    case StartUp::kLookupFailed:
      return EndRun("lookup_failed");
    case StartUp::kServersFailed:
      return Close("servers_failed");
    case StartUp::kReady:
      break;
  }

  calibrationFailed = false;
  int mode = 0;
  for (; mode < kModeCount && !calibrationFailed; ++mode) {
    const ModeOpened opened = OpenMode(mode);
    if (opened == ModeOpened::kSessionFailed) return EndRun("session_failed", mode);
    if (opened == ModeOpened::kGrabFailed) return Close("grab_failed", mode);
    platform::Print("Calibrating %d x %d @ %d-bits.\n", imageWidth, imageHeight, pixelDepth);
    SetLightLevel(setupLightLevel);
    WaitInstrumentIdle();
    if (mode == 0) LightSetup(&setupLightLevel);
    const std::vector<PresetAnswer>& preset = LastPresetAnswers();
    if (CalibrateMode(mode, {PresetSetGain(preset, 'A'), PresetSetGain(preset, 'B')}) == 0)
      calibrationFailed = true;
    CloseMode();
    record::NoteModeEnd(mode);
  }
  return calibrationFailed ? Close("calibration_failed", mode - 1) : Close("completed");
}
