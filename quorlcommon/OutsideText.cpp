/*
 * The two stricter forms start from blankControls and edit a copy, so "\tA\nB " becomes " A B "
 * and then, in oneWordText, "A_B".
 */
#include "OutsideText.h"

namespace quorl {

std::string blankControls(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and count as controls without
    // this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

std::string quotableText(const std::string& text) {
  std::string out = blankControls(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

std::string oneWordText(const std::string& text) {
  const std::string clean = blankControls(text);
  const size_t b = clean.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  std::string out = clean.substr(b, clean.find_last_not_of(' ') - b + 1);
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

}  // namespace quorl
