// QuorlStubMain: the program entry of the stub client.
#include <csignal>
#include <cstring>

#include "QuorlStub.h"

namespace {
void ignoreAlarm(int) {}
}  // namespace

int main(int argc, char** argv) {
  // An alarm (a script's watchdog, a terminal's) only interrupts the wait
  // for an answer, which then resumes with the time left.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = ignoreAlarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  QuorlStub stub;
  return stub.run(argc, argv);
}
