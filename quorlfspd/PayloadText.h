// PayloadText: the writer of the service-processor daemon's reply payloads.
// A payload is keyword tokens that carry their own blank on each side (so
// two tokens in a row stand two blanks apart), raw integers in host byte
// order, texts as they are and GUIDs as 23-character texts. Built on the
// system's byte codec.
#ifndef QUORL_QUORLFSPD_PAYLOAD_TEXT_H
#define QUORL_QUORLFSPD_PAYLOAD_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "ByteCodec.h"

class PayloadText {
 public:
  PayloadText& tok(const char* token) {
    w_.str(token);
    return *this;
  }
  PayloadText& text(const std::string& s) {
    w_.str(s);
    return *this;
  }
  PayloadText& u8(uint8_t v) {
    w_.u8(v);
    return *this;
  }
  PayloadText& u16(uint16_t v) {
    w_.u16(v);
    return *this;
  }
  PayloadText& i16(int16_t v) {
    w_.u16(static_cast<uint16_t>(v));
    return *this;
  }
  PayloadText& u32(uint32_t v) {
    w_.u32(v);
    return *this;
  }
  PayloadText& i32(int32_t v) {
    w_.i32(v);
    return *this;
  }
  PayloadText& guid(unsigned long long g) { return text(guidText(g)); }
  PayloadText& append(const PayloadText& other) {
    const auto& d = other.w_.data();
    if (!d.empty()) w_.bytes(d.data(), d.size());
    return *this;
  }
  bool empty() const { return w_.size() == 0; }
  std::string str() const {
    const auto& d = w_.data();
    return std::string(d.begin(), d.end());
  }

  // 16 upper-case hex digits, zero-filled, in pairs joined by ':'.
  static std::string guidText(unsigned long long g) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", g);
    std::string out;
    out.reserve(23);
    for (int i = 0; i < 16; i += 2) {
      if (i > 0) out += ':';
      out += hex[i];
      out += hex[i + 1];
    }
    return out;
  }

 private:
  quorl::ByteWriter w_;
};

#endif
