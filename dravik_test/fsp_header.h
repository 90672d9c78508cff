// FspHeader: the 24-byte FIPS header at the start of every service-processor
// pass-through payload. Every field is big-endian on the wire.
#ifndef DRAVIK_FSP_HEADER_H
#define DRAVIK_FSP_HEADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class FspHeader {
 public:
  static constexpr size_t SIZE = 24;

  uint32_t eyecatcher = 0xDECAFF00;
  uint32_t total_length = 0;
  uint32_t correlation_token = 0;
  uint16_t target = 0;
  uint8_t flags = 0x08;
  uint8_t pad_length = 0;
  uint32_t reserved = 0;
  uint16_t opcode = 0;
  uint16_t status = 0;

  FspHeader() = default;
  FspHeader(uint16_t target_fn, uint16_t op, uint32_t total) {
    target = target_fn;
    opcode = op;
    total_length = total;
  }

  // The 24 wire bytes.
  std::vector<uint8_t> encode() const;
  // Reads a header from the first 24 bytes; false when fewer are given.
  static bool decode(const uint8_t* bytes, size_t size, FspHeader& out);
};

#endif
