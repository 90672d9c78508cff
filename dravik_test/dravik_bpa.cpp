// DravikTest: BPA commands, JTAG and DCA acknowledgements. A Bosquin BPA
// takes its command in a BPA pass-through request; a Kv BPA behind a FIPS
// header in a BPA FSP pass-through request. The Kv form of a command is the
// Bosquin form with two bytes inserted after its second byte.
#include <ostream>

#include "ByteCodec.h"
#include "dravik_test.h"
#include "hs_constants.h"

using quorl::ByteOrder;
using quorl::ByteWriter;

namespace {

// Builds the bytes of BPA, JTAG and DCA commands and sends them in the framing the target takes.
// Where a command has both forms, isBosquinVport picks one: the Bosquin branch sends the bytes as
// built, while the Kv branch widens them with kvForm and puts a FIPS header in front. Commands end
// in sendRequest, after a length check and a printout in one of two raw senders. The DCA
// acknowledgements skip that path: they fill a header kept in the object and write it with the
// body straight to the connection. A refused command returns 0 with nothing sent.
constexpr uint16_t FIPS_FUNC_BPA = fips::FUNC_BPA;
constexpr uint16_t FIPS_OP_BPA_COMMAND = fips::OP_BPA_COMMAND;
constexpr uint8_t BPA_ALL_CAGES = 0xFF;
constexpr size_t MTMS_LENGTH = 15;

// The input must hold at least two bytes, since the copy splits it at begin() + 2; the shortest
// commands here have exactly two. GET_FRAME 64 00 becomes 64 00 00 00, and GET_MTMS 31 00 FF 01 00
// 00 0F becomes 31 00 00 00 FF 01 00 00 0F. The inserted bytes are 0 unless the caller gives them,
// as sendKvBpaSetFrame does for its version.
std::vector<uint8_t> kvForm(const std::vector<uint8_t>& bosquin, uint8_t first = 0,
                            uint8_t second = 0) {
  std::vector<uint8_t> kv(bosquin.begin(), bosquin.begin() + 2);
  kv.push_back(first);
  kv.push_back(second);
  kv.insert(kv.end(), bosquin.begin() + 2, bosquin.end());
  return kv;
}

const std::vector<uint8_t> NOP = {0x0A, 0x00};
const std::vector<uint8_t> GET_FRAME = {0x64, 0x00};
const std::vector<uint8_t> GET_MTMS = {0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F};

std::vector<uint8_t> setMtms(const std::string& mtms) {
  std::string text = mtms;
  // Short text is filled on the right with the character '0', not with zero bytes: "ABC" becomes
  // "ABC" and twelve '0' characters. Empty text becomes fifteen of them.
  if (text.size() < MTMS_LENGTH) text.append(MTMS_LENGTH - text.size(), '0');
  ByteWriter w;
  // The count 5 has to be given because the literal holds zero bytes; taken as a C string it would
  // end after 0x32.
  w.bytes("\x32\x00\xFF\x01\x00", 5);
  w.fixedStr(text, MTMS_LENGTH);
  return w.take();
}

// A read request is 17 bytes long and a write request 21, because the data word is appended for a
// write alone. On a read the data argument is ignored. The cage and chip mask sit at offsets 2 and
// 8, the address at 15 and 16, high byte first.
std::vector<uint8_t> jtag(bool write_request, uint8_t cage, uint8_t chip_mask, uint16_t address,
                          uint32_t data) {
  ByteWriter w;
  w.u8(0x71);
  w.u8(0);
  w.u8(cage);
  w.u8(0);
  w.u8(0);
  w.u8(2);
  w.u8(write_request ? 0x77 : 0x72);
  w.u8(0);
  w.u8(chip_mask);
  w.u8(write_request ? 3 : 1);
  w.u8(1);
  w.zeros(4);
  w.u16(address, ByteOrder::Big);
  if (write_request) w.u32(data, ByteOrder::Big);
  return w.take();
}

// Has the layout of a 17-byte jtag read request, with 0x41 at offset 6 and the sequence bytes in
// the place of the address. The senders below write the resulting lengths as constants, so a
// change of size here must be carried over to them.
std::vector<uint8_t> dcaAck(uint8_t cage, uint8_t seq_high, uint8_t seq_low) {
  return {0x71, 0, cage, 0, 0, 2, 0x41, 0, 0, 1, 0, 0, 0, 0, 0, seq_high, seq_low};
}

}  // namespace

// ---- raw senders ------------------------------------------------------------------

int DravikTest::sendBosquinBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  // The request header carries the length in 16 bits. Without this check the cast below would
  // wrap, and 65536 bytes would be announced as 0.
  if (length > 0xFFFF) {
    *out_ << "Command too long: at most 65535 bytes. Nothing sent." << std::endl;
    return 0;
  }
  printCommandBytes("Sending BPA Command: ", buffer, length);
  HsMessage msg;
  msg.hsBpaDataPassThroughRequest(vport, BPA_ALL_CAGES, static_cast<uint16_t>(length));
  return sendRequest(msg, buffer, length);
}

