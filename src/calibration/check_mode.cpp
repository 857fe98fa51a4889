#include "calibration/check_mode.h"

#include <cstdio>
#include <utility>

#include "calibration/calibration.h"
#include "camera/camera_protocol.h"

namespace {

// Where the check measures both taps besides the centre's level and the dark: fractions of the
// centre's level, spread down the range. Each costs an idle wait and 100 frames; three keep the
// check within half a calibration's time.
constexpr double kRangeFractions[] = {0.5, 0.25, 0.1};
// Where the light search starts when the page's calibration left no level on record: the coarse
// search's second probe.
constexpr int32_t kUnknownLevel = 32768;

// The page's values as the camera's registers; the page itself is never written. "" when every
// command was acknowledged, else why not.
std::string SendPage(record::CheckPageNote& page) {
  std::string failure;
  char text[32];
  for (const auto& [format, value] :
       {std::pair{kReferenceCommand, page.reference}, std::pair{kGainACommand, page.gainA},
        std::pair{kGainBCommand, page.gainB}}) {
    std::snprintf(text, sizeof text, format, value);
    const bool acknowledged = SendCameraCommand(text, kValueCommandLength);
    const std::string shown(text, kValueCommandLength - 1);
    page.commands.emplace_back(shown, CameraReplyName(LastCameraReply()));
    if (!acknowledged && failure.empty())
      failure =
          "the camera " +
          std::string(LastCameraReply() == CameraReply::kRefused ? "refused " : "did not answer ") +
          shown + ": it may not hold the page's values";
  }
  record::NoteCheckPage(page);
  return failure;
}

// The stop's reason in a check's words: the calibration's message without its "failed".
std::string Stopped(const calibration::Working& working) {
  std::string text = working.failure ? working.failure->message : "the measurement stopped";
  const std::string prefix = "Calibration failed: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

// The dark picture, the centre's level, both taps there and down the range; "" when all was
// measured, else why not.
std::string Measure(const record::CheckPageNote& page) {
  calibration::Working w;
  w.settings.reference = page.reference;
  w.settings.gainA = page.gainA;
  w.settings.gainB = page.gainB;
  TapMeans means{};
  if (!calibration::MeasureDark(w) || !calibration::MeasureTapsAt(w, 0, 0, &means))
    return Stopped(w);
  if (!calibration::FindCentreLevel(w, page.light >= 0 ? page.light : kUnknownLevel))
    return Stopped(w);
  const int32_t centre = w.settings.light;
  if (!calibration::MeasureTapsAt(w, centre, 1, &means)) return Stopped(w);
  int step = 2;
  for (double fraction : kRangeFractions)
    if (!calibration::MeasureTapsAt(w, static_cast<int32_t>(centre * fraction), step++, &means))
      return Stopped(w);
  return "";
}

}  // namespace

std::string CheckMode(record::CheckPageNote page) {
  const std::string failure = SendPage(page);
  return failure.empty() ? Measure(page) : failure;
}
