// The camera and instrument as the calibration sees them in unit tests: the grabber fake's three
// buffers refilled as virtual time passes, the bridge fake's light writes and the camera commands
// (through a stand-in of the command protocol) changing what the frames show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "camera/camera_protocol.h"
#include "sensor_model.h"

namespace scene {

// The answers to the mode's preset as the scene's session takes them (LastPresetAnswers), each
// command without its carriage return, as the run's record keeps them.
std::vector<std::pair<std::string, std::string>> PresetAnswers();

// What a frame shows: the two taps' values (sensor units: 0..255 or 0..1023) for the camera's
// settings, the light level and the virtual time.
using TapValues = std::function<std::pair<int, int>(const sim::Exposure& exposure)>;

// The grabber fake's session as the acquisition session makes it: geometry, three host buffers,
// the transfer and one callback registration per buffer.
void OpenFakeSession(int width, int height, int depth);

// The frames' size; a height of 0 is the mode's own (480, or 240 binned).
struct Geometry {
  int width = 640;
  int height = 0;
};

// Sets up the fakes for camera mode `mode` (geometry, buffers, transfer, callbacks; the bridge
// connected, as the instrument lookup leaves it) and delivers
// a new frame at the end of every virtual sleep of the calibration. Frames come
// from `values` (uniform per tap) or, when `model` is given, from the sensor model.
void Start(int mode, TapValues values, Geometry geometry = {});
void Start(int mode, sim::SensorModel* model, Geometry geometry = {});
void Stop();

// For a run over several modes: Reset once (clock, bridge, grabber; the lamp off; no bridge
// connected: the run's own lookup connects one), then OpenMode
// and CloseMode around each mode. The lamp keeps what the last mode left; the camera starts each
// mode from its preset, as the mode's session leaves it.
void Reset(sim::SensorModel* model);
void OpenMode(int mode, Geometry geometry = {});
void CloseMode();
// The lamp at `level` and settled there, as a light set long before leaves it.
void SetLamp(double level);

// No frame comes any more once a command starting with `prefix` has been sent (call after Start).
void StopFramesAtCommand(const std::string& prefix);
// No frame comes any more from the first frame time at which `when` holds (call after Start).
void StopFramesWhen(std::function<bool(const sim::Exposure& exposure, uint64_t nowMs)> when);
// No frame comes while `when` holds; frames come again once it no longer does, as after a busy
// host's pause (call after Start).
void HoldFramesWhen(std::function<bool(const sim::Exposure& exposure, uint64_t nowMs)> when);

// No frame comes for `ms` milliseconds from the first command starting with `prefix`: a busy host's
// pause right after a command, whose measurement then reads the frames from before it (call after
// Start).
void HoldFramesAfterCommand(const std::string& prefix, uint64_t ms);

// Commands starting with `prefix` get `reply` (refused or not answered) and are not taken
// (call after Start).
void AnswerCommands(const std::string& prefix, CameraReply reply);

// The commands the calibration sent, in order, as text.
std::vector<std::string> CameraCommands();
// The same with the virtual time each was sent at.
std::vector<std::pair<uint64_t, std::string>> TimedCameraCommands();
// The virtual times at which frames were completed, in order.
std::vector<uint64_t> FrameTimes();
// The levels sent to the light, in order, failed writes included.
std::vector<int> LightWrites();
// The camera settings and light as they stand.
sim::Exposure Current();

}  // namespace scene
