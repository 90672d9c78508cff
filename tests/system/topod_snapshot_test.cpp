// A switch event whose event-table row asks for a switch log snapshot,
// through a simulated switch, the real quorlsmd, quorld and quorltopod:
// the daemon runs the snapshot script (the stand-in, installed in the
// test's root), waits for it and names the snapshot file, as the script
// wrote it, in the event's error-log record.
#include "Settings.h"
#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class TopodSnapshot : public TopodSystemFixture {};

TEST_F(TopodSnapshot, SwitchEventRecordNamesTheFileTheScriptWrote) {
  known_switch_models_ = true;
  ASSERT_NO_FATAL_FAILURE(writeConsoleTables());
  // The link-down row of the sample table, with its snapshot asked for.
  root_->writeFile(settings::TOPO_EVENTS_FILE,
                   "0xCB200103 sw 1 0 switch_port_link_down SW_LINKDOWN f6 f7 f8 f9 f10 YES YES "
                   "NA_RE NA_EP TRUE TRUE TRUE TRUE\n");
  const std::string script = snapshotScript();
  ASSERT_NO_FATAL_FAILURE(installSnapshotScript());
  ASSERT_NO_FATAL_FAILURE(startSwitchesUp(1));
  topo_->close();
  ASSERT_NO_FATAL_FAILURE(startTopod());
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
  const std::string ip = ids_.begin()->first;

  // The switch daemon hears traps once its trap session is open.
  ASSERT_TRUE(waitSmdTrace("okay to open session", 20000));
  // Port 1 of card 1 goes down (interface index 65).
  ASSERT_EQ(0u, switches_->control(ip, "trap linkDown 65").find("OK sent=1"));
  ASSERT_TRUE(waitFor([&] { return !records().empty(); }, 20000));
  const std::vector<std::string> got = records();
  ASSERT_EQ(1u, got.size());
  const std::string& record = got[0];
  EXPECT_NE(std::string::npos, record.find("eventName=\"SW_LINKDOWN\"")) << record;
  // The record names the snapshot where the script wrote it: under the
  // daemon's root, as the script was told.
  const std::string tag = "EEDlocation=";
  const size_t at = record.find(tag + root_->path("/var/qwt/quorl/tslog." + ip + "."));
  ASSERT_NE(std::string::npos, at) << record;
  const size_t from = at + tag.size();
  const std::string file = record.substr(from, record.find(".tar", from) + 4 - from);
  EXPECT_EQ(1024u, root_->readFile(file.substr(root_->dir().size())).size()) << file;
  EXPECT_NE(std::string::npos,
            root_->readFile(script + ".args")
                .find("--switch_ip\n" + ip + "\n--out_file_name\n" + file + "\n"));
}

}  // namespace
}  // namespace test
}  // namespace quorl
