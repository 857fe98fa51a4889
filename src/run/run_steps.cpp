/*
 * Carries out the steps that the calibration run and the check both call, each in a fixed order.
 * Start-up stops at the first failure, but only after the lookup has been handed to the record. A
 * mode opens session first and closes grab first. The light set-up loops on the keys until Escape.
 * The record's view of the lookup comes from the last lookup details, and its view of the preset
 * from the session's preset answers, so each is built after the call that fills it.
 */
#include "run/run_steps.h"

#include <algorithm>
#include <iterator>

#include "acquisition/frame_ring.h"
#include "acquisition/session.h"
#include "instrument/instrument.h"
#include "liveview/live_view.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_line.h"
#include "record/utf8.h"
#include "report/report.h"

namespace {

// The digit keys' fixed levels, '0' first.
constexpr uint16_t kDigitLevels[10] = {65535, 6553,  13107, 19660, 26214,
                                       32768, 39321, 45875, 52428, 58982};

}  // namespace

StartUp StartInstrumentAndGrabber(const std::function<void(const record::Lookup&)>& openRecord) {
  platform::OpenKeyboard();
  record::StartRun();
  BuildDisplayTables();
  CreateWindowReadyEvent();
  // RecordedLookup reads LastLookupDetails, so it has to follow this call directly.
  const LookupResult lookup = ConnectInstrument();
  openRecord(RecordedLookup(lookup));
  if (lookup == LookupResult::Failed) return StartUp::kLookupFailed;
  if (OpenServers() != 0) return StartUp::kServersFailed;
  LoadDisplayResources();
  StartDiffuser();
  HomeNdWheel();
  return StartUp::kReady;
}

ModeOpened OpenMode(int mode) {
  if (!OpenSession(mode)) return ModeOpened::kSessionFailed;
  // This runs only after OpenSession succeeds, so the record gets the geometry and the preset
  // answers of the session just opened.
  record::NoteModeStart(mode, CameraFileName(mode), VicFileName(mode), imageWidth, imageHeight,
                        pixelDepth, RecordedPreset(LastPresetAnswers()));
  StartWindowThread();
  return StartGrab() ? ModeOpened::kOpen : ModeOpened::kGrabFailed;
}

void CloseMode() {
  StopGrab();
  CloseSession();
  EndWindowThread();
}

record::CommandAnswers RecordedPreset(const std::vector<PresetAnswer>& preset) {
  record::CommandAnswers answers;
  for (const PresetAnswer& answer : preset) {
    // The command is bounded by its stored length, not by a terminator.
    const std::string text(answer.command.text, answer.command.length);
    // The text is cut at the first '\r': "ABC\r" is recorded as "ABC". A text with no '\r' is kept
    // whole.
    answers.emplace_back(text.substr(0, text.find('\r')),
                         answer.reply ? CameraReplyName(*answer.reply) : "not_sent");
  }
  return answers;
}

bool ApplyLightKey(int key, uint16_t* level) {
  if (key == '/') {
    // Stops at 0: a darker key must never jump to full light.
    *level = *level >= 50 ? static_cast<uint16_t>(*level - 50) : 0;
    return true;
  }
  if (key == '*') {
    *level = *level > 65485 ? 65535 : static_cast<uint16_t>(*level + 50);
    return true;
  }
  if (key >= '0' && key <= '9') {
    *level = kDigitLevels[key - '0'];
    return true;
  }
  return false;
}

void LightSetup(uint16_t* level) {
  platform::Print("Setup cavity with no features across center vertical strip.\n");
  platform::Print("Use '/' and '*' keys to change light. Press 'ESC' to start.\n");
  for (;;) {
    // The loop polls every 10 ms instead of blocking on ReadKey.
    while (!platform::KeyWaiting())
      platform::SleepMs(10);
    int key = platform::ReadKey();
    if (key == platform::kEscapeKey) return;
    if (ApplyLightKey(key, level)) SetLightLevel(*level);
    // Every key is followed by a wait, including keys that change nothing.
    WaitInstrumentIdle();
  }
}

record::Lookup RecordedLookup(LookupResult result) {
  const LookupDetails& details = LastLookupDetails();
  record::Lookup lookup{result == LookupResult::Connected ? "connected"
                        : result == LookupResult::Skipped ? "skipped"
                                                          : "failed",
                        details.macRead,
                        {},
                        details.bridgeChosen,
                        details.bridgeId,
                        {},
                        details.calPath};
  // The MAC arrays cannot go in the aggregate, so the {} slots are filled here.
  std::copy(std::begin(details.mac), std::end(details.mac), lookup.mac);
  std::copy(std::begin(details.bridgeMac), std::end(details.bridgeMac), lookup.bridgeMac);
  return lookup;
}

bool WriteRecordReport(const std::string& what, std::string* reportPath) {
  const std::string recordPath = record::RecordPath();
  const std::string path = report::ReportPathFor(recordPath);
  // The path is set even when writing fails, so the caller can still name it.
  if (reportPath) *reportPath = path;
  std::string error;
  if (report::WriteReport(recordPath, path, &error)) return true;
  // The reason once: "cannot write <path>: No space left on device" names the path again.
  const std::string again = "cannot write " + path + ": ";
  // rfind at position 0 is a prefix test; a message without the prefix is kept whole.
  if (error.rfind(again, 0) == 0) error.erase(0, again.size());
  platform::PrintAside(
      record::ConsoleText("Cannot write the " + what + "'s report to " + path + ": " + error));
  return false;
}
