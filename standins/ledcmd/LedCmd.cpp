// LedCmd stand-in: records calls, answers a test setting.
#include "LedCmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

namespace {

// Starts each recorded line, for example "GetIdentifyList port=5 cage=2". The fields added later
// bring their own leading blank.
std::string head(const char* method, unsigned long port, int cage) {
  return std::string(method) + " port=" + std::to_string(port) + " cage=" + std::to_string(cage);
}

// Reads LOC_ENTRIES strings without a null test, so loc must point to a full array. Empty entries
// keep their commas: "A", "B" and 28 empty ones give "41,42" followed by 28 commas.
std::string locText(const std::string* loc) {
  std::string out = " loc=";
  for (int i = 0; i < LedCmd::LOC_ENTRIES; ++i) {
    if (i > 0) out += ",";
    // The unsigned type matters for bytes from 0x80 up: a negative char would be widened to an int
    // and print as ffffff80 instead of 80.
    for (unsigned char c : loc[i]) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string typeText(bool type) {
  return std::string(" type=") + (type ? "1" : "0");
}

}  // namespace

LedCmd::LedCmd() {
  // An unset variable or any other text lets construction succeed.
  if (const char* how = std::getenv("QUORL_LEDCMD_CTOR")) {
    if (std::strcmp(how, "nomem") == 0) throw std::bad_alloc();
    if (std::strncmp(how, "throw:", 6) == 0) throw std::atoi(how + 6);
  }
}

// All the public methods end here with their finished line. Both variables are read on each call,
// so a test can change the file or the result between calls on the same object.
int LedCmd::answer(const std::string& call) {
  if (const char* record = std::getenv("QUORL_LEDCMD_RECORD")) {
    // Opened in append mode and closed again within the call, so earlier lines stay and this one
    // is handed to the file before the method returns.
    std::ofstream out(record, std::ios::app);
    out << call << "\n";
  }
  const char* result = std::getenv("QUORL_LEDCMD_RESULT");
  // atoi() gives 0 for a text that isn't a number, while an unset variable gives -1.
  return result != nullptr ? std::atoi(result) : -1;
}

int LedCmd::IsSystemAttentionSupported(unsigned long port, int cage, bool type) {
  return answer(head("IsSystemAttentionSupported", port, cage) + typeText(type));
}
int LedCmd::GetSystemAttentionList(unsigned long port, int cage, bool type) {
  return answer(head("GetSystemAttentionList", port, cage) + typeText(type));
}
int LedCmd::SetSystemAttentionState(unsigned long port, int cage, int state, bool type) {
  // The state goes between head() and the type to keep the field order that the record format
  // promises.
  return answer(head("SetSystemAttentionState", port, cage) + " state=" + std::to_string(state) +
                typeText(type));
}
int LedCmd::GetSystemAttentionState(unsigned long port, int cage, bool type) {
  return answer(head("GetSystemAttentionState", port, cage) + typeText(type));
}
int LedCmd::IsIdentifySupported(unsigned long port, int cage, bool type) {
  return answer(head("IsIdentifySupported", port, cage) + typeText(type));
}
int LedCmd::GetIdentifyList(unsigned long port, int cage, int ring, bool type) {
  return answer(head("GetIdentifyList", port, cage) + " ring=" + std::to_string(ring) +
                typeText(type));
}
int LedCmd::SetIdentifyState(unsigned long port, int cage, std::string* loc_code, int state,
                             bool type) {
  // The location list comes last, after the type, although loc_code precedes state in the
  // arguments.
  return answer(head("SetIdentifyState", port, cage) + " state=" + std::to_string(state) +
                typeText(type) + locText(loc_code));
}
int LedCmd::GetIdentifyState(unsigned long port, int cage, std::string* loc_code, bool type) {
  // loc_code is only read here, so the caller's strings are unchanged after the call.
  return answer(head("GetIdentifyState", port, cage) + typeText(type) + locText(loc_code));
}
