// HwServrComm: our stand-in for the console's hardware-server client library.
//
// The real library keeps its own connection to the hardware server. This
// stand-in answers queries from a fixture file named by the environment
// variable QUORL_HWSERVRCOMM_FIXTURE, one canned reply a line:
//   <request minor, hex> <data, hex, or -> <reply payload, hex, or ->
// e.g. "26 - 0a0000010a000002" or "2f 0a000001 ...". A query the fixture does
// not hold gets an empty payload and result -1. '#' starts a comment line.
//
// QUORL_HWSERVRCOMM_CTOR makes the constructor fail on demand: "nomem" throws
// std::bad_alloc (no object is obtained), "throw:N" throws the integer N.
#ifndef QUORL_STANDIN_HWSERVRCOMM_H
#define QUORL_STANDIN_HWSERVRCOMM_H

#include <string>
#include <vector>

class HwServrComm {
 public:
  HwServrComm();
  ~HwServrComm();
  HwServrComm(const HwServrComm&) = delete;
  HwServrComm& operator=(const HwServrComm&) = delete;

  // Sends one query; returns the reply payload (valid until the next query),
  // its length in payload_length and a result code at *rc.
  unsigned char* retriveHSQuery(int* rc, unsigned char request_minor, unsigned char response_minor,
                                unsigned char failure_minor, unsigned char* data,
                                unsigned short data_length);

  int payload_length = 0;

 private:
  struct Reply {
    unsigned request;
    std::vector<unsigned char> data;
    std::vector<unsigned char> payload;
  };
  std::vector<Reply> replies_;
  std::vector<unsigned char> last_;
};

#endif
