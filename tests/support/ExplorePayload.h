// ExplorePayload: building explore reply payloads as the topology daemon
// receives them: a builder for the tagged text (tags, texts, quoted texts,
// raw little-endian values, sections), the explore state the switch's
// explore worker appends, and the switch replies of the switch daemon's
// golden files.
#ifndef QUORL_TEST_EXPLORE_PAYLOAD_H
#define QUORL_TEST_EXPLORE_PAYLOAD_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "ByteCodec.h"

namespace quorl {
namespace test {

class PayloadBuilder {
 public:
  // A word and one blank.
  PayloadBuilder& w(const std::string& word) {
    s_ += word + " ";
    return *this;
  }
  PayloadBuilder& text(const std::string& tag, const std::string& value) { return w(tag).w(value); }
  PayloadBuilder& quoted(const std::string& tag, const std::string& value) {
    return w(tag).w("\"" + value + "\"");
  }
  PayloadBuilder& raw16(const std::string& tag, uint16_t v, bool blank = true) {
    ByteWriter b;
    b.u16(v, ByteOrder::Little);
    return raw(tag, b, blank);
  }
  PayloadBuilder& raw32(const std::string& tag, uint32_t v, bool blank = true) {
    ByteWriter b;
    b.u32(v, ByteOrder::Little);
    return raw(tag, b, blank);
  }
  PayloadBuilder& raw64(const std::string& tag, uint64_t v) {
    ByteWriter b;
    b.u64(v, ByteOrder::Little);
    return raw(tag, b, true);
  }
  PayloadBuilder& bytes(const std::string& b) {
    s_ += b;
    return *this;
  }
  std::string str() const { return s_; }

 private:
  PayloadBuilder& raw(const std::string& tag, const ByteWriter& b, bool blank) {
    s_ += tag + " " + std::string(reinterpret_cast<const char*>(b.data().data()), b.size());
    if (blank) s_ += " ";
    return *this;
  }
  std::string s_;
};

// "EXPSTATE " and the state's 4 bytes, as the switch's explore worker
// appends it.
inline std::string expState(uint32_t state) {
  ByteWriter b;
  b.u32(state, ByteOrder::Little);
  return "EXPSTATE " + std::string(reinterpret_cast<const char*>(b.data().data()), b.size());
}

// The bytes kept under "--- bytes ---" in one of the switch daemon's golden
// reply files.
inline std::string goldenSwitchReply(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/quorlsmd/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::string mark = "--- bytes ---\n";
  size_t at = text.find(mark);
  std::string out;
  if (at == std::string::npos) return out;
  std::istringstream hex(text.substr(at + mark.size()));
  std::string pair;
  while (hex >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// The switch replies as the topology daemon receives them.
inline std::string standbyReply() {
  return goldenSwitchReply("standby_7391.txt") + expState(3);
}
inline std::string masterReply() {
  return goldenSwitchReply("master_qsx7008.txt") + expState(3);
}

}  // namespace test
}  // namespace quorl

#endif
