// set_quorl: registers the console with the hardware server for the
// InfiniBand adapter traffic and, with -d, deregisters it again on the same
// connection. It prints nothing: failures go to its trace file and the
// outcome is the exit status (0; 13 or 16 from the connect; -1 (255) or 2
// from a send; -1 from a receive or a failure answer).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "Clock.h"
#include "HwsMsg.h"
#include "NmTrace.h"
#include "SetQuorlTrace.h"
#include "Settings.h"
#include "hs_constants.h"

namespace {

const char* const APPL_NAME = "SETQUORL";
const char* const VERSION = "1.0";
// Connection attempts, a minute apart, and the wait for each answer.
const int CONNECT_ATTEMPTS = 4;
const int ANSWER_TIMEOUT = 20;

// The hardware server's refusal of a registration step: its failure minor
// or an error reply. Any other whole message is the step's answer.
bool isFailureAnswer(const HwsMsg& answer, uint8_t failure_minor) {
  return answer.getMajor() == HS_ERROR ||
         (answer.getMajor() == HS_REGISTER && answer.getMinor() == failure_minor);
}

// Waits for the answer to the request just sent: the first whole message
// that is not an asynchronous one (events may come before the answer), all
// within one answer wait. 0, or -1 for every failed receive, the time limit
// included.
int receiveAnswer(int hws_fd, HwsMsg& answer) {
  const int64_t deadline =
      quorl::clock().monotonicMillis() + quorl::settings::scaledMillis(ANSWER_TIMEOUT);
  for (;;) {
    int64_t left = deadline - quorl::clock().monotonicMillis();
    if (left <= 0) return -1;
    struct pollfd p = {hws_fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    // What is left of the wait, in the unscaled seconds receiveMsg takes.
    left = deadline - quorl::clock().monotonicMillis();
    int seconds = static_cast<int>(
        std::ceil(static_cast<double>(left) / 1000.0 / quorl::settings::timeScale()));
    if (answer.receiveMsg(hws_fd, seconds < 1 ? 1 : seconds) != 0) return -1;
    if (answer.getMajor() != HS_ASYNC) return 0;
  }
}

// One step of the registration: sends `request`, waits for its answer and
// checks it for the hardware server's refusal (`failure_minor`). 0, or the
// step's code with the line to trace in `failure`: `prefix` and what failed
// (`step` names the refused step).
int runStep(int hws_fd, HwsMsg& request, uint8_t failure_minor, const char* prefix,
            const char* step, std::string& failure) {
  char text[160];
  int rc = request.sendMsg(hws_fd);
  if (rc != 0) {
    std::snprintf(text, sizeof text, "%sFailed sendMsg. rc = %d.", prefix, rc);
  } else {
    HwsMsg answer;
    rc = receiveAnswer(hws_fd, answer);
    if (rc != 0) {
      std::snprintf(text, sizeof text, "%sFailed receiveMsg. rc = %d.", prefix, rc);
    } else if (isFailureAnswer(answer, failure_minor)) {
      // A refused step is no success.
      rc = -1;
      std::snprintf(text, sizeof text, "%sFailed %s: major=0x%02x, minor=0x%02x. rc = %d.", prefix,
                    step, answer.getMajor(), answer.getMinor(), rc);
    }
  }
  if (rc != 0) failure = text;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  NmTrace nm_trace(quorl::settings::path(quorl::settings::SET_QUORL_TRACE_FILE));
  int hws_fd = -1;
  bool deregister = false;

  // The last option decides: "-x -d" deregisters, "-d -x" does not.
  if (argc > 1) {
    int c;
    while ((c = ::getopt(argc, argv, "d")) != -1) deregister = c == 'd';
  }

  // Non-blocking once connected, so that the answer waits hold their limit.
  int rc = HwsMsg::clientConnect(hws_fd, APPL_NAME, false, CONNECT_ATTEMPTS);
  if (rc != 0) {
    SQ_TRACE(APPL_NAME, "Failed clientConnect. rc = %d.", rc);
    return rc;
  }

  std::string failure;
  HwsMsg reg;
  reg.msgRegister(hws_fd, false);
  rc = runStep(hws_fd, reg, REG_MASK_FAILURE, "", "registration", failure);
  if (rc == 0 && deregister) {
    HwsMsg dereg;
    dereg.msgDeregister(hws_fd, false);
    rc = runStep(hws_fd, dereg, REG_MASK_DEL_FAILURE, "Deactivate: ", "deregistration", failure);
  }
  if (rc != 0) SQ_TRACE(APPL_NAME, "%s", failure.c_str());
  return rc;
}
