// HwServrComm stand-in: canned replies from a fixture file.
#include "HwServrComm.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace {

// Hex text to bytes; "-" is empty. A malformed text gives no bytes.
std::vector<unsigned char> fromHex(const std::string& text) {
  // Takes two digits per byte: "0a01" gives the bytes 10 and 1. An odd number of digits is refused
  // before anything is decoded.
  std::vector<unsigned char> out;
  if (text == "-" || text.size() % 2 != 0) return out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string two = text.substr(i, 2);
    long v = std::strtol(two.c_str(), &end, 16);
    // strtol() stops at the first character it can't use, so "1g" leaves end at the g. The bytes
    // decoded so far are dropped too.
    if (*end != '\0') return {};
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

// Any other value of the variable is ignored. The constructor calls this before opening the
// fixture, so a forced failure reads no file.
void failOnDemand(const char* variable) {
  const char* how = std::getenv(variable);
  if (how == nullptr) return;
  if (std::strcmp(how, "nomem") == 0) throw std::bad_alloc();
  if (std::strncmp(how, "throw:", 6) == 0) throw std::atoi(how + 6);
}

}  // namespace

HwServrComm::HwServrComm() {
  failOnDemand("QUORL_HWSERVRCOMM_CTOR");
  const char* fixture = std::getenv("QUORL_HWSERVRCOMM_FIXTURE");
  if (fixture == nullptr) return;
  std::ifstream in(fixture);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string request, data, payload;
    // All three words are needed, hence "-" for an empty one. Shorter lines are skipped and
    // further words ignored.
    if (!(words >> request >> data >> payload)) continue;
    Reply r;
    // Read as hexadecimal with or without "0x": "26" matches a request_minor of 38.
    r.request = static_cast<unsigned>(std::strtoul(request.c_str(), nullptr, 16));
    r.data = fromHex(data);
    r.payload = fromHex(payload);
    replies_.push_back(r);
  }
}

HwServrComm::~HwServrComm() = default;

unsigned char* HwServrComm::retriveHSQuery(int* rc, unsigned char request_minor,
                                           unsigned char /*response_minor*/,
                                           unsigned char /*failure_minor*/, unsigned char* data,
                                           unsigned short data_length) {
  // With null data both ends of the range are null, so sent is empty whatever data_length says and
  // matches a fixture entry of "-".
  std::vector<unsigned char> sent(data, data + (data != nullptr ? data_length : 0));
  // Sets up the answer for a miss before the search, so only a match has to change it. The payload
  // returned by the previous call is lost here.
  last_.clear();
  payload_length = 0;
  if (rc != nullptr) *rc = -1;
  for (const Reply& r : replies_) {
    // Request and data must both match exactly; with duplicates the first line of the fixture
    // wins.
    if (r.request == request_minor && r.data == sent) {
      last_ = r.payload;
      // Taken before the extra zero byte is added below: a payload of 2 bytes reports 2 while
      // last_ ends up holding 3.
      payload_length = static_cast<int>(last_.size());
      if (rc != nullptr) *rc = 0;
      break;
    }
  }
  // Never a null pointer, also for an empty payload.
  last_.push_back(0);
  return last_.data();
}
