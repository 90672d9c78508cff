// PduLog: one line per PDU a simulated switch received, appended to a file
// that tests read back (tests/support/SwitchSim parses it).
//
// Line: fields separated by a tab:
//   MS CMD community=CLASS reqid=N nr=N mr=N outcome=WORD vars=N {OID TYPE VALUE}
// MS is the monotonic time in milliseconds. CLASS is read, write or other:
// the community value itself is never written. OUTCOME is answered, dropped
// (a drop fault), silent (the switch is stopped) or ignored (wrong
// community, or a PDU kind an agent does not answer).
#ifndef QUORL_SWITCHSIM_PDULOG_H
#define QUORL_SWITCHSIM_PDULOG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MibStore.h"

namespace quorl {
namespace switchsim {

struct PduEntry {
  std::string command;    // GET GETNEXT GETBULK SET TRAP2 INFORM RESPONSE REPORT OTHER
  std::string community;  // read write other
  int64_t requestId = 0;
  int64_t nonRepeaters = 0;
  int64_t maxRepetitions = 0;
  std::string outcome;
  std::vector<VarBind> vars;
};

class PduLog {
 public:
  PduLog() = default;
  ~PduLog();
  PduLog(const PduLog&) = delete;
  PduLog& operator=(const PduLog&) = delete;

  // Opens (appends to) the file; an empty path logs nothing.
  bool open(const std::string& path);
  void write(const PduEntry& entry);
  uint64_t count() const { return count_; }

  static std::string format(int64_t millis, const PduEntry& entry);

 private:
  FILE* file_ = nullptr;
  uint64_t count_ = 0;
};

}  // namespace switchsim
}  // namespace quorl

#endif
