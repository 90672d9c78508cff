// Discovery of a large generated fabric (500 switches, 5000 CECs) by the
// real central daemon reaches the steady state and hands out every device.
#include <gtest/gtest.h>

#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

using namespace quorl::test;

TEST(QuorldScale, FiveHundredSwitchesAndFiveThousandCecsReachSteady) {
  TestRoot root;
  HwsSimulator::Options o;
  o.switches = 500;
  o.cecs = 5000;
  o.generate_extra = "hcas_per_cec=1,lpars_per_cec=1";
  HwsSimulator sim(root, o);
  ASSERT_TRUE(sim.start()) << sim.error();
  QuorldProcess quorld(root);
  // Real time: with thousands of requests in flight a shortened
  // request time-out would give up answers that are merely queued.
  ASSERT_TRUE(quorld.start(sim.port(), "1"));
  ASSERT_TRUE(quorld.waitTrace("QUORLD explore connections done. move to steady state.", 240000));
  NmTestClient topo;
  ASSERT_TRUE(topo.connect(quorld.nmPort()));
  auto ack = topo.registerAs(nm::QUORL_TOPO, 0, 30000);
  ASSERT_TRUE(ack);
  TestDeviceList l;
  ASSERT_TRUE(decodeDeviceList(ack->payload, l));
  size_t sw = 0, fsp = 0;
  for (const auto& d : l.devices) {
    sw += d.type == nm::DEV_IB_SW;
    fsp += d.type == nm::DEV_CEC_FSP;
  }
  EXPECT_EQ(sw, 500u);
  EXPECT_EQ(fsp, 5000u);
}
