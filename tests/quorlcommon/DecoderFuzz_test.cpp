// Bounded fuzzing of every reader of peer and file input in the shared
// library: the NmMsg and HwsMsg stream readers fed random and half-valid
// byte streams, and the payload, list and entry decoders fed random,
// truncated and bit-flipped payloads. Fixed seeds and fixed iteration counts,
// so a failure repeats; nothing is timed. Under the sanitizer build every
// out-of-bounds read or use of an uninitialised length shows up here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FakeResolver.h"
#include "FuzzTargets.h"
#include "HwsMsg.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "SocketPair.h"
#include "StringTokenizer.h"
#include "TestRoot.h"
#include "TrellInfo.h"

namespace {

using quorl::test::FakeResolver;
using quorl::test::SocketPair;
using quorl::test::TestRoot;

// The readers print diagnostic lines on standard output (the daemons send it
// to /dev/null); thousands of them would bury the test's own report.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::close(null_fd);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }

 private:
  int saved_;
};

std::string randomBytes(std::mt19937& rng, size_t max_len) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(len(rng), '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// A valid input, cut at a random point or with a few bytes changed.
std::string mutate(std::mt19937& rng, std::string s) {
  std::uniform_int_distribution<int> how(0, 2);
  std::uniform_int_distribution<int> byte(0, 255);
  if (s.empty()) return s;
  std::uniform_int_distribution<size_t> at(0, s.size() - 1);
  switch (how(rng)) {
    case 0:
      s.resize(at(rng));
      break;
    case 1:
      for (int i = 0; i < 4; ++i) s[at(rng)] = static_cast<char>(byte(rng));
      break;
    default:
      s.resize(at(rng));
      s += randomBytes(rng, 16);
      break;
  }
  return s;
}

void putI32(std::string& s, int32_t v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Writes `bytes` to one end and closes it, then reads messages from the other
// end until the reader reports the end of the stream. Every way out is a
// whole message or a thrown failure; none may hang or read out of bounds.
template <typename Msg>
int readAllFrom(const std::string& bytes) {
  SocketPair pair;
  if (!bytes.empty()) {
    EXPECT_EQ(::write(pair.a(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  pair.closeA();
  Msg msg;
  int whole = 0;
  for (int i = 0; i < 1000; ++i) {
    try {
      if (msg.readMsg(pair.b())) ++whole;
    } catch (int) {
      return whole;
    }
  }
  ADD_FAILURE() << "the reader never reported the end of the stream";
  return whole;
}

TEST(DecoderFuzz, NmMsgReadersSurviveRandomStreams) {
  QuietStdout quiet;
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int32_t> any_len(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small_len(0, 64);
  for (int iter = 0; iter < 1500; ++iter) {
    std::string stream;
    switch (kind(rng)) {
      case 0:
        stream = randomBytes(rng, 120);
        break;
      default: {
        // A header of random fields with a length that is sometimes sane.
        for (int f = 0; f < 6; ++f) putI32(stream, any_len(rng));
        putI32(stream, kind(rng) == 0 ? any_len(rng) : small_len(rng));
        stream += randomBytes(rng, 80);
        break;
      }
    }
    readAllFrom<NmMsg>(stream);

    // The blocking receive on the same kind of input ends at once too.
    SocketPair pair;
    if (!stream.empty()) {
      ASSERT_GT(::write(pair.a(), stream.data(), stream.size()), 0);
    }
    pair.closeA();
    NmMsg msg;
    for (int i = 0; i < 1000 && msg.receiveMsg(pair.b(), 1) == 0; ++i) {
      ASSERT_LE(msg.getPayloadBytes(), NmMsg::MAX_PAYLOAD_BYTES);
    }
  }
}

TEST(DecoderFuzz, HwsMsgReadersSurviveRandomStreams) {
  QuietStdout quiet;
  std::mt19937 rng(8877);
  std::uniform_int_distribution<int> kind(0, 1);
  std::uniform_int_distribution<int> len(0, 90);
  for (int iter = 0; iter < 1500; ++iter) {
    std::string stream;
    if (kind(rng) == 0) {
      stream = randomBytes(rng, 150);
    } else {
      // A header whose length is small enough that the payload may be whole.
      stream = std::string(30, '\0');
      for (int i = 0; i < 30; ++i) stream[i] = static_cast<char>(rng());
      uint16_t l = static_cast<uint16_t>(len(rng));
      std::memcpy(&stream[6], &l, 2);
      stream += randomBytes(rng, 100);
    }
    readAllFrom<HwsMsg>(stream);

    SocketPair pair;
    if (!stream.empty()) {
      ASSERT_GT(::write(pair.a(), stream.data(), stream.size()), 0);
    }
    pair.closeA();
    HwsMsg msg;
    for (int i = 0; i < 1000 && msg.receiveMsg(pair.b(), 1) == 0; ++i) {
      ASSERT_EQ(msg.getPayload().size(), msg.getPayloadBytes());
    }
  }
}

// Feeds `stream` to a non-blocking socket in random pieces and reads after
// each piece until the socket would block; returns the packets that came out
// whole, as `packetOf` renders them.
template <typename Msg, typename Render>
std::vector<std::string> readInPieces(std::mt19937& rng, const std::string& stream,
                                      Render packetOf) {
  SocketPair pair;
  quorl::test::setNonBlocking(pair.b());
  std::uniform_int_distribution<size_t> piece(1, 40);
  std::vector<std::string> out;
  Msg msg;
  for (size_t at = 0; at < stream.size();) {
    size_t n = std::min(piece(rng), stream.size() - at);
    EXPECT_EQ(::write(pair.a(), stream.data() + at, n), static_cast<ssize_t>(n));
    at += n;
    while (msg.readMsg(pair.b())) out.push_back(packetOf(msg));
  }
  return out;
}

TEST(DecoderFuzz, ResumedReadsRebuildEveryMessageOfARandomStream) {
  QuietStdout quiet;
  std::mt19937 rng(28);
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int32_t> field(INT32_MIN, INT32_MAX);
  for (int iter = 0; iter < 300; ++iter) {
    // NmMsg: seven host-order integers, the last the payload length.
    std::vector<std::string> sent;
    std::string stream;
    for (int m = count(rng); m > 0; --m) {
      std::string payload = randomBytes(rng, 90);
      std::string frame;
      for (int f = 0; f < 6; ++f) putI32(frame, field(rng));
      putI32(frame, static_cast<int32_t>(payload.size()));
      sent.push_back(frame + payload);
      stream += sent.back();
    }
    auto nmPacket = [](const NmMsg& msg) {
      std::string frame;
      putI32(frame, msg.getCommand());
      putI32(frame, msg.getSubCommand());
      putI32(frame, msg.getSequence());
      putI32(frame, msg.getSourceId());
      putI32(frame, msg.getDestination());
      putI32(frame, msg.getDestinationState());
      putI32(frame, msg.getPayloadBytes());
      return frame + msg.getPayload();
    };
    EXPECT_EQ(sent, readInPieces<NmMsg>(rng, stream, nmPacket)) << "iteration " << iter;

    // HwsMsg: a 30-byte header whose bytes 6-7 give the payload length.
    sent.clear();
    stream.clear();
    for (int m = count(rng); m > 0; --m) {
      std::string packet;
      for (int i = 0; i < 30; ++i) packet += static_cast<char>(rng());
      std::string payload = randomBytes(rng, 90);
      uint16_t len = static_cast<uint16_t>(payload.size());
      std::memcpy(&packet[6], &len, 2);
      sent.push_back(packet + payload);
      stream += sent.back();
    }
    auto hwsPacket = [](const HwsMsg& msg) { return msg.getPacket(); };
    EXPECT_EQ(sent, readInPieces<HwsMsg>(rng, stream, hwsPacket)) << "iteration " << iter;
  }
}

// Valid list payloads of each kind, as the central daemon sends them.
std::vector<std::string> validListPayloads() {
  FakeResolver names;
  std::map<int, NmDevice> devs;
  for (int id = 1; id <= 3; ++id) {
    NmDevice d("fuzz", nullptr, id, 10 + id, id == 2 ? DEV_CEC_FSP : DEV_IB_SW, 0x0A000001 + id);
    devs.emplace(id, d);
  }
  std::map<int, TrellInfo> trells;
  trells.emplace(7, TrellInfo("fuzz", nullptr, "7315-C01*1234567", {1000, 2}, false, 7, 0x0A000007,
                              0, 1, "1.0", "2.0", "3.0"));
  std::vector<std::string> out;
  NmMsg m;
  m.setDeviceList(devs, trells);
  out.push_back(m.getPayload());
  m.setDeviceList(devs, DEV_IB_SW);
  out.push_back(m.getPayload());
  m.setDeviceIpAddr(devs, DEV_IB_SW);
  out.push_back(m.getPayload());
  m.setDeviceVport(devs, DEV_CEC_FSP);
  out.push_back(m.getPayload());
  m.setApplList({{1, 2}, {3, 4}});
  out.push_back(m.getPayload());
  return out;
}

// The call lists are the fuzz harnesses' (tests/fuzz/targets/FuzzTargets.h).
void readEverything(const NmMsg& m) {
  quorl::fuzz::readNmPayload(m);
}

TEST(DecoderFuzz, NmMsgPayloadReadersSurviveGarbledPayloads) {
  TestRoot root;
  QuietStdout quiet;
  NmTrace trace("/var/qwt/quorl/NmTrace.Fuzz");
  std::mt19937 rng(9294);
  const std::vector<std::string> valid = validListPayloads();
  std::uniform_int_distribution<size_t> pick(0, valid.size() - 1);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int32_t> head_value(-4, 40);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string payload;
    switch (kind(rng)) {
      case 0:
        payload = randomBytes(rng, 200);
        break;
      case 1:
        payload = mutate(rng, valid[pick(rng)]);
        break;
      default:
        // A plausible head (list type, counts, offset) over random entries.
        for (int f = 0; f < 4; ++f) putI32(payload, f == 0 ? 1 + iter % 6 : head_value(rng));
        payload += randomBytes(rng, 160);
        break;
    }
    NmMsg m("fuzz", iter % 10 == 0 ? &trace : nullptr);
    m.setPayload(payload);
    readEverything(m);

    NmDevice dev("fuzz", nullptr);
    EXPECT_LE(dev.setDevice(payload.data(), payload.size()), static_cast<int>(payload.size()));
    TrellInfo trell("fuzz", nullptr);
    EXPECT_LE(trell.setPeerTrell(payload.data(), payload.size()), static_cast<int>(payload.size()));

    StringTokenizer words(payload, ' ');
    StringTokenizer fields(payload, '\0');
    for (int i = 0; i < 8; ++i) {
      words.getToken();
      words.getTokenByLen(static_cast<unsigned>(i));
      fields.getToken();
      fields.nextSubStr("EXPSTATE");
      fields.getTokenByLen2(4);
    }
  }
}

TEST(DecoderFuzz, HwsMsgDecodersSurviveGarbledPayloads) {
  TestRoot root;
  NmTrace trace("/var/qwt/quorl/NmTrace.HwsFuzz");
  std::mt19937 rng(30401000);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string payload = randomBytes(rng, 120);
    if (payload.size() >= 4 && iter % 3 == 0) {
      // The FIPS eye-catcher, so that the op and status reads find their frame.
      payload[0] = '\xDE';
      payload[1] = '\xCA';
      payload[2] = '\xFF';
      payload[3] = '\0';
    }
    std::string header(30, '\0');
    uint16_t len = static_cast<uint16_t>(payload.size());
    std::memcpy(&header[6], &len, 2);
    HwsMsg m(header, payload);
    // Every decoder, at every offset of the payload and far beyond it (a
    // count or size from the peer), and the HCA walk, which must end.
    quorl::fuzz::readHwsMsg(m, trace);
  }
}

}  // namespace
