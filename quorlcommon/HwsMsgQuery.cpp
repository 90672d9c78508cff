// HwsMsg queries: the requests to the hardware server itself for its device
// lists, the data of one service processor or BPA and its mode, and the
// request that removes an InfiniBand switch from its list; and the decoders
// of the FSP data reply. Query and removal payloads and the FSP data reply
// are in host byte order. The central daemon is the one user.
#include "ByteCodec.h"
#include "HwsMsgInternal.h"
#include "NmTrace.h"
#include "hs_constants.h"

namespace {
// Layout of the FSP data reply (payload offsets, u16 host order).
const size_t kFspMajorVersionAt = 6;
const size_t kFspConnStateAt = 10;
const size_t kFspIpLenAt = 22;
const size_t kFspIpTextAt = 24;
const size_t kFspRoleGap = 32;  // bytes between the MTMS text and the role
}  // namespace

// ---- requests --------------------------------------------------------------------

void HwsMsg::msgQuery(uint8_t minor, uint32_t vport, int dev_id) {
  header.clear();
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  quorl::ByteWriter(&payload).u32(DRAVIK_MANAGEMENT_PARM);
  setRequestHeader(HS_QUERY, minor, vport, true, 0, dev_id);
}

void HwsMsg::msgQueryCecs() {
  msgQuery(QUERY_FSPS_REQUEST, 0, 0);
}
void HwsMsg::msgQueryBpcs() {
  msgQuery(QUERY_KV_BPAS_REQUEST, 0, 0);
}
void HwsMsg::msgQueryTrells() {
  msgQuery(QUERY_GLOBAL_IPS_REQUEST, 0, 0);
}
void HwsMsg::msgQueryIbSws() {
  msgQuery(QUERY_IB_SWITCHES_REQUEST, 0, 0);
}

void HwsMsg::msgQueryCecsData(int vport, int dev_id) {
  msgQuery(QUERY_FSP_DATA_REQUEST, static_cast<uint32_t>(vport), dev_id);
}

void HwsMsg::msgQueryBpcsData(int vport, int dev_id) {
  msgQuery(QUERY_KV_BPA_DATA_REQUEST, static_cast<uint32_t>(vport), dev_id);
}

void HwsMsg::msgHwsModeQuery() {
  header.clear();
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  setRequestHeader(HS_QUERY, QUERY_HWS_MODE_REQUEST, 0, true, 0, 0);
}

void HwsMsg::msgRemoveIbSwitch(uint32_t ip_addr) {
  header.clear();
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  quorl::ByteWriter(&payload).u32(ip_addr);
  setRequestHeader(HS_IB_MAJOR, IB_REMOVE_SWITCH_REQUEST, 0, false, FIXED_CORRELATOR_SEQ, 0);
}

void HwsMsg::msgRemoveIbSwitch(uint32_t ip_addr, NmTrace& tr) {
  msgRemoveIbSwitch(ip_addr);
  dumpPacket("msgRemoveIbSwitch", tr);
}

// ---- FSP data reply --------------------------------------------------------------

namespace {
bool u16At(const std::string& p, size_t at, uint16_t& v) {
  return quorl::ByteReader(p).u16At(at, v);
}

// The IP address text, when the payload holds it and at least one byte more.
bool fspIpAddr(const std::string& p, std::string& out) {
  uint16_t l1 = 0;
  if (!u16At(p, kFspIpLenAt, l1) || kFspIpTextAt + l1 >= p.size()) return false;
  return quorl::ByteReader(p).strAt(kFspIpTextAt, l1, out);
}

// The MTMS text, when the payload holds it and at least one byte more.
bool fspMtms(const std::string& p, std::string& out) {
  uint16_t l1 = 0, l2 = 0;
  if (!u16At(p, kFspIpLenAt, l1) || !u16At(p, kFspIpTextAt + l1, l2)) return false;
  size_t at = kFspIpTextAt + 2 + l1;
  if (at + l2 >= p.size()) return false;
  return quorl::ByteReader(p).strAt(at, l2, out);
}
}  // namespace

std::string HwsMsg::getFspDataIpAddr() const {
  std::string s;
  fspIpAddr(payload, s);
  return s;
}

std::string HwsMsg::getFspDataIpAddr(NmTrace& tr) const {
  std::string s;
  if (!fspIpAddr(payload, s)) dumpPacket("getFspDataIpAddr", tr);
  return s;
}

std::string HwsMsg::getFspDataMtms() const {
  std::string s;
  fspMtms(payload, s);
  return s;
}

std::string HwsMsg::getFspDataMtms(NmTrace& tr) const {
  std::string s;
  if (!fspMtms(payload, s)) dumpPacket("getFspDataMtms", tr);
  return s;
}

uint16_t HwsMsg::getFspDataFspMajorVersion(NmTrace& tr) const {
  (void)tr;
  uint16_t v = 0;
  return u16At(payload, kFspMajorVersionAt, v) ? v : 0;
}

uint16_t HwsMsg::getFspDataFspRole(NmTrace& tr) const {
  (void)tr;
  uint16_t l1 = 0, l2 = 0, role = 0;
  if (!u16At(payload, kFspIpLenAt, l1) || !u16At(payload, kFspIpTextAt + l1, l2) ||
      !u16At(payload, kFspIpTextAt + 2 + l1 + l2 + kFspRoleGap, role)) {
    return FSP_ROLE_UNKNOWN;
  }
  return role;
}

bool HwsMsg::getFspDataIsConnectionUp(NmTrace& tr) const {
  uint16_t state = 0;
  if (payload.size() <= 12 || !u16At(payload, kFspConnStateAt, state)) return false;
  HWS_TRACE(tr, "", "fsp_connection_state = %0X", static_cast<unsigned>(state));
  return state == LINE_UP || state == CEC_PASSWORD_CHANGE_PENDING ||
         state == CEC_INTERFACE_IMPL_LIMITS_PENDING || state == CEC_INTERFACE_CAPABILITIES_PENDING;
}
