// InputSource: a character source with unlimited push-back.
#include "InputSource.h"

#include <istream>
#include <sstream>

// Delivers characters from two layers: pushed-back text first, then the current line of the
// stream. peek and get fall through to streamPeek, which calls takeLine once the line is used up.
// An overlong line stops takeLine for good.
InputSource::InputSource(std::istream& in, std::ostream& prompts)
    : in_(&in), prompts_(&prompts), line_bound_(MAX_SCRIPT_LINE) {}

InputSource::InputSource(const std::string& text, std::ostream& prompts)
    : owned_(new std::istringstream(text)), in_(owned_.get()), prompts_(&prompts) {}

InputSource::~InputSource() = default;

int InputSource::streamPeek() {
  if (line_pos_ >= line_.size()) takeLine();
  if (line_pos_ >= line_.size()) return END;
  // The cast keeps a 0xFF byte at 255, distinct from END, which is -1.
  return static_cast<unsigned char>(line_[line_pos_]);
}

void InputSource::takeLine() {
  line_.clear();
  line_pos_ = 0;
  if (overlong_line_ != 0) return;
  for (;;) {
    int c = in_->get();
    if (c == std::char_traits<char>::eof()) {
      // Only failbit is dropped; eofbit stays, because ended() relies on it. An unfinished last
      // line is still delivered.
      in_->clear(in_->rdstate() & ~std::ios::failbit);
      return;
    }
    if (c == '\n') {
      line_ += '\n';
      ++line_number_;
      return;
    }
    // Tested after the newline, so 65536 characters and a newline pass, while a 65537th character
    // ends the input.
    if (line_bound_ != 0 && line_.size() >= line_bound_) {
      // Nothing of this line reaches the reader, not even its start.
      overlong_line_ = line_number_;
      line_.clear();
      return;
    }
    line_ += static_cast<char>(c);
  }
}

int InputSource::peek() {
  if (pushed_pos_ < pushed_.size()) return static_cast<unsigned char>(pushed_[pushed_pos_]);
  return streamPeek();
}

int InputSource::get() {
  if (pushed_pos_ < pushed_.size()) {
    int c = static_cast<unsigned char>(pushed_[pushed_pos_++]);
    if (pushed_pos_ == pushed_.size()) {
      pushed_.clear();
      pushed_pos_ = 0;
    }
    return c;
  }
  int c = streamPeek();
  if (c != END) ++line_pos_;
  return c;
}

void InputSource::pushBack(const std::string& text) {
  // Drops what was already taken: with "abc" pushed and "a" read, pushing "x" leaves "xbc".
  pushed_ = text + pushed_.substr(pushed_pos_);
  pushed_pos_ = 0;
}

bool InputSource::hasBuffered() {
  if (pushed_pos_ < pushed_.size() || line_pos_ < line_.size()) return true;
  std::streambuf* buf = in_->rdbuf();
  return buf != nullptr && buf->in_avail() > 0;
}

bool InputSource::ended() const {
  return pushed_pos_ >= pushed_.size() && line_pos_ >= line_.size() &&
         (in_->eof() || overlong_line_ != 0);
}

void InputSource::skipLine() {
  for (;;) {
    int c = get();
    if (c == END || c == '\n') return;
  }
}
