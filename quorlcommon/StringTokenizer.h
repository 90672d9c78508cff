// StringTokenizer: reads one text from front to back.
//
// The daemons parse every text and mixed payload with it: blank-separated
// words (explore replies, event tables, command texts), fields ended by a
// delimiter (NUL-ended request fields, the dotted address form), runs of raw
// bytes of a given length (payloads mix text with raw 1-, 2- and 4-byte
// numbers, whose bytes may be 0x00 or 0x20) and skips to a marker text. All
// reads share one read position, which only moves forward; a caller may mix
// the operations freely. Used by one thread and dropped after parsing.
//
// isEof() becomes true only when a read tries to go past the last character:
// after a field that ended with its delimiter it is still false, and the
// next read returns an empty token and sets it.
#ifndef QUORL_STRING_TOKENIZER_H
#define QUORL_STRING_TOKENIZER_H

#include <cstdint>
#include <string>

class StringTokenizer {
 public:
  // `token` is the delimiter; a blank selects word mode.
  StringTokenizer(const std::string& line, char token);

  // Word mode: skips white space, then takes characters up to the next white
  // space or the end. Delimiter mode: takes characters up to the delimiter
  // (consumed, not returned) or the end, dropping white space. Empty at the
  // end of the text.
  std::string getToken();
  // Skips one delimiter if it is the next character, then takes up to `len`
  // characters exactly as they are (shorter at the end of the text).
  // A `len` of 0 reads nothing.
  std::string getTokenByLen(unsigned len);
  // The same without the delimiter check.
  std::string getTokenByLen2(unsigned len);
  // Moves the read position just past the next occurrence of `field`, or to
  // the end (isEof() then true) when there is none. Nothing for an empty
  // field.
  void nextSubStr(const std::string& field);
  bool isEof() const { return eof_; }
  // Number of token characters handed out so far (skipped delimiters and
  // white space not counted).
  int32_t getPos() const { return pos; }

 private:
  static bool isWhite(char c);
  std::string takeRaw(unsigned len);

  const std::string line;
  const char token;
  int32_t pos = 0;
  size_t next_ = 0;  // index of the next character to read
  bool eof_ = false;
};

#endif
