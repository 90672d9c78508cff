// SockStream: encodings on the wire, one-call limits, pieces, end of stream,
// time limits on a silent non-blocking peer.
#include "SockStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::readExactly;
using quorl::test::SocketPair;
using quorl::test::writeAll;

// The plain int a typed operator throws (0 when it throws nothing).
int thrownBy(const std::function<void()>& op) {
  // Only an int is caught here; an exception of another type leaves the helper and fails the
  // calling test.
  try {
    op();
  } catch (int rc) {
    return rc;
  }
  return 0;
}

// The expected strings spell the values low byte first, so the table holds on a little-endian
// host: -2 is 0xFFFFFFFE and travels as FE FF FF FF. Strings holding NUL bytes need their explicit
// length.
TEST(SockStream, TypedValuesTravelAsTheirHostBytes) {
  struct Case {
    const char* what;
    std::function<void(SockStream&)> put;
    std::string bytes;
  };
  const Case cases[] = {
      {"int 1", [](SockStream& s) { s << int32_t{1}; }, std::string("\x01\0\0\0", 4)},
      {"int -2", [](SockStream& s) { s << int32_t{-2}; }, std::string("\xfe\xff\xff\xff", 4)},
      {"long long 1", [](SockStream& s) { s << 1LL; }, std::string("\x01\0\0\0\0\0\0\0", 8)},
      {"uchar", [](SockStream& s) { s << static_cast<unsigned char>(0xAB); }, "\xab"},
      {"char", [](SockStream& s) { s << 'z'; }, "z"},
      {"string", [](SockStream& s) { s << std::string("abc"); }, "abc"},
  };
  for (const Case& c : cases) {
    SocketPair sp;
    SockStream out(sp.a(), "test", 5);
    c.put(out);
    // One byte more than expected is asked for, so that a surplus byte shows as a mismatch: for
    // "int 1" five are requested and exactly four must come back.
    EXPECT_EQ(readExactly(sp.b(), c.bytes.size() + 1, 100), c.bytes) << c.what;
  }
}

TEST(SockStream, TypedReadsRebuildTheValues) {
  SocketPair sp;
  // All 13 bytes go out at once, and the reads below must take 4, 8 and 1 of them. A read that
  // took too many would spoil the value after it.
  writeAll(sp.a(), std::string("\x07\x01\0\0", 4) + std::string("\x02\0\0\0\0\0\0\x80", 8) + "q");
  SockStream in(sp.b(), "test", 5);
  int32_t i = -1;
  long long ll = 0;
  char c = 0;
  in >> i;
  in >> ll;
  in >> c;
  EXPECT_EQ(i, 0x107);
  EXPECT_EQ(ll, static_cast<long long>(0x8000000000000002ULL));
  EXPECT_EQ(c, 'q');
}

TEST(SockStream, LimitZeroMakesOneCallAndAShortReadFails) {
  SocketPair sp;
  writeAll(sp.a(), std::string("\x01\x02", 2));
  // Only two of the four bytes are waiting and the peer stays open, so the failure comes from the
  // short read and not from the end of the stream.
  SockStream in(sp.b(), "test", 0);
  int32_t v = 99;
  EXPECT_EQ(thrownBy([&] { in >> v; }), SockStream::SOCKSTREAM_FAIL);
  EXPECT_EQ(v, 0);  // set to 0 first, stays so when the read fails
}

TEST(SockStream, ATransferInTwoPiecesArrivesWholeAndInOrder) {
  SocketPair sp;
  std::thread peer([&] {
    writeAll(sp.a(), "hello ");
    // The pause lets the reader meet "hello " alone, 6 of the 11 bytes, so it has to read again
    // for the other 5.
    usleep(20000);
    writeAll(sp.a(), "world");
  });
  SockStream in(sp.b(), "test", 5);
  std::string got;
  EXPECT_EQ(in.readStrStream(got, 11, 0), 0);
  // The thread uses sp by reference and must be joined before either is destroyed; destroying a
  // joinable std::thread ends the process. Hence no ASSERT, which could return early, stands
  // before this line.
  peer.join();
  EXPECT_EQ(got, "hello world");
}

TEST(SockStream, EndOfStreamFailsAtOnceKeepingWhatArrived) {
  for (int limit : {0, 20}) {
    SocketPair sp;
    writeAll(sp.a(), std::string(60, 'x'));
    sp.closeA();
    SockStream in(sp.b(), "test", limit);
    // The old text must be replaced and not appended to, even though the read fails: 60 bytes are
    // expected, not 63.
    std::string got = "old";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(in.readStrStream(got, 100, 0), SockStream::SOCKSTREAM_FAIL) << limit;
    // With a limit of 20 this shows that a closed peer is noticed at once and the limit is not
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << limit;
    EXPECT_EQ(got, std::string(60, 'x')) << limit;
    // The 60 bytes are used up by now, so this read meets the end of the stream with nothing
    // before it.
    int32_t v = 5;
    EXPECT_EQ(thrownBy([&] { in >> v; }), SockStream::SOCKSTREAM_FAIL) << limit;
  }
}

TEST(SockStream, ASilentNonBlockingPeerTimesOutWithThePartialBlock) {
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.01");  // 20 s become 0.2 s
  SocketPair sp;
  quorl::test::setNonBlocking(sp.b());
  writeAll(sp.a(), std::string(60, 'y'));
  SockStream in(sp.b(), "test", 20);
  std::string got;
  EXPECT_EQ(in.readStrStream(got, 100, 0), SockStream::SOCKSTREAM_TIMEOUT);
  EXPECT_EQ(got.size(), 60u);
  char buf[4];
  // Nothing is left to read, so a block without a single byte ends in the same code as the partial
  // one above.
  EXPECT_EQ(in.readStream(buf, 4, 0), SockStream::SOCKSTREAM_TIMEOUT);
  // The environment belongs to the whole process, so the scale is removed for the tests that
  // follow.
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
}

// By default SIGPIPE would end the test process at the first write, so reaching the checks at all
// is part of the proof.
TEST(SockStream, WritingToAVanishedPeerFailsWithoutASignal) {
  SocketPair sp;
  sp.closeB();
  SockStream out(sp.a(), "test", 1);
  std::string big(1 << 20, 'z');
  EXPECT_EQ(out.writeStream(big.data(), static_cast<int>(big.size()), 0),
            SockStream::SOCKSTREAM_FAIL);
  EXPECT_EQ(thrownBy([&] { out << int32_t{1}; }), SockStream::SOCKSTREAM_FAIL);
}

TEST(SockStream, AFullSendBufferUnderLimitZeroIsATimeOutForBlocksOnly) {
  SocketPair sp;
  // Nobody reads the other end, so on a blocking socket even the single call allowed by limit 0
  // would hang. The 8 MiB block is meant to exceed what the socket buffer takes.
  quorl::test::setNonBlocking(sp.a());
  SockStream out(sp.a(), "test", 0);
  std::string big(8 << 20, 'z');
  EXPECT_EQ(out.writeStream(big.data(), static_cast<int>(big.size()), 0),
            SockStream::SOCKSTREAM_TIMEOUT);
  // The buffer is full now: a typed write makes no progress and fails.
  EXPECT_EQ(thrownBy([&] { out << int32_t{1}; }), SockStream::SOCKSTREAM_FAIL);
}

}  // namespace
