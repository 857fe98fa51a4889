// Camera commands with their 'o'/'e' acknowledgement, and the four camera modes' files and presets.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "vendor/corapi.h"

// True when the camera acknowledged the command with 'o'; at most four sendings. Prints nothing.
bool SendCameraCommand(const char* text, uint32_t length);

// What the camera made of the command last sent: acknowledged ('o' on some sending), refused ('e'
// and never 'o'), or not answered (neither, on every sending: silence or noise).
enum class CameraReply { kAcknowledged, kRefused, kNotAnswered };
CameraReply LastCameraReply();
// The reply as the record writes it: "acknowledged", "refused", "not_answered".
constexpr const char* CameraReplyName(CameraReply reply) {
  return reply == CameraReply::kAcknowledged ? "acknowledged"
         : reply == CameraReply::kRefused    ? "refused"
                                             : "not_answered";
}
// Loads the mode's camera and VIC files and sends its preset; 0, or the failed load's status
// (already reported). A mode outside 0..3 prints, loads and sends nothing and gives 0.
CORSTATUS LoadCameraMode(int mode);
// Sends the mode's preset chain, stopping at the first command not acknowledged; true when every
// command was acknowledged.
bool SendModePreset(int mode);

// A camera command as sent: its text and the exact number of bytes sent, without a terminator.
struct CameraCommandText {
  const char* text;
  uint32_t length;
};
// The mode's preset chain in the order it is sent; empty outside 0..3.
std::vector<CameraCommandText> ModePreset(int mode);

// A command of the preset last sent and what the camera made of it; no reply for a command after
// the first one not acknowledged, which was never sent.
struct PresetAnswer {
  CameraCommandText command;
  std::optional<CameraReply> reply;
};
// The whole chain of the preset last sent, in its order; empty when the last mode loaded sent none
// (its files did not load). Kept for the record: the session goes on whatever the camera answered.
const std::vector<PresetAnswer>& LastPresetAnswers();
// Whether the answers left tap 'A' (or 'B') at the preset's gain: its gain command acknowledged.
// Any other gain is whatever the camera kept from before.
inline bool PresetSetGain(const std::vector<PresetAnswer>& answers, char tap) {
  const char command[] = {':', 'M', 'G', tap, '='};
  for (const PresetAnswer& answer : answers)
    if (std::strncmp(answer.command.text, command, sizeof command) == 0)
      return answer.reply == CameraReply::kAcknowledged;
  return false;
}

// The calibration's commands, formatted with their value, and the lengths they are sent with.
inline constexpr const char* kReferenceCommand = ":VRA=%03X\r";
inline constexpr const char* kGainACommand = ":MGA=%03X\r";
inline constexpr const char* kGainBCommand = ":MGB=%03X\r";
inline constexpr uint32_t kValueCommandLength = 9;
inline constexpr const char* kPageCommand = ":WRPG%d\r";  // the page, 1..4
inline constexpr uint32_t kPageCommandLength = 7;

// The camera files of the four modes, named relative to the working directory.
inline constexpr const char* CCA_FILE1 = ".\\x64tm6740Nd_8_x.CCA";
inline constexpr const char* CVI_FILE1 = ".\\x64tm6740Nd_8_x.CVI";
inline constexpr const char* CCA_FILE2 = ".\\x64tm6740b2d_8_x.CCA";
inline constexpr const char* CVI_FILE2 = ".\\x64tm6740b2d_8_x.CVI";
inline constexpr const char* CCA_FILE3 = ".\\x64tm6740Nd_10_x.CCA";
inline constexpr const char* CVI_FILE3 = ".\\x64tm6740Nd_10_x.CVI";
inline constexpr const char* CCA_FILE4 = ".\\x64tm6740b2d_10_x.CCA";
inline constexpr const char* CVI_FILE4 = ".\\x64tm6740b2d_10_x.CVI";

// The mode's camera and VIC files; null outside 0..3.
inline const char* CameraFileName(int mode) {
  constexpr const char* files[] = {CCA_FILE1, CCA_FILE2, CCA_FILE3, CCA_FILE4};
  return mode >= 0 && mode < 4 ? files[mode] : nullptr;
}
inline const char* VicFileName(int mode) {
  constexpr const char* files[] = {CVI_FILE1, CVI_FILE2, CVI_FILE3, CVI_FILE4};
  return mode >= 0 && mode < 4 ? files[mode] : nullptr;
}
