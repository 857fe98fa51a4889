// What the bench's devices share: the instrument's illumination as the CANopen nodes set it, the
// camera's registers as the serial camera holds them, and the bench's clock. The frame source
// reads both to make its pictures. Guard every access with `mutex`.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace sim {

struct CameraRegisters {
  int smb = 0;      // readout mode: 0 full frame (Nd), 4 binned (b2d)
  int ddp = 0;      // data depth: 0 for 8 bits, 1 for 10 bits
  int ads = 0x1E0;  // lines per frame
  int mga = 0x42;   // gain, tap A
  int mgb = 0x42;   // gain, tap B
  int vra = 0;      // reference voltage, tap A
  int vrb = 0;      // reference voltage, tap B
};

struct World {
  std::mutex mutex;

  uint16_t lightLevel = 0;
  double lightChangedAt = 0;  // bench seconds of the last LightLevel write that changed it
  // A slow lamp keeps settling after a change with this time constant, beyond the busy bit (0: it
  // is at the new level by then); `lampFrom` is its output, as a level, when the level changed.
  double lightSettleSeconds = 0;
  double lampFrom = 0;
  bool diffuserRunning = false;

  CameraRegisters camera;
  bool cameraLinked = false;  // the camera's pty is open and answering
  // The frame source sends nothing before these bench seconds: a host that does not schedule the
  // grabber for a moment (the camera's frames-pause-after fault sets it).
  double framesPausedUntil = 0;

  uint64_t seed = 1;

  // The lamp's output, as a level, at bench seconds `now`.
  double LampAt(double now) const {
    if (lightSettleSeconds <= 0) return lightLevel;
    return lightLevel +
           (lampFrom - lightLevel) * std::exp(-(now - lightChangedAt) / lightSettleSeconds);
  }

  // Seconds since the bench started; safe without the mutex.
  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace sim
