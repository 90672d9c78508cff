#include "OutsideText.h"

namespace quorl {

std::string blankControls(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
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

}  // namespace quorl
