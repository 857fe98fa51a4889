// The bridge library against the bench over real UDP: discovery, connect, SDO reads and writes of
// every instrument object, aborts, the time-out bound, and a link full of garbage.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kestan_status.h"
#include "support/bench_process.h"
#include "udp_peer.h"
#include "vendor/kestan_canopen.h"

namespace {

using testing_support::BenchProcess;
using testing_support::SplitList;
using Clock = std::chrono::steady_clock;

// Uses the steady clock so the time-bound checks are unaffected by changes to the system clock; a
// call that took 450 ms gives 0.45.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the six MAC bytes as upper-case hex pairs joined by dashes, the form the bench's
// --bridge-macs takes. The 18-byte buffer holds 12 digits, 5 dashes and the terminating NUL, so
// bytes 02 00 00 00 00 0A become "02-00-00-00-00-0A".
std::string MacText(const BridgeRecord& record) {
  char text[18];
  const uint8_t* m = record.macAddress;
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

// By value: the packed record's id is misaligned, no reference may bind to it.
uint32_t Id(const BridgeRecord& record) {
  // Tests compare ids only through this copy, because EXPECT_EQ takes its operands by reference.
  return record.bridgeId;
}

// A port on loopback where nothing listens (bound, then let go).
std::string DeadEndpoint() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
  // Closing the socket leaves that port with no owner, so a scan entry pointing at it gets no
  // answer.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Each test starts its own bench process and points the library at it through TAPCAL_BRIDGES.
// status_ is reused for every SDO call, so assertions see the result and abort code of the latest
// call only.
class KestanLibrary : public ::testing::Test {
 protected:
  // The environment is process-wide, so clearing the variable keeps one test's list, including the
  // deliberately malformed ones, out of the next test's scan.
  void TearDown() override { unsetenv("TAPCAL_BRIDGES"); }

  // Must run before any library call. It waits for the bench to report ready, then exports the
  // bench's BRIDGES value, a comma-separated endpoint list, so the scan covers exactly those
  // bridges.
  void StartBench(std::vector<std::string> args) {
    bench_ = std::make_unique<BenchProcess>(std::move(args));
    ASSERT_TRUE(bench_->Ready());
    setenv("TAPCAL_BRIDGES", bench_->ReadyValue("BRIDGES").c_str(), 1);
  }

  // Scans and connects the first bridge found.
  void Connect() {
    // Only records[0] is used, so this connects whichever bridge the scan returns first: the first
    // answering entry of TAPCAL_BRIDGES.
    BridgeRecord records[127];
    ASSERT_GE(CAN_EnumerateBridges(records, 127), 1);
    ASSERT_NE(CAN_Connect(records[0].bridgeId), -1);
  }

  // Fetches a fresh snapshot on each call, so tests call it again after every action whose effect
  // they check.
  nlohmann::json Instrument() { return bench_->State()["instrument"]; }

  std::unique_ptr<BenchProcess> bench_;
  kestan::SdoStatus status_{};
};

TEST_F(KestanLibrary, DiscoveryListsTheAnsweringBridgesInTheOrderOfTheList) {
  // Three bridges with distinct MACs; the bench reports one endpoint per bridge, in this order.
  StartBench({"--bridge-macs", "02-00-00-00-00-0A,02-00-00-00-00-0B,02-00-00-00-00-0C"});
  auto bridges = SplitList(bench_->ReadyValue("BRIDGES"));
  ASSERT_EQ(bridges.size(), 3u);
  // The list has the third bridge first, then a dead port, a blank before the first bridge, and
  // the third bridge again. Getting three records in order C, A, B shows the dead port is skipped
  // and the blank tolerated. It also shows the repeated endpoint counts once, at its first
  // position.
  std::string list =
      bridges[2] + "," + DeadEndpoint() + ", " + bridges[0] + "," + bridges[1] + "," + bridges[2];
  setenv("TAPCAL_BRIDGES", list.c_str(), 1);

  BridgeRecord records[127];
  // Any record left untouched keeps an id of 0xEEEEEEEE, which exposes writes past the returned
  // count.
  std::memset(records, 0xEE, sizeof records);
  ASSERT_EQ(CAN_EnumerateBridges(records, 127), 3);
  EXPECT_EQ(MacText(records[0]), "02-00-00-00-00-0C");
  EXPECT_EQ(MacText(records[1]), "02-00-00-00-00-0A");
  EXPECT_EQ(MacText(records[2]), "02-00-00-00-00-0B");
  EXPECT_EQ(Id(records[3]), 0xEEEEEEEEu) << "nothing written past the bridges found";
  EXPECT_NE(Id(records[0]), Id(records[1]));
  EXPECT_NE(Id(records[1]), Id(records[2]));
  EXPECT_NE(Id(records[0]), Id(records[2]));

  // A smaller buffer gets what fits, the count stays the number found; ids are stable.
  BridgeRecord two[3];
  std::memset(two, 0xEE, sizeof two);
  // With capacity 2 and three bridges found, the call still returns 3 and fills only two[0] and
  // two[1]. The ids match the first scan, so a rescan does not renumber bridges.
  EXPECT_EQ(CAN_EnumerateBridges(two, 2), 3);
  EXPECT_EQ(Id(two[0]), Id(records[0]));
  EXPECT_EQ(Id(two[1]), Id(records[1]));
  EXPECT_EQ(Id(two[2]), 0xEEEEEEEEu);

  // Only the connected bridge carries the traffic.
  ASSERT_NE(CAN_Connect(records[2].bridgeId), -1);
  uint16_t word = 0;
  // records[2] is the bench's bridge index 1, the one with MAC ending 0B; the bench logs which
  // bridge relayed each request.
  ASSERT_EQ(CAN_SDORead(127, 0x2010, 2, &word, 2, &status_), 1);
  auto sdo = Instrument()["sdo"];
  ASSERT_EQ(sdo.size(), 1u);
  EXPECT_EQ(sdo[0]["bridge"], 1) << "the bench's second bridge, listed third";
}

TEST_F(KestanLibrary, DiscoveryWithoutAnswersFindsNothingAndABadListFails) {
  StartBench({"--bridges", "2", "--fault", "no-discovery"});
  BridgeRecord records[127];
  auto start = Clock::now();
  EXPECT_EQ(CAN_EnumerateBridges(records, 127), 0);
  EXPECT_LT(SecondsSince(start), 5.0) << "the scan is bounded";
  // Shows the scan did send to the second bridge, so the zero count comes from the missing
  // answers.
  EXPECT_GE(bench_->State()["bridges"]["list"][1]["discovery_requests"].get<int>(), 1);

  EXPECT_EQ(bench_->Control("fault no-discovery off"), "ok");
  EXPECT_EQ(CAN_EnumerateBridges(records, 127), 2);
  // A null buffer with capacity 0 is accepted as a count-only query. A null buffer with capacity
  // 5, below, is an error.
  EXPECT_EQ(CAN_EnumerateBridges(nullptr, 0), 2) << "counting only";

  // An empty list and a list of only blanks and commas both give zero bridges, not -1.
  for (const char* list : {"", " , "}) {
    setenv("TAPCAL_BRIDGES", list, 1);
    EXPECT_EQ(CAN_EnumerateBridges(records, 127), 0) << "'" << list << "'";
  }
  // A missing port, port 0, a port above 65535 or a non-numeric port each make the whole scan
  // return -1. This holds even when a valid entry comes first.
  for (const char* list : {"not-an-address", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999",
                           "127.0.0.1:20000,127.0.0.1:x"}) {
    setenv("TAPCAL_BRIDGES", list, 1);
    EXPECT_EQ(CAN_EnumerateBridges(records, 127), -1) << list;
  }
  EXPECT_EQ(CAN_EnumerateBridges(nullptr, 5), -1);
  EXPECT_EQ(CAN_EnumerateBridges(records, -1), -1);
}

TEST_F(KestanLibrary, ReadsAndWritesEveryObject) {
  // Zero ramp and homing times let the instrument settle at once, so the status read below sees
  // the final state.
  StartBench({"--ramp-ms", "0", "--homing-ms", "0"});
  Connect();
  uint8_t one = 1, home = 3;
  uint16_t level = 65535, word = 526;
  float real = 198.0f;
  // Each object's node, index and subindex match the names checked in the bench state below. Node
  // 70 index 0x2000 is DiffuserControl. Node 64 has NdWheelCommand at 0x2020 and LightLevel at
  // 0x2028. Node 127 has Node127Real at 0x2030 and Node127Word at 0x2010 sub 2.
  EXPECT_EQ(CAN_SDOWrite(70, 0x2000, 0, &one, 1, &status_), 1);
  EXPECT_EQ(CAN_SDOWrite(64, 0x2020, 0, &home, 1, &status_), 1);
  EXPECT_EQ(CAN_SDOWrite(64, 0x2028, 0, &level, 2, &status_), 1);
  EXPECT_EQ(CAN_SDOWrite(127, 0x2030, 0, &real, 4, &status_), 1);
  EXPECT_EQ(CAN_SDOWrite(127, 0x2010, 2, &word, 2, &status_), 1);
  EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::Ok));

