// TrellList: the console list through the hardware-server client and the BPC
// command libraries.
#include "TrellList.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BpcCmd.h"
#include "ByteCodec.h"
#include "HwServrComm.h"

std::vector<trell_info_t> trell;

namespace {

// Query minors: request, response, failure.
constexpr unsigned char GLOBAL_IPS[3] = {0x26, 0x27, 0x28};
constexpr unsigned char REMOTE_BPAS[3] = {0x2C, 0x2D, 0x2E};
constexpr unsigned char TRELL_MTMS[3] = {0x2F, 0x30, 0x31};

// The reply of one query as bytes; the length is what the library reports,
// never more than a negative or missing payload allows.
std::vector<uint8_t> query(HwServrComm& hs, const unsigned char (&minors)[3], unsigned char* data,
                           unsigned short length) {
  int rc = 0;
  unsigned char* reply = hs.retriveHSQuery(&rc, minors[0], minors[1], minors[2], data, length);
  if (reply == nullptr || hs.payload_length <= 0) return {};
  return std::vector<uint8_t>(reply, reply + hs.payload_length);
}

void setText(char* field, size_t width, const std::string& text, size_t from, size_t count) {
  std::memset(field, 0, width);
  if (from >= text.size()) return;
  size_t n = std::min(count, text.size() - from);
  n = std::min(n, width - 1);
  std::memcpy(field, text.data() + from, n);
}

}  // namespace

int gettrellmtms() {
  std::unique_ptr<HwServrComm> hs;
  try {
    hs.reset(new HwServrComm());
  } catch (const std::bad_alloc&) {
  }
  if (!hs) throw 3548;
  std::unique_ptr<BpcCmd> bpc;
  try {
    bpc.reset(new BpcCmd());
  } catch (const std::bad_alloc&) {
  }
  if (!bpc) throw 3549;

  const size_t first = trell.size();
  std::vector<uint8_t> ips = query(*hs, GLOBAL_IPS, nullptr, 0);
  for (size_t i = 0; i + 4 <= ips.size(); i += 4) {
    trell_info_t t;
    std::memcpy(t.ip, ips.data() + i, 4);
    trell.push_back(t);
  }

  for (size_t c = first; c < trell.size(); ++c) {
    std::vector<uint8_t> vports = query(*hs, REMOTE_BPAS, trell[c].ip, 4);
    quorl::ByteReader in(vports);
    uint32_t vport = 0;
    while (in.u32(vport, quorl::ByteOrder::Host)) {
      bpa_info_t b;
      b.vport = vport;
      trell[c].bpa.push_back(b);
    }
  }

  for (size_t c = first; c < trell.size(); ++c) {
    std::vector<uint8_t> reply = query(*hs, TRELL_MTMS, trell[c].ip, 4);
    std::string text(reply.begin(), reply.end());
    // Bytes 0-3 machine type, 4-6 model, 8-14 serial number.
    std::string tm = text.substr(0, std::min<size_t>(4, text.size()));
    if (text.size() > 4) tm += "-" + text.substr(4, std::min<size_t>(3, text.size() - 4));
    setText(trell[c].trellmtms.tm, sizeof trell[c].trellmtms.tm, tm, 0, 8);
    setText(trell[c].trellmtms.se, sizeof trell[c].trellmtms.se, text, 8, 7);
  }

  for (size_t c = first; c < trell.size(); ++c) {
    for (bpa_info_t& b : trell[c].bpa) {
      std::string text;
      bpc->getBpaMtms(b.vport, text, true);
      // Type-model characters 0-7, serial 9-15; a short text is read within
      // its length.
      setText(b.bpamtms.tm, sizeof b.bpamtms.tm, text, 0, 8);
      setText(b.bpamtms.se, sizeof b.bpamtms.se, text, 9, 7);
    }
  }
  return 0;
}
