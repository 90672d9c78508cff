// The reply arm sends each explore reply to its own merge: an explore-master
// reply refreshes the master's tables and leaves the box record as it is.
#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

class ExploreRouting : public ExploreFixture {
 protected:
  void SetUp() override {
    ExploreFixture::SetUp();
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
  }
};

TEST_F(ExploreRouting, AnExploreMasterReplyGoesToTheMasterTableMerge) {
  ASSERT_EQ(0, merge(kMaster, masterReply()));
  const std::string master = q.dev_list.at(kMaster).getLocationCode();
  ASSERT_EQ(1u, q.sm_subnets.count(master));
  ASSERT_FALSE(q.sm_subnets.at(master).sm_nodes.empty());
  // What only the box merge would set back, and the tables only the master
  // merge fills.
  q.topo_devices.at(master).box_name = "\"kept\"";
  q.topo_devices.at(master).box_nodes.clear();
  q.sm_subnets.at(master).sm_nodes.clear();

  NmMsg req("TEST", nullptr);
  req.msgExploreMaster(7, kMaster);
  req.setSequence(0x06000041);
  q.sent_nm_queue.addQueue(req, q.nmTrace(), "TEST");
  q.dev_list.at(kMaster).exploring();
  NmMsg reply = req;
  reply.msgDevReply(masterReply());
  reply.setDestinationState(REPLIED);
  q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());

  EXPECT_EQ("\"kept\"", q.topo_devices.at(master).box_name);
  EXPECT_TRUE(q.topo_devices.at(master).box_nodes.empty());
  EXPECT_FALSE(q.sm_subnets.at(master).sm_nodes.empty());
}

}  // namespace
}  // namespace topo_fixture
