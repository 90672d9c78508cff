// StringTokenizer: one read position over a copy of the text; every read is
// bounded by the text's end, whatever bytes the text holds.
#include "StringTokenizer.h"

StringTokenizer::StringTokenizer(const std::string& text, char delimiter)
    : line(text), token(delimiter) {}

bool StringTokenizer::isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string StringTokenizer::getToken() {
  std::string out;
  const size_t end = line.size();
  if (token == ' ') {
    while (next_ < end && isWhite(line[next_])) ++next_;
    size_t start = next_;
    while (next_ < end && !isWhite(line[next_])) ++next_;
    // A word that touches the end of the text sets the flag although it is returned: "a b" yields
    // "b" with isEof() true, while "b " leaves it false.
    if (next_ == end) eof_ = true;
    out.assign(line, start, next_ - start);
  } else {
    for (;;) {
      if (next_ == end) {
        eof_ = true;
        break;
      }
      char c = line[next_++];
      if (c == token) break;
      // Tested after the delimiter, so a tab or newline chosen as delimiter still ends its field.
      if (isWhite(c)) continue;
      out += c;
    }
  }
  pos += static_cast<int32_t>(out.size());
  return out;
}

std::string StringTokenizer::takeRaw(unsigned len) {
  size_t left = line.size() - next_;
  size_t n = len;
  // Taking exactly what is left does not count as running out: with 4 characters left, a len of 4
  // leaves eof_ alone, a len of 5 returns the 4 and sets it.
  if (n > left) {
    n = left;
    eof_ = true;  // the read ran into the end of the text
  }
  std::string out(line, next_, n);
  next_ += n;
  pos += static_cast<int32_t>(out.size());
  return out;
}

std::string StringTokenizer::getTokenByLen(unsigned len) {
  if (len == 0) return std::string();
  if (next_ == line.size()) {
    eof_ = true;
    return std::string();
  }
  // Raw data whose first byte may equal the delimiter would lose that byte here; such data needs
  // getTokenByLen2.
  if (line[next_] == token) ++next_;
  return takeRaw(len);
}

std::string StringTokenizer::getTokenByLen2(unsigned len) {
  if (len == 0) return std::string();
  return takeRaw(len);
}

void StringTokenizer::nextSubStr(const std::string& field) {
  if (field.empty()) return;
  size_t found = line.find(field, next_);
  if (found == std::string::npos) {
    next_ = line.size();
    eof_ = true;
    return;
  }
  next_ = found + field.size();
}