// The length in the outer header covers the FIPS header and the command together, so the limit
// applies to their sum. hide_from is an index into buffer alone: the FIPS header is printed in
// full, on its own line, before the command.
int DravikTest::sendKvBpaFspDebugHiding(uint32_t vport, const uint8_t* fsp_header,
                                        size_t fsp_header_len, const uint8_t* buffer,
                                        size_t buf_length, size_t hide_from) {
  if (fsp_header_len + buf_length > 0xFFFF) {
    *out_ << "Command too long: at most 65535 bytes. Nothing sent." << std::endl;
    return 0;
  }
  printCommandBytes("Sending Marlets BPA Command: ", fsp_header, fsp_header_len);
  printCommandBytes("", buffer, buf_length, hide_from);
  HsMessage msg;
  msg.hsRequest(HS_FSP_MAJOR, KV_BPA_PASSTHROUGH_REQUEST,
                static_cast<uint16_t>(fsp_header_len + buf_length), vport, 0);
  return sendRequest(msg, fsp_header, fsp_header_len, buffer, buf_length);
}

int DravikTest::sendKvBpaFspDebug(uint32_t vport, const uint8_t* fsp_header, size_t fsp_header_len,
                                  const uint8_t* buffer, size_t buf_length) {
  // SIZE_MAX lies beyond every index of the buffer, so no byte is hidden.
  return sendKvBpaFspDebugHiding(vport, fsp_header, fsp_header_len, buffer, buf_length, SIZE_MAX);
}

int DravikTest::sendKvBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  // The FIPS header states its own size plus that of the command. The bytes in buffer must already
  // be in the Kv form, since kvForm is applied by the callers and not here.
  FspHeader h(FIPS_FUNC_BPA, FIPS_OP_BPA_COMMAND, static_cast<uint32_t>(length + FspHeader::SIZE));
  std::vector<uint8_t> head = h.encode();
  return sendKvBpaFspDebug(vport, head.data(), head.size(), buffer, length);
}

// Only the framing is chosen here; the bytes go out as given. A caller must therefore pass them in
// the form that fits the vport, with the two extra bytes for a Kv one.
int DravikTest::sendBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  return isBosquinVport(vport) ? sendBosquinBpaDebug(vport, buffer, length)
                               : sendKvBpaDebug(vport, buffer, length);
}

// ---- commands ---------------------------------------------------------------------