  uint16_t readWord = 0;
  EXPECT_EQ(CAN_SDORead(127, 0x2010, 2, &readWord, 2, &status_), 1);
  EXPECT_EQ(readWord, 526);
  uint8_t statusByte = 0;
  EXPECT_EQ(CAN_SDORead(64, 0x2021, 0, &statusByte, 1, &status_), 1);
  EXPECT_EQ(statusByte & 0x1A, 0x18) << "homed at once, idle at once";

  auto instrument = Instrument();
  EXPECT_EQ(instrument["objects"]["DiffuserControl"], 1);
  EXPECT_EQ(instrument["objects"]["NdWheelCommand"], 3);
  EXPECT_EQ(instrument["objects"]["LightLevel"], 65535);
  EXPECT_EQ(instrument["objects"]["Node127Real"], 198.0);
  EXPECT_EQ(instrument["objects"]["Node127Word"], 526);
  EXPECT_TRUE(instrument["diffuser_running"]);
  auto sdo = instrument["sdo"];
  // The log has seven entries, five writes then two reads, in call order. Entry 2 is the
  // LightLevel write, with 65535 logged as hex "FFFF"; entry 3 is the four-byte float.
  ASSERT_EQ(sdo.size(), 7u);
  EXPECT_EQ(sdo[2]["size"], 2);
  EXPECT_EQ(sdo[2]["data"], "FFFF");
  EXPECT_EQ(sdo[3]["size"], 4);

