// InputSource: the one input the test shell's interpreter and argument
// readers share (standard input, a script file or the "-s" text), with
// push-back of any length, so that the command matcher can return the rest
// of a line to the input and a reader then takes its arguments from it.
//
// The source never blocks on its own: on a terminal or pipe, get() and
// peek() block only as the underlying stream does; at the end of the input
// they return EOF at once.
#ifndef DRAVIK_INPUT_SOURCE_H
#define DRAVIK_INPUT_SOURCE_H

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

class InputSource {
 public:
  static constexpr int END = -1;
  // The bounds of a script file ("-f"), which is read whole before it runs:
  // its size, and the length of one of its lines without the newline. A
  // line of the largest hex-string entry takes well under 64 KiB.
  static constexpr size_t MAX_SCRIPT_BYTES = 4 * 1024 * 1024;
  static constexpr size_t MAX_SCRIPT_LINE = 64 * 1024;

  // Reads `in` (kept by reference; the caller keeps it alive). Prompts go to
  // `prompts`.
  InputSource(std::istream& in, std::ostream& prompts);
  // Reads the given text (the "-s" text), then ends.
  InputSource(const std::string& text, std::ostream& prompts);
  ~InputSource();

  int peek();
  int get();
  // Puts `text` in front of what is left.
  void pushBack(const std::string& text);
  // True when characters are waiting without a read of the descriptor:
  // pushed back, or already in the stream's buffer.
  bool hasBuffered();
  // True once the stream has met its end and nothing is pushed back: no
  // later read can deliver anything (a terminal reports its end only once).
  bool ended() const;
  // Discards up to and including the next newline.
  void skipLine();
  std::ostream& prompts() { return *prompts_; }

 private:
  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  std::ostream* prompts_;
  std::string pushed_;  // taken from the front
  size_t pushed_pos_ = 0;
};

#endif
