// The socket stress command against the simulated hardware server on this
// host: 35 connections and the four request kinds, or 35 failures when the
// server refuses connections.
#include <iostream>
#include <sstream>

#include "ArgumentReaders.h"
#include "DravikSim.h"

using dravik_testing::DravikSim;

namespace {

struct CaptureStdout {
  CaptureStdout() : old(std::cout.rdbuf(text.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old); }
  std::ostringstream text;
  std::streambuf* old;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(DravikSim, SocketAttackOpensThirtyFiveConnectionsWithFourKinds) {
  std::string printed;
  {
    CaptureStdout capture;
    socketAttack();
    printed = capture.text.str();
  }
  EXPECT_EQ(count(printed, "Socket Open.\n"), 35u);
  std::vector<std::string> raw = newRequests(35);
  ASSERT_EQ(raw.size(), 35u);
  size_t bpa = 0, csp = 0, bad = 0, nop = 0;
  for (const std::string& r : raw) {
    if (r == "bad abababac") ++bad;
    if (r.compare(0, 12, "abababab1011") == 0) ++bpa;
    if (r.compare(0, 12, "abababab1014") == 0) ++csp;
    if (r.compare(0, 12, "abababab5073") == 0) ++nop;
  }
  EXPECT_EQ(bpa, 9u);
  EXPECT_EQ(csp, 9u);
  EXPECT_EQ(bad, 9u);
  EXPECT_EQ(nop, 8u);
  // 35 of its own beside the test's connection; the shell's own stays open.
  int opened = 0;
  for (const auto& l : hws.logLines("CONN "))
    if (l.find(" open") != std::string::npos) ++opened;
  EXPECT_EQ(opened, 36);
  EXPECT_EQ(client().sendLocalBpaQuery(), 1);
}

TEST_F(DravikSim, SocketAttackWithConnectionsRefusedPrintsThirtyFiveFailures) {
  ASSERT_EQ(hws.control("listen off").rfind("OK", 0), 0u);
  std::string printed;
  {
    CaptureStdout capture;
    socketAttack();
    printed = capture.text.str();
  }
  EXPECT_EQ(count(printed, "Failed to connect to socket\n"), 35u);
  EXPECT_EQ(count(printed, "Sending"), 0u);
}

}  // namespace
