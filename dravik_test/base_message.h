// BaseMessage: the test shell's generic message container. Fixed buffers for
// a header, a payload and a trailer, the used length of each, and a few
// routing attributes. Messages are copied by value (buffers included), for
// example into the client's in-queues.
#ifndef DRAVIK_BASE_MESSAGE_H
#define DRAVIK_BASE_MESSAGE_H

#include <array>
#include <cstdint>

class BaseMessage {
 public:
  static constexpr int HEADER_SIZE = 40;
  static constexpr int PAYLOAD_SIZE = 8192;
  static constexpr int TRAILER_SIZE = 40;

  BaseMessage() = default;
  BaseMessage(const BaseMessage&) = default;
  BaseMessage& operator=(const BaseMessage&) = default;
  virtual ~BaseMessage() = default;

  void setSourceClient(uint32_t id) { source_client = id; }
  uint32_t getSourceClient() const { return source_client; }
  void setTargetClient(uint32_t id) { target_client = id; }
  uint32_t getTargetClient() const { return target_client; }
  void setAsyncClass(uint8_t c) { reg_class = c; }
  uint8_t getAsyncClass() const { return reg_class; }
  void setMessageType(uint8_t t) { message_type = t; }
  uint8_t getMessageType() const { return message_type; }

  uint32_t getHeaderLength() const { return static_cast<uint32_t>(header_len); }
  uint32_t getPayloadLength() const { return static_cast<uint32_t>(payload_len); }
  uint32_t getTrailerLength() const { return static_cast<uint32_t>(trailer_len); }

  // Only the lengths go back to 0; the bytes stay where they are.
  void clearHeader() { header_len = 0; }
  void clearPayload() { payload_len = 0; }
  void clearTrailer() { trailer_len = 0; }

  // Lengths are clamped to their buffer, so a length can never promise bytes
  // the message does not hold.
  void setHeaderLength(int n) { header_len = clamp(n, HEADER_SIZE); }
  void setPayloadLength(int n) { payload_len = clamp(n, PAYLOAD_SIZE); }
  void setTrailerLength(int n) { trailer_len = clamp(n, TRAILER_SIZE); }

  uint8_t* headerBytes() { return header.data(); }
  const uint8_t* headerBytes() const { return header.data(); }
  uint8_t* payloadBytes() { return payload.data(); }
  const uint8_t* payloadBytes() const { return payload.data(); }
  uint8_t* trailerBytes() { return trailer.data(); }
  const uint8_t* trailerBytes() const { return trailer.data(); }

 protected:
  static int clamp(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

  std::array<uint8_t, HEADER_SIZE> header{};
  std::array<uint8_t, PAYLOAD_SIZE> payload{};
  std::array<uint8_t, TRAILER_SIZE> trailer{};
  int header_len = 0;
  int payload_len = 0;
  int trailer_len = 0;
  uint8_t message_type = 0;
  uint32_t source_client = 0;
  uint32_t target_client = 0;
  uint8_t reg_class = 0;
};

#endif
