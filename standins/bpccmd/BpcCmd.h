// BpcCmd: our stand-in for the console's BPC command library.
//
// The real library asks a BPA over the hardware server. This stand-in answers
// getBpaMtms from a fixture file named by QUORL_BPCCMD_FIXTURE, one BPA a
// line: "<vport, decimal> <MTMS text>" (the text is the rest of the line and
// may be short). An unknown vport gets an empty text and result -1.
//
// QUORL_BPCCMD_CTOR makes the constructor fail on demand: "nomem" throws
// std::bad_alloc, "throw:N" throws the integer N.
#ifndef QUORL_STANDIN_BPCCMD_H
#define QUORL_STANDIN_BPCCMD_H

#include <map>
#include <string>

class BpcCmd {
 public:
  BpcCmd();
  ~BpcCmd();

  int getBpaMtms(unsigned long vport, std::string& mtms, bool);

 private:
  std::map<unsigned long, std::string> mtms_;
};

#endif
