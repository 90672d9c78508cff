// PduLog: the received-PDU log of one simulated switch.
#include "PduLog.h"

#include "Clock.h"

namespace quorl {
namespace switchsim {

// Formats each received PDU as a line and appends it to an optional file, counting entries whether
// or not a file is open.
PduLog::~PduLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PduLog::open(const std::string& path) {
  // No path is a valid choice: file_ stays null and write just counts.
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

std::string PduLog::format(int64_t millis, const PduEntry& e) {
  std::string s = std::to_string(millis);
  s += '\t' + e.command;
  s += "\tcommunity=" + e.community;
  s += "\treqid=" + std::to_string(e.requestId);
  s += "\tnr=" + std::to_string(e.nonRepeaters);
  s += "\tmr=" + std::to_string(e.maxRepetitions);
  s += "\toutcome=" + e.outcome;
  s += "\tvars=" + std::to_string(e.vars.size());
  for (const VarBind& vb : e.vars) s += '\t' + formatOid(vb.name) + ' ' + formatValue(vb.value);
  return s;
}

void PduLog::write(const PduEntry& entry) {
  ++count_;
  if (file_ == nullptr) return;
  std::string line = format(clock().monotonicMillis(), entry);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed after each entry so that a reader of the file sees the line while the switch is still
  // running.
  std::fflush(file_);
}

}  // namespace switchsim
}  // namespace quorl
