// The bench's bridges and CANopen nodes, spoken to byte by byte over real UDP: discovery, the
// cannelloni framing, the SDO server with its aborts, the instrument's behaviour, the faults.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/bench_process.h"
#include "udp_peer.h"

namespace {

using testing_support::BenchProcess;
using testing_support::Bytes;
using testing_support::SdoDatagram;
using testing_support::SplitList;
using testing_support::UdpPeer;
using Clock = std::chrono::steady_clock;

// The 8 data bytes of the one SDO answer in `datagram`, after checking the framing around them.
Bytes AnswerData(const Bytes& datagram, int node) {
  // This is the id the answer must carry: 0x580 plus the node, so node 127 gives 0x5FF.
  uint32_t id = 0x580 + static_cast<uint32_t>(node);
  EXPECT_EQ(datagram.size(), 18u);
  if (datagram.size() != 18) return {};
  // Byte 2 is left unchecked; bytes 3 and 4 hold the frame count, high byte first.
  EXPECT_EQ(datagram[0], 2);  // version
  EXPECT_EQ(datagram[1], 0);  // data
  EXPECT_EQ(datagram[3], 0);
  EXPECT_EQ(datagram[4], 1);  // one frame
  // The id comes high byte first, then the data length, which must be 8.
  EXPECT_EQ(Bytes(datagram.begin() + 5, datagram.begin() + 10),
            (Bytes{0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 8}));
  return Bytes(datagram.begin() + 10, datagram.end());
}

class BenchWire : public ::testing::Test {
 protected:
  void StartBench(std::vector<std::string> args) {
    bench_ = std::make_unique<BenchProcess>(std::move(args));
    ASSERT_TRUE(bench_->Ready());
    // BRIDGES is a comma-separated list of host:port addresses, one per bridge, in bridge order.
    bridges_ = SplitList(bench_->ReadyValue("BRIDGES"));
  }

  // Sends one SDO request to `node` through the first bridge; the answer's data bytes, or empty
  // when none comes within `timeoutMs`.
  Bytes Ask(int node, const Bytes& request, int timeoutMs = 2000) {
    // Every request goes through the first bridge, and the answer is read from the same peer
    // socket.
    peer_.SendTo(bridges_.at(0), SdoDatagram(node, request));
    auto datagram = peer_.Receive(timeoutMs);
    return datagram ? AnswerData(*datagram, node) : Bytes{};
  }

  nlohmann::json Instrument() { return bench_->State()["instrument"]; }

