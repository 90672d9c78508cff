// LedCmd: our stand-in for the console's LED command library.
//
// The real library reaches the frame's hardware through the hardware server
// and prints "<return code>:<return data>". This stand-in makes no call to any
// hardware; it records each call so tests can see exactly what was asked:
// when QUORL_LEDCMD_RECORD names a file, one line per call is appended:
//   <method> port=<p> cage=<c> [state=<s>] [ring=<r>] type=<0|1> [loc=<30 entries>]
// where each location entry is its bytes in hexadecimal ("" for none),
// entries separated by ','. Every method answers QUORL_LEDCMD_RESULT (a
// decimal integer) and, without it, -1, the library's failure code, so that
// no LED command is ever reported as done by the stand-in of an installed
// program.
//
// QUORL_LEDCMD_CTOR makes the constructor fail on demand: "nomem" throws
// std::bad_alloc (no object is obtained), "throw:N" throws the integer N.
#ifndef QUORL_STANDIN_LEDCMD_H
#define QUORL_STANDIN_LEDCMD_H

#include <string>

class HwServrComm;

class LedCmd {
 public:
  // The number of one-character location entries the identify calls take.
  static constexpr int LOC_ENTRIES = 30;

  LedCmd();

  int IsSystemAttentionSupported(unsigned long port, int cage, bool type);
  int GetSystemAttentionList(unsigned long port, int cage, bool type);
  int SetSystemAttentionState(unsigned long port, int cage, int state, bool type);
  int GetSystemAttentionState(unsigned long port, int cage, bool type);
  int IsIdentifySupported(unsigned long port, int cage, bool type);
  int GetIdentifyList(unsigned long port, int cage, int ring, bool type);
  // loc_code points to the first of LOC_ENTRIES strings.
  int SetIdentifyState(unsigned long port, int cage, std::string* loc_code, int state, bool type);
  int GetIdentifyState(unsigned long port, int cage, std::string* loc_code, bool type);

 private:
  int answer(const std::string& call);

  HwServrComm* hws_ = nullptr;  // the real library's connection; unused here
};

#endif