  level = 0;
  // A null status pointer still performs the write and returns 1.
  EXPECT_EQ(CAN_SDOWrite(64, 0x2028, 0, &level, 2, nullptr), 1) << "the status block is optional";
  EXPECT_EQ(Instrument()["objects"]["LightLevel"], 0);
}

TEST_F(KestanLibrary, AnAbortIsAFailureThatLeavesTheDataAlone) {
  StartBench({"--fault", "check-read-abort=0x06060000"});
  Connect();
  // Seeding the buffer with a known pattern shows that a failed read writes nothing into it.
  uint16_t word = 0xBEEF;
  EXPECT_NE(CAN_SDORead(127, 0x2010, 2, &word, 2, &status_), 1);
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::Aborted));
  EXPECT_EQ(status_.abortCode, 0x06060000u);

  // abortCode 0 marks the one case with no abort code to check. Its failure comes from the
  // answer's size and is checked after the loop.
  struct Case {
    const char* what;
    bool read;
    int node, index, subindex, size;
    uint32_t abortCode;
  } cases[] = {
      {"read of a write-only object", true, 64, 0x2028, 0, 2, 0x06010001},
      {"write to a read-only object", false, 64, 0x2021, 0, 1, 0x06010002},
      {"no such object", true, 64, 0x3000, 0, 1, 0x06020000},
      {"no such subindex", true, 127, 0x2010, 1, 2, 0x06090011},
      {"write of the wrong length", false, 64, 0x2028, 0, 4, 0x06070010},
      {"read of the wrong length", true, 127, 0x2010, 2, 4, 0},
  };
  // The fault is cleared first so it does not intercept the 0x2010 cases below.
  EXPECT_EQ(bench_->Control("fault check-read-abort off"), "ok");
  for (const auto& c : cases) {
    // 32 bits cover the largest size used, 4 bytes; a failed read must leave this pattern as it
    // is.
    uint32_t data = 0x11223344;
    int result = c.read ? CAN_SDORead(c.node, c.index, c.subindex, &data, c.size, &status_)
                        : CAN_SDOWrite(c.node, c.index, c.subindex, &data, c.size, &status_);
    EXPECT_NE(result, 1) << c.what;
    if (c.read) {
      EXPECT_EQ(data, 0x11223344u) << c.what;
    }
    if (c.abortCode) {
      EXPECT_EQ(status_.abortCode, c.abortCode) << c.what;
    }
  }
  // status_ holds the last case only: the four-byte read of the two-byte Node127Word.
  EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::BadAnswer))
      << "a 2-byte answer to a 4-byte read";
}

