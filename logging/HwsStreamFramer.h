// HwsStreamFramer: cuts the byte stream of the hardware-server connection
// into messages by their header's length. A message that does not start with
// the begin marker means the stream cannot be trusted any more.
#ifndef QUORL_HWS_STREAM_FRAMER_H
#define QUORL_HWS_STREAM_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <string>

class HwsStreamFramer {
 public:
  enum Result { NEED_MORE, MESSAGE, BROKEN_MARKER };

  void append(const void* data, size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
  }
  // The next whole message (header and payload) into `packet`.
  Result next(std::string& packet);
  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  size_t start_ = 0;  // where the next message begins in buffer_
};

#endif