int DravikTest::sendBpaNop(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinBpaNop(vport) : sendKvBpaNop(vport);
}
int DravikTest::sendBosquinBpaNop(uint32_t vport) {
  return sendBosquinBpaDebug(vport, NOP.data(), NOP.size());
}
int DravikTest::sendKvBpaNop(uint32_t vport) {
  std::vector<uint8_t> cmd = kvForm(NOP);
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendBpaGetFrame(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinBpaGetFrame(vport) : sendKvBpaGetFrame(vport);
}
int DravikTest::sendBosquinBpaGetFrame(uint32_t vport) {
  return sendBosquinBpaDebug(vport, GET_FRAME.data(), GET_FRAME.size());
}
int DravikTest::sendKvBpaGetFrame(uint32_t vport) {
  std::vector<uint8_t> cmd = kvForm(GET_FRAME);
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendBpaGetMtms(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinBpaGetMtms(vport) : sendKvBpaGetMtms(vport);
}
int DravikTest::sendBosquinBpaGetMtms(uint32_t vport) {
  return sendBosquinBpaDebug(vport, GET_MTMS.data(), GET_MTMS.size());
}
int DravikTest::sendKvBpaGetMtms(uint32_t vport) {
  std::vector<uint8_t> cmd = kvForm(GET_MTMS);
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendBpaSetMtms(uint32_t vport, const std::string& mtms) {
  return isBosquinVport(vport) ? sendBosquinBpaSetMtms(vport, mtms) : sendKvBpaSetMtms(vport, mtms);
}
int DravikTest::sendBosquinBpaSetMtms(uint32_t vport, const std::string& mtms) {
  std::vector<uint8_t> cmd = setMtms(mtms);
  return sendBosquinBpaDebug(vport, cmd.data(), cmd.size());
}
int DravikTest::sendKvBpaSetMtms(uint32_t vport, const std::string& mtms) {
  std::vector<uint8_t> cmd = kvForm(setMtms(mtms));
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendBosquinBpaSetFrame(uint32_t vport, uint16_t frame) {
  if (!isBosquinVport(vport)) {
    *out_ << "Not supported for Marlets." << std::endl;
    return 0;
  }
  // The frame number goes high byte first: 0x0102 gives 63 00 01 02.
  std::vector<uint8_t> cmd = {0x63, 0x00, static_cast<uint8_t>(frame >> 8),
                              static_cast<uint8_t>(frame & 0xFF)};
  return sendBosquinBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendKvBpaSetFrame(uint32_t vport, uint16_t frame, uint8_t version) {
  if (isBosquinVport(vport)) {
    *out_ << "Not supported for Bosquin." << std::endl;
    return 0;
  }
  // The version travels in the second inserted byte. Frame 0x0102 with version 5 gives 63 00 00 05
  // 01 02.
  std::vector<uint8_t> cmd =
      kvForm({0x63, 0x00, static_cast<uint8_t>(frame >> 8), static_cast<uint8_t>(frame & 0xFF)}, 0,
             version);
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendKvGetBpaRegMask(uint32_t vport) {
  // The command is a FIPS header without data, so the stated length of 24 is that of the header
  // alone.
  FspHeader h(HwsMsg::FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_GET_EVENT_SUBSCRIPTION_MASK, 24);
  std::vector<uint8_t> head = h.encode();
  return sendKvBpaFspDebug(vport, head.data(), head.size(), nullptr, 0);
}

int DravikTest::sendKvSetBpaRegMask(uint32_t vport, uint32_t fsp_mask) {
  // 32 is the 24-byte header plus the two 32-bit words written below. The length is a constant
  // here, so it must change with the data.
  FspHeader h(HwsMsg::FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK, 32);
  std::vector<uint8_t> head = h.encode();
  ByteWriter w;
  w.u32(4, ByteOrder::Big);
  w.u32(fsp_mask, ByteOrder::Big);
  return sendKvBpaFspDebug(vport, head.data(), head.size(), w.data().data(), w.size());
}

int DravikTest::sendJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number,
                                uint8_t chip_mask, uint16_t jtag_address, uint32_t data) {
  return isBosquinVport(vport)
             ? sendBosquinJtagCommand(vport, write_request, cage_number, chip_mask, jtag_address,
                                      data)
             : sendKvJtagCommand(vport, write_request, cage_number, chip_mask, jtag_address, data);
}

int DravikTest::sendBosquinJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number,
                                       uint8_t chip_mask, uint16_t jtag_address, uint32_t data) {
  std::vector<uint8_t> cmd = jtag(write_request, cage_number, chip_mask, jtag_address, data);
  return sendBosquinBpaDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendKvJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number,
                                  uint8_t chip_mask, uint16_t jtag_address, uint32_t data) {
  std::vector<uint8_t> cmd =
      kvForm(jtag(write_request, cage_number, chip_mask, jtag_address, data));
  return sendKvBpaDebug(vport, cmd.data(), cmd.size());
}

// ---- DCA acknowledgements -----------------------------------------------------------

int DravikTest::sendDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage) {
  return isBosquinVport(vport) ? sendBosquinDcaAsyncAck(seq_high, seq_low, vport, cage)
                               : sendKvDcaAsyncAck(seq_high, seq_low, vport, cage);
}

int DravikTest::sendBosquinDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport,
                                       uint8_t cage) {
  // This path does not go through sendRequest, so it checks for an open connection itself.
  if (fd < 0) return 0;
  dca_async_ack_header.bop = HS_BOP;
  dca_async_ack_header.major = HS_BPA_PASS_THROUGH;
  dca_async_ack_header.minor = BPA_NO_DATA_REQUEST;
  // Must equal the size of the dcaAck body, as the receiver is told the length before the bytes
  // come.
  dca_async_ack_header.length = 17;
  dca_async_ack_header.vport = vport;
  hsSetCageBytes(dca_async_ack_header, cage, 0);
  // The payload member only records the cage and sequence; the bytes sent are those of the
  // separately built body.
  dca_async_ack_payload.bpc_cageID = cage;
  dca_async_ack_payload.data[0] = seq_high;
  dca_async_ack_payload.data[1] = seq_low;
  std::string head = hsEncodeWireHeader(dca_async_ack_header);
  std::vector<uint8_t> body = dcaAck(cage, seq_high, seq_low);
  struct iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()},
                            {body.data(), body.size()}};
  return writeWhole(pieces, 2) ? 1 : 0;
}

int DravikTest::sendKvDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage) {
  if (fd < 0) return 0;
  dca_async_ack_header.bop = HS_BOP;
  dca_async_ack_header.major = HS_FSP_MAJOR;
  dca_async_ack_header.minor = KV_BPA_PASSTHROUGH_REQUEST;
  // 24 bytes of FIPS header, the 17 of dcaAck and the 2 that kvForm inserts make 43. The FIPS
  // header below states the same total, because its length includes itself.
  dca_async_ack_header.length = 43;
  dca_async_ack_header.vport = vport;
  // Unlike the Bosquin form, the outer header gets cage 0; the real cage travels inside the body,
  // at offset 4 once kvForm has moved it from 2.
  hsSetCageBytes(dca_async_ack_header, 0, 0);
  dca_async_ack_payload.bpc_cageID = cage;
  dca_async_ack_payload.data[0] = seq_high;
  dca_async_ack_payload.data[1] = seq_low;
  std::string head = hsEncodeWireHeader(dca_async_ack_header);
  std::vector<uint8_t> fips = FspHeader(FIPS_FUNC_BPA, FIPS_OP_BPA_COMMAND, 43).encode();
  std::vector<uint8_t> body = kvForm(dcaAck(cage, seq_high, seq_low));
  struct iovec pieces[3] = {{const_cast<char*>(head.data()), head.size()},
                            {fips.data(), fips.size()},
                            {body.data(), body.size()}};
  return writeWhole(pieces, 3) ? 1 : 0;
}
