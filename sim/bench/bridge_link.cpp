#include "bridge_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "net_util.h"
#include "parse.h"

namespace sim {

namespace {

// Requests and replies both begin with four fixed bytes; a reply then carries the six-byte MAC,
// and any datagram starting with the request bytes counts as a request, extra bytes or not.
constexpr char kDiscoveryRequest[4] = {'K', 'C', 'B', 'D'};
constexpr char kDiscoveryReply[4] = {'K', 'C', 'B', 'I'};
// An SDO request to node n travels on 0x600 + n and its answer on 0x580 + n; OnReadable accepts n
// from 1 to 127 only.
constexpr uint32_t kSdoRequestBase = 0x600;
constexpr uint32_t kSdoAnswerBase = 0x580;
// A bridge without a --bridge-macs entry takes this address with its index added to the last byte:
// bridge 2 ends in 0x5E + 2 = 0x60. With at most 64 bridges the byte never wraps.
constexpr Mac kDefaultMac = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr int kMaxBridges = 64;
// The delay "late-answers" uses when it is given without a value.
constexpr int kDefaultLateMs = 1000;

cannelloni::Frame Sdo(uint32_t id, const SdoFrame& data) {
  return cannelloni::DataFrame(id, data.data(), 8);
}

}  // namespace

// Needs exactly 17 characters; the separator is whichever of '-' or ':' sits at position 2, and
// every later separator must match it, so "02-1A:2B-..." fails. Hex digits may be either case. A
// failure can leave `mac` partly written.
bool ParseMac(const std::string& text, Mac* mac) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 17 || (text[2] != '-' && text[2] != ':')) return false;
  for (size_t i = 0; i < 6; ++i) {
    int high = digit(text[3 * i]), low = digit(text[3 * i + 1]);
    if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != text[2])) return false;
    (*mac)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Always uppercase and dash-separated; the 17 characters plus the terminator fill `text` exactly.
