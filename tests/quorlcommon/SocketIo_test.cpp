// The classification of accept(2)'s failures that quorld, quorliod and
// mervold share: those for want of a descriptor or of kernel memory rest the
// listening socket (the connection stays queued, so an immediate retry would
// spin); every other one is a single failure.
#include "SocketIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(AcceptFailures, ShortOfDescriptorsOrMemoryRestsTheListeningSocket) {
  struct Case {
    int err;
    bool rests;
    const char* shortage;
  };
  const Case cases[] = {
      {EMFILE, true, "no descriptor free"},
      {ENFILE, true, "no descriptor free"},
      {ENOBUFS, true, "no kernel memory free"},
      {ENOMEM, true, "no kernel memory free"},
      {EAGAIN, false, nullptr},
      {EINTR, false, nullptr},
      {ECONNABORTED, false, nullptr},
      {EPERM, false, nullptr},
      {EPROTO, false, nullptr},
      {0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(quorl::shortagePasses(c.err), c.rests);
    EXPECT_EQ(quorl::acceptMustRest(c.err), c.rests);
    if (c.shortage != nullptr) {
      EXPECT_EQ(std::string(quorl::acceptShortage(c.err)), c.shortage);
    }
  }
}

}  // namespace
