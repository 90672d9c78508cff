// NmMsg transport: framing under every chunking over a socketpair and over
// loopback TCP, resumed partial writes, the states that go on the wire,
// relays, busy objects, lost peers and refused lengths.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "NmMsg.h"
#include "NmTestClient.h"
#include "NmTrace.h"
#include "SockStream.h"
#include "SocketIo.h"
#include "SocketPair.h"
#include "TestRoot.h"

// Our operator new and delete below are a malloc/free pair; the compiler
// cannot see that through inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation made while `g_track_allocs` is set, so a test
// can prove that a lying length allocates nothing of its size.
static std::atomic<bool> g_track_allocs{false};
// Atomic because allocations can come from several threads at once. A test resets it to 0 before
// it turns tracking on.
static std::atomic<size_t> g_largest_alloc{0};

// Replaces the global operator for the whole test program, the libraries' inlined code included.
// With tracking off it costs one relaxed load more than malloc.
void* operator new(size_t n) {
  if (g_track_allocs.load(std::memory_order_relaxed)) {
    size_t prev = g_largest_alloc.load(std::memory_order_relaxed);
    // A failed exchange reloads prev with the value another thread stored, so the loop ends either
    // when n is in place or when something at least as large is.
    while (n > prev && !g_largest_alloc.compare_exchange_weak(prev, n)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory below, so an empty request
  // asks for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The compiler may call this sized form instead of the plain one, so it too must pair with malloc.
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using quorl::test::makeMsg;
using quorl::test::readExactly;
using quorl::test::setNonBlocking;
using quorl::test::SocketPair;
using quorl::test::TestNmMsg;
using quorl::test::writeAll;
namespace nm = quorl::test::nm;

// A closed peer or a socket error also makes poll return a positive count, so true means "a read
// won't wait", not "bytes are there". A timeout or a failed poll gives false.
bool waitReadable(int fd, int ms = 2000) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return ::poll(&p, 1, ms) > 0;
}

void expectSame(const NmMsg& got, const TestNmMsg& want, const std::string& ctx) {
  EXPECT_EQ(got.getCommand(), want.command) << ctx;
  EXPECT_EQ(got.getSubCommand(), want.sub_command) << ctx;
  EXPECT_EQ(got.getSequence(), want.sequence) << ctx;
  EXPECT_EQ(got.getSourceId(), want.source_id) << ctx;
  EXPECT_EQ(got.getDestination(), want.destination) << ctx;
  EXPECT_EQ(got.getDestinationState(), want.state) << ctx;
  EXPECT_EQ(got.getPayload(), want.payload) << ctx;
}

std::string patterned(size_t n) {
  std::string s(n, '\0');
  // Since 7 is odd, all 256 byte values occur before the pattern repeats: 3, 10, 17 and so on.
  // Lost, repeated or shifted bytes therefore show, and so does code that stops at a zero byte.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Writes `wire` in the given chunks; after each chunk the reader gets one
// readable event and one readMsg call, as a poll loop gives it. Returns the
// messages completed, in order.
std::vector<NmMsg> readInChunks(SocketPair::Kind kind, const std::string& wire,
                                const std::vector<size_t>& chunks, int* false_calls) {
  SocketPair sp(kind);
  // drain reads until readMsg returns false, and on a blocking socket that last call would hang.
  setNonBlocking(sp.b());
  std::vector<NmMsg> done;
  NmMsg cur("test", nullptr);
  size_t off = 0;
  *false_calls = 0;
  // One event may complete several messages, so this keeps reading until readMsg has nothing whole
  // to give. That closing false is what false_calls counts, once for each drain.
  auto drain = [&] {
    while (cur.readMsg(sp.b())) {
      done.push_back(cur);
      // The next message starts in a new object, so nothing of the finished one can leak into it.
      cur = NmMsg("test", nullptr);
    }
    ++*false_calls;
  };
  // Only the last chunk may reach past the end of the wire: substr cuts it short there, but a
  // further chunk would start beyond the end and throw.
  for (size_t c : chunks) {
    writeAll(sp.a(), wire.substr(off, c));
    off += c;
    if (waitReadable(sp.b())) drain();
  }
  if (off < wire.size()) writeAll(sp.a(), wire.substr(off));
  // Whatever is left in flight (TCP may deliver later than written).
  for (int i = 0; i < 50 && waitReadable(sp.b(), 100); ++i) drain();
  return done;
}

// The sizes follow from a header of 28 bytes: small is 28 + 14 = 42 bytes and stats 28 + 292 =
// 320, so {28, 100, 150, 42} covers stats exactly and {319, 1} holds back its last byte.
TEST(NmMsgTransport, ChunkingsRebuildEachMessageExactly) {
  const TestNmMsg empty = makeMsg(nm::NM_ASYNC, nm::REFRESH_TOPO, 0x0600000b, 1, 0, nm::REPLY);
  // The explicit 14 keeps the zero byte and the one after it in the payload; a plain literal would
  // stop at 12.
  const TestNmMsg small = makeMsg(nm::APPL_QUERY, nm::IO_IDENTIFY, 0x0500000a, 3, 0, nm::SENT,
                                  std::string("U78A9.001-P1\0\x01", 14));
  const TestNmMsg stats = makeMsg(nm::DEV_REPLY, nm::READ_STATISTICS, 0x0100abcd, 4, 10001,
                                  nm::REPLIED, patterned(292));
  // Two messages back to back check that the reader takes only its own bytes and leaves the next
  // header in the socket.
  const std::string two = small.encode() + stats.encode();
  struct Case {
    const char* name;
    std::string wire;
    std::vector<TestNmMsg> want;
    std::vector<size_t> chunks;
  };
  std::vector<size_t> ones(small.encode().size(), 1);
  const Case cases[] = {
      {"empty payload, one write", empty.encode(), {empty}, {28}},
      {"header 10 + 18", empty.encode(), {empty}, {10, 18}},
      {"one byte at a time", small.encode(), {small}, ones},
      {"header whole, payload split", stats.encode(), {stats}, {28, 100, 150, 42}},
      {"header and part of payload, then the rest", stats.encode(), {stats}, {40, 280}},
      {"payload split at its last byte", stats.encode(), {stats}, {319, 1}},
      {"two messages in one write", two, {small, stats}, {two.size()}},
      {"two messages, second header split", two, {small, stats}, {small.encode().size() + 5, 500}},
  };
  // TCP may merge or split what was written, so the same cases run over both kinds and only the
  // resulting messages are compared.
  for (SocketPair::Kind kind : {SocketPair::Kind::Unix, SocketPair::Kind::Tcp}) {
    for (const Case& c : cases) {
      std::string ctx = std::string(SocketPair::name(kind)) + ": " + c.name;
      int false_calls = 0;
      std::vector<NmMsg> got = readInChunks(kind, c.wire, c.chunks, &false_calls);
      ASSERT_EQ(got.size(), c.want.size()) << ctx;
      for (size_t i = 0; i < got.size(); ++i) expectSame(got[i], c.want[i], ctx);
    }
  }
  // Over a socketpair every chunk arrives as written, so a header in two
  // pieces gives false first and true second.
  int false_calls = 0;
  std::vector<NmMsg> got =
      readInChunks(SocketPair::Kind::Unix, empty.encode(), {10, 18}, &false_calls);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(false_calls, 1);
}

// Progress through a frame is kept in the object, so a copy made halfway must be able to finish
// it, and two objects reading at the same time must not disturb each other.
TEST(NmMsgTransport, ACopyCarriesItsPartialPayload) {
  const TestNmMsg want =
      makeMsg(nm::DEV_REPLY, nm::EXPLORE, 0x0100000c, 2, 10003, nm::REPLIED, patterned(1000));
  const std::string wire = want.encode();
  SocketPair a, b;
  setNonBlocking(a.b());
  setNonBlocking(b.b());
  NmMsg on_a, on_b;
  // The two stop at different places: 500 bytes are the header and 472 bytes of payload, 700 are
  // the header and 672.
  writeAll(a.a(), wire.substr(0, 500));
  writeAll(b.a(), wire.substr(0, 700));
  EXPECT_FALSE(on_a.readMsg(a.b()));
  EXPECT_FALSE(on_b.readMsg(b.b()));
  NmMsg moved = on_a;  // as a queue copies it
  // The other socket is fed first, so a buffer shared between the objects would spoil one of the
  // results.
  writeAll(b.a(), wire.substr(700));
  writeAll(a.a(), wire.substr(500));
  EXPECT_TRUE(on_b.readMsg(b.b()));
  EXPECT_TRUE(moved.readMsg(a.b()));
  expectSame(moved, want, "copy");
  expectSame(on_b, want, "second socket");
}

// writeMsg moves the state as msgSent does before it builds the header, so SEND travels as SENT.
// sendMsg leaves that step out, and a receiver then sees SEND.
TEST(NmMsgTransport, WriteMsgPutsTheSentStateOnTheWireAndSendMsgTheStateAsItStands) {
  struct Case {
    eNmMsgDestinationState state;
    int32_t on_wire_write;
  };
  for (const Case& c : {Case{SEND, nm::SENT}, Case{REPLY, nm::REPLIED}, Case{COM_TIMED_OUT, 9},
                        Case{DEV_TIMED_OUT, nm::DEV_TIMED_REPLIED}, Case{NM_BUSY, 5}}) {
    SocketPair sp;
    NmMsg m;
    m.setSequence(0x0200000a);
    m.setDestinationState(c.state);
    m.setPayload("abc");
    EXPECT_TRUE(m.writeMsg(sp.a()));
    // Returning to the earlier state lets the caller write the same object to another socket with
    // the same result.
    EXPECT_EQ(m.getDestinationState(), c.state) << "back in its first-send form";
    TestNmMsg got;
    // 28 header bytes and 3 of payload.
    std::string bytes = readExactly(sp.b(), 31);
    ASSERT_EQ(TestNmMsg::decode(bytes, got), 31) << c.state;
    EXPECT_EQ(got.state, c.on_wire_write) << c.state;
    EXPECT_EQ(got.payload, "abc");

    EXPECT_EQ(m.sendMsg(sp.a()), 0);
    bytes = readExactly(sp.b(), 31);
    ASSERT_EQ(TestNmMsg::decode(bytes, got), 31);
    EXPECT_EQ(got.state, c.state) << c.state;
  }
}

TEST(NmMsgTransport, TheLengthOnTheWireIsThePayloadAsSent) {
  // A message read with 3 payload bytes, then given 5: both transports frame 5.
  SocketPair sp;
  writeAll(sp.a(), makeMsg(nm::APPL_QUERY, 4, 0x0200000a, 1, 2, nm::SEND, "abc").encode());
  NmMsg m;
  ASSERT_TRUE(m.readMsg(sp.b()));
  // The length read from the wire was 3. Sending that old value with five bytes behind it would
  // make the peer take the last two for the start of the next header.
  m.setPayload("12345");
  ASSERT_EQ(m.sendMsg(sp.b()), 0);
  ASSERT_TRUE(m.writeMsg(sp.b()));
  // Two frames of 28 + 5 bytes; the second starts at offset 33.
  std::string bytes = readExactly(sp.a(), 66);
  TestNmMsg first, second;
  ASSERT_EQ(TestNmMsg::decode(bytes, first), 33);
  ASSERT_EQ(TestNmMsg::decode(bytes.substr(33), second), 33);
  EXPECT_EQ(first.payload, "12345");
  EXPECT_EQ(second.payload, "12345");
  EXPECT_EQ(second.state, nm::SENT);
}

TEST(NmMsgTransport, ARelayedMessageGoesOutWithTheHeaderAsItStands) {
  const TestNmMsg reply =
      makeMsg(nm::DEV_REPLY, nm::EXPLORE, 0x0100000d, 6, 10001, nm::REPLIED, "EXPSTATE x");
  SocketPair in, out;
  writeAll(in.a(), reply.encode());
  NmMsg m;
  ASSERT_TRUE(m.readMsg(in.b()));
  ASSERT_TRUE(m.writeMsg(out.a()));
  // Asks for one byte more than the frame and waits 200 ms, so a surplus byte would show up in the
  // comparison.
  EXPECT_EQ(readExactly(out.b(), reply.encode().size() + 1, 200), reply.encode());
  // It came in as REPLIED and went out as REPLIED, since sending leaves that state as it is. The
  // step back after the write is what turns it into REPLY.
  EXPECT_EQ(m.getDestinationState(), REPLY);

  // A field changed before the relay is what goes out, never the header read.
  writeAll(in.a(), reply.encode());
  ASSERT_TRUE(m.readMsg(in.b()));
  m.setDestination(4);
  m.setPayload("longer payload");
  // The object has finished one write and one more read by now, so leftovers of the first relay
  // would show here.
  ASSERT_TRUE(m.writeMsg(out.a()));
  TestNmMsg got;
  std::string bytes = readExactly(out.b(), 28 + 14);
  ASSERT_EQ(TestNmMsg::decode(bytes, got), 42);
  EXPECT_EQ(got.destination, 4);
  EXPECT_EQ(got.state, nm::REPLIED);
  EXPECT_EQ(got.payload, "longer payload");
}

TEST(NmMsgTransport, APartialWriteResumesFromTheFirstUnsentByte) {
  for (SocketPair::Kind kind : {SocketPair::Kind::Unix, SocketPair::Kind::Tcp}) {
    SocketPair sp(kind);
    // A send buffer this far below the 256 KiB payload forces writeMsg to stop partway and return
    // false.
    int small = 4096;
    ::setsockopt(sp.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setNonBlocking(sp.a());
    NmMsg m;
    m.setSequence(0x0200000e);
    const std::string payload = patterned(256 << 10);
    m.setPayload(payload);
    std::string received;
    std::atomic<bool> stop{false};
    // Someone has to empty the socket while the main thread writes, or the write could never
    // finish. Small reads of at most 1500 bytes make the writer stop at many different places.
    std::thread reader([&] {
      char buf[1500];
      while (!stop && received.size() < payload.size() + 28) {
        if (!waitReadable(sp.b(), 5)) continue;
        ssize_t n = ::recv(sp.b(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) received.append(buf, static_cast<size_t>(n));
      }
    });
    int calls = 0;
    bool done = false;
    while (!done && calls < 1000000) {
      ++calls;
      done = m.writeMsg(sp.a());
      if (!done) {
        struct pollfd p {
          sp.a(), POLLOUT, 0
        };
        ::poll(&p, 1, 5);
      }
    }
    reader.join();
    stop = true;
    EXPECT_TRUE(done) << SocketPair::name(kind);
    // More than one call proves that the write really was interrupted; otherwise the test would
    // say nothing about resuming.
    EXPECT_GT(calls, 1) << SocketPair::name(kind);
    TestNmMsg got;
    // The decoded length covers header and payload. Starting again from the top, or skipping a
    // byte, would break the pattern or the count.
    ASSERT_EQ(TestNmMsg::decode(received, got), static_cast<long>(payload.size() + 28));
    EXPECT_EQ(got.payload, payload);
    EXPECT_EQ(got.state, nm::SENT);
    EXPECT_EQ(m.getDestinationState(), SEND);
  }
}

TEST(NmMsgTransport, BlockingTransportsCarryLargeMessagesBothWays) {
  for (SocketPair::Kind kind : {SocketPair::Kind::Unix, SocketPair::Kind::Tcp}) {
    SocketPair sp(kind);
    NmMsg out;
    out.setSequence(0x0200000f);
    out.setDestination(10004);
    out.setPayload(patterned(3 << 20));
    int rc = -9;
    // A blocking send of 3 MiB waits until the peer reads, so it needs its own thread; on this one
    // it would never get to the receive.
    std::thread sender([&] { rc = out.sendMsg(sp.a()); });
    NmMsg in;
    EXPECT_EQ(in.receiveMsg(sp.b(), 20), 0);
    sender.join();
    // Read only after the join, which makes the other thread's write to rc visible. The -9 would
    // remain if sendMsg had not returned.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in.getPayload(), out.getPayload());
    EXPECT_EQ(in.getDestination(), 10004);
    // sendMsg put the state on the wire unchanged, so it is SEND and not SENT.
    EXPECT_EQ(in.getDestinationState(), SEND);
  }
}

TEST(NmMsgTransport, TheBlockingReceiveSurvivesAPeerThatTricklesOneByteAtATime) {
  const TestNmMsg want =
      makeMsg(nm::NM_REPLY, nm::REGISTER, 0x0c00000a, 5, 0, nm::REPLIED, patterned(20));
  // On a non-blocking socket a read between two bytes finds nothing. receiveMsg must wait for more
  // then, and not take it for a failure.
  for (bool nonblocking : {false, true}) {
    SocketPair sp(SocketPair::Kind::Tcp);
    if (nonblocking) setNonBlocking(sp.b());
    std::thread peer([&] {
      for (char c : want.encode()) {
        writeAll(sp.a(), std::string(1, c));
        // The pause lets the reader catch up, so the 48 bytes tend to arrive singly and both
        // header and payload are put together from many reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    NmMsg m;
    EXPECT_EQ(m.receiveMsg(sp.b(), 5), 0) << nonblocking;
    peer.join();
    expectSame(m, want, nonblocking ? "non-blocking" : "blocking");
  }
}

TEST(NmMsgTransport, AFrameCutShortByATimeOutLeavesTheStreamShut) {
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.01");  // the 20 s limit becomes 0.2 s
  SocketPair sp;
  setNonBlocking(sp.a());
  NmMsg big;
  big.setSequence(0x0200000a);
  big.setPayload(patterned(8 << 20));  // more than the socket buffers hold
  EXPECT_EQ(big.sendMsg(sp.a()), SockStream::SOCKSTREAM_TIMEOUT);
  // Set back before anything else can wait, or later tests would run with limits a hundred times
  // shorter.
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  // The peer gets the part that went out, then the end of the stream, never
  // the start of another frame glued to the cut one.
  std::string got = readExactly(sp.b(), 9 << 20, 2000);
  EXPECT_LT(got.size(), size_t{8} << 20);
  NmMsg next;
  next.setSequence(0x0200000b);
  // The peer still expects the rest of the first payload and would swallow this header as part of
  // it, so the send has to fail.
  EXPECT_NE(next.sendMsg(sp.a()), 0);
}

// One object holds the progress of a single transfer. Mixing directions would overwrite the
// partial header or the count of bytes done, so the second call throws.
TEST(NmMsgTransport, AnObjectInOneTransferRefusesTheOther) {
  SocketPair sp;
  setNonBlocking(sp.b());
  writeAll(sp.a(),
           makeMsg(nm::APPL_QUERY, 4, 0x0200000a, 1, 2, nm::SEND, "abc").encode().substr(0, 10));
  NmMsg m;
  // Ten of the 28 header bytes are in, which leaves the object in the middle of a read.
  EXPECT_FALSE(m.readMsg(sp.b()));
  EXPECT_THROW(m.writeMsg(sp.a()), int);
  m.setDestinationState(REPLIED);  // a relay state does not slip past the check
  EXPECT_THROW(m.writeMsg(sp.a()), int);
  EXPECT_EQ(readExactly(sp.b(), 1, 50), "") << "nothing was written";

  SocketPair full;
  setNonBlocking(full.a());
  NmMsg w;
  w.setSequence(1);
  w.setPayload(patterned(8 << 20));
  // Nobody reads from the other end, so the 8 MiB can't all go out and the object stays in the
  // middle of a write.
  EXPECT_FALSE(w.writeMsg(full.a()));  // the buffer fills before the end
  int thrown = 0;
  try {
    // Bytes are waiting here, so the throw comes from the object's own state and not from an empty
    // socket.
    w.readMsg(full.b());
  } catch (int rc) {
    thrown = rc;
  }
  EXPECT_EQ(thrown, -1);
}

// A lost peer is thrown as -1, unlike a merely incomplete message, which gives false. A poll loop
// needs the difference to know when to drop the connection.
TEST(NmMsgTransport, APeerClosingMidMessageIsReportedAtOnce) {
  const TestNmMsg msg = makeMsg(nm::APPL_QUERY, 4, 0x0200000a, 1, 2, nm::SEND, patterned(100));
  for (SocketPair::Kind kind : {SocketPair::Kind::Unix, SocketPair::Kind::Tcp}) {
    // The cuts fall before the first byte, inside the header, and 32 bytes into the payload.
    for (size_t cut : {size_t{0}, size_t{12}, size_t{60}}) {
      std::string ctx = std::string(SocketPair::name(kind)) + " cut " + std::to_string(cut);
      NmMsg m;
      {
        SocketPair sp(kind);
        setNonBlocking(sp.b());
        writeAll(sp.a(), msg.encode().substr(0, cut));
        sp.closeA();
        waitReadable(sp.b());
        int thrown = 0;
        try {
          // Data and the close may arrive as separate events, so some false returns can come
          // before the throw. The bound keeps a missed close from looping forever.
          for (int i = 0; i < 100 && !m.readMsg(sp.b()); ++i) waitReadable(sp.b(), 20);
        } catch (int rc) {
          thrown = rc;
        }
        EXPECT_EQ(thrown, -1) << ctx;
      }
      // The same object starts a new message on the next call.
      SocketPair next(kind);
      // m still exists from the block above. Had the throw left its 12 or 60 bytes in place, this
      // header would be read at the wrong offset.
      writeAll(next.a(), msg.encode());
      waitReadable(next.b());
      for (int i = 0; i < 100 && !m.readMsg(next.b()); ++i) waitReadable(next.b(), 20);
      expectSame(m, msg, ctx);

      // The blocking receive fails at once as well, whatever its limit.
      SocketPair blocking(kind);
      writeAll(blocking.a(), msg.encode().substr(0, cut));
      blocking.closeA();
      NmMsg r;
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(r.receiveMsg(blocking.b(), 20), SockStream::SOCKSTREAM_FAIL) << ctx;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << ctx;
    }
  }
}

TEST(NmMsgTransport, NegativeOrOversizedLengthsAreRefusedWithoutAllocating) {
  // The values are both ends of the negative range, the first length above the maximum, and the
  // largest possible one. The maximum itself is accepted, as a later test shows.
  for (int32_t len : {-1, INT32_MIN, NmMsg::MAX_PAYLOAD_BYTES + 1, INT32_MAX}) {
    std::string hdr = makeMsg(nm::APPL_QUERY, 4, 0x0200000a, 1, 2).encode();
    // The payload length is the last header field, at offset 24. Overwriting it after encoding
    // gives a header that announces what was never sent.
    memcpy(&hdr[24], &len, 4);
    {
      SocketPair sp;
      writeAll(sp.a(), hdr + "some bytes");
      NmMsg m;
      // Reset before tracking starts, and tracking stops before the checks, so that only
      // allocations made during the read are counted.
      g_largest_alloc = 0;
      g_track_allocs = true;
      int thrown = 0;
      try {
        m.readMsg(sp.b());
      } catch (int rc) {
        thrown = rc;
      }
      g_track_allocs = false;
      EXPECT_EQ(thrown, -1) << len;
      EXPECT_LT(g_largest_alloc.load(), size_t{1} << 20) << len;
      // The refused length must not stay behind as the object's payload size.
      EXPECT_EQ(m.getPayloadBytes(), 0) << len;
    }
    {
      SocketPair sp;
      writeAll(sp.a(), hdr + "some bytes");
      NmMsg m;
      g_largest_alloc = 0;
      g_track_allocs = true;
      // The blocking path reads the header by itself, so it needs the same refusal. It reports it
      // by return value where readMsg throws.
      int rc = m.receiveMsg(sp.b(), 1);
      g_track_allocs = false;
      EXPECT_EQ(rc, SockStream::SOCKSTREAM_FAIL) << len;
      EXPECT_LT(g_largest_alloc.load(), size_t{1} << 20) << len;
    }
  }
}

// A peer that announces a large message and sends only a little of it holds
// no more memory than what it sent, so many such peers cannot exhaust the hub;
// the message still arrives whole once the rest comes.
TEST(NmMsgTransport, AnAnnouncedLengthIsNotAllocatedBeforeItsBytesArrive) {
  const int32_t len = NmMsg::MAX_PAYLOAD_BYTES;
  // Built before tracking begins, since this string alone would exceed the 1 MiB bound checked
  // below.
  std::string payload = patterned(static_cast<size_t>(len));
  const std::string bytes =
      makeMsg(nm::APPL_QUERY, 4, 0x0200000a, 1, 2, nm::SEND, payload).encode();
  SocketPair sp;
  setNonBlocking(sp.b());
  // The header and 100 payload bytes: enough for the reader to know the full length, but far from
  // enough to justify a buffer of that size.
  writeAll(sp.a(), bytes.substr(0, 28 + 100));
  NmMsg m;
  g_largest_alloc = 0;
  g_track_allocs = true;
  EXPECT_FALSE(m.readMsg(sp.b()));
  g_track_allocs = false;
  EXPECT_LT(g_largest_alloc.load(), size_t{1} << 20);

  // Writing the rest may block until the reader makes room, so it runs beside the reading loop.
  std::thread writer([&] { writeAll(sp.a(), bytes.substr(28 + 100)); });
  bool done = false;
  while (!done) {
    done = m.readMsg(sp.b());
    // Waits for more bytes instead of spinning on a socket that has none.
    if (!done) quorl::waitReady(sp.b(), false, 1000);
  }
  writer.join();
  EXPECT_EQ(m.getPayloadBytes(), len);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two payloads of the maximum size.
  EXPECT_TRUE(std::string(m.getPayloadPtr(), static_cast<size_t>(len)) == payload);
}

TEST(NmMsgTransport, ReceiveOfAnEmptyPayloadAndSendToAVanishedPeer) {
  SocketPair sp;
  writeAll(sp.a(), makeMsg(nm::NM_REPLY, nm::REGISTER, 0x0c00000a, 5, 0, nm::REPLIED).encode());
  NmMsg m;
  // A limit of 0 is enough here because the whole frame is already in the socket. With no payload
  // to wait for, the header alone completes the message.
  EXPECT_EQ(m.receiveMsg(sp.b(), 0), 0);
  EXPECT_EQ(m.getCommand(), NM_REPLY);
  EXPECT_EQ(m.getSourceId(), 5);
  EXPECT_EQ(m.getPayloadBytes(), 0);

  sp.closeA();
  NmMsg big;
  big.setPayload(patterned(4 << 20));
  EXPECT_EQ(big.sendMsg(sp.b()), SockStream::SOCKSTREAM_FAIL);  // and no SIGPIPE
  // The failed sendMsg must not leave the object marked as busy. writeMsg starts anew here and
  // throws because of the peer, and then puts the state back to SEND.
  EXPECT_THROW(big.writeMsg(sp.b()), int);
  EXPECT_EQ(big.getDestinationState(), SEND) << "ready to be written again elsewhere";
}

TEST(NmMsgTransport, TracesGoThroughTheMessagesOwnWriter) {
  quorl::test::TestRoot root;
  const std::string path = "/var/qwt/quorl/NmTrace.MsgTest";
  NmTrace trace(path);
  SocketPair sp;
  // The name given here begins the trace lines, and both messages share one writer, so the file
  // shows the two sides in order.
  NmMsg out("MsgTest", &trace);
  // No sequence number is set on purpose, which brings out the warning looked for below.
  out.setPayload(patterned(1500));
  ASSERT_TRUE(out.writeMsg(sp.a()));
  NmMsg in("MsgTest", &trace);
  ASSERT_TRUE(in.readMsg(sp.b()));
  // The incoming side counts 28 + 1500 = 1528 bytes for the frame, but the dump limit follows the
  // payload alone.
  EXPECT_EQ(trace.getMaxDumpBytes(), 1500) << "a large message raises the dump limit";
  const std::string text = root.readFile(path);
  EXPECT_NE(text.find("MsgTest writeMsg NmMsgTransport.cpp"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING: Outgoing message with unitialized sequence number detected."),
            std::string::npos);
  EXPECT_NE(text.find("socket=" + std::to_string(sp.b()) + ". already-read=1528. dest=0. done."),
            std::string::npos);

  // Without a writer nothing is traced and nothing fails.
  NmMsg quiet;
  // Built without a trace pointer, so both calls have to check for null before they log.
  quiet.setPayload("x");
  EXPECT_TRUE(quiet.writeMsg(sp.a()));
  EXPECT_TRUE(quiet.readMsg(sp.b()));
}

}  // namespace