  std::unique_ptr<BenchProcess> bench_;
  std::vector<std::string> bridges_;
  UdpPeer peer_;
};

TEST_F(BenchWire, EachBridgeAnswersDiscoveryWithItsMacFromItsOwnPort) {
  // The second MAC's lowercase, colon-separated form comes back uppercase with dashes. The third
  // bridge, given no MAC, takes 02-1A-2B-3C-4D-60.
  StartBench({"--bridges", "3", "--bridge-macs", "02-1A-2B-3C-4D-5E,0a:0b:0c:0d:0e:0f"});
  EXPECT_EQ(bench_->ReadyValue("BRIDGE_MACS"),
            "02-1A-2B-3C-4D-5E,0A-0B-0C-0D-0E-0F,02-1A-2B-3C-4D-60");
  ASSERT_EQ(bridges_.size(), 3u);
  const Bytes macs[] = {{0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
                        {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
                        {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x60}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bridges_[i].rfind("127.0.0.1:", 0), 0u);
    // A discovery is the four bytes KCBD. The answer is KCBI followed by the bridge's six MAC
    // bytes.
    peer_.SendTo(bridges_[i], {'K', 'C', 'B', 'D'});
    std::string from;
    auto reply = peer_.Receive(2000, &from);
    ASSERT_TRUE(reply);
    Bytes expected{'K', 'C', 'B', 'I'};
    expected.insert(expected.end(), macs[i].begin(), macs[i].end());
    EXPECT_EQ(*reply, expected);
    // The reply must come from the same address the request was sent to.
    EXPECT_EQ(from, bridges_[i]);
  }
}

TEST_F(BenchWire, ZeroBridgesListNothing) {
  StartBench({"--bridges", "0"});
  EXPECT_TRUE(bridges_.empty());
  // With no bridges, the ready line still carries an empty BRIDGE_MACS value.
  EXPECT_EQ(bench_->ReadyValue("BRIDGE_MACS"), "");
}

TEST_F(BenchWire, ObjectsAnswerExpeditedTransfersAndAbortWithTheirCodes) {
  StartBench({});
  struct Case {
    const char* what;
    int node;
    Bytes request, answer;
  } cases[] = {
      // clang-format off
      {"write Node127Word", 127, {0x2B, 0x10, 0x20, 2, 0x0E, 0x02, 0, 0}, {0x60, 0x10, 0x20, 2, 0, 0, 0, 0}},
      {"read Node127Word back", 127, {0x40, 0x10, 0x20, 2, 0, 0, 0, 0}, {0x4B, 0x10, 0x20, 2, 0x0E, 0x02, 0, 0}},
      {"write Node127Real 198.0", 127, {0x23, 0x30, 0x20, 0, 0x00, 0x00, 0x46, 0x43}, {0x60, 0x30, 0x20, 0, 0, 0, 0, 0}},
      {"write DiffuserControl", 70, {0x2F, 0x00, 0x20, 0, 1, 0, 0, 0}, {0x60, 0x00, 0x20, 0, 0, 0, 0, 0}},
      {"write NdWheelCommand", 64, {0x2F, 0x20, 0x20, 0, 3, 0, 0, 0}, {0x60, 0x20, 0x20, 0, 0, 0, 0, 0}},
      {"write LightLevel 65535", 64, {0x2B, 0x28, 0x20, 0, 0xFF, 0xFF, 0, 0}, {0x60, 0x28, 0x20, 0, 0, 0, 0, 0}},
      {"write, size not indicated", 64, {0x22, 0x28, 0x20, 0, 0x34, 0x12, 0xEE, 0xEE}, {0x60, 0x28, 0x20, 0, 0, 0, 0, 0}},
      {"no such object", 64, {0x40, 0x22, 0x20, 0, 0, 0, 0, 0}, {0x80, 0x22, 0x20, 0, 0x00, 0x00, 0x02, 0x06}},
      {"object of another node", 70, {0x40, 0x21, 0x20, 0, 0, 0, 0, 0}, {0x80, 0x21, 0x20, 0, 0x00, 0x00, 0x02, 0x06}},
      {"no such subindex", 127, {0x40, 0x10, 0x20, 1, 0, 0, 0, 0}, {0x80, 0x10, 0x20, 1, 0x11, 0x00, 0x09, 0x06}},
      {"wrong length", 64, {0x2F, 0x28, 0x20, 0, 1, 0, 0, 0}, {0x80, 0x28, 0x20, 0, 0x10, 0x00, 0x07, 0x06}},
      {"read of a write-only object", 64, {0x40, 0x28, 0x20, 0, 0, 0, 0, 0}, {0x80, 0x28, 0x20, 0, 0x01, 0x00, 0x01, 0x06}},
      {"write to a read-only object", 64, {0x2F, 0x21, 0x20, 0, 0, 0, 0, 0}, {0x80, 0x21, 0x20, 0, 0x02, 0x00, 0x01, 0x06}},
      {"value out of range", 70, {0x2F, 0x00, 0x20, 0, 7, 0, 0, 0}, {0x80, 0x00, 0x20, 0, 0x30, 0x00, 0x09, 0x06}},
      {"segmented download", 64, {0x21, 0x28, 0x20, 0, 2, 0, 0, 0}, {0x80, 0x28, 0x20, 0, 0x01, 0x00, 0x04, 0x05}},
      {"block upload", 64, {0xA0, 0x21, 0x20, 0, 0, 0, 0, 0}, {0x80, 0x21, 0x20, 0, 0x01, 0x00, 0x04, 0x05}},
      // clang-format on
  };
  // The data bytes are little-endian. Writing 0x0E, 0x02 sets Node127Word to 0x020E, which is 526,
  // and the read-back returns the same bytes.
  for (const auto& c : cases)
    EXPECT_EQ(Ask(c.node, c.request), c.answer) << c.what;

  auto instrument = Instrument();
  // The cases run in order, so these are the values left by the last write to each object.
  EXPECT_EQ(instrument["objects"]["Node127Word"], 526);
  // The four bytes 00 00 46 43 make the float 0x43460000, which is 198.0.
  EXPECT_EQ(instrument["objects"]["Node127Real"], 198.0);
  // The write with no size given took only LightLevel's own two bytes: 0x34, 0x12 make 0x1234, and
  // the trailing 0xEE bytes are ignored.
  EXPECT_EQ(instrument["objects"]["LightLevel"], 0x1234);
  EXPECT_EQ(instrument["objects"]["DiffuserControl"], 1);
  // Nine of the cases above are aborts: every case from "no such object" to "block upload".
  EXPECT_EQ(instrument["counters"]["aborts"], 9);
}

TEST_F(BenchWire, FramesThatAreNoRequestOfItsNodesGetNoAnswer) {
  StartBench({});
  struct Case {
    const char* what;
    Bytes datagram;
  } cases[] = {
      {"a node that is not on the bus", SdoDatagram(5, {0x40, 0x21, 0x20, 0, 0, 0, 0, 0})},
      {"a request of 7 bytes", SdoDatagram(64, {0x40, 0x21, 0x20, 0, 0, 0, 0})},
      {"the client's own abort", SdoDatagram(64, {0x80, 0x21, 0x20, 0, 0, 0, 0, 0})},
      {"an answer id", {2, 0, 0, 0, 1, 0, 0, 0x05, 0xC0, 8, 0x40, 0x21, 0x20, 0, 0, 0, 0, 0}},
      {"an extended id", {2, 0, 0, 0, 1, 0x80, 0, 0x06, 0x40, 8, 0x40, 0x21, 0x20, 0, 0, 0, 0, 0}},
      {"a remote frame", {2, 0, 0, 0, 1, 0x40, 0, 0x06, 0x40, 8}},
      {"version 1", {1, 0, 0, 0, 1, 0, 0, 0x06, 0x40, 8, 0x40, 0x21, 0x20, 0, 0, 0, 0, 0}},
      {"truncated", {2, 0, 0, 0, 1, 0, 0, 0x06, 0x40, 8, 0x40, 0x21, 0x20}},
      {"noise", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    peer_.SendTo(bridges_[0], c.datagram);
    // 200 ms is the wait allowed before concluding that no answer came.
    EXPECT_FALSE(peer_.Receive(200)) << c.what;
  }
  // Still serving, and a request behind a frame it skips is found.
  Bytes twoFrames{2, 0, 1,    0,    2,  //
                  0, 0, 0x01, 0x23, 0x80 | 12, 0,    1,    2,    3, 4, 5, 6, 7,
                  8, 9, 10,   11,   12,  // FD
                  0, 0, 0x06, 0x40, 8,         0x40, 0x21, 0x20, 0, 0, 0, 0, 0};
  // The datagram holds two frames. The first has id 0x123 and twelve data bytes, flagged by 0x80
  // in its length byte. The second is a status read sent to node 64 with id 0x640.
  peer_.SendTo(bridges_[0], twoFrames);
  auto answer = peer_.Receive(2000);
  ASSERT_TRUE(answer);
  // The bench skipped the first frame and answered the read with one data byte.
  EXPECT_EQ(AnswerData(*answer, 64), (Bytes{0x4F, 0x21, 0x20, 0, 0, 0, 0, 0}));

  auto bridge = bench_->State()["bridges"]["list"][0];
  // Only some of the cases above count as malformed datagrams; the rest are dropped without being
  // counted.
  EXPECT_EQ(bridge["malformed_datagrams"], 4);
  EXPECT_EQ(Instrument()["counters"]["requests"], 2);  // the client's abort and the last read
}

TEST_F(BenchWire, LampWheelAndDiffuserBehaveAsTheirWritesAsk) {
  StartBench({"--ramp-ms", "300", "--homing-ms", "600"});
  const Bytes readStatus{0x40, 0x21, 0x20, 0, 0, 0, 0, 0};
  // The status byte is data byte 4 of the read's answer; it reads 0 before any command is sent.
  EXPECT_EQ(Ask(64, readStatus)[4], 0x00);

  Ask(70, {0x2F, 0x00, 0x20, 0, 1, 0, 0, 0});
  Ask(64, {0x2F, 0x20, 0x20, 0, 3, 0, 0, 0});
  // The bytes 0x00, 0x80 set the light to 0x8000.
  Ask(64, {0x2B, 0x28, 0x20, 0, 0x00, 0x80, 0, 0});
  auto written = Clock::now();
  uint8_t status = Ask(64, readStatus)[4];
  // Busy and not-homed are checked only if this answer came within the 300 ms ramp, so a slow host
  // does not fail the test.
  if (Clock::now() - written < std::chrono::milliseconds(300)) {
    EXPECT_EQ(status & 0x02, 0x02) << "busy while the lamp ramps";
    EXPECT_EQ(status & 0x18, 0x00) << "not homed right after the command";
  }
  EXPECT_TRUE(bench_->State()["instrument"]["diffuser_running"]);

  // Both come in their own time; poll for it rather than time it.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  do {
    status = Ask(64, readStatus)[4];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while ((status & 0x1A) != 0x18 && Clock::now() < deadline);
  EXPECT_EQ(status & 0x1A, 0x18) << "homed and idle";
  // Homing was given 600 ms, so it cannot have finished sooner.
  EXPECT_GE(Clock::now() - written, std::chrono::milliseconds(600));

  auto instrument = Instrument();
  EXPECT_TRUE(instrument["homed"]);
  EXPECT_FALSE(instrument["busy"]);
  EXPECT_EQ(instrument["light_level"], 0x8000);
  EXPECT_EQ(instrument["counters"]["homing_commands"], 1);
  EXPECT_EQ(instrument["counters"]["light_writes"], 1);

  // The traffic names each request with its time and the bridge it came through.
  auto sdo = instrument["sdo"];
  ASSERT_GE(sdo.size(), 5u);
  // Entry 3 is the light write: it followed the status read, the diffuser write and the wheel
  // write.
  EXPECT_EQ(sdo[3]["object"], "LightLevel");
  EXPECT_EQ(sdo[3]["op"], "write");
  EXPECT_EQ(sdo[3]["node"], 64);
  EXPECT_EQ(sdo[3]["index"], 0x2028);
  EXPECT_EQ(sdo[3]["subindex"], 0);
  EXPECT_EQ(sdo[3]["size"], 2);
  EXPECT_EQ(sdo[3]["value"], 0x8000);
  EXPECT_EQ(sdo[3]["bridge"], 0);
  EXPECT_GE(sdo[3]["time"].get<double>(), sdo[2]["time"].get<double>());
}

TEST_F(BenchWire, InstrumentFaultsSwitchOnAndOffThroughTheControlChannel) {
  StartBench({"--ramp-ms", "0", "--homing-ms", "0", "--fault", "stays-busy"});
  const Bytes readStatus{0x40, 0x21, 0x20, 0, 0, 0, 0, 0};
  const Bytes checkRead{0x40, 0x10, 0x20, 2, 0, 0, 0, 0};
  // The fault set on the command line applies from the first request on.
  EXPECT_EQ(Ask(64, readStatus)[4] & 0x02, 0x02);
  EXPECT_EQ(bench_->Control("fault stays-busy off"), "ok");
  EXPECT_EQ(Ask(64, readStatus)[4] & 0x02, 0x00);

  EXPECT_EQ(bench_->Control("fault no-homing"), "ok");
  Ask(64, {0x2F, 0x20, 0x20, 0, 3, 0, 0, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // With no-homing set, the wheel command leaves both homed bits clear, even after the wait.
  EXPECT_EQ(Ask(64, readStatus)[4] & 0x18, 0x00);
  EXPECT_EQ(bench_->Control("fault no-homing off"), "ok");
  EXPECT_EQ(Ask(64, readStatus)[4] & 0x18, 0x18);

  EXPECT_EQ(bench_->Control("fault check-read-abort"), "ok");
  // Without a value the abort code is 0x08000000. Its bytes come last and low byte first, so the
  // given 0x06060000 appears as 0, 0, 0x06, 0x06.
  EXPECT_EQ(Ask(127, checkRead), (Bytes{0x80, 0x10, 0x20, 2, 0, 0, 0, 0x08}));
  EXPECT_EQ(bench_->Control("fault check-read-abort 0x06060000"), "ok");
  EXPECT_EQ(Ask(127, checkRead), (Bytes{0x80, 0x10, 0x20, 2, 0, 0, 0x06, 0x06}));
  EXPECT_EQ(bench_->Control("fault check-read-abort off"), "ok");
  // Once the fault is off, the read answers normally again with a two-byte upload.
  EXPECT_EQ(Ask(127, checkRead)[0], 0x4B);

  EXPECT_EQ(bench_->Control("fault check-read-abort nonsense"),
            "error: unknown fault or bad value");
  EXPECT_EQ(bench_->Control("fault no-such-fault"), "error: unknown fault or bad value");
  // duplicate-mac is refused at run time even though it is accepted on the command line.
  EXPECT_EQ(bench_->Control("fault duplicate-mac"), "error: unknown fault or bad value")
      << "one bridge cannot share its MAC";
}

TEST_F(BenchWire, LateAnswersComeAfterTheClientsTimeOut) {
  StartBench({"--fault", "late-answers=700"});
  peer_.SendTo(bridges_[0], SdoDatagram(127, {0x40, 0x10, 0x20, 2, 0, 0, 0, 0}));
  // Receiving for 550 ms covers the client's 500 ms timeout plus some margin; the answer is due
  // only at 700 ms.
  EXPECT_FALSE(peer_.Receive(550)) << "no answer within 500 ms";
  auto late = peer_.Receive(5000);
  ASSERT_TRUE(late);
  EXPECT_EQ(AnswerData(*late, 127)[0], 0x4B);

  EXPECT_EQ(bench_->Control("fault late-answers off"), "ok");
  // With the fault off, the answer arrives within 400 ms.
  EXPECT_EQ(Ask(127, {0x40, 0x10, 0x20, 2, 0, 0, 0, 0}, 400)[0], 0x4B);
}

TEST_F(BenchWire, GarbageComesBeforeTheRealAnswer) {
  StartBench({"--fault", "garbage"});
  peer_.SendTo(bridges_[0], SdoDatagram(127, {0x2B, 0x10, 0x20, 2, 0x34, 0x12, 0, 0}));
  // The test collects every datagram that arrives within 300 ms, not only the first.
  auto datagrams = peer_.ReceiveAll(300);
  ASSERT_GT(datagrams.size(), 5u);
  // The last one holds the answer, between frames that are not it.
  const Bytes& last = datagrams.back();
  // The answer frame is node 127's id 0x5FF followed by the write's acknowledgement. It is
  // searched for anywhere in the datagram, not at a fixed offset.
  Bytes answer{0, 0, 0x05, 0xFF, 8, 0x60, 0x10, 0x20, 2, 0, 0, 0, 0};
  EXPECT_NE(std::search(last.begin(), last.end(), answer.begin(), answer.end()), last.end());
  // A frame count above 1 shows the answer shares its datagram with other frames.
  EXPECT_GT(last[4], 1);

  peer_.SendTo(bridges_[0], {'K', 'C', 'B', 'D'});
  datagrams = peer_.ReceiveAll(300);
  ASSERT_GT(datagrams.size(), 1u);
  // Discovery is garbled in the same way, but its real answer still arrives last.
  EXPECT_EQ(datagrams.back(), (Bytes{'K', 'C', 'B', 'I', 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

TEST_F(BenchWire, BridgeFaultsOfDiscovery) {
  StartBench({"--fault", "duplicate-mac", "--fault", "no-discovery"});
  // duplicate-mac adds a second bridge, so the default single bridge becomes two with one MAC
  // between them.
  ASSERT_EQ(bridges_.size(), 2u) << "a second bridge joins to share the MAC";
  EXPECT_EQ(bench_->ReadyValue("BRIDGE_MACS"), "02-1A-2B-3C-4D-5E,02-1A-2B-3C-4D-5E");
  const Bytes request{'K', 'C', 'B', 'D'};
  peer_.SendTo(bridges_[0], request);
  EXPECT_FALSE(peer_.Receive(300));

  EXPECT_EQ(bench_->Control("fault no-discovery off"), "ok");
  EXPECT_EQ(bench_->Control("fault vanish-after-discovery"), "ok");
  // Each bridge gives its one answer here, which uses up the answer allowed by
  // vanish-after-discovery.
  for (const auto& bridge : bridges_) {
    peer_.SendTo(bridge, request);
    auto reply = peer_.Receive(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Bytes{'K', 'C', 'B', 'I', 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  }
  peer_.SendTo(bridges_[1], request);
  peer_.SendTo(bridges_[1], SdoDatagram(64, {0x40, 0x21, 0x20, 0, 0, 0, 0, 0}));
  // Neither the second discovery nor an SDO request gets through after the one answer.
  EXPECT_FALSE(peer_.Receive(300)) << "gone after its one answer";
  EXPECT_EQ(bench_->Control("fault vanish-after-discovery off"), "ok");
  peer_.SendTo(bridges_[1], request);
  EXPECT_TRUE(peer_.Receive(2000));
}

TEST_F(BenchWire, BridgesGoneMidRunAnswerNothingUntilTheyComeBack) {
  StartBench({});
  const Bytes readStatus{0x40, 0x21, 0x20, 0, 0, 0, 0, 0};
  EXPECT_FALSE(Ask(64, readStatus).empty());
  EXPECT_EQ(bench_->Control("fault gone"), "ok");
  peer_.SendTo(bridges_[0], {'K', 'C', 'B', 'D'});
  peer_.SendTo(bridges_[0], SdoDatagram(64, readStatus));
  EXPECT_FALSE(peer_.Receive(600)) << "neither discovery nor SDO is answered";
  EXPECT_EQ(bench_->State()["bridges"]["faults"]["gone"], true);
  EXPECT_EQ(bench_->Control("fault gone off"), "ok");
  // Once the fault is off, the same bridge answers again without restarting the bench.
  EXPECT_FALSE(Ask(64, readStatus).empty());
}

TEST_F(BenchWire, StopsOnSigtermAndSavesItsState) {
  StartBench({});
  // 0x39, 0x30 make 0x3039, which is 12345, the value the saved state must hold.
  Ask(64, {0x2B, 0x28, 0x20, 0, 0x39, 0x30, 0, 0});
  // Stop ends the bench with SIGTERM, and the bench writes its state file on the way out.
  EXPECT_TRUE(bench_->Stop());
  std::ifstream saved(bench_->StateFile());
  auto state = nlohmann::json::parse(saved, nullptr, false);
  ASSERT_FALSE(state.is_discarded());
  EXPECT_EQ(state["instrument"]["objects"]["LightLevel"], 12345);
  EXPECT_EQ(state["bridges"]["list"].size(), 1u);
}

TEST(BenchOptions, HelpDocumentsEveryOptionAndFault) {
  auto run = testing_support::RunProgram(testing_support::BuildPath("sim/bench/tapcal-sim"),
                                         {"--help"}, {}, "", "", 20);
  // Help exits with 0, and its text must name every option, every fault and every ready key.
  EXPECT_EQ(run.exitCode, 0);
  for (const char* word : {"--ready",
                           "--state",
                           "--seed",
                           "--control-port",
                           "--fault",
                           "--homing-ms",
                           "--ramp-ms",
                           "--bridges",
                           "--bridge-macs",
                           "--bridge-port",
                           "--answer-delay-ms",
                           "--sdo-log",
                           "--camera-log",
                           "--quick-camera",
                           "stays-busy",
                           "no-homing",
                           "check-read-abort",
                           "no-discovery",
                           "duplicate-mac",
                           "vanish-after-discovery",
                           "gone",
                           "late-answers",
                           "garbage",
                           "lose-status-answers",
                           "lose-answers",
                           "BRIDGES=",
                           "BRIDGE_MACS="})
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST(BenchOptions, RefusesValuesItCannotUse) {
  // Three bridges and zero bridges are accepted elsewhere in this file, while 65 and -1 are
  // refused here. A MAC list longer than the bridge count is refused too.
  const std::vector<std::string> cases[] = {
      {"--bridges", "65"},
      {"--bridges", "-1"},
      {"--bridge-macs", "02-1A-2B-3C-4D"},
      {"--bridge-macs", "02-1A-2B-3C-4D-5G"},
      {"--bridges", "1", "--bridge-macs", "02-1A-2B-3C-4D-5E,02-1A-2B-3C-4D-5F"},
      {"--ramp-ms", "soon"},
      {"--fault", "no-such-fault"},
      {"--fault", "late-answers=0"},
      {"--fault", "lose-status-answers=0"},
      {"--fault", "lose-answers=101"},
      {"--fault", "lose-answers"},
      {"--control-port", "70000"},
      {"--sdo-log", "0"},
      {"--camera-log", "0"},
  };
  for (const auto& args : cases) {
    auto run = testing_support::RunProgram(testing_support::BuildPath("sim/bench/tapcal-sim"), args,
                                           {}, "", "", 20);
    // Each refusal must exit nonzero and also explain itself on stderr.
    EXPECT_NE(run.exitCode, 0) << args[0] << " " << args[1];
    EXPECT_FALSE(run.err.empty());
  }
}

// A bench that runs for many tool runs keeps only the latest exchanges; the rest are counted.
TEST_F(BenchWire, SdoLogKeepsTheLatestExchanges) {
  // Only the three most recent exchanges are kept.
  StartBench({"--sdo-log", "3"});
  for (uint8_t level = 1; level <= 5; ++level)
    ASSERT_FALSE(Ask(64, {0x2B, 0x28, 0x20, 0, level, 0, 0, 0}).empty());
  auto instrument = Instrument();
  ASSERT_EQ(instrument["sdo"].size(), 3u);
  EXPECT_EQ(instrument["sdo_dropped"], 2);
  // Five writes of levels 1 to 5 leave levels 3, 4 and 5, and count the first two as dropped.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(instrument["sdo"][i]["value"], i + 3);
}

}  // namespace
