// A request goes out whole or not at all: a write the socket takes only in
// part is completed while the server reads, and one that cannot be
// completed ends the command connection as lost.
#include <stdlib.h>

#include <thread>
#include <vector>

#include "DravikSim.h"
#include "Settings.h"

using dravik_testing::DravikSim;

namespace {

constexpr uint16_t BIG = 60000;

size_t requestsOfLength(quorl::test::HwsSimulator& hws, const std::string& len) {
  size_t n = 0;
  for (const auto& l : hws.requestLog())
    if (l.find(" len=" + len + " ") != std::string::npos) ++n;
  return n;
}

TEST_F(DravikSim, PartlyTakenRequestsAreCompletedWhenTheServerReadsAgain) {
  ASSERT_EQ(hws.control("stopread all").rfind("OK", 0), 0u);
  std::thread resume([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hws.control("resume all");
  });
  std::vector<uint8_t> data(BIG, 0x5A);
  int sent = 0;
  for (int i = 0; i < 40; ++i)
    sent += client().sendWriteVirtualSerialConnection(9, 1, 1, BIG, data.data());
  resume.join();
  EXPECT_EQ(sent, 40);
  EXPECT_FALSE(client().commandConnectionLost());
  for (int i = 0; i < 500 && requestsOfLength(hws, "60006") < 40; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(requestsOfLength(hws, "60006"), 40u);
}

TEST_F(DravikSim, RequestThatCannotBeCompletedLosesTheConnection) {
  ::setenv("QUORL_TIME_SCALE", "0.02", 1);
  quorl::settings::reload();
  ASSERT_EQ(hws.control("stopread all").rfind("OK", 0), 0u);
  std::vector<uint8_t> data(BIG, 0x5A);
  int sent = 0;
  int calls = 0;
  while (!client().commandConnectionLost() && calls < 200) {
    sent += client().sendWriteVirtualSerialConnection(9, 1, 1, BIG, data.data());
    ++calls;
  }
  ::unsetenv("QUORL_TIME_SCALE");
  quorl::settings::reload();
  ASSERT_TRUE(client().commandConnectionLost());
  EXPECT_EQ(sent, calls - 1);  // the last one was not counted
  EXPECT_EQ(client().getFd(), -1);
  EXPECT_NE(out.str().find("Request could not be written whole; the command connection is lost.\n"),
            std::string::npos);
  // Nothing more goes out on a lost connection.
  EXPECT_EQ(client().sendLocalBpaQuery(), 0);
  hws.control("resume all");
}

}  // namespace
