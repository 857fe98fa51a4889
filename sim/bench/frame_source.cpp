/*
 * Serves a simulated camera's frame stream over TCP on loopback. A thread started by Start accepts
 * grabber clients and, once per frame period, renders a frame of the World's scene through a
 * PictureModel and writes it to each client that is free. SetFault, State and the thread share
 * fault settings and counters under mutex_. A sensor fault sets sensorChanged_, and NextGeometry
 * rebuilds the picture model before the next frame. Each frame is a 32-byte little-endian header
 * followed by pixels, shared among clients by shared_ptr; Shutdown wakes the thread through a
 * pipe, joins it and closes the descriptors.
 */
#include "frame_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "net_util.h"
#include "parse.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A connected grabber and the part of its current frame not yet written.
struct FrameSource::Client {
  int fd;
  // Shared by every client given the same frame; null while the client is free.
  std::shared_ptr<const std::vector<uint8_t>> frame;
  size_t sent = 0;
  bool Busy() const { return frame != nullptr; }
};

namespace {

// Lowest byte first: PutLe(out, 640, 4) writes 80 02 00 00.
void PutLe(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes what the socket takes now; false when the client is gone.
bool SendSome(int fd, const std::vector<uint8_t>& frame, size_t* sent) {
  // Returns true once all bytes are sent or when the socket is full (EAGAIN), leaving *sent for
  // the POLLOUT path to resume; a zero return or any other error gives false.
  while (*sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + *sent, frame.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// One number within [low, high] and nothing after it.
bool ParseNumber(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // A NaN fails the range test and is rejected.
  if (text.empty() || *end != '\0' || !(number >= low && number <= high)) return false;
  *value = number;
  return true;
}

// "FIRST,SECOND" as two numbers within [low, high].
bool ParsePair(const std::string& text, char separator, double low, double high, double* first,
               double* second) {
  // Splits at the first separator, so a second separator stays in the second number and makes it
  // fail.
  const size_t at = text.find(separator);
  return at != std::string::npos && ParseNumber(text.substr(0, at), low, high, first) &&
         ParseNumber(text.substr(at + 1), low, high, second);
}

bool ParseGeometry(const std::string& text, FrameGeometry* geometry) {
  int width = 0, height = 0, bits = 0;
  char end = 0;
  // The trailing %c catches extra text: "640x478x8" gives 3 and passes, while "640x478x8z" gives 4
  // and is rejected.
  if (std::sscanf(text.c_str(), "%dx%dx%d%c", &width, &height, &bits, &end) != 3) return false;
  if (width < 1 || width > 4096 || height < 1 || height > 4096 || bits < 8 || bits > 16)
    return false;
  *geometry = {width, height, bits};
  return true;
}

}  // namespace

FrameSource::FrameSource(World& world) : world_(world) {}

FrameSource::~FrameSource() {
  // Joins the thread and closes the descriptors if Start ran; Shutdown can safely run twice.
  Shutdown();
}

std::vector<Option> FrameSource::Options() {
  return {
      {"grabber-port", "N", "frame stream port on 127.0.0.1 (default: any free)",
       [this](const std::string& value) { return ParseInt(value, 65535, &requestedPort_); }},
      {"sensor-seed", "N", "draw the sensor's parameters from N (default 0: the default camera)",
       [this](const std::string& value) { return ParseUnsigned(value, UINT64_MAX, &sensorSeed_); }},
      {"quick-camera", "",
       "a camera the calibration gets through in the fewest steps, for runs repeated many times: "
       "no tap mismatch, no drift, the light window met at the first probes (overrides "
       "--sensor-seed)",
       [this](const std::string&) { return quickCamera_ = true; }},
  };
}

std::vector<Fault> FrameSource::Faults() const {
  return {
      {"frames-stop", "", "the camera sends no more frames (the stream stays open)"},
      {"black-stuck", "",
       "the sensor's black level never rises: the reference voltages do nothing"},
      {"slow-light", "SECONDS",
       "the lamp keeps settling after each light change with this time constant, beyond the busy "
       "bit, e.g. 0.9: the calibration's first dark reading still sees the set-up light"},
      {"tap-drift", "PERCENT",
       "tap B's response falls by this share against tap A's since the camera was calibrated, "
       "e.g. 2: the taps drift apart by about 4.7 counts at the centre"},
      {"lamp-ripple", "FRACTION",
       "the lamp's output varies from frame to frame by this relative standard deviation, alike "
       "for every pixel of a frame, e.g. 0.01"},
      {"row-noise", "COUNTS",
       "each row of each frame is offset by noise of this standard deviation (8-bit counts), "
       "alike for the row's pixels, e.g. 1.5"},
      {"column-offset", "COLUMN:COUNTS",
       "one column reads this many 8-bit counts more in every frame; the column is counted from "
       "the tap seam (-1 is tap A's last, 0 tap B's first), e.g. -3:2"},
      {"tap-nonlinearity", "A,B",
       "each tap's output bows by this much (s + bow * s * (s - 255) / 255 for a signal s in "
       "8-bit counts), e.g. 0.01,-0.01"},
      {"frame-geometry", "WxHxBITS",
       "the camera sends this geometry whatever its registers say, e.g. 640x478x8: a camera "
       "that does not match the grabber's camera file"},
  };
}

bool FrameSource::SetFault(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (name == "frames-stop") {
    if (value != "" && value != "off") return false;
    framesStopped_ = value != "off";
    return true;
  }
  if (name == "black-stuck") {
    if (value != "" && value != "off") return false;
    blackStuck_ = value != "off";
    // sensorChanged_ makes the frame thread rebuild the picture model before its next frame.
    sensorChanged_ = true;
    return true;
  }
  if (name == "slow-light") {
    double seconds = 0;
    if (value != "off") {
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      // Accepts only 0 < seconds <= 60.
      if (value.empty() || *end != '\0' || !(seconds > 0 && seconds <= 60)) return false;
    }
    lightSettleSeconds_ = seconds;
    sensorChanged_ = true;
    // The world's lock is taken inside mutex_ here; the shown code never takes mutex_ while
    // holding the world's lock.
    std::lock_guard worldLock(world_.mutex);
    world_.lightSettleSeconds = seconds;
    return true;
  }
  if (name == "tap-drift") {
    double percent = 0;
    if (value != "off") {
      char* end = nullptr;
      percent = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(percent > -50 && percent < 50)) return false;
    }
    tapDrift_ = percent;
    sensorChanged_ = true;
    return true;
  }
  // The sensor's noise: "off" takes each away.
  const bool off = value == "off";
  if (name == "lamp-ripple" || name == "row-noise") {
    double amount = 0;
    // lamp-ripple accepts 0 to 0.2 and row-noise 0 to 20.
    if (!off && !ParseNumber(value, 0, name == "lamp-ripple" ? 0.2 : 20.0, &amount)) return false;
    (name == "lamp-ripple" ? lampRipple_ : rowNoise_) = amount;
    sensorChanged_ = true;
    return true;
  }
  if (name == "column-offset") {
    double column = 0, counts = 0;
    // The column must be a whole number and the counts at most 255 either way: "-3:2" gives column
    // -3 and 2 counts; "off" gives {0, 0}.
    if (!off && (!ParsePair(value, ':', -4096, 4096, &column, &counts) ||
                 column != std::floor(column) || std::fabs(counts) > 255))
      return false;
    columnOffset_ = {static_cast<int>(column), counts};
    sensorChanged_ = true;
    return true;
  }
  if (name == "tap-nonlinearity") {
    double a = 0, b = 0;
    if (!off && !ParsePair(value, ',', -0.1, 0.1, &a, &b)) return false;
    nonlinearity_[0] = a;
    nonlinearity_[1] = b;
    sensorChanged_ = true;
    return true;
  }
  if (name == "frame-geometry") {
    // Geometry is not part of the picture model, so no rebuild is needed; NextGeometry reads
    // forcedGeometry_ every frame.
    if (value == "off") {
      forcedGeometry_.reset();
      return true;
    }
    FrameGeometry geometry;
    if (!ParseGeometry(value, &geometry)) return false;
    forcedGeometry_ = geometry;
    return true;
  }
  return false;
}

bool FrameSource::Start(EventLoop&, std::vector<std::string>& readyLines) {
  // port_ receives the port actually bound, which may differ from the one requested.
  listenFd_ = ListenTcpLoopback(requestedPort_, &port_);
  if (listenFd_ < 0) {
    std::cerr << "frame source: cannot listen on port " << requestedPort_ << "\n";
    return false;
  }
  // Shutdown writes one byte to the write end, and Run ends when the read end turns readable.
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "frame source: no wake pipe\n";
    return false;
  }
  {
    std::lock_guard lock(world_.mutex);
    // The noise seed is taken once, so every later rebuild of the sensor keeps the same seed.
    noiseSeed_ = world_.seed;
  }
  {
    std::lock_guard lock(mutex_);
    // The picture is built before the thread starts and already reflects faults set earlier, so
    // the flag is cleared.
    picture_ = MakePicture();
    sensorChanged_ = false;
  }
  readyLines.push_back("GRABBER=127.0.0.1:" + std::to_string(port_));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FrameSource::Shutdown() {
  if (thread_.joinable()) {
    char byte = 1;
    ssize_t ignored = write(wakePipe_[1], &byte, 1);
    (void)ignored;
    thread_.join();
  }
  // Each descriptor is set to -1 after closing, so a second Shutdown from the destructor closes
  // nothing twice.
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

nlohmann::json FrameSource::State() {
  std::lock_guard lock(mutex_);
  nlohmann::json state = {
      {"port", port_},
      {"clients", clients_},
      {"frames_made", framesMade_},
      {"frames_sent", framesSent_},
      {"frames_dropped", framesDropped_},
      {"width", lastGeometry_.width},
      {"height", lastGeometry_.height},
      {"bits", lastGeometry_.bits},
      {"period_us", FramePeriodUs(lastGeometry_)},
      {"frames_stopped", framesStopped_},
      {"black_stuck", blackStuck_},
      {"slow_light", lightSettleSeconds_},
      {"tap_drift", tapDrift_},
      {"lamp_ripple", lampRipple_},
      {"row_noise", rowNoise_},
      {"column_offset", {columnOffset_.column, columnOffset_.counts}},
      {"tap_nonlinearity", {nonlinearity_[0], nonlinearity_[1]}},
  };
  state["forced_geometry"] =
      forcedGeometry_
          ? nlohmann::json{forcedGeometry_->width, forcedGeometry_->height, forcedGeometry_->bits}
          : nlohmann::json(nullptr);
  return state;
}

std::unique_ptr<PictureModel> FrameSource::MakePicture() const {
  // Precedence: quick-camera, then seed 0 for the default camera, then parameters drawn from the
  // seed.
  SensorParameters parameters = quickCamera_       ? QuickSensorParameters()
                                : sensorSeed_ == 0 ? DefaultSensorParameters()
                                                   : DrawSensorParameters(sensorSeed_);
  parameters.blackStuck = blackStuck_;
  parameters.lightSettleSeconds = lightSettleSeconds_;
  // Scales tap B's full scale: 2 percent gives a factor of 0.98.
  parameters.fullScale[1] *= 1.0 - tapDrift_ / 100.0;
  parameters.lampRipple = lampRipple_;
  parameters.rowNoise = rowNoise_;
  parameters.columnOffsets[0] = columnOffset_;
  parameters.nonlinearity[0] = nonlinearity_[0];
  parameters.nonlinearity[1] = nonlinearity_[1];
  return MakeSensorPicture(parameters, noiseSeed_);
}

FrameGeometry FrameSource::NextGeometry(Scene* scene) {
  {
    std::lock_guard lock(world_.mutex);
    // The scene is copied under the world's lock so its fields agree with one another.
    scene->camera = world_.camera;
    scene->light = world_.lightLevel;
    scene->secondsSinceLightChange = world_.Now() - world_.lightChangedAt;
    scene->previousLight = world_.lampFrom;
  }
  std::lock_guard lock(mutex_);
  if (sensorChanged_) {
    picture_ = MakePicture();
    sensorChanged_ = false;
  }
  // A forced geometry overrides the one the camera's registers give.
  lastGeometry_ = forcedGeometry_ ? *forcedGeometry_ : GeometryOf(scene->camera);
  return lastGeometry_;
}

void FrameSource::Run() {
  std::vector<Client> clients;
  // Erasing shifts later entries, so every loop that calls this walks the clients backwards.
  auto closeClient = [&](size_t i) {
    close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<long>(i));
  };
  Scene scene;
  // The first frame is due one period after the thread starts.
  auto due = Clock::now() + std::chrono::microseconds(FramePeriodUs(NextGeometry(&scene)));

  for (;;) {
    // fds[0] is the wake pipe, fds[1] the listener and fds[2 + i] client i; the list is rebuilt
    // each pass because clients come and go.
    std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (auto& client : clients)
      fds.push_back({client.fd, static_cast<short>(POLLIN | (client.Busy() ? POLLOUT : 0)), 0});
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
    // When the frame is already overdue, the timeout is zero and ppoll returns at once.
    if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
    timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                     static_cast<long>(wait.count() % 1000000000)};
    // EINTR just runs the loop again; any other poll error ends the thread.
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;

    // Clients only read; anything they send is passed over, an end or error closes them.
    for (size_t i = clients.size(); i-- > 0;) {
      // Walking backwards keeps fds[2 + i] lined up with clients[i] even after closeClient erases
      // an entry.
      const short events = fds[2 + i].revents;
      bool gone = events & (POLLERR | POLLNVAL);
      if (!gone && (events & POLLIN)) {
        char ignored[256];
        ssize_t n = recv(clients[i].fd, ignored, sizeof ignored, MSG_DONTWAIT);
        // EAGAIN and EINTR are not fatal; a zero-length read means the peer closed.
        gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (!gone && (events & POLLOUT) && clients[i].Busy()) {
        gone = !SendSome(clients[i].fd, *clients[i].frame, &clients[i].sent);
        // A partly written frame stays attached until later POLLOUT passes finish it.
        if (!gone && clients[i].sent == clients[i].frame->size()) {
          clients[i].frame.reset();
          std::lock_guard lock(mutex_);
          ++framesSent_;
        }
      }
      if (gone) closeClient(i);
    }
    // A new client joins only now: the loop above walks the poll entries of the polled ones.
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Room for a frame or two: a grabber that falls behind loses frames rather than
        // seeing old ones late.
        int size = 512 << 10;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        clients.push_back({fd, nullptr, 0});
      }
    }

    auto now = Clock::now();
    // The wait ended for socket activity before the frame time.
    if (now < due) continue;
    const FrameGeometry geometry = NextGeometry(&scene);
    // With a 20000 us period, a frame 50 ms late restarts timing at now + 20 ms, while one 5 ms
    // late keeps the schedule at due + 20 ms.
    const auto period = std::chrono::microseconds(FramePeriodUs(geometry));
    // A bench that fell behind starts a fresh frame time instead of sending a burst.
    due = now - due > period ? now + period : due + period;

    uint64_t number;
    bool stopped;
    {
      std::lock_guard lock(mutex_);
      // The frame number advances even when nothing is sent, so grabbers see gaps; clients_ is
      // published here for State.
      number = framesMade_++;
      stopped = framesStopped_;
      clients_ = static_cast<int>(clients.size());
    }
    {
      std::lock_guard lock(world_.mutex);
      stopped = stopped || world_.Now() < world_.framesPausedUntil;
    }
    bool anyReady = false;
    // A frame is rendered only when some client is free to take it.
    for (auto& client : clients)
      anyReady = anyReady || !client.Busy();
    if (stopped || clients.empty()) continue;

    uint64_t dropped = 0;
    std::shared_ptr<std::vector<uint8_t>> frame;
    if (anyReady) {
      // Up to 8 bits a pixel takes one byte, 9 to 16 bits take two.
      const size_t pixelBytes =
          static_cast<size_t>(geometry.width) * geometry.height * (geometry.bits <= 8 ? 1 : 2);
      // Header: "TCLF" at 0, width at 4, height at 8, bits at 12, frame number at 16 (8 bytes),
      // capture time in microseconds since world start at 24 (8 bytes), pixels from 32.
      frame = std::make_shared<std::vector<uint8_t>>(32 + pixelBytes);
      uint8_t* header = frame->data();
      std::memcpy(header, "TCLF", 4);
      PutLe(header + 4, static_cast<uint64_t>(geometry.width), 4);
      PutLe(header + 8, static_cast<uint64_t>(geometry.height), 4);
      PutLe(header + 12, static_cast<uint64_t>(geometry.bits), 4);
      PutLe(header + 16, number, 8);
      auto capture = std::chrono::duration_cast<std::chrono::microseconds>(now - world_.start);
      PutLe(header + 24, static_cast<uint64_t>(capture.count()), 8);
      picture_->Render(scene, geometry, header + 32);
    }
    uint64_t sent = 0;
    for (size_t i = clients.size(); i-- > 0;) {
      Client& client = clients[i];
      if (client.Busy()) {  // still writing an older frame: this one is lost to it
        ++dropped;
        continue;
      }
      // This line is reached only when a client is free, so anyReady was true and frame is not
      // null.
      client.frame = frame;
      client.sent = 0;
      // Writes what fits now; the rest goes out on later POLLOUT passes.
      if (!SendSome(client.fd, *frame, &client.sent)) {
        closeClient(i);
        continue;
      }
      if (client.sent == frame->size()) {
        client.frame.reset();
        ++sent;
      }
    }
    // Both counters are updated under one lock, so State sees them change together.
    std::lock_guard lock(mutex_);
    framesSent_ += sent;
    framesDropped_ += dropped;
  }
  // Runs after the wake byte or a poll error: every client is closed and the count cleared for
  // State.
  for (auto& client : clients)
    close(client.fd);
  std::lock_guard lock(mutex_);
  clients_ = 0;
}

}  // namespace sim
