// FspHeader: the 24-byte FIPS header at the start of every service-processor
// pass-through payload. Every field is big-endian on the wire.
#ifndef DRAVIK_FSP_HEADER_H
#define DRAVIK_FSP_HEADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Target functions and operation codes of the commands the test shell sends
// behind a FIPS header, beside the ones the hardware-server library names
// (HwsMsg::FIPS_*).
namespace fips {
constexpr uint16_t FUNC_DUMP = 3;
constexpr uint16_t FUNC_PASSWORD = 7;
constexpr uint16_t FUNC_BPA = 0x1A;
constexpr uint16_t OP_DUMP_TRACE = 0x0001;
constexpr uint16_t OP_ADAPTER_TOPOLOGY_STATE = 0x8F00;
constexpr uint16_t OP_CHANGE_PASSWORD = 0x8741;
constexpr uint16_t OP_OPEN_TABLE = 0x0204;
constexpr uint16_t OP_CLOSE_TABLE = 0x0205;
constexpr uint16_t OP_READ_TABLE = 0x0206;
constexpr uint16_t OP_WRITE_TABLE = 0x0207;
constexpr uint16_t OP_SCOM = 0x9F01;
constexpr uint16_t OP_BPA_COMMAND = 0x8010;
}  // namespace fips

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
