// The argument readers and the socket stress command.
#include "ArgumentReaders.h"

#include <cctype>
#include <memory>
#include <ostream>
#include <vector>

#include "Settings.h"
#include "dravik_test.h"

namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void ask(InputSource& in, const std::string& prompt, const char* suffix) {
  in.prompts() << prompt << suffix << std::endl;
}

// Skips white space and newlines; false at the end of the input.
bool skipSpace(InputSource& in) {
  for (;;) {
    int c = in.peek();
    if (c == InputSource::END) return false;
    if (!isSpace(c)) return true;
    in.get();
  }
}

// One word: the characters up to the next white space or the end.
std::string readWord(InputSource& in) {
  std::string w;
  for (int c = in.peek(); c != InputSource::END && !isSpace(c); c = in.peek()) {
    w += static_cast<char>(in.get());
  }
  return w;
}

int digitValue(int c, int base) {
  int v;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  } else {
    return -1;
  }
  return v < base ? v : -1;
}

enum class Read { OK, BAD, END };

// One number in `base` followed directly by white space or the end of the
// input. On BAD the offending characters may be partly consumed; the caller
// drops the rest of the line.
Read readNumber(InputSource& in, int base, uint64_t& value) {
  if (!skipSpace(in)) return Read::END;
  std::string word = readWord(in);
  size_t i = 0;
  if (base == 16 && word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) i = 2;
  if (i >= word.size()) return Read::BAD;
  uint64_t v = 0;
  for (; i < word.size(); ++i) {
    int d = digitValue(static_cast<unsigned char>(word[i]), base);
    if (d < 0) return Read::BAD;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return Read::BAD;  // does not fit in 64 bits
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  value = v;
  return Read::OK;
}

// The common cycle: prompt when the line has run out, read, reject and ask
// again, or give up at the end of the input. `parse` consumes one entry.
template <typename T, typename Parse>
std::optional<T> readCycle(InputSource& in, const std::string& prompt, const char* suffix,
                           Parse parse) {
  for (;;) {
    int c = in.peek();
    if (c == InputSource::END) return std::nullopt;
    if (c == '\n') ask(in, prompt, suffix);
    T value{};
    Read r = parse(value);
    if (r == Read::OK) return value;
    if (r == Read::END) return std::nullopt;
    in.skipLine();
    ask(in, prompt, suffix);
  }
}

}  // namespace

std::optional<std::string> getStringInput(InputSource& in, const std::string& prompt) {
  return readCycle<std::string>(in, prompt, " (string)", [&](std::string& v) {
    if (!skipSpace(in)) return Read::END;
    v = readWord(in);
    return Read::OK;
  });
}

std::optional<bool> getBoolInput(InputSource& in, const std::string& prompt) {
  static const char* const yes[] = {"true", "TRUE", "yes", "YES", "1", "Y", "y", "t", "T"};
  static const char* const no[] = {"false", "FALSE", "no", "NO", "0", "n", "N", "f", "F"};
  return readCycle<bool>(in, prompt, " (bool)", [&](bool& v) {
    if (!skipSpace(in)) return Read::END;
    std::string w = readWord(in);
    for (const char* y : yes) {
      if (w == y) {
        v = true;
        return Read::OK;
      }
    }
    for (const char* n : no) {
      if (w == n) {
        v = false;
        return Read::OK;
      }
    }
    return Read::BAD;
  });
}

std::optional<uint64_t> getHexInput(InputSource& in, const std::string& prompt) {
  return readCycle<uint64_t>(in, prompt, " (hex)",
                             [&](uint64_t& v) { return readNumber(in, 16, v); });
}

std::optional<uint64_t> getDecInput(InputSource& in, const std::string& prompt) {
  return readCycle<uint64_t>(in, prompt, " (decimal)",
                             [&](uint64_t& v) { return readNumber(in, 10, v); });
}

std::optional<int> getHexByteArrayInput(InputSource& in, const std::string& prompt, uint8_t* buffer,
                                        size_t capacity) {
  size_t count = 0;
  for (;;) {
    int c = in.peek();
    if (c == InputSource::END) {
      // A last line without its newline still ends the entry.
      if (count > 0) return static_cast<int>(count);
      return std::nullopt;
    }
    if (c == '\n') {
      if (count > 0) return static_cast<int>(count);
      ask(in, prompt, " (hex)");
    }
    uint64_t v = 0;
    Read r = readNumber(in, 16, v);
    if (r == Read::END) {
      if (count > 0) return static_cast<int>(count);
      return std::nullopt;
    }
    if (r == Read::BAD || count >= capacity) {
      in.skipLine();
      ask(in, prompt, " (hex)");
      count = 0;
      continue;
    }
    buffer[count++] = static_cast<uint8_t>(v & 0xFF);
  }
}

void socketAttack() {
  constexpr int PASSES = 35;
  constexpr uint32_t PLACEHOLDER_ADDRESS = 0xDEADBEEF;
  std::vector<std::unique_ptr<DravikTest>> clients;
  clients.reserve(PASSES);
  for (int pass = 0; pass < PASSES; ++pass) {
    clients.emplace_back(
        new DravikTest("localhost", quorl::settings::hwsPort(), PLACEHOLDER_ADDRESS));
    DravikTest& client = *clients.back();
    if (client.openSocket() < 0) continue;
    switch (pass % 4) {
      case 0:
        client.sendLocalBpaQuery();
        break;
      case 1:
        client.sendLocalCspQuery();
        break;
      case 2:
        client.sendBadBop();
        break;
      default:
        client.sendBpaNop(0);
        break;
    }
  }
  for (auto& client : clients) client->closeSockets();
}
