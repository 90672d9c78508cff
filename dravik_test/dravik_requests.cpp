// DravikTest: requests to the hardware server itself (queries, switch list,
// registrations), its FSP connections, virtual serial lines and the broken
// frame test.
#include <cstring>
#include <ostream>

#include "ByteCodec.h"
#include "dravik_test.h"
#include "hs_constants.h"

using quorl::ByteOrder;
using quorl::ByteWriter;

namespace {

// Copies `bytes` into the message's payload and announces them in the header.
void setPayload(HsMessage& msg, const std::vector<uint8_t>& bytes) {
  // Bytes past PAYLOAD_SIZE are cut off, and the header then announces the shortened length. A
  // caller for which a cut would matter has to check the size first, as sendChangeHwsFspPassword
  // does.
  size_t n = bytes.size() < static_cast<size_t>(BaseMessage::PAYLOAD_SIZE)
                 ? bytes.size()
                 : static_cast<size_t>(BaseMessage::PAYLOAD_SIZE);
  // An empty vector may return a null pointer from data(), which memcpy must not be given even for
  // zero bytes.
  if (n > 0) std::memcpy(msg.payloadBytes(), bytes.data(), n);
  msg.setPayloadLength(static_cast<int>(n));
  // The length is kept both in the message and in its header, and the two must agree. Callers
  // therefore run hsRequest first, with length 0, and let this step put in the real one.
  HsHeader h = msg.hsGetHeader();
  h.length = static_cast<uint16_t>(n);
  msg.hsSetHeader(h);
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
std::vector<uint8_t> u32Payload(uint32_t v) {
  ByteWriter w;
  w.u32(v, ByteOrder::Little);
  return w.take();
}

}  // namespace

// ---- shared builders ---------------------------------------------------------

int DravikTest::sendVportQuery(uint8_t minor) {
  return sendVportQuery_Fd(fd, minor);
}

int DravikTest::sendVportQuery_Fd(int /*descriptor*/, uint8_t minor) {
  // Every request goes out on the command connection.
  HsMessage msg;
  msg.hsQueryVportRequest(minor);
  return sendRequest(msg);
}

int DravikTest::sendRemoteQuery(uint8_t minor, uint32_t ip_address) {
  HsMessage msg;
  msg.hsQueryRemoteVportRequest(minor, ip_address);
  return sendRequest(msg);
}

// The connection manager travels as a 4-byte payload and the header's vport stays 0. The LPAR and
// DRAVIK queries built on this share their minor code and differ only in that payload.
int DravikTest::sendMarletsVportQuery(uint8_t minor, uint32_t connection_manager) {
  HsMessage msg;
  msg.hsRequest(HS_QUERY, minor, 0, 0, 0);
  setPayload(msg, u32Payload(connection_manager));
  return sendRequest(msg);
}

// The vport in the header is the whole question, so the message has no payload and its length
// stays 0.
int DravikTest::sendKvDataQuery(uint8_t minor, uint32_t vport) {
  HsMessage msg;
  msg.hsRequest(HS_QUERY, minor, 0, vport, 0);
  return sendRequest(msg);
}

int DravikTest::sendIBswitch(uint8_t minor, uint32_t ip_address) {
  HsMessage msg;
  msg.hsRequest(HS_IB_MAJOR, minor, 0, 0, 0);
  setPayload(msg, u32Payload(ip_address));
  return sendRequest(msg);
}

// Like the data queries, this names its subject in the header's vport and sends no payload; the
// minor code alone tells the registrations apart.
int DravikTest::sendKvAsyncRegistration(uint8_t minor, uint32_t vport) {
  HsMessage msg;
  msg.hsRequest(HS_REGISTER, minor, 0, vport, 0);
  return sendRequest(msg);
}

// ---- queries -----------------------------------------------------------------

int DravikTest::sendLocalBpaQuery() {
  return sendVportQuery(QUERY_BPAS_REQUEST);
}
int DravikTest::sendLocalCspQuery() {
  return sendVportQuery(QUERY_CSPS_REQUEST);
}
int DravikTest::sendGlobalCspQuery() {
  return sendVportQuery(QUERY_GLOBAL_CSPS_REQUEST);
}
int DravikTest::sendGlobalBpaQuery() {
  return sendVportQuery(QUERY_GLOBAL_BPAS_REQUEST);
}
int DravikTest::sendLocalLparCecQuery() {
  return sendMarletsVportQuery(QUERY_FSPS_REQUEST, LPAR_MANAGEMENT_PARM);
}
int DravikTest::sendLocalNetCecQuery() {
  return sendMarletsVportQuery(QUERY_FSPS_REQUEST, DRAVIK_MANAGEMENT_PARM);
}
int DravikTest::sendKvCecDataQuery(uint32_t vport) {
  return sendKvDataQuery(QUERY_FSP_DATA_REQUEST, vport);
}
int DravikTest::sendGlobalIPQuery() {
  HsMessage msg;
  msg.hsQueryIPRequest();
  return sendRequest(msg);
}
int DravikTest::sendRemoteCspQuery(uint32_t ip) {
  return sendRemoteQuery(QUERY_REMOTE_CSPS_REQUEST, ip);
}
int DravikTest::sendRemoteBpaQuery(uint32_t ip) {
  return sendRemoteQuery(QUERY_REMOTE_BPAS_REQUEST, ip);
}
int DravikTest::sendTrellMtmsQuery(uint32_t ip) {
  return sendRemoteQuery(QUERY_TRELL_MTMS_REQUEST, ip);
}
int DravikTest::sendLocalLparBpaQuery() {
  return sendMarletsVportQuery(QUERY_KV_BPAS_REQUEST, LPAR_MANAGEMENT_PARM);
}
int DravikTest::sendLocalNetBpaQuery() {
  return sendMarletsVportQuery(QUERY_KV_BPAS_REQUEST, DRAVIK_MANAGEMENT_PARM);
}
int DravikTest::sendKvBpaDataQuery(uint32_t vport) {
  return sendKvDataQuery(QUERY_KV_BPA_DATA_REQUEST, vport);
}
int DravikTest::sendIBswitchQuery() {
  return sendVportQuery(QUERY_IB_SWITCHES_REQUEST);
}
int DravikTest::addIBswitch(uint32_t ip) {
  return sendIBswitch(IB_ADD_SWITCH_REQUEST, ip);
}
int DravikTest::rmIBswitch(uint32_t ip) {
  return sendIBswitch(IB_REMOVE_SWITCH_REQUEST, ip);
}

// ---- registrations -------------------------------------------------------------

int DravikTest::sendDravikRegistrationRequest(uint32_t ip_address, uint64_t time_stamp) {
  HsMessage msg;
  msg.hsRegisterRequest(REG_DRAVIK_REQUEST, ip_address, time_stamp);
  return sendRequest(msg);
}

int DravikTest::sendElRegistrationRequest(uint32_t ip_address, uint64_t time_stamp) {
  HsMessage msg;
  msg.hsRegisterRequest(REG_EL_REQUEST, ip_address, time_stamp);
  return sendRequest(msg);
}

int DravikTest::sendKvCecAsyncRegistration(uint32_t vport) {
  return sendKvAsyncRegistration(REG_FSP_ASYNC_REQUEST, vport);
}

int DravikTest::sendRegistrationMaskRequest(uint32_t ip_address, uint64_t time_stamp,
                                            uint32_t reg_mask) {
  return sendRegistrationMaskRequest_Fd(fd, ip_address, time_stamp, reg_mask);
}

// Extends an ordinary registration by the mask: bytes 0 to 11 stay as hsRegisterRequest left them
// and the mask takes bytes 12 to 15. The builder has to run first, since the mask and the new
// length are put on top of its result.
int DravikTest::sendRegistrationMaskRequest_Fd(int /*descriptor*/, uint32_t ip_address,
                                               uint64_t time_stamp, uint32_t reg_mask) {
  HsMessage msg;
  msg.hsRegisterRequest(REG_MASK_REQUEST, ip_address, time_stamp);
  ByteWriter w;
  w.u32(reg_mask, ByteOrder::Little);
  std::memcpy(msg.payloadBytes() + 12, w.data().data(), 4);
  // 12 + 4 = 16 bytes. Both this length and the header's must be raised, or the mask would lie
  // behind the announced end of the payload.
  msg.setPayloadLength(16);
  HsHeader h = msg.hsGetHeader();
  h.length = 16;
  msg.hsSetHeader(h);
  return sendRequest(msg);
}

int DravikTest::sendGorvaneRpcRegistration(uint32_t vport) {
  return sendKvAsyncRegistration(REG_RPC_OUT_REQUEST, vport);
}

int DravikTest::sendHsCimClientDaemonRegistration() {
  return sendKvAsyncRegistration(REG_CIM_CLIENTD_REQUEST, 0);
}

int DravikTest::sendKvBpaAsyncRegistration(uint32_t vport) {
  return sendKvAsyncRegistration(REG_KV_BPA_ASYNC_REQUEST, vport);
}

// ---- FSP connections -------------------------------------------------------------

int DravikTest::sendAddFsp(const std::string& fsp_address, const std::string& fsp_password,
                           uint32_t connection_manager, uint32_t connection_type) {
  // Rejecting other types here lets the choice of minor code below treat everything that is not
  // KV_CEC_FSP as KV_BPA_FSP. A result of 0 means that no request was built or sent.
  if (connection_type != KV_CEC_FSP && connection_type != KV_BPA_FSP) {
    *out_ << "Invalid connection type." << std::endl;
    return 0;
  }
  if (fsp_address.size() + fsp_password.size() > MAX_ADD_FSP_TEXT) {
    *out_ << "Address and password too long: together at most " << MAX_ADD_FSP_TEXT
          << " characters. Nothing sent." << std::endl;
    return 0;
  }
  ByteWriter w;
  // Each text is preceded by its size, and the + 1 counts the zero byte that ends it. An address
  // of 3 characters and a password of 5 give 2 + 4 + 2 + 6 + 4 = 18 bytes.
  w.u16(static_cast<uint16_t>(fsp_address.size() + 1), ByteOrder::Little);
  w.cstr(fsp_address);
  w.u16(static_cast<uint16_t>(fsp_password.size() + 1), ByteOrder::Little);
  w.cstr(fsp_password);
  w.u32(connection_manager, ByteOrder::Little);
  HsMessage msg;
  msg.hsRequest(
      HS_FSP_MAJOR,
      connection_type == KV_CEC_FSP ? FSP_ADD_CONNECTION_REQUEST : KV_BPA_ADD_CONNECTION_REQUEST, 0,
      0, 0);
  setPayload(msg, w.data());
  return sendRequest(msg);
}

int DravikTest::sendChangeHwsFspPassword(uint32_t vport, const std::string& fsp_password,
                                         uint32_t connection_type) {
  if (connection_type != KV_CEC_FSP && connection_type != KV_BPA_FSP) {
    *out_ << "Invalid connection type." << std::endl;
    return 0;
  }
  // The 3 extra bytes are the 2-byte size and the closing zero. Without this test setPayload would
  // cut a long password, and the size in front of it would no longer match.
  if (fsp_password.size() + 3 > static_cast<size_t>(BaseMessage::PAYLOAD_SIZE)) {
    *out_ << "Password too long: at most " << BaseMessage::PAYLOAD_SIZE - 3
          << " characters. Nothing sent." << std::endl;
    return 0;
  }
  ByteWriter w;
  w.u16(static_cast<uint16_t>(fsp_password.size() + 1), ByteOrder::Little);
  w.cstr(fsp_password);
  HsMessage msg;
  msg.hsRequest(HS_FSP_MAJOR,
                connection_type == KV_CEC_FSP ? FSP_SET_PLATFORM_PWD_REQUEST
                                              : KV_BPA_SET_PLATFORM_PWD_REQUEST,
                0, vport, 0);
  setPayload(msg, w.data());
  return sendRequest(msg);
}

// The payload is the single byte type, passed on unchecked. The CEC and BPA variants differ only
// in the minor code they hand in.
int DravikTest::resetKvFspConnection(uint8_t minor, uint32_t vport, uint8_t type) {
  HsMessage msg;
  msg.hsRequest(HS_FSP_MAJOR, minor, 0, vport, 0);
  setPayload(msg, {type});
  return sendRequest(msg);
}

int DravikTest::resetKvCecFspConnection(uint32_t vport, uint8_t type) {
  return resetKvFspConnection(FSP_RESET_CONNECTION_REQUEST, vport, type);
}

int DravikTest::resetKvBpaFspConnection(uint32_t vport, uint8_t type) {
  return resetKvFspConnection(KV_BPA_RESET_CONNECTION_REQUEST, vport, type);
}

// ---- virtual serial ----------------------------------------------------------------

int DravikTest::sendListVirtualSerialConnections(uint32_t vport) {
  HsMessage msg;
  msg.hsRequest(HS_VSERIAL, VSERIAL_LIST_REQUEST, 0, vport, 0);
  return sendRequest(msg);
}

// The payload is four 16-bit numbers, 8 bytes in all, low byte first. The third is a fixed 0, so
// the protocol sits at bytes 6 and 7.
int DravikTest::sendOpenVirtualSerialConnection(uint32_t vport, uint16_t partition_id,
                                                uint16_t session_id, uint16_t protocol) {
  ByteWriter w;
  w.u16(partition_id, ByteOrder::Little);
  w.u16(session_id, ByteOrder::Little);
  w.u16(0, ByteOrder::Little);
  w.u16(protocol, ByteOrder::Little);
  HsMessage msg;
  msg.hsRequest(HS_VSERIAL, VSERIAL_OPEN_REQUEST, 0, vport, 0);
  setPayload(msg, w.data());
  return sendRequest(msg);
}

int DravikTest::sendCloseVirtualSerialConnection(uint32_t vport, uint16_t partition_id,
                                                 uint16_t session_id, bool force_close) {
  ByteWriter w;
  w.u16(partition_id, ByteOrder::Little);
  w.u16(session_id, ByteOrder::Little);
  // The flag is widened to a 16-bit 1 or 0, which makes the close payload 6 bytes long.
  w.u16(force_close ? 1 : 0, ByteOrder::Little);
  HsMessage msg;
  msg.hsRequest(HS_VSERIAL, VSERIAL_CLOSE_REQUEST, 0, vport, 0);
  setPayload(msg, w.data());
  return sendRequest(msg);
}

// Unlike the other requests, this one does not copy its data into the message. A 6-byte head and
// the caller's data go to sendRequest as two pieces, so the cut in setPayload does not apply, and
// the data must remain valid during the call.
int DravikTest::sendWriteVirtualSerialConnection(uint32_t vport, uint16_t partition_id,
                                                 uint16_t session_id, uint16_t data_length,
                                                 const uint8_t* data) {
  // The header's length field is 16 bits wide.
  if (data_length > 0xFFFF - 6) {
    *out_ << "Virtual serial data too long: at most " << 0xFFFF - 6 << " bytes. Nothing sent."
          << std::endl;
    return 0;
  }
  // A null pointer is accepted only with length 0, in which case the head goes out alone;
  // otherwise nothing is sent and no message is printed.
  if (data_length > 0 && data == nullptr) return 0;
  ByteWriter w;
  w.u16(partition_id, ByteOrder::Little);
  w.u16(session_id, ByteOrder::Little);
  w.u16(data_length, ByteOrder::Little);
  // Kept in a named vector because sendRequest below receives a bare pointer into it.
  std::vector<uint8_t> head = w.take();
  HsMessage msg;
  // The length has to cover head and data and is set here, as setPayload is not used: 10 data
  // bytes announce 16. The limit above keeps the sum at 65535 or less, so the cast loses nothing.
  msg.hsRequest(HS_VSERIAL, VSERIAL_WRITE_REQUEST, static_cast<uint16_t>(6 + data_length), vport,
                0);
  return sendRequest(msg, head.data(), head.size(), data, data_length);
}
