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
  // `prompts`. A line of `in` is taken whole, up to its newline or the end
  // of `in`, before any character of it is delivered, so that nothing of a
  // line longer than MAX_SCRIPT_LINE (without its newline) is ever acted
  // on: such a line ends the input at its first byte past the bound (an
  // input without newlines, /dev/zero or a stuck sender, is never gathered
  // without end), peek() and get() return END from then on, and
  // overlongLine() names the line.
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
  // The number (from 1) of the line of the stream that passed the bound, 0
  // while none has.
  size_t overlongLine() const { return overlong_line_; }
  std::ostream& prompts() { return *prompts_; }

 private:
  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  std::ostream* prompts_;
  // The next character of the stream, END at its end or past the bound.
  int streamPeek();
  // Reads the stream's next line into line_ (empty at its end or past the
  // bound).
  void takeLine();

  std::string pushed_;  // taken from the front
  size_t pushed_pos_ = 0;
  std::string line_;  // the stream's line being delivered, its newline included
  size_t line_pos_ = 0;
  size_t line_bound_ = 0;   // 0: no bound
  size_t line_number_ = 1;  // of the stream's next line to take
  size_t overlong_line_ = 0;
};

#endif
