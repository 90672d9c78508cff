// TopodSystemFixture: the switch half of the system (SmdSystemFixture) with
// the real quorltopod beside it: starting it, reading its trace and the
// trace's rotated copies, an I/O gateway's test client for its refresh
// notices, and the end of its trace shown when a test fails.
#ifndef QUORL_TEST_TOPOD_SYSTEM_FIXTURE_H
#define QUORL_TEST_TOPOD_SYSTEM_FIXTURE_H

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Settings.h"
#include "SmdSystemFixture.h"

namespace quorl {
namespace test {

class TopodSystemFixture : public SmdSystemFixture {
 protected:
  // quorltopod's own time scale; empty, it runs on the system's
  // (time_scale_). A test whose daemon must wait longer, or shorter, than
  // its peers sets one before startTopod.
  std::string topod_scale_;

  // A failed test shows what quorltopod traced last.
  void TearDown() override {
    if (HasFailure() && root_) {
      std::string t = topodTrace();
      std::cerr << "--- end of quorltopod's trace:\n"
                << (t.size() > 6000 ? t.substr(t.size() - 6000) : t) << "\n";
    }
    SmdSystemFixture::TearDown();
  }

  std::string topodTrace() const { return root_->readFile("/var/qwt/quorl/NmTrace.Topod"); }
  // Occurrences in the trace file and its rotated copies.
  int countTopod(const std::string& text) const {
    int n = 0;
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
      const std::string t = root_->readFile(std::string("/var/qwt/quorl/NmTrace.Topod") + suffix);
      for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    }
    return n;
  }
  bool waitTopod(const std::string& text, int count = 1, int timeout_ms = 20000) {
    return waitFor([&] { return countTopod(text) >= count; }, timeout_ms);
  }

  // Starts quorltopod against the central daemon at `nm_port` (0: quorld_).
  void startTopod(uint16_t nm_port = 0) {
    if (nm_port == 0) nm_port = quorld_->nmPort();
    topod_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(
        topod_->start(builtProgram("quorltopod", "quorltopod"), {},
                      {{"QUORL_ROOT", root_->dir()},
                       {"QUORL_PORT_NM", std::to_string(nm_port)},
                       {"QUORL_TIME_SCALE", topod_scale_.empty() ? time_scale_ : topod_scale_}},
                      root_->dir() + "/quorltopod.out"));
  }

  // startSystem with `switches` switches, their ids in ids_ once the switch
  // daemon owns them all, and each listed up. The test's topology client
  // stays until the test closes it for quorltopod.
  void startSwitchesUp(int switches) {
    ASSERT_NO_FATAL_FAILURE(startSystem(switches));
    ids_ = switchIds();
    ASSERT_EQ(static_cast<size_t>(switches), ids_.size());
    for (const auto& sw : ids_) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
  }

  // Waits until quorltopod has parsed each switch's explore reply.
  void waitSwitchesExplored(const std::map<std::string, int32_t>& ids) {
    for (const auto& sw : ids) {
      ASSERT_TRUE(waitTopod("parseExplorePayload dev-id=" + std::to_string(sw.second) + " rc=0"))
          << sw.first;
    }
    // Replies that arrive together are written once, after the last of
    // them: TopoDB holds every switch once a rewrite follows the last merge.
    ASSERT_TRUE(waitFor(
        [&] {
          const std::string t = topodTrace();
          size_t last = 0;
          for (const auto& sw : ids) {
            const size_t at =
                t.rfind("parseExplorePayload dev-id=" + std::to_string(sw.second) + " rc=0");
            if (at == std::string::npos) return false;
            last = std::max(last, at);
          }
          return t.find("writeTopoDB rc=", last) != std::string::npos;
        },
        20000))
        << "no TopoDB rewrite after the last switch's merge";
  }

  // Registers eiod_ as the I/O gateway, which quorltopod sends its notices.
  void connectEiod() {
    ASSERT_TRUE(eiod_.connect(quorld_->nmPort()));
    ASSERT_TRUE(eiod_.registerAs(nm::QUORL_EIOD).has_value());
  }
  // Refresh notices the gateway got until `quiet_ms` pass without one.
  int refreshes(int quiet_ms = 600) {
    int n = 0;
    while (eiod_.waitFor([](const TestNmMsg& m) { return m.sub_command == nm::REFRESH_TOPO; },
                         quiet_ms)) {
      ++n;
    }
    return n;
  }

  // The error log's records, one a line.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::istringstream in(root_->readFile(settings::EVENT_LOG_RECORDS_FILE));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

  // Where the daemons look for the switch log snapshot script, under the root.
  static std::string snapshotScript() { return std::string(settings::BIN_DIR) + "tslog.snap"; }
  // Installs the snapshot script's stand-in there, runnable. Called before
  // the daemons start, so that none of them holds the file.
  void installSnapshotScript() {
    std::stringstream text;
    {
      std::ifstream in(QUORL_SOURCE_DIR "/standins/tslog_script/tslog.snap");
      text << in.rdbuf();
    }
    ASSERT_FALSE(text.str().empty());
    root_->writeFile(snapshotScript(), text.str());
    ASSERT_EQ(0, ::chmod(root_->path(snapshotScript()).c_str(), 0755));
  }

  // Switch address -> device id, from startSwitchesUp.
  std::map<std::string, int32_t> ids_;
  std::unique_ptr<ChildProcess> topod_;
  NmTestClient eiod_;
};

}  // namespace test
}  // namespace quorl

#endif
