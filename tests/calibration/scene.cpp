/*
 * Simulates a camera bench for the calibration tests. Each virtual-clock sleep ends by delivering
 * one frame into a three-buffer grabber ring, filling only the sampled centre rows, either from
 * fixed tap values or from a sensor model. A CAN write hook follows the lamp level.
 * SendCameraCommand records every command and applies register writes to the exposure. Shared
 * state lives in globals behind one mutex. Start and Reset install the hooks through ResetAll,
 * OpenMode reopens the fake session and primes all three buffers, and Stop removes the hooks
 * before closing the session.
 */
#include "scene.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "acquisition/frame_ring.h"
#include "camera/camera_protocol.h"
#include "fakes/fake_corapi.h"
#include "fakes/fake_kestan.h"
#include "fakes/virtual_clock.h"

namespace {

// Rows filled start at height / 2, so 480 rows gives 240..249 and 40 rows gives 20..29. With 18
// rows, only the 9 rows from 9 to 17 fit.
constexpr int kSampledRows = 10;

std::mutex mutex;
sim::Exposure exposure;
uint64_t lightChangedAtMs = 0;
// Holds the tap pair last written into each of the three buffers, so Fill can skip a buffer that
// already shows it. OpenMode sets {-1, -1} so the first fill after opening always writes.
std::pair<int, int> filled[3];
int nextPosition = 0;
scene::TapValues values;
sim::SensorModel* model = nullptr;
std::vector<std::pair<uint64_t, std::string>> commands;
std::vector<int> lights;
std::vector<uint64_t> frameTimes;
bool sessionOpen = false;
std::string stopFramesAt;  // frames stop once a command starting so is sent
// Once this returns true, framesStopped latches and no frame is delivered again until ResetAll.
std::function<bool(const sim::Exposure&, uint64_t)> stopFramesWhen;
// Unlike stopFramesWhen, this withholds frames only while it returns true.
std::function<bool(const sim::Exposure&, uint64_t)> holdFramesWhen;
bool framesStopped = false;
// Commands starting so are answered so, and not taken; the rest are acknowledged.
std::vector<std::pair<std::string, CameraReply>> unacknowledged;
CameraReply lastReply = CameraReply::kNotAnswered;

sim::Exposure ExposureNow() {
  std::lock_guard lock(mutex);
  // Recomputed from the virtual clock on each call. A change at 1500 ms read at 4000 ms gives 2.5
  // s.
  exposure.secondsSinceLightChange = (fake::VirtualNowMs() - lightChangedAtMs) / 1000.0;
  return exposure;
}

// Only the rows the sampling reads are filled: whole frames every virtual 10 ms would be slow.
void Fill(const fake::FakeBuffer& buffer, int position, const sim::Exposure& now) {
  const int width = static_cast<int>(buffer.width);
  const int height = static_cast<int>(buffer.height);
  const int firstRow = height / 2;
  // Keeps the filled rows inside the frame when fewer than kSampledRows remain below the middle.
  const int rows = std::min(kSampledRows, height - firstRow);
  if (model) {
    model->RenderRows(now, width, firstRow, rows, buffer.pixels);
    return;
  }
  auto taps = values(now);
  // Compares against the values from the last fill of this same buffer, so unchanged frames cost
  // nothing.
  if (filled[position] == taps) return;  // the buffer already shows it
  filled[position] = taps;
  for (int row = firstRow; row < firstRow + rows; ++row)
    for (int column = 0; column < width; ++column) {
      // Columns below width / 2 are tap A. For width 641 that is columns 0..319, so the seam sits
      // at 320.
      int value = column < width / 2 ? taps.first : taps.second;
      size_t index = static_cast<size_t>(row) * buffer.width + static_cast<size_t>(column);
      if (buffer.bytesPerPixel == 1)
        buffer.pixels[index] = static_cast<uint8_t>(value);
      else
        reinterpret_cast<uint16_t*>(buffer.pixels)[index] = static_cast<uint16_t>(value);
    }
}

// One new frame at the end of every sleep: the newest is all a reader takes.
void DeliverFrame(uint64_t nowMs) {
  // Read before taking the lock, because ExposureNow locks the same non-recursive mutex and would
  // deadlock if called inside it.
  const sim::Exposure now = ExposureNow();
  {
    std::lock_guard lock(mutex);
    if (!framesStopped && stopFramesWhen && stopFramesWhen(now, nowMs)) framesStopped = true;
    // A held, stopped or closed session leaves the ring untouched, so readers keep seeing the
    // previous newest frame.
    if (framesStopped || !sessionOpen || (holdFramesWhen && holdFramesWhen(now, nowMs))) return;
  }
  int position = nextPosition;
  {
    std::lock_guard lock(mutex);
    frameTimes.push_back(nowMs);
  }
  fake::DeliverFrame(position, [position, &now](const fake::FakeBuffer& buffer, uint64_t) {
    Fill(buffer, position, now);
  });
  // Advances through slots 0, 1, 2 and back to 0, matching the grabber's ring order.
  nextPosition = (nextPosition + 1) % 3;
}

int ParseHex(const std::string& text) {
  // std::stoul throws on text without hex digits. For example, "0FF" gives 255.
  return static_cast<int>(std::stoul(text, nullptr, 16));
}

// Back to a fresh bench: clock, bridge and grabber reset, the lamp off, no commands yet.
void ResetAll() {
  fake::ResetGrabber();
  fake::ResetBridge();
  fake::ResetVirtualClock();
  {
    std::lock_guard lock(mutex);
    exposure = sim::Exposure{};
    lightChangedAtMs = 0;
    commands.clear();
    lights.clear();
    frameTimes.clear();
    sessionOpen = false;
    stopFramesAt.clear();
    stopFramesWhen = nullptr;
    holdFramesWhen = nullptr;
    unacknowledged.clear();
    framesStopped = false;
  }
  fake::OnCanCall([](const fake::CanCall& call) {
    // Only lamp writes count, meaning SDO writes to node 64 at index 0x2028.
    if (call.function != "CAN_SDOWrite" || call.node != 64 || call.index != 0x2028) return;
    std::lock_guard lock(mutex);
    // The level is little-endian over two bytes, so {0x2C, 0x01} gives 300.
    const int level = call.data[0] | call.data[1] << 8;
    lights.push_back(level);       // every write sent
    if (call.result != 1) return;  // a failed one leaves the lamp as it was
    // A slow lamp moves on from wherever it had got to.
    sim::Exposure before = exposure;
    before.secondsSinceLightChange = (call.atMs - lightChangedAtMs) / 1000.0;
    // With a model, the ramp restarts from the level the lamp had reached when the write arrived.
    // Without one, it restarts from the last set level.
    exposure.previousLight = model ? model->Lamp(before) : exposure.light;
    exposure.light = level;
    lightChangedAtMs = call.atMs;
  });
  fake::OnVirtualSleep(DeliverFrame);
}

}  // namespace

