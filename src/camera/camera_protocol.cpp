/*
 * Speaks to the camera over the serial port: each command is written, its reply bytes are read
 * after a short delay, and it is repeated while the camera refuses it; the latest command's
 * outcome is kept for LastCameraReply. Each of the four modes pairs the grabber's camera and VIC
 * files with a chain of preset commands, which loading a mode sends after both files load. The
 * answers to that chain are kept until the next load or preset.
 */
#include "camera/camera_protocol.h"

#include <initializer_list>

#include "acquisition/session.h"
#include "acquisition/status.h"
#include "camera/serial_port.h"
#include "platform/clock.h"
#include "platform/console_line.h"

namespace {

using Command = CameraCommandText;

// Counts up to the terminator; being constexpr lets the static_assert below check each command's
// length at compile time.
constexpr uint32_t TextLength(const char* text) {
  uint32_t length = 0;
  while (text[length])
    ++length;
  return length;
}

constexpr Command kSelectMode{":SMDA\r", 6};
constexpr Command kFullFrame{":SMB=0\r", 7};
constexpr Command kBinned{":SMB=4\r", 7};
constexpr Command kDepth8{":DDP=0\r", 7};
constexpr Command kDepth10{":DDP=1\r", 7};
constexpr Command kLinesFullFrame{":ADS=1E0\r", 9};
constexpr Command kLinesBinned{":ADS=0F0\r", 9};
constexpr Command kGainA{":MGA=042\r", 9};
constexpr Command kGainB{":MGB=042\r", 9};
constexpr Command kVrefA{":VRA=000\r", 9};
constexpr Command kVrefB{":VRB=000\r", 9};

// The build fails unless every listed command's stated length equals its text's length without the
// terminator, so a command is never sent cut short or with a byte past its text.
constexpr bool LengthsMatch(std::initializer_list<Command> commands) {
  for (const Command& command : commands)
    if (TextLength(command.text) != command.length) return false;
  return true;
}
static_assert(LengthsMatch({kSelectMode, kFullFrame, kBinned, kDepth8, kDepth10, kLinesFullFrame,
                            kLinesBinned, kGainA, kGainB, kVrefA, kVrefB}));

struct CameraMode {
  const char* cameraFile;
  const char* vicFile;
  const char* cameraLoadText;
  const char* vicLoadText;
  Command readout;  // SMB
  Command depth;    // DDP
  Command lines;    // ADS
};

// Modes 0 and 2 are the full-frame (Nd) modes, 1 and 3 the binned (b2d) ones; 0 and 1 give 8
// bits, 2 and 3 give 10.
constexpr CameraMode kModes[] = {
    {CCA_FILE1, CVI_FILE1, "CorCamLoad(hCam, CCA_FILE1)", "CorVicLoad(hVic, CVI_FILE1)", kFullFrame,
     kDepth8, kLinesFullFrame},
    {CCA_FILE2, CVI_FILE2, "CorCamLoad(hCam, CCA_FILE2)", "CorVicLoad(hVic, CVI_FILE2)", kBinned,
     kDepth8, kLinesBinned},
    {CCA_FILE3, CVI_FILE3, "CorCamLoad(hCam, CCA_FILE3)", "CorVicLoad(hVic, CVI_FILE3)", kFullFrame,
     kDepth10, kLinesFullFrame},
    {CCA_FILE4, CVI_FILE4, "CorCamLoad(hCam, CCA_FILE4)", "CorVicLoad(hVic, CVI_FILE4)", kBinned,
     kDepth10, kLinesBinned},
};

constexpr int kModeCount = sizeof kModes / sizeof kModes[0];
// At most three repeats after the first sending: a command refused every time is written four
// times.
constexpr int kMaxRepeats = 3;
constexpr int kReplyBytes = 3;
constexpr uint32_t kReplyDelayMs = 20;

bool ValidMode(int mode) {
  return mode >= 0 && mode < kModeCount;
}

CameraReply lastReply = CameraReply::kNotAnswered;
std::vector<PresetAnswer> lastPreset;

bool Send(const Command& command) {
  return SendCameraCommand(command.text, command.length);
}

}  // namespace

// Writes the text, waits 20 ms, then reads up to three reply bytes, stopping and flushing at the
// first failed read. Example: the camera answers 'e', then 'o' on the repeat; the repeat clears
// `refused`, so the loop ends, returning true with kAcknowledged. Four sendings answered only 'e'
// return false with kRefused; silence gives kNotAnswered.
bool SendCameraCommand(const char* text, uint32_t length) {
  bool acknowledged = false;
  bool refused = false;
  bool everRefused = false;
  int repeats = 0;
  for (;;) {
    // A write that fails keeps the refusal of the sending before, so a repeat still follows.
    if (SerialWrite(reinterpret_cast<const uint8_t*>(text), length)) {
      platform::SleepMs(kReplyDelayMs);
      refused = false;
      for (int i = 0; i < kReplyBytes; ++i) {
        uint8_t reply;
        if (!SerialRead(&reply, 1)) {
          SerialFlush();
          break;
        }
        if (reply == 'o') acknowledged = true;
        if (reply == 'e') refused = everRefused = true;
      }
    } else {
      SerialFlush();
    }
    // An 'e' sends the command again even after an 'o'; an 'o' once seen is never taken back.
    if (!refused || repeats >= kMaxRepeats) {
      lastReply = acknowledged  ? CameraReply::kAcknowledged
                  : everRefused ? CameraReply::kRefused
                                : CameraReply::kNotAnswered;
      return acknowledged;
    }
    ++repeats;
  }
}

CameraReply LastCameraReply() {
  return lastReply;
}

CORSTATUS LoadCameraMode(int mode) {
  lastPreset.clear();
  // An invalid mode returns 0 without loading anything and leaves the preset answers empty.
  if (!ValidMode(mode)) return 0;
  const CameraMode& files = kModes[mode];
  platform::Print("Loading %s\n", files.cameraFile);
  if (CORSTATUS status = CorCamLoad(hCam, files.cameraFile))
    return CheckStatus(files.cameraLoadText, status);
  if (CORSTATUS status = CorVicLoad(hVic, files.vicFile))
    return CheckStatus(files.vicLoadText, status);
  SendModePreset(mode);  // the session opens whatever the camera made of it
  return 0;
}

bool SendModePreset(int mode) {
  lastPreset.clear();
  if (!ValidMode(mode)) return false;
  bool complete = true;
  for (const Command& command : ModePreset(mode)) {
    // Every command of the chain is listed, even after it stops; those never sent keep no reply,
    // so LastPresetAnswers shows where the chain ended.
    lastPreset.push_back({command, std::nullopt});
    if (!complete) continue;  // the chain ends at the first command not acknowledged
    complete = Send(command);
    lastPreset.back().reply = LastCameraReply();
  }
  return complete;
}

const std::vector<PresetAnswer>& LastPresetAnswers() {
  return lastPreset;
}

// The order sent: mode select, readout, depth, lines, then both gains and both reference voltages.
std::vector<CameraCommandText> ModePreset(int mode) {
  if (!ValidMode(mode)) return {};
  const CameraMode& preset = kModes[mode];
  return {kSelectMode, preset.readout, preset.depth, preset.lines, kGainA, kGainB, kVrefA, kVrefB};
}