TEST_F(KestanLibrary, ATimeOutIsBoundedAndALateAnswerNeverPassesForTheNextOne) {
  StartBench({});
  Connect();
  uint16_t word = 111;
  // Storing 111 lets a stale answer be told apart from the later value 222.
  ASSERT_EQ(CAN_SDOWrite(127, 0x2010, 2, &word, 2, &status_), 1);

  // With answers 700 ms late, the read gives up with Timeout after at least 0.45 s and under 3 s.
  // This brackets the library's time-out.
  EXPECT_EQ(bench_->Control("fault late-answers 700"), "ok");
  auto start = Clock::now();
  EXPECT_NE(CAN_SDORead(127, 0x2010, 2, &word, 2, &status_), 1);
  double took = SecondsSince(start);
  EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::Timeout));
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 3.0);

  // The late answer (111) lands while nobody waits; the next read must not take it.
  EXPECT_EQ(bench_->Control("fault late-answers off"), "ok");
  word = 222;
  ASSERT_EQ(CAN_SDOWrite(127, 0x2010, 2, &word, 2, &status_), 1);
  // The one-second sleep lets the late answer to the timed-out read arrive before the next
  // request. Reading back 222 shows that answer was discarded rather than taken as the reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  uint16_t readBack = 0;
  ASSERT_EQ(CAN_SDORead(127, 0x2010, 2, &readBack, 2, &status_), 1);
  EXPECT_EQ(readBack, 222);

  // Answers slower than usual but within the bound are waited for.
  EXPECT_EQ(bench_->Control("fault late-answers 100"), "ok");
  EXPECT_EQ(CAN_SDORead(127, 0x2010, 2, &readBack, 2, &status_), 1);
}

// A lossy link: a lost answer fails its own call after the time-out and nothing else; the node
// has served the request all the same, so a write whose answer is lost has taken effect.
TEST_F(KestanLibrary, ALostAnswerFailsItsOwnCallOnly) {
  StartBench({"--fault", "lose-status-answers=3", "--homing-ms", "0"});
  Connect();
  std::vector<int> results;
  // Every third status answer is lost, so reads 3 and 6 return 0 and the others return 1. The
  // bench counts two lost answers.
  for (int read = 1; read <= 7; ++read) {
    uint8_t status = 0xEE;
    results.push_back(CAN_SDORead(64, 0x2021, 0, &status, 1, &status_));
    if (results.back() != 1) {
      EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::Timeout));
    }
  }
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 1, 1, 0, 1}));
  uint16_t word = 0;
  EXPECT_EQ(CAN_SDORead(127, 0x2010, 2, &word, 2, &status_), 1) << "other objects' answers kept";
  EXPECT_EQ(bench_->State()["bridges"]["list"][0]["lost_answers"], 2);

  EXPECT_EQ(bench_->Control("fault lose-status-answers off"), "ok");
  // While answers are lost, the write call fails yet the bench holds the new LightLevel. A failed
  // write therefore does not mean the object is unchanged.
  EXPECT_EQ(bench_->Control("fault lose-answers 100"), "ok");
  const uint16_t level = 0x1234;
  // CAN_SDOWrite takes a non-const data pointer, hence the cast.
  EXPECT_NE(CAN_SDOWrite(64, 0x2028, 0, const_cast<uint16_t*>(&level), 2, &status_), 1);
  EXPECT_EQ(bench_->Control("fault lose-answers off"), "ok");
  EXPECT_EQ(Instrument()["objects"]["LightLevel"], 0x1234) << "the write reached the node";
  uint8_t status = 0;
  // Once the fault is cleared the status read succeeds again, so the connection outlived the lost
  // answers.
  EXPECT_EQ(CAN_SDORead(64, 0x2021, 0, &status, 1, &status_), 1);
}