// The command protocol's stand-in: the camera takes every well-formed command, except those the
// test has it refuse or leave unanswered.
bool SendCameraCommand(const char* text, uint32_t length) {
  std::string command(text, length);
  std::lock_guard lock(mutex);
  // Recorded before any refusal, so refused and unanswered commands still appear in
  // CameraCommands.
  commands.emplace_back(fake::VirtualNowMs(), command);
  if (!stopFramesAt.empty() && command.rfind(stopFramesAt, 0) == 0) framesStopped = true;
  lastReply = CameraReply::kAcknowledged;
  for (const auto& [prefix, reply] : unacknowledged)
    if (command.rfind(prefix, 0) == 0) lastReply = reply;
  if (lastReply != CameraReply::kAcknowledged) return false;
  // Register writes have the form ":VRA=0FF\r": nine characters, '=' at index 4, mnemonic at 1..3
  // and hex value at 5..7. That example sets vra to 255.
  if (command.size() == 9 && command[4] == '=') {
    std::string mnemonic = command.substr(1, 3);
    int value = ParseHex(command.substr(5, 3));
    if (mnemonic == "VRA") exposure.vra = value;
    if (mnemonic == "VRB") exposure.vrb = value;
    if (mnemonic == "MGA") exposure.mga = value;
    if (mnemonic == "MGB") exposure.mgb = value;
  }
  return true;
}

CameraReply LastCameraReply() {
  std::lock_guard lock(mutex);
  return lastReply;
}

// The scene's session takes the preset's gains and references whole (OpenMode sets them).
const std::vector<PresetAnswer>& LastPresetAnswers() {
  static const std::vector<PresetAnswer> taken = {{{":MGA=042\r", 9}, CameraReply::kAcknowledged},
                                                  {{":MGB=042\r", 9}, CameraReply::kAcknowledged},
                                                  {{":VRA=000\r", 9}, CameraReply::kAcknowledged},
                                                  {{":VRB=000\r", 9}, CameraReply::kAcknowledged}};
  return taken;
}

