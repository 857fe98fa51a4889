/*
 * Plays the camera's serial port on a pseudo-terminal reached through a symbolic link, so a tool
 * opening COM3 talks to the bench. Start makes the pty and link, and the event loop calls
 * OnReadable as bytes arrive. Each carriage-return-ended line goes to HandleLine, which changes
 * the shared camera registers under the world's mutex, saves pages and sends or schedules the
 * reply. The faults shape the replies and can pull and replug the pty; generation_ changes on each
 * plug and unplug so that replies scheduled for an old pty are dropped. State reports registers,
 * pages, faults and the command log, and Restore reads only the saved pages back.
 */
#include "serial_camera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "net_util.h"
#include "parse.h"

namespace sim {

namespace {

// Such a line reaches HandleLine without its carriage return, so it is parsed as empty text.
constexpr size_t kMaxLine = 64;  // a longer line without a carriage return is refused
constexpr int kDefaultGarbage = 3;
// frames-pause-after: the answer waits this long, for the frames already sent to arrive.
constexpr int kPauseReplyMs = 50;

// Text for the JSON state, which must be UTF-8: printable ASCII and the line ends stay, other
// bytes become \xNN.
std::string Printable(const std::string& bytes) {
  // A control byte such as 0x1B becomes the four characters \x1B, which fit the buffer with its
  // terminator.
  std::string text;
  for (unsigned char c : bytes) {
    if ((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// Wall-clock time for a page's written_at, unlike the bench seconds kept beside it.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool ParseCount(const std::string& text, int low, int high, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a base-10 number in range: "60001" for late fails the range and "12ms"
  // stops short of the end.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Taken by value so the callback can bind its int& to each register of this copy.
nlohmann::json RegistersJson(CameraRegisters registers) {
  nlohmann::json json = nlohmann::json::object();
  ForEachCameraRegister(registers, [&](const char* name, int& value) { json[name] = value; });
  return json;
}

// The terminal side starts raw at 9600 baud, so bytes pass without echo or line-end translation
// until the tool sets its own mode; if the mode cannot be read, it is left alone.
void MakeRaw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  cfmakeraw(&mode);
  cfsetispeed(&mode, B9600);
  cfsetospeed(&mode, B9600);
  tcsetattr(fd, TCSANOW, &mode);
}

}  // namespace

SerialCamera::~SerialCamera() {
  loop_ = nullptr;  // the loop may be gone already on an early end of main
  // With loop_ null, Shutdown skips Unwatch but still closes the pty, removes the link and its own
  // directory.
  Shutdown();
}

std::vector<Option> SerialCamera::Options() {
  // A line break plus 27 spaces, so each continued help line lines up under the text of the first.
  const std::string more = "\n" + std::string(27, ' ');
  return {{"camera-link", "PATH",
           "link to the camera's pty; the ready file names it as COM3=PATH" + more +
               "(default: COM3 in a new temporary directory, removed at exit)." + more +
               "Each command \":MNEMONIC[=VALUE]\\r\" gets three bytes, the" + more +
               "acknowledgement first: o\\r\\n, or e\\r\\n when refused (unknown" + more +
               "mnemonic, lower-case hex, wrong number of digits, out of range)." + more +
               "Registers: SMB 0|4, DDP 0|1, ADS 001..1E0, MGA MGB VRA VRB 000..FFF;" + more +
               "SMDA changes none. WRPGn (n 1..4) saves the registers in page n," + more +
               "kept in the state file for the next run. The state lists every" + more +
               "command received, with its time and the reply. The first four" + more +
               "faults below exclude one another; the value off clears a fault.",
           [this](const std::string& value) {
             linkPath_ = value;
             // An empty path is refused.
             return !value.empty();
           }},
          {"camera-log", "N",
           "commands kept in the state, the latest; older ones are only counted (default 10000)",
           [this](const std::string& value) {
             int kept = 0;
             // Fewer than one kept command is refused, so the log always holds at least the latest
             // command.
             if (!ParseInt(value, 1000000, &kept) || kept < 1) return false;
             receivedKept_ = static_cast<size_t>(kept);
             return true;
           }}};
}

std::vector<Fault> SerialCamera::Faults() const {
  return {
      {"silent", "", "camera: acts on commands but its replies never come"},
      {"refuse", "", "camera: answers every command with e\\r\\n and acts on none"},
      {"ack-then-silent", "", "camera: answers each command with a lone o, nothing after it"},
      {"ack-and-refuse", "", "camera: answers each command with o and e in one reply (oe\\n)"},
      {"refuse-command", "TEXT",
       "camera: answers the commands that start with TEXT (WRPG, WRPG2,\n" + std::string(27, ' ') +
           "MGA=044, ...) with e\\r\\n and acts on none of them;\n" + std::string(27, ' ') +
           "the others as usual"},
      {"silent-command", "TEXT",
       "camera: never answers the commands that start with TEXT and acts on\n" +
           std::string(27, ' ') + "none of them; the others as usual"},
      {"frames-pause-after", "TEXT:SECONDS",
       "the frames stop for SECONDS (0.01..60) right after the camera\n" + std::string(27, ' ') +
           "receives the next command that starts with TEXT (MGB=043, ...),\n" +
           std::string(27, ' ') +
           "once, and its answer comes 50 ms later, after the frames already\n" +
           std::string(27, ' ') +
           "sent: a host that does not run the grabber's callback for a moment"},
      {"late", "MS", "camera: sends each reply MS milliseconds late (1..60000)"},
      {"garbage", "N",
       "camera: sends N noise bytes, never o or e, before each reply\n" + std::string(27, ' ') +
           "(no value: 3)"},
      {"unplugged", "N",
       "camera: pulls the cable: the pty closes and the link is removed, so\n" +
           std::string(27, ' ') + "the next open of COM3 fails; with N, at the first byte\n" +
           std::string(27, ' ') + "after N more commands. off plugs a new pty in behind\n" +
           std::string(27, ' ') + "the same link; registers and pages survive"},
  };
}

bool SerialCamera::SetFault(const std::string& name, const std::string& value) {
  // An empty value counts as on, so faults that need a value refuse it, while garbage takes it as
  // its default.
  bool off = value == "off";
  bool on = value.empty() || value == "on";
  // The four whole-reply faults share replies_, so setting one replaces another, and off clears
  // only the mode that is active: silent=off while refuse is set leaves refuse.
  auto setReplies = [&](Replies fault) {
    if (!off && !on) return false;
    if (!off)
      replies_ = fault;
    else if (replies_ == fault)
      replies_ = Replies::kNormal;
    return true;
  };
  if (name == "silent") return setReplies(Replies::kSilent);
  if (name == "refuse") return setReplies(Replies::kRefuse);
  if (name == "ack-then-silent") return setReplies(Replies::kAckThenSilent);
  if (name == "ack-and-refuse") return setReplies(Replies::kAckAndRefuse);
  if (name == "refuse-command" || name == "silent-command") {
    std::string& prefix = name == "refuse-command" ? refusedPrefix_ : unansweredPrefix_;
    if (off) return prefix.clear(), true;
    // A value of "on" or an empty value is refused here; prefixes are at most 16 characters of
    // capitals, digits and =.
    if (on || value.size() > 16 ||
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=") != std::string::npos)
      return false;
    prefix = value;
    return true;
  }
  if (name == "frames-pause-after") {
    if (off) return pausePrefix_.clear(), true;
    // Split at the last colon: "MGB=043:0.5" gives prefix MGB=043 and 0.5 s; with no colon the
    // prefix is empty and end stays null, so it is refused.
    const size_t colon = value.rfind(':');
    const std::string prefix = colon == std::string::npos ? "" : value.substr(0, colon);
    char* end = nullptr;
    const double seconds =
        colon == std::string::npos ? 0 : std::strtod(value.c_str() + colon + 1, &end);
    if (prefix.empty() || prefix.size() > 16 ||
        prefix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=") != std::string::npos ||
        !end || *end != '\0' || !(seconds >= 0.01 && seconds <= 60))
      return false;
    pausePrefix_ = prefix;
    pauseSeconds_ = seconds;
    return true;
  }
  if (name == "late") {
    if (off) return lateMs_ = 0, true;
    return ParseCount(value, 1, 60000, &lateMs_);
  }
  if (name == "garbage") {
    if (off) return garbageBytes_ = 0, true;
    if (value.empty()) return garbageBytes_ = kDefaultGarbage, true;
    return ParseCount(value, 1, 64, &garbageBytes_);
  }
  if (name == "unplugged") {
    if (off) {
      unplugAfter_ = -1;
      // Off while still plugged only cancels a pending countdown.
      if (!unplugged_) return true;
      unplugged_ = false;
      // Before Start only the flag clears, and Start then plugs in.
      return !loop_ || Plug();
    }
    // When already out, on is accepted and a countdown is refused.
    if (unplugged_) return on;  // already out
    if (!on) return ParseCount(value, 0, 1000000, &unplugAfter_);
    unplugAfter_ = -1;
    // Before Start the flag alone is set, and Start then skips Plug but still reports the link.
    if (loop_)
      Unplug("unplugged");
    else
      unplugged_ = true;
    return true;
  }
  return false;
}

bool SerialCamera::Start(EventLoop& loop, std::vector<std::string>& readyLines) {
  loop_ = &loop;
  // The noise bytes follow from the world's seed, so a given seed sends the same garbage each run.
  noiseState_ = world_.seed * 6364136223846793005ULL + 1442695040888963407ULL;
  if (linkPath_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tapcal-sim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::cerr << "camera: cannot make a temporary directory: " << std::strerror(errno) << "\n";
      return false;
    }
    ownDir_ = pattern;
    linkPath_ = ownDir_ + "/COM3";
  } else {
    // Never replace a file that is not a link (a stale link from an earlier run is fine).
    struct stat info;
    // A path that does not exist passes, and so does any symbolic link.
    if (lstat(linkPath_.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      std::cerr << "camera: " << linkPath_ << " exists and is not a symbolic link\n";
      return false;
    }
  }
  // Plug needs loop_, set just above.
  if (!unplugged_ && !Plug()) return false;
  readyLines.push_back("COM3=" + linkPath_);
  return true;
}

void SerialCamera::Shutdown() {
  // Shutdown does nothing to the pty when it is unplugged, so it can run twice; rmdir only works
  // on an empty directory, which needs the link gone first.
  if (master_ >= 0) {
    if (loop_) loop_->Unwatch(master_);
    RemoveLink();
    close(master_);
    close(holder_);
    master_ = holder_ = -1;
    ptyPath_.clear();
    SetLinked(false);
  }
  if (!ownDir_.empty()) {
    rmdir(ownDir_.c_str());
    ownDir_.clear();
  }
  loop_ = nullptr;
}

bool SerialCamera::Plug() {
  // A non-blocking master lets OnReadable read whatever is there without stalling the event loop.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char path[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, path, sizeof path) != 0) {
    std::cerr << "camera: cannot make a pty: " << std::strerror(errno) << "\n";
    if (master >= 0) close(master);
    return false;
  }
  // Without an open terminal side, the master reads as hung up whenever the tool has closed the
  // port, which would spin the loop.
  int holder = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (holder < 0) {
    std::cerr << "camera: cannot open " << path << ": " << std::strerror(errno) << "\n";
    close(master);
    return false;
  }
  MakeRaw(holder);
  // The link is placed only once both ends are open, so COM3 never points at a pty that is not
  // ready.
  if (!PlaceLink(path)) {
    close(holder);
    close(master);
    return false;
  }
  master_ = master;
  holder_ = holder;
  ptyPath_ = path;
  // Half-read bytes from the old pty are dropped, and the generation change discards replies still
  // scheduled for it.
  pending_.clear();
  ++generation_;
  unplugged_ = false;
  loop_->Watch(master_, [this] { OnReadable(); });
  SetLinked(true);
  LogEvent("plugged");
  return true;
}

void SerialCamera::Unplug(const char* why) {
  // Clearing the countdown here means a countdown unplug does not fire again after a replug.
  unplugged_ = true;
  unplugAfter_ = -1;
  if (master_ < 0) return;
  loop_->Unwatch(master_);
  // The link goes first: the pty's number is free for anyone once it is closed, and a link left
  // behind would lead the next open of COM3 to someone else's terminal.
  RemoveLink();
  close(master_);
  close(holder_);
  master_ = holder_ = -1;
  ptyPath_.clear();
  // The cleared path makes a later RemoveLink leave the link alone, which is why RemoveLink runs
  // before it.
  pending_.clear();
  ++generation_;
  SetLinked(false);
  LogEvent(why);
}

bool SerialCamera::PlaceLink(const std::string& target) {
  // The link is made under COM3.new and renamed over COM3, which replaces a stale link in one
  // step, so COM3 is never missing in between.
  std::string staged = linkPath_ + ".new";
  unlink(staged.c_str());
  if (symlink(target.c_str(), staged.c_str()) != 0 || rename(staged.c_str(), linkPath_.c_str())) {
    std::cerr << "camera: cannot link " << linkPath_ << ": " << std::strerror(errno) << "\n";
    unlink(staged.c_str());
    return false;
  }
  return true;
}

void SerialCamera::RemoveLink() {
  char target[256];
  // readlink does not terminate its result, so one byte is kept for the terminator.
  ssize_t size = readlink(linkPath_.c_str(), target, sizeof target - 1);
  if (size < 0) return;
  target[size] = '\0';
  if (ptyPath_ == target) unlink(linkPath_.c_str());  // only a link that is still ours
}

void SerialCamera::OnReadable() {
  char chunk[256];
  ssize_t got = read(master_, chunk, sizeof chunk);
  // End of file and read errors are ignored; the holder keeps the master from reading as hung up.
  if (got <= 0) return;
  for (ssize_t i = 0; i < got && master_ >= 0; ++i) {
    // The countdown reaching zero unplugs at the next byte, and the rest of this chunk is dropped
    // with the pty.
    if (unplugAfter_ == 0) {
      Unplug("unplugged");
      return;
    }
    pending_ += chunk[i];
    // A line ends at a carriage return or after 64 bytes, whichever comes first.
    if (chunk[i] == '\r' || pending_.size() >= kMaxLine) {
      std::string line;
      line.swap(pending_);
      HandleLine(line);
    }
  }
}

void SerialCamera::HandleLine(const std::string& line) {
  double now = world_.Now();
  std::string text = line.back() == '\r' ? line.substr(0, line.size() - 1) : std::string();
  auto command = ParseCameraCommand(text);
  const auto startsWith = [&text](const std::string& prefix) {
    // A command matches its prefix with the leading colon: prefix WRPG matches ":WRPG" and
    // ":WRPG2", and a text shorter than ":"+prefix does not match.
    return !prefix.empty() && text.compare(0, prefix.size() + 1, ":" + prefix) == 0;
  };
  const bool refusedHere = command && startsWith(refusedPrefix_);
  const bool unansweredHere = command && startsWith(unansweredPrefix_);
  // Silent and the two acknowledgement faults still act on commands; only refuse and the two
  // prefix faults stop a valid command from acting.
  bool actsOnIt = command && replies_ != Replies::kRefuse && !refusedHere && !unansweredHere;
  // The frames already on their way arrive before the answer does, as on a host that stalls right
  // after it: every frame completed before the answer is of the picture before the command.
  int replyDelayMs = lateMs_;
  // The pause fires on any parsed command with the prefix, even one refused or unanswered, and the
  // answer waits at least 50 ms: late=20 gives 50 ms, late=200 gives 200 ms.
  if (command && startsWith(pausePrefix_)) {
    std::lock_guard lock(world_.mutex);
    world_.framesPausedUntil = now + pauseSeconds_;
    pausePrefix_.clear();  // once
    replyDelayMs = std::max(replyDelayMs, kPauseReplyMs);
  }
  if (actsOnIt) {
    if (command->kind == CameraCommand::Kind::kSetRegister) {
      std::lock_guard lock(world_.mutex);
      // The camera registers are shared with other threads and change only under world_.mutex.
      SetCameraRegister(world_.camera, *command);
    } else if (command->kind == CameraCommand::Kind::kWritePage) {
      std::lock_guard lock(world_.mutex);
      // WRPGn goes to pages_[n-1]: WRPG2 fills pages_[1].
      pages_[command->value - 1] = Page{world_.camera, UtcNow(), now};
    }
  }
  // A refused prefix answers e\r\n whatever the reply mode, while the silent prefix sends nothing,
  // not even noise.
  std::string reply = unansweredHere ? ""
                      : refusedHere  ? Noise(garbageBytes_) + "e\r\n"
                                     : Noise(garbageBytes_) + ReplyFor(command.has_value());

  // The log keeps the latest receivedKept_ commands; each one removed from the front is counted.
  if (received_.size() >= receivedKept_) {
    received_.erase(received_.begin());
    ++receivedDropped_;
  }
  // late_ms records the late fault alone, not the longer wait a pause can add.
  received_.push_back({{"t", now},
                       {"command", Printable(line)},
                       {"accepted", actsOnIt},
                       {"reply", Printable(reply)},
                       {"late_ms", lateMs_}});

  // Every line counts down, valid or not: with N=2, two lines pass and the next byte unplugs.
  if (unplugAfter_ > 0) --unplugAfter_;
  if (replyDelayMs > 0) {
    // The reply is captured by value with the current generation; if the pty is pulled or
    // replugged meanwhile, the generation differs and the reply is dropped.
    loop_->After(std::chrono::milliseconds(replyDelayMs), [this, reply, generation = generation_] {
      if (generation == generation_) Send(reply);
    });
  } else {
    Send(reply);
  }
}

std::string SerialCamera::ReplyFor(bool valid) {
  switch (replies_) {
    case Replies::kSilent:
      return "";
    case Replies::kRefuse:
      return "e\r\n";
    case Replies::kAckThenSilent:
      return "o";
    case Replies::kAckAndRefuse:
      return "oe\n";
    case Replies::kNormal:
      break;
  }
  // In normal mode only the parse decides the answer.
  return valid ? "o\r\n" : "e\r\n";
}

std::string SerialCamera::Noise(int count) {
  std::string noise;
  while (static_cast<int>(noise.size()) < count) {
    noiseState_ = noiseState_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Each byte is the top byte of the next 64-bit step; draws of o or e are skipped so noise
    // never looks like an answer, but other bytes, line ends included, can appear.
    char byte = static_cast<char>(noiseState_ >> 56);
    if (byte != 'o' && byte != 'e') noise += byte;
  }
  return noise;
}

void SerialCamera::Send(const std::string& bytes) {
  // Nothing is written while unplugged or for an empty reply.
  if (master_ >= 0 && !bytes.empty()) WriteAll(master_, bytes.data(), bytes.size());
}

void SerialCamera::SetLinked(bool linked) {
  std::lock_guard lock(world_.mutex);
  world_.cameraLinked = linked;
}

void SerialCamera::LogEvent(const std::string& what) {
  events_.push_back({{"t", world_.Now()}, {"event", what}});
}

nlohmann::json SerialCamera::State() {
  nlohmann::json state;
  CameraRegisters registers;
  bool linked;
  {
    std::lock_guard lock(world_.mutex);
    registers = world_.camera;
    linked = world_.cameraLinked;
  }
  state["link"] = linkPath_;
  state["pty"] = ptyPath_;
  state["linked"] = linked;
  state["registers"] = RegistersJson(registers);
  nlohmann::json pages = nlohmann::json::object();
  for (int i = 0; i < kCameraPages; ++i) {
    // A page never written shows as null.
    nlohmann::json page = nullptr;
    if (pages_[i]) {
      page = RegistersJson(pages_[i]->registers);
      page["written_at"] = pages_[i]->writtenAt;
      page["t"] = pages_[i]->benchSeconds;
    }
    pages[std::to_string(i + 1)] = page;
  }
  state["pages"] = pages;
  // Indexed by the value of replies_, so this order must follow the Replies enumeration.
  static const char* const kReplyNames[] = {"normal", "silent", "refuse", "ack-then-silent",
                                            "ack-and-refuse"};
  state["faults"] = {{"replies", kReplyNames[static_cast<int>(replies_)]},
                     {"late_ms", lateMs_},
                     {"garbage", garbageBytes_},
                     {"unplugged", unplugged_},
                     {"unplug_after", unplugAfter_},
                     {"refuse_command", refusedPrefix_},
                     {"silent_command", unansweredPrefix_}};
  state["received"] = received_;
  state["received_dropped"] = receivedDropped_;
  state["events"] = events_;
  return state;
}

void SerialCamera::Restore(const nlohmann::json& saved) {
  // Only pages are read back; the current registers and faults keep their values.
  if (!saved.is_object() || !saved.contains("pages") || !saved["pages"].is_object()) return;
  const nlohmann::json& pages = saved["pages"];
  for (int i = 0; i < kCameraPages; ++i) {
    std::string key = std::to_string(i + 1);
    if (!pages.contains(key) || !pages[key].is_object()) continue;
    const nlohmann::json& page = pages[key];
    Page restored{};
    bool complete = true;
    ForEachCameraRegister(restored.registers, [&](const char* name, int& value) {
      // Every register must be present as an integer, or the whole page is skipped.
      if (page.contains(name) && page[name].is_number_integer())
        value = page[name].get<int>();
      else
        complete = false;
    });
    if (!complete) continue;  // a page the bench cannot read back is as if never written
    // A missing written_at reads as an empty string and a missing t as 0.
    restored.writtenAt = page.value("written_at", "");
    restored.benchSeconds = page.value("t", 0.0);
    pages_[i] = restored;
  }
}

}  // namespace sim