TEST_F(KestanLibrary, GarbageOnTheLinkIsSkipped) {
  // Under the garbage fault, the scan must still report the one bridge with its exact MAC. Each
  // request below must also get its own answer.
  StartBench({"--fault", "garbage", "--bridge-macs", "02-1A-2B-3C-4D-77", "--homing-ms", "0"});
  BridgeRecord records[127];
  ASSERT_EQ(CAN_EnumerateBridges(records, 127), 1);
  EXPECT_EQ(MacText(records[0]), "02-1A-2B-3C-4D-77");
  ASSERT_NE(CAN_Connect(records[0].bridgeId), -1);

  uint8_t home = 3, one = 1;
  EXPECT_EQ(CAN_SDOWrite(64, 0x2020, 0, &home, 1, &status_), 1);
  EXPECT_EQ(CAN_SDOWrite(70, 0x2000, 0, &one, 1, &status_), 1);
  // Writes and reads back all-ones, zero and a mixed value; each read must return the value just
  // written.
  for (uint16_t value : {0x1234, 0xFFFF, 0x0000}) {
    EXPECT_EQ(CAN_SDOWrite(127, 0x2010, 2, &value, 2, &status_), 1);
    uint16_t back = 0xAAAA;
    EXPECT_EQ(CAN_SDORead(127, 0x2010, 2, &back, 2, &status_), 1);
    EXPECT_EQ(back, value);
  }
  uint8_t statusByte = 0;
  EXPECT_EQ(CAN_SDORead(64, 0x2021, 0, &statusByte, 1, &status_), 1);
  EXPECT_EQ(statusByte & 0x18, 0x18);
  uint16_t level = 0;
  // Reading the write-only LightLevel must fail with the abort code that the earlier abort test's
  // first case expects.
  EXPECT_NE(CAN_SDORead(64, 0x2028, 0, &level, 2, &status_), 1);
  EXPECT_EQ(status_.abortCode, 0x06010001u) << "the real abort, not a stray answer's value";
}

TEST_F(KestanLibrary, ConnectFailsForABridgeThatIsGoneOrUnknown) {
  StartBench({"--fault", "vanish-after-discovery"});
  BridgeRecord records[127];
  ASSERT_EQ(CAN_EnumerateBridges(records, 127), 1);
  EXPECT_EQ(CAN_Connect(records[0].bridgeId), -1);
  // Ids never returned by the scan, whether offset by 1000 or 0, are refused as well.
  EXPECT_EQ(CAN_Connect(records[0].bridgeId + 1000), -1);
  EXPECT_EQ(CAN_Connect(0), -1);

  // Back, connected; then the bench goes away: the calls fail at once or within the bound.
  EXPECT_EQ(bench_->Control("fault vanish-after-discovery off"), "ok");
  ASSERT_NE(CAN_Connect(records[0].bridgeId), -1);
  // After the bench stops, the connected endpoint has no listener. The read must fail within 3 s,
  // and a new connect must fail too.
  bench_->Stop();
  uint16_t word = 0;
  auto start = Clock::now();
  EXPECT_NE(CAN_SDORead(127, 0x2010, 2, &word, 2, &status_), 1);
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_EQ(CAN_Connect(records[0].bridgeId), -1);
}

TEST_F(KestanLibrary, EveryCallBeforeAConnectionFailsAtOnce) {
  // The library's connection is per process: look at one that never connected.
  pid_t child = fork();
  // The child reports through its exit status only. _exit skips atexit handlers and stream
  // flushing inherited from the test process.
  if (child == 0) {
    uint16_t word = 7;
    kestan::SdoStatus status{};
    auto start = Clock::now();
    // Both calls must fail, leave the buffer at 7 and report NotConnected, all within 0.4 s. That
    // is too short to have waited out a time-out.
    bool ok = CAN_SDORead(127, 0x2010, 2, &word, 2, &status) != 1 &&
              CAN_SDOWrite(64, 0x2028, 0, &word, 2, &status) != 1 && word == 7 &&
              status.result == static_cast<uint32_t>(kestan::SdoResult::NotConnected) &&
              SecondsSince(start) < 0.4;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A crash or non-zero exit of the child fails the test here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(KestanLibrary, ArgumentsOutOfRangeFailWithoutTraffic) {
  StartBench({});
  Connect();
  uint32_t data = 0;
  // Each case breaks one argument: node 0 or 128, index -1 or 0x10000, subindex 256, size 0 or 5,
  // or a null data pointer.
  struct Case {
    int node, index, subindex, size;
    void* data;
  } cases[] = {
      {0, 0x2010, 2, 2, &data},    {128, 0x2010, 2, 2, &data},   {127, -1, 2, 2, &data},
      {127, 0x10000, 2, 2, &data}, {127, 0x2010, 256, 2, &data}, {127, 0x2010, 2, 0, &data},
      {127, 0x2010, 2, 5, &data},  {127, 0x2010, 2, 2, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_NE(CAN_SDORead(c.node, c.index, c.subindex, c.data, c.size, &status_), 1);
    EXPECT_EQ(status_.result, static_cast<uint32_t>(kestan::SdoResult::BadArgument));
    EXPECT_NE(CAN_SDOWrite(c.node, c.index, c.subindex, c.data, c.size, &status_), 1);
  }
  // A request count of zero shows every rejection happened before anything was sent to the bench.
  EXPECT_EQ(Instrument()["counters"]["requests"], 0);
}

}  // namespace
