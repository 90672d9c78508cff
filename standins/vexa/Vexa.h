// Vexa: stand-in for the resource controller's client library, as the
// daemon-support library calls it. Nothing goes to a controller: every reply
// is recorded (length, continued flag and bytes), and status questions get
// the answers a test scripted, each a 118-byte header and 100-byte records.
#ifndef QUORL_STANDIN_VEXA_H
#define QUORL_STANDIN_VEXA_H

#include <cstdint>
#include <vector>

extern "C" {
// A handle through which the replies to `request` are sent.
void* vexarrqs(char* request);
// Sends one reply buffer of `length` bytes; continued is 0 for a final
// reply, 1 for inform text, 2 for status records. 0 on success.
int vexasrpy(void* handle, char* buffer, int length, int continued);
// The controller's status of a subsystem: *length holds the buffer's size
// on entry and the answer's length on return; *continued stays non-zero
// while more answers follow. 0 on success.
int vexastat(const char* host, const char* subsystem, int pid, short* length, char* buffer,
             int* continued);
}

namespace vexa_standin {

struct Reply {
  const void* handle;
  int length;
  int continued;
  std::vector<uint8_t> bytes;
};

struct StatAnswer {
  // Each record is cut or padded to 100 bytes.
  std::vector<std::vector<uint8_t>> records;
  int continued = 0;
  int result = 0;
};

// The replies sent since the last clear.
const std::vector<Reply>& replies();
// Handles given out since the last clear.
int requests();
// The answers the next vexastat calls give, one per call; without one a
// call fails.
void scriptStatus(const std::vector<StatAnswer>& answers);
int statusCalls();
void clear();

}  // namespace vexa_standin

#endif
