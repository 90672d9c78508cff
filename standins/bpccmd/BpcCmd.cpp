// BpcCmd stand-in: BPA MTMS texts from a fixture file.
#include "BpcCmd.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

BpcCmd::BpcCmd() {
  if (const char* how = std::getenv("QUORL_BPCCMD_CTOR")) {
    // Runs before the fixture is read. "throw:5" throws the int 5, so a handler for std::exception
    // doesn't catch it.
    if (std::strcmp(how, "nomem") == 0) throw std::bad_alloc();
    if (std::strncmp(how, "throw:", 6) == 0) throw std::atoi(how + 6);
  }
  const char* fixture = std::getenv("QUORL_BPCCMD_FIXTURE");
  if (fixture == nullptr) return;
  std::ifstream in(fixture);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first blank splits the line: "5 AB CD" stores "AB CD" under 5. A later line with
    // the same vport replaces the earlier text.
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    mtms_[std::strtoul(line.substr(0, blank).c_str(), nullptr, 10)] = line.substr(blank + 1);
  }
}

BpcCmd::~BpcCmd() = default;

int BpcCmd::getBpaMtms(unsigned long vport, std::string& mtms, bool) {
  auto it = mtms_.find(vport);
  if (it == mtms_.end()) {
    // Cleared so the caller's old text can't pass for an answer.
    mtms.clear();
    return -1;
  }
  mtms = it->second;
  return 0;
}
