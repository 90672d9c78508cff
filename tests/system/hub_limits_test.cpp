// The hub under a hostile or careless local environment, with the real
// quorld and quorlsmd and the hardware-server and switch simulators: tens of
// thousands of short-lived clients, a client that stops reading, one that
// never answers, and hundreds of idle connections. Afterwards the hub still
// serves, has given back its memory (within a few MB) and every descriptor.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int openDescriptors(pid_t pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

class HubLimits : public SmdSystemFixture {};

TEST_F(HubLimits, ShortClientsNonReaderNonAnswererAndIdleConnectionsLeaveTheHubAsItWas) {
  startSystem(2);
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  const int32_t sw = ids.begin()->second;
  const pid_t pid = quorld_->process().pid();
  const uint16_t port = quorld_->nmPort();
  // Settled: the switch daemon's start-up is over before the baseline.
  ASSERT_TRUE(ask(makeMsg(nm::APPL_QUERY, nm::IO_READ_SW_TIME, 0, 0, sw, nm::SEND,
                          "U7391.I20.LS00000001" + std::string(1, '\0')),
                  20000));
  const long rss_before = rssKb(pid);
  const int fds_before = openDescriptors(pid);
  ASSERT_GT(rss_before, 0);

  // 30 000 short clients, as the stub makes them, a few at a time.
  for (int done = 0; done < 30000; done += 10) {
    NmTestClient batch[10];
    for (auto& c : batch) {
      ASSERT_TRUE(c.connect(port));
      ASSERT_TRUE(c.send(makeMsg(nm::NEW_PLUGIN, nm::REGISTER, c.nextSequence(), 0, 0, nm::SEND,
                                 int32Bytes(nm::QUORL_EIO))));
    }
    for (auto& c : batch) {
      ASSERT_TRUE(c.waitFor([](const TestNmMsg& m) { return m.command == nm::NM_REPLY; })) << done;
    }
  }

  std::cout << "quorld RSS after 30 000 short clients: " << rssKb(pid) << " kB" << std::endl;
  // A client that stops reading while 100 MB are sent to it.
  std::string mib(1 << 20, 'r');
  {
    NmTestClient stuck, sender;
    ASSERT_TRUE(stuck.connect(port) && stuck.registerAs(nm::QUORL_EIOD));
    ASSERT_TRUE(sender.connect(port) && sender.registerAs(nm::QUORL_EIO));
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(sender.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, sender.nextSequence(),
                                      sender.clientId(), stuck.clientId(), nm::SEND, mib)));
      sender.drain();
    }
    EXPECT_TRUE(quorld_->waitTrace("the client is not reading, closing it.", 20000));
    const long rss_peak = rssKb(pid);
    std::cout << "quorld RSS with a non-reader: " << rss_peak << " kB" << std::endl;
  }

  // A client that reads every request but never answers, 100 MB of them.
  {
    NmTestClient mute, asker;
    ASSERT_TRUE(mute.connect(port) && mute.registerAs(nm::QUORL_EIOD));
    ASSERT_TRUE(asker.connect(port) && asker.registerAs(nm::QUORL_EIO));
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(asker.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, asker.nextSequence(),
                                     asker.clientId(), mute.clientId(), nm::SEND, mib)));
      ASSERT_TRUE(
          mute.waitFor([](const TestNmMsg& m) { return m.command == nm::APPL_QUERY; }, 20000))
          << i;
    }
  }
  EXPECT_TRUE(quorld_->waitTrace("Dropped 100 requests of fd=", 20000));
  std::cout << "quorld RSS after the non-answerer: " << rssKb(pid) << " kB" << std::endl;

  // 600 connections that never register.
  {
    std::vector<std::unique_ptr<NmTestClient>> idle;
    for (int i = 0; i < 600; ++i) {
      idle.push_back(std::make_unique<NmTestClient>());
      ASSERT_TRUE(idle.back()->connect(port)) << i;
    }
    for (auto& c : idle) EXPECT_TRUE(c->peerClosed(20000));
  }

  // Still serving: a new client registers, and a request reaches a switch
  // through the switch daemon and is answered.
  NmTestClient late;
  ASSERT_TRUE(late.connect(port));
  ASSERT_TRUE(late.registerAs(nm::QUORL_EIO, 0, 20000));
  auto answer = ask(makeMsg(nm::APPL_QUERY, nm::IO_READ_SW_TIME, 0, 0, sw, nm::SEND,
                            "U7391.I20.LS00000001" + std::string(1, '\0')),
                    20000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(nm::DEV_REPLY, answer->command);
  late.close();

  EXPECT_TRUE(waitFor([&] { return openDescriptors(pid) <= fds_before; }, 20000))
      << openDescriptors(pid) << " descriptors, " << fds_before << " before";
  const long rss_after = rssKb(pid);
  std::cout << "quorld RSS before: " << rss_before << " kB, after: " << rss_after
            << " kB; descriptors before: " << fds_before << ", after: " << openDescriptors(pid)
            << std::endl;
  EXPECT_LT(rss_after - rss_before, 4 * 1024) << "kB";
  ASSERT_TRUE(quorld_->process().running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
