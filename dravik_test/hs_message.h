// HsMessage: a hardware-server message of the test shell. The first 30 bytes
// of the header buffer hold the hardware-server header (HsHeader) exactly as
// it travels: every multi-byte field little-endian, byte 12 the BPA cage
// (cage_id), byte 13 reserved (internal_use), then the 16-byte correlator.
// The builders fill that header for the common request kinds.
#ifndef DRAVIK_HS_MESSAGE_H
#define DRAVIK_HS_MESSAGE_H

#include <cstdint>
#include <string>

#include "HwsMsg.h"
#include "base_message.h"

// Bytes 12 and 13 of a header, which HsHeader carries as one 16-bit field.
// They are taken from and put into the header's encoding, so they mean the
// same bytes on any host.
uint8_t hsCageIdOf(const HsHeader& h);
uint8_t hsInternalUseOf(const HsHeader& h);
void hsSetCageBytes(HsHeader& h, uint8_t cage_id, uint8_t internal_use);

// The 30 wire bytes of a header (little-endian fields) and back. The decoder
// needs 30 bytes; it returns false and leaves `h` alone on fewer.
std::string hsEncodeWireHeader(const HsHeader& h);
bool hsDecodeWireHeader(const uint8_t* bytes, size_t size, HsHeader& h);

class HsMessage : public virtual BaseMessage {
 public:
  static constexpr int HS_HEADER_LEN = 30;

  HsMessage() = default;
  HsMessage(const HsMessage&) = default;
  HsMessage& operator=(const HsMessage&) = default;
  ~HsMessage() override = default;

  // The header decoded from (and written back into) the header buffer.
  HsHeader hsGetHeader() const;
  void hsSetHeader(const HsHeader& h);

  uint8_t hsGetMajorOpcode() const;
  uint8_t hsGetMinorOpcode() const;
  uint32_t hsGetVport() const;
  uint16_t hsGetLength() const;
  uint8_t hsGetCageId() const;
  uint8_t hsGetInternalUse() const;

  void hsZeroHeader();

  void hsQueryVportRequest(uint8_t minor);
  void hsQueryBpasRequest();
  void hsQueryCspsRequest();
  void hsQueryIPRequest();
  void hsQueryRemoteVportRequest(uint8_t minor, uint32_t ip_address);
  void hsRegisterRequest(uint8_t minor);
  void hsRegisterRequest(uint8_t minor, uint32_t ip_address, uint64_t time_stamp);
  void hsBpaDataPassThroughRequest(uint32_t vport, uint8_t cage, uint16_t payload_length);
  void hsBpaNoDataPassThroughRequest(uint32_t vport, uint8_t cage, uint16_t payload_length);
  void hsCspPassThroughRequest(uint32_t vport, uint16_t payload_length);

  // A request header of any kind: the common part of every builder above
  // (begin marker, lengths, message type), the reserved byte and the
  // correlator left as they are.
  void hsRequest(uint8_t major, uint8_t minor, uint16_t length, uint32_t vport, uint8_t cage);

 private:
  void setRequestFields(uint8_t major, uint8_t minor, uint16_t length, uint32_t vport,
                        uint8_t cage);
  void setRequestBookkeeping();
};

#endif
