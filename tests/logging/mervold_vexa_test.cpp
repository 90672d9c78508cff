// The trace logging daemon's test build in the resource controller's mode:
// refused when a shell started it, and stopped by the controller's signals
// when the controller (a process folder of our own) did.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "MervoldRun.h"

using logtest::MervoldRun;
using logtest::waitUntil;

TEST(MervoldVexa, StartedFromAShellItEndsWith99AfterTheWrongParent) {
  quorl::test::TestRoot root;
  MervoldRun run{root};
  ASSERT_TRUE(run.startSimulator()) << run.hws().error();
  run.useProgram("tests", "mervold_vexa");
  ASSERT_TRUE(run.start({}, false));
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().exitCode(), 99);
  EXPECT_NE(run.output().find("Inside vexa_setup()  - after socket call dae_init: "
                              "\"DAE_EM_PWRONG_OTHER\", detected in"),
            std::string::npos)
      << run.output();
  EXPECT_EQ(run.output().find("after dae_init"), std::string::npos);
}

TEST(MervoldVexa, UnderTheControllerSignal10StepsTheDebugLevelAnd15EndsWith253) {
  quorl::test::TestRoot root;
  const long me = getpid();
  root.writeFile("/proc/" + std::to_string(me) + "/stat",
                 std::to_string(me) + " (vexamstr) S 1 " + std::to_string(me) + " " +
                     std::to_string(me) + " 0 -1 4194560 100 0 0 0\n");
  root.writeFile("/proc/" + std::to_string(me) + "/status", "Name:\tvexamstr\nUid:\t0\t0\t0\t0\n");
  MervoldRun run{root};
  // The daemon-support library opens /dev/null on a closed standard
  // descriptor while it starts the daemon: one of the test's own.
  const std::string why = run.overOwnDevNull(root.dir() + "/null");
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(run.startSimulator()) << run.hws().error();
  run.useProgram("tests", "mervold_vexa");
  ASSERT_TRUE(run.start({{"MERVOLD_TEST_PROC_DIR", root.path("/proc")}})) << run.output();
  EXPECT_NE(run.output().find("Inside vexa_setup()  - after dae_init "), std::string::npos)
      << run.output();

  ASSERT_TRUE(run.child().signal(SIGUSR1));
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find("handler_dump_state_routine: debug level 1") != std::string::npos;
  })) << run.debugLog();
  EXPECT_NE(run.debugLog().find("stopvexa issued\nin handler_dump_state_routine: signal=10"),
            std::string::npos);
  ASSERT_TRUE(run.child().signal(SIGUSR1));
  EXPECT_TRUE(waitUntil([&] {
    return run.debugLog().find("handler_dump_state_routine: debug level 2") != std::string::npos;
  }));
  EXPECT_TRUE(run.child().running());

  ASSERT_TRUE(run.child().signal(SIGTERM));
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().termSignal(), 0);
  EXPECT_EQ(run.child().exitCode(), 253);
  EXPECT_NE(run.debugLog().find("stopvexa cancel issued. signal: 15"), std::string::npos);
}