namespace scene {

std::vector<std::pair<std::string, std::string>> PresetAnswers() {
  std::vector<std::pair<std::string, std::string>> answers;
  for (const PresetAnswer& answer : LastPresetAnswers()) {
    const std::string text(answer.command.text, answer.command.length);
    // Drops the trailing carriage return, so ":MGA=042\r" becomes ":MGA=042".
    answers.emplace_back(text.substr(0, text.find('\r')), "acknowledged");
  }
  return answers;
}

void AnswerCommands(const std::string& prefix, CameraReply reply) {
  std::lock_guard lock(mutex);
  // Appended rather than replaced, so a later prefix overrides an earlier one for commands both
  // match.
  unacknowledged.emplace_back(prefix, reply);
}

void OpenFakeSession(int width, int height, int depth) {
  imageWidth = width;
  imageHeight = height;
  pixelDepth = depth;
  // Depths up to 8 use one byte per pixel; deeper ones use 16-bit MONO16.
  bytesPerPixel = depth <= 8 ? 1 : 2;
  dataFormat = depth <= 8 ? CORDATA_FORMAT_MONO8 : CORDATA_FORMAT_MONO16;
  fake::SetAcquisitionParameters(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                 static_cast<uint32_t>(depth));
  CORSERVER host = CorManGetLocalServer();
  CORSERVER board = 0;
  CorManGetServerByName(fake::kFakeBoardName, &board);
  CORACQ acq = 0;
  CorAcqGetHandle(board, 0, &acq);
  CORXFER xfer = 0;
  for (int i = 0; i < 3; ++i) {
    CorBufferNew(host, static_cast<uint32_t>(width), static_cast<uint32_t>(height), dataFormat,
                 CORBUFFER_VAL_TYPE_CONTIGUOUS, &hHostBufferMono[i]);
    // The first buffer creates the transfer and the other two are appended to it. Each registers
    // the end-of-frame callback with its own bufferStatus slot index.
    if (i == 0)
      CorXferNew(board, acq, hHostBufferMono[0], nullptr, &xfer);
    else
      CorXferAppend(xfer, acq, hHostBufferMono[i], nullptr);
    bufferStatus[i].index = static_cast<uint32_t>(i);
    CorXferRegisterCallback(xfer, CORXFER_VAL_EVENT_TYPE_END_OF_FRAME, XferCallback,
                            &bufferStatus[i]);
  }
}

void Start(int mode, TapValues newValues, Geometry geometry) {
  values = std::move(newValues);
  // The model is cleared before ResetAll so Fill and the lamp hook use the tap values.
  model = nullptr;
  ResetAll();
  fake::ConnectBridge();
  OpenMode(mode, geometry);
}

void Start(int mode, sim::SensorModel* newModel, Geometry geometry) {
  Reset(newModel);
  fake::ConnectBridge();
  OpenMode(mode, geometry);
}

void Reset(sim::SensorModel* newModel) {
  values = nullptr;
  model = newModel;
  ResetAll();
}

void OpenMode(int mode, Geometry geometry) {
  // Modes 0 and 1 are 8-bit and modes 2 and 3 are 10-bit. Odd modes are binned and default to 240
  // rows instead of 480 when geometry.height is zero.
  const int bits = mode < 2 ? 8 : 10;
  {
    std::lock_guard lock(mutex);
    const double light = exposure.light;
    // Returns to the preset while keeping the lamp level, which is set outside the camera.
    exposure = sim::Exposure{};  // the preset: gains 0x42, references 0
    exposure.light = light;
    exposure.binned = mode % 2 == 1;
    exposure.bits = bits;
    for (auto& taps : filled)
      taps = {-1, -1};
    nextPosition = 0;
    sessionOpen = true;
  }
  OpenFakeSession(geometry.width, geometry.height ? geometry.height : mode % 2 ? 240 : 480, bits);
  // Fills every slot of the ring at once, unless a stop or hold already applies.
  for (int i = 0; i < 3; ++i)
    DeliverFrame(fake::VirtualNowMs());
}

void SetLamp(double level) {
  std::lock_guard lock(mutex);
  // Setting both levels means the lamp stands at the new level with no ramp from the old one.
  exposure.light = exposure.previousLight = level;
}

void CloseMode() {
  {
    std::lock_guard lock(mutex);
    sessionOpen = false;
  }
  for (CORBUFFER& buffer : hHostBufferMono)
    buffer = 0;
  fake::ResetGrabber();
}

void Stop() {
  // Hooks go first so that no later sleep or CAN write reaches the scene once the session is
  // closed.
  fake::OnVirtualSleep(nullptr);
  fake::OnCanCall(nullptr);
  CloseMode();
}

void StopFramesAtCommand(const std::string& prefix) {
  std::lock_guard lock(mutex);
  stopFramesAt = prefix;
}

void StopFramesWhen(std::function<bool(const sim::Exposure&, uint64_t)> when) {
  std::lock_guard lock(mutex);
  stopFramesWhen = std::move(when);
}

void HoldFramesWhen(std::function<bool(const sim::Exposure&, uint64_t)> when) {
  std::lock_guard lock(mutex);
  holdFramesWhen = std::move(when);
}

void HoldFramesAfterCommand(const std::string& prefix, uint64_t ms) {
  // Called with the scene's lock held, as every hold is.
  HoldFramesWhen([prefix, ms](const sim::Exposure&, uint64_t nowMs) {
    // Only the first matching command counts. Sent at 1000 ms with ms 200, frames are held from
    // 1000 up to, but not including, 1200.
    for (const auto& [atMs, text] : commands)
      if (text.rfind(prefix, 0) == 0) return nowMs >= atMs && nowMs < atMs + ms;
    return false;
  });
}

std::vector<std::string> CameraCommands() {
  std::vector<std::string> texts;
  // Goes through TimedCameraCommands so the copy is taken under the lock.
  for (auto& [atMs, text] : TimedCameraCommands())
    texts.push_back(text);
  return texts;
}

std::vector<std::pair<uint64_t, std::string>> TimedCameraCommands() {
  std::lock_guard lock(mutex);
  return commands;
}

std::vector<uint64_t> FrameTimes() {
  std::lock_guard lock(mutex);
  return frameTimes;
}

std::vector<int> LightWrites() {
  std::lock_guard lock(mutex);
  return lights;
}

sim::Exposure Current() {
  return ExposureNow();
}

}  // namespace scene