std::string FormatMac(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// Keeps references only: the instrument and world must outlive the link.
BridgeLink::BridgeLink(CanOpenInstrument& instrument, World& world)
    : instrument_(instrument), world_(world) {}

// The handlers run before Start, which reads count_, macs_ and firstPort_; each returns false to
// reject a value.
std::vector<Option> BridgeLink::Options() {
  return {
      {"bridges", "N", "number of bridges, 0 to 64 (default 1, or one per --bridge-macs entry)",
       [this](const std::string& v) { return ParseInt(v, kMaxBridges, &count_); }},
      {"bridge-macs", "MAC[,MAC...]",
       "MAC addresses of the bridges in order, repeats allowed (default 02-1A-2B-3C-4D-5E for "
       "the first; a bridge without one counts up the first default's last byte). Ready-file "
       "keys: BRIDGES=127.0.0.1:PORT[,...] and BRIDGE_MACS=MAC[,...], in bridge order",
       [this](const std::string& v) {
         // Each use replaces the earlier list. Because the loop runs while start <= size, an empty
         // value or a trailing comma yields an empty piece, which ParseMac rejects.
         macs_.clear();
         for (size_t start = 0; start <= v.size();) {
           size_t end = std::min(v.find(',', start), v.size());
           Mac mac;
           if (!ParseMac(v.substr(start, end - start), &mac)) return false;
           macs_.push_back(mac);
           start = end + 1;
         }
         // More than 64 addresses is refused, though each was stored.
         return macs_.size() <= kMaxBridges;
       }},
      {"bridge-port", "PORT",
       "UDP port of the first bridge on 127.0.0.1, the next ones above it (default: any free)",
       [this](const std::string& v) { return ParseInt(v, 65535, &firstPort_); }},
      {"answer-delay-ms", "MS", "delay of every SDO answer, discovery replies excepted (default 0)",
       [this](const std::string& v) { return ParseInt(v, 60000, &answerDelayMs_); }},
  };
}

std::vector<Fault> BridgeLink::Faults() const {
  return {
      {"no-discovery", "", "no bridge answers discovery requests"},
      {"duplicate-mac", "",
       "the last bridge announces the first one's MAC (given at start with one bridge, a second "
       "one is added)"},
      {"vanish-after-discovery", "",
       "a bridge answers one discovery request, then nothing more (gone before the connect)"},
      {"gone", "",
       "every bridge answers nothing more from now on, as if taken off the network mid-run; "
       "off brings them back"},
      {"late-answers", "[MS]",
       "SDO answers come MS later (default 1000), past the client's 500 ms time-out"},
      {"garbage", "",
       "before each answer, malformed datagrams and stray frames that a client must skip"},
      {"lose-status-answers", "N",
       "the answer to every N-th read of the instrument's status is lost on the link (the node "
       "still serves it); counted from when the fault is switched on"},
      {"lose-answers", "PERCENT",
       "each SDO answer is lost on the link with this chance (drawn from --seed); the node still "
       "serves the request"},
  };
}

// "off" clears a fault. Flag faults take only an empty value or "off"; late-answers takes an
// optional delay; the two loss faults need a value. An unknown name or bad value returns false and
// changes nothing.
bool BridgeLink::SetFault(const std::string& name, const std::string& value) {
  bool off = value == "off";
  bool plain = off || value.empty();
  if (name == "no-discovery" && plain) {
    noDiscovery_ = !off;
  } else if (name == "duplicate-mac" && plain) {
    // After Start with a single bridge no second one can be added, so the fault is refused; before
    // Start, Start raises the count to two instead.
    if (!off && loop_ && bridges_.size() < 2) return false;
    duplicateMac_ = !off;
  } else if (name == "vanish-after-discovery" && plain) {
    vanishAfterDiscovery_ = !off;
    // Switching either way clears every bridge's vanished mark, so all answer again.
    for (auto& bridge : bridges_)
      bridge.vanished = false;
  } else if (name == "gone" && plain) {
    gone_ = !off;
  } else if (name == "late-answers") {
    int ms = kDefaultLateMs;
    // Zero is refused as a delay; only "off" sets it to 0.
    if (!plain && (!ParseInt(value, 60000, &ms) || ms == 0)) return false;
    lateAnswersMs_ = off ? 0 : ms;
  } else if (name == "garbage" && plain) {
    garbage_ = !off;
  } else if (name == "lose-status-answers" && !value.empty()) {
    int every = 0;
    // The status-read count restarts whenever the setting changes, so with N = 3 the 3rd, 6th, 9th
    // reads after that are lost.
    if (!off && (!ParseInt(value, 1000000, &every) || every == 0)) return false;
    loseStatusAnswers_ = every;
    statusReads_ = 0;
  } else if (name == "lose-answers" && !value.empty()) {
    int percent = 0;
    if (!off && (!ParseInt(value, 100, &percent) || percent == 0)) return false;
    loseAnswersPercent_ = percent;
  } else {
    return false;
  }
  return true;
}

// With duplicate-mac and two or more bridges, only the last one's announcement changes; its real
// MAC stays in bridges_ and appears in State beside the announced one.
Mac BridgeLink::AnnouncedMac(size_t bridge) const {
  if (duplicateMac_ && bridges_.size() >= 2 && bridge + 1 == bridges_.size())
    return bridges_.front().mac;
  return bridges_[bridge].mac;
}

// Garbage and losses draw from separate generators, both seeded from the world seed, so a run
// repeats with the same seed and switching garbage on does not move the loss draws.
bool BridgeLink::Start(EventLoop& loop, std::vector<std::string>& readyLines) {
  loop_ = &loop;
  random_.seed(world_.seed);
  lossRandom_.seed(world_.seed + 1);
  // A negative count_ means no --bridges was given: then one bridge per MAC, at least one.
  int count = count_ >= 0 ? count_ : std::max<int>(1, static_cast<int>(macs_.size()));
  if (static_cast<int>(macs_.size()) > count) {
    std::cerr << "tapcal-sim: more --bridge-macs than --bridges\n";
    return false;
  }
  if (duplicateMac_ && count < 2) count = 2;
  std::string endpoints, macs;
  for (int i = 0; i < count; ++i) {
    Bridge bridge;
    if (static_cast<size_t>(i) < macs_.size()) {
      bridge.mac = macs_[static_cast<size_t>(i)];
    } else {
      bridge.mac = kDefaultMac;
      bridge.mac[5] = static_cast<uint8_t>(bridge.mac[5] + i);
    }
    // Port 0 asks for any free port; with a first port, bridge i takes first + i, and a number
    // past 65535 fails the start.
    int port = firstPort_ ? firstPort_ + i : 0;
    bridge.fd = port <= 65535 ? BindUdpLoopback(port, &bridge.port) : -1;
    if (bridge.fd < 0) {
      std::cerr << "tapcal-sim: bridge " << i << " cannot bind UDP port " << port << "\n";
      return false;
    }
    bridges_.push_back(bridge);
    // The callback captures the index, not a reference, because bridges_ may reallocate as it
    // grows.
    loop.Watch(bridge.fd, [this, i] { OnReadable(static_cast<size_t>(i)); });
  }
  for (size_t i = 0; i < bridges_.size(); ++i) {
    if (i) {
      endpoints += ',';
      macs += ',';
    }
    endpoints += "127.0.0.1:" + std::to_string(bridges_[i].port);
    macs += FormatMac(AnnouncedMac(i));
  }
  readyLines.push_back("BRIDGES=" + endpoints);
  readyLines.push_back("BRIDGE_MACS=" + macs);
  return true;
}

void BridgeLink::Shutdown() {
  for (auto& bridge : bridges_) {
    if (bridge.fd < 0) continue;
    loop_->Unwatch(bridge.fd);
    close(bridge.fd);
    bridge.fd = -1;
  }
}

// MSG_TRUNC makes recvfrom return the datagram's full length even past 2048 bytes, so a size above
// the buffer marks an oversized datagram, counted as malformed. Datagrams are counted before the
// vanished/gone check, so State shows traffic that went unanswered.
void BridgeLink::OnReadable(size_t index) {
  Bridge& bridge = bridges_[index];
  uint8_t datagram[2048];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t got = recvfrom(bridge.fd, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) return;
  ++bridge.datagrams;
  if (bridge.vanished || gone_) return;
  auto size = static_cast<size_t>(got);

  if (size >= 4 && size <= sizeof datagram &&
      std::memcmp(datagram, kDiscoveryRequest, sizeof kDiscoveryRequest) == 0) {
    ++bridge.discoveryRequests;
    if (!noDiscovery_) AnswerDiscovery(index, from);
    return;
  }

  std::vector<cannelloni::Frame> frames;
  if (size > sizeof datagram || !cannelloni::Decode(datagram, size, frames)) {
    ++bridge.malformed;
    return;
  }
  for (const auto& frame : frames) {
    // Each frame is judged alone: a classic 8-byte data frame for a node from 1 to 127 that the
    // instrument has is answered; everything else only counts as ignored.
    uint32_t id = frame.canId & cannelloni::kStandardIdMask;
    int node = static_cast<int>(id - kSdoRequestBase);
    if (frame.IsClassicStandardData() && frame.length == 8 && id > kSdoRequestBase &&
        id <= kSdoRequestBase + 127 && instrument_.HasNode(node)) {
      ++bridge.sdoRequests;
      AnswerSdo(index, from, frame);
    } else {
      ++bridge.ignoredFrames;
    }
  }
}

// With a null answer, GarbageBefore yields only the four pieces that need no answer frame.
void BridgeLink::AnswerDiscovery(size_t index, const sockaddr_in& to) {
  if (garbage_)
    for (const auto& junk : GarbageBefore(index, nullptr))
      Send(index, to, junk);
  Mac mac = AnnouncedMac(index);
  std::vector<uint8_t> reply(std::begin(kDiscoveryReply), std::end(kDiscoveryReply));
  reply.insert(reply.end(), mac.begin(), mac.end());
  Send(index, to, reply);
  ++bridges_[index].discoveryReplies;
  if (vanishAfterDiscovery_) bridges_[index].vanished = true;
}

// Serve runs before the loss decision, so the node acts on a request even when its answer is lost;
// no answer from Serve means nothing is sent.
void BridgeLink::AnswerSdo(size_t index, const sockaddr_in& to, const cannelloni::Frame& request) {
  int node = static_cast<int>((request.canId & cannelloni::kStandardIdMask) - kSdoRequestBase);
  SdoFrame data;
  std::copy(request.data.begin(), request.data.begin() + 8, data.begin());
  auto answer = instrument_.Serve(static_cast<int>(index), node, data);
  if (!answer) return;
  if (LosesAnswer(node, data)) {
    ++bridges_[index].lostAnswers;
    return;
  }
  cannelloni::Frame frame = Sdo(kSdoAnswerBase + static_cast<uint32_t>(node), *answer);

  std::vector<std::vector<uint8_t>> datagrams;
  if (garbage_) {
    datagrams = GarbageBefore(index, &frame);
    // The answer itself travels between frames the client must parse and skip.
    cannelloni::Frame fd;
    fd.canId = 0x123;
    fd.fd = true;
    fd.length = 64;
    fd.data.fill(0xA5);
    cannelloni::Frame remote;
    remote.canId = (0x700 + static_cast<uint32_t>(node)) | cannelloni::kRemoteFlag;
    remote.length = 1;
    cannelloni::Frame emergency = Sdo(0x80 + static_cast<uint32_t>(node), {});
    datagrams.push_back(Datagram(index, {fd, remote, frame, emergency}));
  } else {
    datagrams.push_back(Datagram(index, {frame}));
  }
  ++bridges_[index].answers;

  // The delays add up: answer-delay 200 with late-answers 1000 sends after 1200 ms. The datagrams
  // are copied into the callback.
  int delay = answerDelayMs_ + lateAnswersMs_;
  if (delay == 0) {
    for (const auto& datagram : datagrams)
      Send(index, to, datagram);
    return;
  }
  loop_->After(std::chrono::milliseconds(delay), [this, index, to, datagrams] {
    for (const auto& datagram : datagrams)
      Send(index, to, datagram);
  });
}

// The request is matched as a status read when its command byte is 0x40, its index bytes are 0x21
// then 0x20 (little-endian 0x2021), its subindex is 0, and it goes to node 64.
bool BridgeLink::LosesAnswer(int node, const SdoFrame& request) {
  // A read (expedited upload request) of InstrumentStatus, 64:0x2021:0.
  const bool statusRead = request[0] == 0x40 && node == 64 && request[1] == 0x21 &&
                          request[2] == 0x20 && request[3] == 0;
  // The count advances only while the fault is on; a read the count spares can still be lost by
  // the percentage draw, which is made only when that fault is on.
  if (statusRead && loseStatusAnswers_ && ++statusReads_ % loseStatusAnswers_ == 0) return true;
  return loseAnswersPercent_ &&
         std::uniform_int_distribution<int>(1, 100)(lossRandom_) <= loseAnswersPercent_;
}

// Every encoded datagram, junk included, takes the bridge's next sequence number.
std::vector<uint8_t> BridgeLink::Datagram(size_t index,
                                          const std::vector<cannelloni::Frame>& frames) {
  return cannelloni::Encode(frames, bridges_[index].sequence++);
}

void BridgeLink::Send(size_t index, const sockaddr_in& to, const std::vector<uint8_t>& datagram) {
  int fd = bridges_[index].fd;
  if (fd < 0) return;
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

// Junk with no answer: up to 40 random bytes led by 0xFF, an empty datagram, a cut-short discovery
// reply and a discovery request. With an answer, datagrams that are broken or carry frames a
// client must not take for it follow.
std::vector<std::vector<uint8_t>> BridgeLink::GarbageBefore(size_t index,
                                                            const cannelloni::Frame* answer) {
  std::vector<std::vector<uint8_t>> junk;
  std::vector<uint8_t> noise(1 + random_() % 40);
  for (auto& byte : noise)
    byte = static_cast<uint8_t>(random_());
  noise[0] = 0xFF;  // neither a discovery reply nor a cannelloni header
  junk.push_back(noise);
  junk.push_back({});
  junk.push_back({'K', 'C', 'B', 'I', 0x02, 0x1A});  // a discovery reply cut short
  junk.push_back({'K', 'C', 'B', 'D'});
  if (!answer) return junk;

  // Frames that look like the answer but carry another outcome: a client that takes any of them
  // reads a wrong value or a failure.
  cannelloni::Frame wrong = *answer;
  // An answer whose command byte is 0x80 or 0x60 gets the other kind of command byte; any other
  // answer has its four data bytes inverted.
  if (wrong.data[0] == 0x80) {
    wrong.data[0] = 0x4F;
    wrong.data[4] = 0x5A;
  } else if (wrong.data[0] == 0x60) {
    wrong.data[0] = 0x80;
    wrong.data[7] = 0x08;
  } else {
    for (size_t i = 4; i < 8; ++i)
      wrong.data[i] ^= 0xFF;
  }
  auto encoded = [&](std::vector<cannelloni::Frame> frames) { return Datagram(index, frames); };

  auto oldVersion = encoded({wrong});
  // A wrong header byte at the start of the datagram, and below a wrong operation byte, make whole
  // datagrams that a client must refuse.
  oldVersion[0] = 1;
  junk.push_back(oldVersion);
  auto notData = encoded({wrong});
  notData[1] = 1;
  junk.push_back(notData);
  cannelloni::Frame stray = wrong;
  stray.data[1] ^= 0x01;  // another index
  auto truncated = encoded({stray, wrong});
  // Dropping three bytes cuts the second frame short.
  truncated.resize(truncated.size() - 3);
  junk.push_back(truncated);
  auto trailing = encoded({stray});
  trailing.push_back(0);
  junk.push_back(trailing);
  auto tooLong = encoded({wrong, wrong});
  // This byte is the first frame's length, which follows its four-byte identifier.
  tooLong[cannelloni::kHeaderSize + 4] = 9;  // a classic frame cannot carry 9 bytes
  junk.push_back(tooLong);

  std::vector<cannelloni::Frame> strays{stray};
  stray = wrong;
  stray.data[3] ^= 0x01;  // another subindex
  strays.push_back(stray);
  stray = wrong;
  // An answer on 0x5FF would become 0x600, a request identifier, so it steps down instead.
  stray.canId = answer->canId == 0x5FF ? 0x5FE : answer->canId + 1;  // another node
  strays.push_back(stray);
  stray = wrong;
  stray.canId |= cannelloni::kRemoteFlag;
  strays.push_back(stray);
  stray = wrong;
  stray.canId |= cannelloni::kExtendedFlag;
  strays.push_back(stray);
  stray = wrong;
  stray.canId |= cannelloni::kErrorFlag;
  strays.push_back(stray);
  stray = wrong;
  stray.fd = true;
  strays.push_back(stray);
  stray = wrong;
  stray.length = 4;
  strays.push_back(stray);
  junk.push_back(encoded(strays));
  return junk;
}

// Faults show their stored values, with 0 or false for those that are off.
nlohmann::json BridgeLink::State() {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < bridges_.size(); ++i) {
    const Bridge& bridge = bridges_[i];
    list.push_back({{"endpoint", "127.0.0.1:" + std::to_string(bridge.port)},
                    {"mac", FormatMac(bridge.mac)},
                    {"announced_mac", FormatMac(AnnouncedMac(i))},
                    {"vanished", bridge.vanished},
                    {"datagrams", bridge.datagrams},
                    {"discovery_requests", bridge.discoveryRequests},
                    {"discovery_replies", bridge.discoveryReplies},
                    {"sdo_requests", bridge.sdoRequests},
                    {"answers", bridge.answers},
                    {"ignored_frames", bridge.ignoredFrames},
                    {"lost_answers", bridge.lostAnswers},
                    {"malformed_datagrams", bridge.malformed}});
  }
  return {{"list", list},
          {"answer_delay_ms", answerDelayMs_},
          {"faults",
           {{"no-discovery", noDiscovery_},
            {"duplicate-mac", duplicateMac_},
            {"vanish-after-discovery", vanishAfterDiscovery_},
            {"gone", gone_},
            {"late-answers", lateAnswersMs_},
            {"garbage", garbage_},
            {"lose-status-answers", loseStatusAnswers_},
            {"lose-answers", loseAnswersPercent_}}}};
}

}  // namespace sim
