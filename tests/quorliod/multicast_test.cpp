// The notice fan-out to registered clients, in process: a client that has
// stopped reading holds no lock of the registry while its line waits out
// the write limit, is shut out once the limit passes, and the other clients
// still get their line; a client dropped meanwhile gets none, nor does the
// connection that took its socket number.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "IoClient.h"
#include "Quorliod.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::FakeClock;
using quorl::test::readAvailable;
using quorl::test::readExactly;
using quorl::test::SocketPair;
using quorl::test::TestRoot;

// Fills the socket's way to its peer until a write would block.
void fill(int fd) {
  quorl::test::setNonBlocking(fd);
  std::string junk(4096, 'j');
  while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
  }
}

// Reads the peer's side until the stream ends; false when it stays open.
bool readsToTheEnd(int fd) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// Waits until the trace shows the fan-out writing to the stuck client.
bool writingTo(const TestRoot& root, int fd, int seq) {
  const std::string writing =
      "IoCmd::send: socket=" + std::to_string(fd) + " seq=" + std::to_string(seq);
  for (int i = 0; i < 500; ++i) {
    if (root.readFile("/var/qwt/quorl/NmTrace.Iod").find(writing) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(IodMulticastThreads, AClientThatStoppedReadingHoldsNoLockOfTheRegistryAndIsShutOut) {
  TestRoot root;
  FakeClock clock;  // stands still: only the test ends the stuck write
  Quorliod iod;
  SocketPair stuck, reading;
  fill(stuck.a());
  iod.io_clients[IoClient::TYPE_TOPOLOGY] = {IoClient(stuck.a()), IoClient(reading.a())};

  std::atomic<int> rc{99};
  std::thread fan_out([&] { rc = iod.multicast(REFRESH_TOPO, 41, "", ""); });
  // The line to the stuck client is being written.
  const std::string writing = "IoCmd::send: socket=" + std::to_string(stuck.a()) + " seq=42";
  for (int i = 0;
       i < 500 && root.readFile("/var/qwt/quorl/NmTrace.Iod").find(writing) == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(root.readFile("/var/qwt/quorl/NmTrace.Iod").find(writing), std::string::npos);
  // Meanwhile the main loop can take the registry (to add or drop a client).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rc.load(), 99);
  int locked = pthread_mutex_trylock(&iod.io_clients_mutex);
  EXPECT_EQ(locked, 0) << "the registry is held across the write";
  if (locked == 0) pthread_mutex_unlock(&iod.io_clients_mutex);

  for (int i = 0; i < 100 && rc.load() == 99; ++i) {
    clock.advance(10100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fan_out.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(readExactly(reading.b(), 20), std::string("REFRESH_TOPOLOGY 42\0", 20));
  // Nothing of the line went out, yet the client counts as gone: its stream
  // ends, so the main loop sees it and drops it.
  EXPECT_TRUE(readsToTheEnd(stuck.b()));
}

// A client picked for a notice and dropped while the fan-out waits on the
// client before it: the main loop closes its socket and the number goes to
// a new connection, which must not get the dropped client's line.
TEST(IodMulticastThreads, ALineForADroppedClientDoesNotReachTheConnectionThatTookItsSocket) {
  TestRoot root;
  FakeClock clock;  // stands still: only the test ends the stuck write
  Quorliod iod;
  // As after start-up: the main loop holds the timed thread's gate while no
  // statistics client is registered.
  ASSERT_EQ(pthread_mutex_lock(&iod.timed_op_mutex), 0);
  iod.got_timed_op_mutex = true;
  SocketPair stuck, dropped, newcomer;
  fill(stuck.a());
  const int number = dropped.a();
  iod.io_clients[IoClient::TYPE_TOPOLOGY] = {IoClient(stuck.a()), IoClient(number)};

  std::atomic<int> rc{99};
  std::thread fan_out([&] { rc = iod.multicast(REFRESH_TOPO, 41, "", ""); });
  const bool writing = writingTo(root, stuck.a(), 42);
  EXPECT_TRUE(writing);
  if (writing) {
    EXPECT_EQ(iod.client_close(number), 0);
    // The new connection gets the socket number, as accept() would give it.
    EXPECT_EQ(::dup2(newcomer.a(), number), number);
  }

  for (int i = 0; i < 100 && rc.load() == 99; ++i) {
    clock.advance(10100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fan_out.join();
  EXPECT_EQ(rc.load(), 0);
  // The fan-out has ended: whatever it wrote is there already.
  EXPECT_EQ(readAvailable(newcomer.b()), "");
  EXPECT_EQ(iod.io_clients[IoClient::TYPE_TOPOLOGY].size(), 1u);
  pthread_mutex_unlock(&iod.timed_op_mutex);
}

}  // namespace
