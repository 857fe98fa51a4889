/*
 * Turns the camera's register settings into the frame shape and frame time the frame source uses,
 * and wraps the two-tap sensor model behind the picture interface. SensorPicture copies the
 * scene's register values and light history into an Exposure and lets SensorModel fill the pixel
 * buffer.
 */
#include "picture_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int kSensorRows = 480;
constexpr int kLineWidth = 640;
constexpr int kFrameOverheadUs = 200;
constexpr int kLineTimeUs = 10;

class SensorPicture : public PictureModel {
 public:
  SensorPicture(const SensorParameters& parameters, uint64_t noiseSeed)
      : model_(parameters, noiseSeed) {}

  void Render(const Scene& scene, const FrameGeometry& geometry, void* pixels) override {
    Exposure exposure;
    exposure.vra = scene.camera.vra;
    exposure.vrb = scene.camera.vrb;
    exposure.mga = scene.camera.mga;
    exposure.mgb = scene.camera.mgb;
    exposure.binned = scene.camera.smb == 4;
    // Any geometry deeper than 8 bits renders as 10-bit words, so only 8 and 10 reach the sensor
    // model.
    exposure.bits = geometry.bits > 8 ? 10 : 8;
    exposure.light = scene.light;
    exposure.secondsSinceLightChange = scene.secondsSinceLightChange;
    exposure.previousLight = scene.previousLight;
    model_.Render(exposure, geometry.width, geometry.height, pixels);
  }

 private:
  SensorModel model_;
};

}  // namespace

FrameGeometry GeometryOf(const CameraRegisters& camera) {
  // ADS is clamped to 1..480 lines, or 1..240 binned: ADS=0x1E0 with SMB=4 gives 240 lines, and
  // ADS=0 gives 1.
  const int rows = camera.smb == 4 ? kSensorRows / 2 : kSensorRows;
  return {kLineWidth, std::clamp(camera.ads, 1, rows), camera.ddp == 1 ? 10 : 8};
}

int FramePeriodUs(const FrameGeometry& geometry) {
  // 480 lines give 200 + 10·480 = 5000 µs per frame; 240 binned lines give 2600 µs.
  return kFrameOverheadUs + kLineTimeUs * geometry.height;
}

std::unique_ptr<PictureModel> MakeSensorPicture(const SensorParameters& parameters,
                                                uint64_t noiseSeed) {
  return std::make_unique<SensorPicture>(parameters, noiseSeed);
}

}  // namespace sim
