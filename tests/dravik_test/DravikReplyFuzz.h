// One run of the test shell's reassembly and decoders over arbitrary bytes
// from the hardware server, shared by the libFuzzer harness
// (tests/fuzz/dravik_reply_fuzz.cpp) and the replay test. The first byte
// chooses the connection (bit 0: vport-list) and automatic DCA
// acknowledgement (bit 1); the rest arrives on that connection, which then
// closes. Nothing may crash, hang or read outside a message.
#ifndef DRAVIK_TEST_DRAVIK_REPLY_FUZZ_H
#define DRAVIK_TEST_DRAVIK_REPLY_FUZZ_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "dravik_test.h"

inline void dravikReplyFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1) return;
  constexpr size_t MAX_INPUT = 1 << 16;  // fits a socket pair's buffer
  const bool vport_list = data[0] & 1;
  const bool auto_ack = data[0] & 2;
  ++data;
  --size;
  if (size > MAX_INPUT) size = MAX_INPUT;
  int command[2], vport[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, command) != 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, vport) != 0) {
    ::close(command[0]);
    ::close(command[1]);
    return;
  }
  std::ostream discard(nullptr);
  DravikTest d("localhost", 1, 0);
  d.setOutput(discard);
  d.adoptConnections(command[0], vport[0]);
  if (auto_ack) d.autoAckDcaAsyncs();
  int peer = vport_list ? vport[1] : command[1];
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(peer, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(peer, SHUT_WR);
  for (int round = 0; round < 100000; ++round) {
    DravikTest::PackageResult r =
        vport_list ? d.packageMessagesForVportList() : d.packageMessages();
    while (d.pendingResponses() > 0) d.parseResponse();
    while (d.pendingVportListMessages() > 0) d.parseResponseForVportList();
    if (r.kind != DravikTest::PackageResult::MESSAGES) break;
  }
  ::close(command[1]);
  ::close(vport[1]);
}

#endif
