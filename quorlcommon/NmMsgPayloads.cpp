// NmMsg payloads: the request builders, reply setters and readers of every
// sub-command payload, and the list payloads of registration
// acknowledgements and device-map notices.
//
// Every layout is a list of ByteWriter / ByteReader calls, so no reader can
// read past the payload it was given: a text without its zero byte ends at
// the payload's end, an integer that is cut short is reported as a failure
// value, and a list walk stops at the first entry that does not fit.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ByteCodec.h"
#include "NmMsg.h"
#include "QuorlcommonTrace.h"
#include "StdoutLines.h"

namespace {

// Packs typed arguments into a message's payload bytes and reads such bytes back into values.
// Request builders pack their fields and pass them to buildRequest or buildRelease, which also set
// command, ids and a new sequence number; reply setters go through buildReply, which keeps the
// number and ids the message already holds. List setters other than setApplList put a 16-byte head
// of four integers before the entries, and the matching readers check its type first. Writer and
// reader agree only through the order of their calls, so a field moved on one side must move on
// the other.
const size_t kListHeadBytes = 16;

// Copies by iterator range, so zero bytes inside the data survive; a copy through a C string would
// stop at the first one.
std::string toString(const quorl::ByteWriter& w) {
  const std::vector<uint8_t>& d = w.data();
  return std::string(d.begin(), d.end());
}

// text NUL
std::string textNul(const std::string& text) {
  // The zero byte is added as a char. As the literal "\0" it would count as an empty C string and
  // add nothing.
  return text + '\0';
}

// text NUL, then the flag as one byte.
std::string textAndFlag(const std::string& text, bool flag) {
  // The cast makes the flag one raw byte, not a digit: "U1" with true becomes the four bytes 55 31
  // 00 01 in hex.
  return text + '\0' + static_cast<char>(flag ? 1 : 0);
}

// The port block of the statistics and diagnostics requests.
std::string portBlock(const std::string& location_code, const std::string& port_index,
                      const std::string& node_guid, const std::string& subnet_prefix) {
  // The order of these four texts is the one readPortBlock expects. The texts carry no tag or
  // length, so a swap here would hand the reader a GUID as a prefix without any failure.
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.cstr(port_index);
  w.cstr(node_guid);
  w.cstr(subnet_prefix);
  return toString(w);
}

// Takes the four texts in portBlock's order from wherever the reader stands, so callers first
// consume what precedes the block, such as the mode byte or the result code and device id. It
// reports no failure of its own.
void readPortBlock(quorl::ByteReader& r, std::string& location, std::string& port_index,
                   std::string& node_guid, std::string& subnet_prefix) {
  r.cstrOrRest(location);
  r.cstrOrRest(port_index);
  r.cstrOrRest(node_guid);
  r.cstrOrRest(subnet_prefix);
}

// The four integers that withHead writes, in the same order. Together they take 4 * 4 = 16 bytes,
// which is kListHeadBytes; a fifth field would have to change that constant too, or the readers
// would start their walk inside the head.
struct ListHead {
  int32_t ack_type = 0;
  // The upper limit on the entries getDeviceList reads. The address and vport readers go by the
  // payload's length instead.
  int32_t dev_size = 0;
  // The upper limit on the entries getPeerTrellList reads from the second section.
  int32_t next_size = 0;
  // Length in bytes of the first section, and so the distance from the end of the head, not from
  // the start of the payload, to the second section.
  int32_t next_offset = 0;
};

// Reads the head and prints it with the payload length; false when the
// payload is shorter than the head.
bool readHead(const char* reader, const std::string& payload, ListHead& h) {
  quorl::ByteReader r(payload.data(), payload.size());
  r.i32(h.ack_type);
  r.i32(h.dev_size);
  r.i32(h.next_size);
  r.i32(h.next_offset);
  if (!quorl::stdoutDiscarded())
    std::printf("NmMsg::%s: ack_type=%d dev_size=%d next_size=%d next_offset=%d payload=%zu\n",
                reader, h.ack_type, h.dev_size, h.next_size, h.next_offset, payload.size());
  // One check after the four reads is enough, because the reader's state covers them together. The
  // line above is printed for a short payload as well, so the log shows its length.
  return r.ok();
}

// Puts the head before a section that is already packed. The caller supplies counts and offset,
// and nothing here compares them with the section's bytes.
std::string withHead(int32_t type, int32_t dev_size, int32_t next_size, int32_t next_offset,
                     const std::string& section) {
  quorl::ByteWriter w;
  w.i32(type);
  w.i32(dev_size);
  w.i32(next_size);
  w.i32(next_offset);
  w.str(section);
  return toString(w);
}

// The label, every byte as two lower-case digits and a blank, and a line
// end: built from a table into one buffer and printed with one call, and
// not built at all for a discarded standard output (a device map runs to
// megabytes).
void printHex(const char* label, const std::string& bytes) {
  if (quorl::stdoutDiscarded()) return;
  static const char hex[] = "0123456789abcdef";
  std::string line(label);
  size_t at = line.size();
  // Reserves the exact final length: label, three characters per byte and the line end. For one
  // vport entry the payload is 16 + 8 = 24 bytes, so a 23-character label gives 23 + 72 + 1 = 96
  // characters.
  line.resize(at + bytes.size() * 3 + 1);
  // The bytes are taken as unsigned because a signed char of 0x80 or more would be negative, and
  // its shifted value would index before the table.
  for (unsigned char c : bytes) {
    line[at++] = hex[c >> 4];
    line[at++] = hex[c & 0x0F];
    line[at++] = ' ';
  }
  line[at] = '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

// ---- common steps ----

void NmMsg::buildRequest(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int src_id, int dest_id,
                         const std::string& new_payload) {
  // The old payload goes first, so new_payload must not refer to this message's own payload: it
  // would be empty by the time it is copied below.
  payload.clear();
  payload_bytes = 0;
  // A new number is drawn on every call, so building the same request twice gives two different
  // messages.
  sequence = assignNextSequence();
  source_id = src_id;
  command = cmd;
  sub_command = scmd;
  destination_device_id = dest_id;
  destination_state = SEND;
  payload = new_payload;
  payload_bytes = static_cast<int32_t>(payload.size());
}

// Like buildRequest it sets both ids and draws a new sequence number, but it marks the message
// REPLY instead of SEND. The asynchronous notices with a buffer and the switch MTMS query go this
// way.
void NmMsg::buildRelease(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int src_id, int dest_id,
                         const std::string& new_payload) {
  command = cmd;
  sub_command = scmd;
  destination_state = REPLY;
  sequence = assignNextSequence();
  source_id = src_id;
  destination_device_id = dest_id;
  releasePayload();
  // With an empty new_payload the message stays as releasePayload left it, and payload_bytes is
  // not set here.
  if (!new_payload.empty()) {
    payload = new_payload;
    payload_bytes = static_cast<int32_t>(payload.size());
  }
}

// Sub-command, sequence number, source and destination id are left alone. A setter called on a
// received request therefore answers under the number and ids that request came with, and one
// called on a fresh message has to have them set beforehand.
void NmMsg::buildReply(eNmMsgCommand cmd, const std::string& new_payload) {
  command = cmd;
  destination_state = REPLY;
  payload = new_payload;
  payload_bytes = static_cast<int32_t>(payload.size());
}

// ---- request builders ----

void NmMsg::msgExplore(int src_id, int dest_id) {
  buildRequest(APPL_QUERY, EXPLORE, src_id, dest_id, "");
}

void NmMsg::msgExploreMaster(int src_id, int dest_id) {
  buildRequest(APPL_QUERY, EXPLORE_MASTER, src_id, dest_id, "");
}

// The port number follows the second zero byte directly, without padding, so its position depends
// on the lengths of both texts.
void NmMsg::msgExploreMasterPort(int src_id, int dest_id, const std::string& smm_gid_prefix,
                                 const std::string& node_guid, int port_id) {
  quorl::ByteWriter w;
  w.cstr(smm_gid_prefix);
  w.cstr(node_guid);
  w.i32(port_id);
  buildRequest(APPL_QUERY, EXPLORE_MASTER_PORT, src_id, dest_id, toString(w));
}

// The destination id is 0 here and in the other builders that take no device id; the location code
// in the payload names the target.
void NmMsg::msgExploreSw(int src_id, const std::string& location_code) {
  buildRequest(APPL_QUERY, EXPLORE_SW, src_id, 0, textNul(location_code));
}

void NmMsg::msgQueryTrells(int src_id, int dest_id) {
  buildRequest(APPL_QUERY, QUERY_TRELLS, src_id, dest_id, "");
}

// The only builder here with the command NEW_PLUGIN. It takes no source id and sends 0.
void NmMsg::msgQueryRpm(int dest_trell_id) {
  buildRequest(NEW_PLUGIN, QUERY_RPM, 0, dest_trell_id, "");
}

void NmMsg::msgDiagnose(int src_id, const std::string& location_code, int test_type) {
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.i32(test_type);
  buildRequest(APPL_QUERY, IO_DIAGNOSE, src_id, 0, toString(w));
}

void NmMsg::msgAdministrate(int src_id, const std::string& location_code, bool state) {
  buildRequest(APPL_QUERY, IO_ADMIN, src_id, 0, textAndFlag(location_code, state));
}

void NmMsg::msgIdentify(int src_id, const std::string& location_code, bool state) {
  buildRequest(APPL_QUERY, IO_IDENTIFY, src_id, 0, textAndFlag(location_code, state));
}

void NmMsg::msgPower(int src_id, const std::string& location_code, bool state) {
  buildRequest(APPL_QUERY, IO_POWER, src_id, 0, textAndFlag(location_code, state));
}

void NmMsg::msgSwitchPartition(int src_id, const std::string& request,
                               const std::string& subnet_index, const std::string& p_key,
                               const std::string& lqwt_port_guid) {
  quorl::ByteWriter w;
  w.cstr(request);
  w.cstr(subnet_index);
  w.cstr(p_key);
  // The last text is optional and is left out entirely when empty, without even a zero byte. The
  // payload then ends right after p_key, and that is the only sign of its absence.
  if (!lqwt_port_guid.empty()) w.cstr(lqwt_port_guid);
  buildRequest(APPL_QUERY, IO_SW_PARTITION, src_id, 0, toString(w));
}

void NmMsg::msgAssignMaster(int src_id, const std::string& master_of,
                            const std::string& trell_name) {
  quorl::ByteWriter w;
  w.cstr(master_of);
  w.cstr(trell_name);
  buildRequest(APPL_QUERY, IO_ASSIGN_MASTER, src_id, 0, toString(w));
}

void NmMsg::msgChangeSmPriority(int src_id, const std::string& location_code,
                                int control_priority) {
  quorl::ByteWriter w;
  // An empty location code is dropped together with its zero byte, so the payload is then just the
  // 4 bytes of the priority.
  if (!location_code.empty()) w.cstr(location_code);
  w.i32(control_priority);
  buildRequest(APPL_QUERY, IO_CHANGE_SM_PRIORTY, src_id, 0, toString(w));
  // Operators compare this line with older logs: bytes without leading zeros.
  if (!quorl::stdoutDiscarded()) {
    std::printf("payload=0x");
    for (unsigned char c : payload) std::printf("%x ", c);
    std::printf("\n");
  }
}

void NmMsg::msgNameSwitch(int src_id, const std::string& location_code,
                          const std::string& user_name) {
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.cstr(user_name);
  buildRequest(APPL_QUERY, IO_NAME_SW, src_id, 0, toString(w));
  if (!quorl::stdoutDiscarded())
    std::printf("NmMsg::msgNameSwitch - location_code %s user_name = %s\n", location_code.c_str(),
                user_name.c_str());
}

void NmMsg::msgSynchronizeTime(int src_id, const std::string& location_code) {
  buildRequest(APPL_QUERY, IO_SYNC_TIME, src_id, 0, textNul(location_code));
}

void NmMsg::msgReadSwTime(int src_id, const std::string& location_code) {
  buildRequest(APPL_QUERY, IO_READ_SW_TIME, src_id, 0, textNul(location_code));
}

void NmMsg::msgSetPortWidth(int src_id, const std::string& location_code,
                            const std::string& port_guid, int port_width) {
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.cstr(port_guid);
  w.i32(port_width);
  buildRequest(APPL_QUERY, IO_SET_PORT_WIDTH, src_id, 0, toString(w));
}

void NmMsg::msgGetProductNameSerial(int src_id, const std::string& ip_addr) {
  // The address goes out as bare characters without a zero byte, so the payload length alone marks
  // its end. msgSwitchMtmsQuery uses the same sub-command but does write the zero byte.
  buildRequest(APPL_QUERY, IO_GET_PRODUCTNAME_SERIAL, src_id, 0, ip_addr);
}

void NmMsg::msgSwitchMtmsQuery(int src_id, int dest_id, const std::string& switch_ip) {
  quorl::ByteWriter w;
  w.cstr(switch_ip);
  buildRelease(APPL_QUERY, IO_GET_PRODUCTNAME_SERIAL, src_id, dest_id, toString(w));
}

void NmMsg::msgSetPrefixLMC(int src_id, const std::string& location_code,
                            const std::string& new_subnet_pref, int LMC_number) {
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.cstr(new_subnet_pref);
  w.i32(LMC_number);
  buildRequest(APPL_QUERY, IO_SET_PREFIX_LMC, src_id, 0, toString(w));
}

void NmMsg::msgGetDeviceId(int src_id, const std::string& location_code, const std::string& mtms) {
  quorl::ByteWriter w;
  w.cstr(location_code);
  w.cstr(mtms);
  buildRequest(APPL_QUERY, GET_DEVICE_ID, src_id, 0, toString(w));
}

void NmMsg::msgSetLoopbackMode(int src_id, bool mode, const std::string& location_code) {
  quorl::ByteWriter w;
  // The mode comes first because the location code is written without a zero byte: it runs to the
  // payload's end, and a field placed after it could not be told apart from it.
  w.u8(mode ? 1 : 0);
  w.str(location_code);
  buildRequest(APPL_QUERY, SET_LOOPBACK_MODE, src_id, 0, toString(w));
}

void NmMsg::msgCheckLoopbackAdapter(int src_id, const std::string& location_code) {
  buildRequest(APPL_QUERY, CHECK_LOOPBACK_ADAPTER, src_id, 0, location_code);
}

void NmMsg::msgReportDeviceError(int src_id, int type, const std::string& location_code) {
  // Same pattern as the loopback request: the fixed-size integer leads, and the unterminated text
  // fills the rest.
  quorl::ByteWriter w;
  w.i32(type);
  w.str(location_code);
  buildRequest(APPL_QUERY, REPORT_DEVICE_ERROR, src_id, 0, toString(w));
}

void NmMsg::msgResetStatistics(int src_id, const std::string& location_code, int device_id,
                               const std::string& port_index, const std::string& node_guid,
                               const std::string& subnet_prefix) {
  buildRequest(APPL_QUERY, RESET_STATISTICS, src_id, device_id,
               portBlock(location_code, port_index, node_guid, subnet_prefix));
}

void NmMsg::msgReadStatistics(int src_id, const std::string& location_code, int device_id,
                              const std::string& port_index, const std::string& node_guid,
                              const std::string& subnet_prefix) {
  buildRequest(APPL_QUERY, READ_STATISTICS, src_id, device_id,
               portBlock(location_code, port_index, node_guid, subnet_prefix));
}

void NmMsg::msgGetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                                  const std::string& port_index, const std::string& node_guid,
                                  const std::string& subnet_prefix) {
  buildRequest(APPL_QUERY, GET_DIAGNOSTICS_MODE, src_id, device_id,
               portBlock(location_code, port_index, node_guid, subnet_prefix));
}

void NmMsg::msgSetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                                  const std::string& port_index, const std::string& node_guid,
                                  const std::string& subnet_prefix, unsigned char mode) {
  buildRequest(
      APPL_QUERY, SET_DIAGNOSTICS_MODE, src_id, device_id,
      static_cast<char>(mode) + portBlock(location_code, port_index, node_guid, subnet_prefix));
}

// The caller's refresh type becomes the sub-command itself and the payload stays empty, so the
// header alone tells the receiver what to refresh.
void NmMsg::msgRefreshGui(int src_id, eNmMsgSubCommand refresh_type) {
  buildRequest(NM_ASYNC, refresh_type, src_id, 0, "");
}

void NmMsg::msgUpdateDeviceMap(int src_id) {
  buildRequest(NM_ASYNC, UPDATE_DEV_MAP, src_id, 0, "");
}

void NmMsg::msgSwitchDown(int src_id, const std::string& list_of_ips) {
  buildRequest(NM_ASYNC, SWITCH_DOWN, src_id, 0, textNul(list_of_ips));
}

void NmMsg::msgSwitchUp(int src_id, const std::string& list_of_ips) {
  buildRequest(NM_ASYNC, SWITCH_UP, src_id, 0, textNul(list_of_ips));
}

void NmMsg::msgSwitchRemoved(int src_id, const std::string& list_of_ips) {
  buildRequest(NM_ASYNC, SWITCH_REMOVED, src_id, 0, textNul(list_of_ips));
}

// Writes five bytes per device: the id as a 4-byte integer and a blank. A reader has to step by
// five and not search for blanks, since an id such as 32 contains the byte 0x20 itself. An empty
// vector gives an empty payload.
void NmMsg::msgReexploreDevices(int src_id, int dest_id,
                                const std::vector<unsigned int>& device_vector) {
  quorl::ByteWriter w;
  for (unsigned int id : device_vector) {
    w.u32(id);
    w.u8(' ');
  }
  buildRequest(NM_ASYNC, REEXPLORE_DEVICES, src_id, dest_id, toString(w));
}

void NmMsg::msgNmAsync(int src_id, const std::string& buf) {
  buildRelease(NM_ASYNC, ASYNC, src_id, 0, buf);
}

void NmMsg::msgAsync(int src_id, int dest_id) {
  buildRequest(DEV_ASYNC, ASYNC, src_id, dest_id, "");
}

void NmMsg::msgDevAsync(int src_id, const std::string& buf) {
  buildRelease(DEV_ASYNC, ASYNC, src_id, 0, buf);
}

// ---- reply setters ----

void NmMsg::setResetStats() {
  quorl::ByteWriter w;
  w.i32(0);
  buildReply(DEV_REPLY, toString(w));
}

void NmMsg::setDiagMode(unsigned char mode) {
  quorl::ByteWriter w;
  w.i32(0);
  w.u8(mode);
  buildReply(DEV_REPLY, toString(w));
}

// Packs a zero result code, the device id and one line of text with the counters in hexadecimal,
// the layout getStats takes apart. A reset_time of 0 means that no reset is known and leaves the
// default text in place.
void NmMsg::setStats(int device_id, const read_statistics_results& s, time_t reset_time) {
  // The reset text: the 24 characters of ctime() without its line end.
  char reset[64] = "No Reset Done";
  if (reset_time != 0) {
    struct tm tm;
    // localtime_r fails when the year cannot be represented, and strftime returns 0 when the text
    // does not fit. Either way the raw number of seconds is written, so the field is never left
    // undefined.
    if (localtime_r(&reset_time, &tm) == nullptr ||
        strftime(reset, sizeof reset, "%a %b %e %H:%M:%S %Y", &tm) == 0) {
      std::snprintf(reset, sizeof reset, "%lld", static_cast<long long>(reset_time));
    }
  }
  // Large enough for the whole line: with 32-bit and 64-bit counters at full width and a full
  // reset buffer it stays below 340 characters, so the closing quote is not cut off.
  char text[512];
  std::snprintf(text, sizeof text,
                "SEC 0x%.8x LERC 0x%.8x LDC 0x%.8x PRE 0x%.8x PRPE 0x%.8x PRSRE 0x%.8x "
                "PTD 0x%.8x PTCE 0x%.8x PRCE 0x%.8x LLIE 0x%.8x EBOE 0x%.8x VL15D 0x%.8x "
                "PTDA 0x%.16llx PRDA 0x%.16llx PTP 0x%.8x PRP 0x%.8x \"%s\"",
                s.SEC, s.LERC, s.LDC, s.PRE, s.PRPE, s.PRSRE, s.PTD, s.PTCE, s.PRCE, s.LLIE, s.EBOE,
                s.VL15D, static_cast<unsigned long long>(s.PTDA),
                static_cast<unsigned long long>(s.PRDA), s.PTP, s.PRP, reset);
  quorl::ByteWriter w;
  w.i32(0);
  w.i32(device_id);
  w.cstr(text);
  buildReply(DEV_REPLY, toString(w));
}

// Answers a device id query. An id of -1 stands for no device and also sets the result code to -1;
// any other id gives 0. The location ends the payload without a zero byte, which getDeviceId
// accepts because it takes the rest as text.
void NmMsg::setDeviceId(int device_id, const std::string& location) {
  quorl::ByteWriter w;
  w.i32(device_id == -1 ? -1 : 0);
  w.i32(device_id);
  w.str(location);
  buildReply(APPL_REPLY, toString(w));
  if (!quorl::stdoutDiscarded())
    std::printf("NmMsg::setDeviceId: device_id=%d location=%s\n", device_id, location.c_str());
}

// ---- readers ----

bool NmMsg::isZero(int& rc) const {
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t v = -1;
  if (!r.i32(v)) v = -1;  // a result cut short is no success
  rc = v;
  if (!quorl::stdoutDiscarded()) std::printf("NmMsg::isZero: rc= %d\n", rc);
  return rc == 0;
}

// Reads the bare port block that msgReadStatistics, msgResetStatistics and msgGetDiagnosticsMode
// send. The return value is 0 whatever the payload holds, so a caller has to look at the texts to
// notice missing ones.
int NmMsg::getStatsInfo(std::string& location, std::string& port_index, std::string& node_guid,
                        std::string& subnet_prefix) const {
  quorl::ByteReader r(payload.data(), payload.size());
  readPortBlock(r, location, port_index, node_guid, subnet_prefix);
  if (!quorl::stdoutDiscarded())
    std::printf("NmMsg::getStatsInfo: location=%s port_index=%s node_guid=%s subnet_prefix=%s\n",
                location.c_str(), port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
  return 0;
}

int NmMsg::getSetDiagInfo(unsigned char& mode, std::string& location, std::string& port_index,
                          std::string& node_guid, std::string& subnet_prefix) const {
  quorl::ByteReader r(payload.data(), payload.size());
  uint8_t m = 0;
  bool ok = r.u8(m);
  mode = m;
  readPortBlock(r, location, port_index, node_guid, subnet_prefix);
  if (!quorl::stdoutDiscarded())
    std::printf(
        "NmMsg::getSetDiagInfo: mode=%u location=%s port_index=%s node_guid=%s "
        "subnet_prefix=%s\n",
        static_cast<unsigned>(mode), location.c_str(), port_index.c_str(), node_guid.c_str(),
        subnet_prefix.c_str());
  // Only a missing mode byte counts as failure. Texts that are cut short still give 0.
  return ok ? 0 : -1;
}

int NmMsg::getDeviceId(std::string& location, std::string& port_index, std::string& node_guid,
                       std::string& subnet_prefix) const {
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t rc = 0, device_id = -1;
  // The result code is read just to move past it; the outcome shows in the device id, which is -1
  // both for no device and for a payload that ends too early.
  r.i32(rc);
  if (!r.i32(device_id)) device_id = -1;
  readPortBlock(r, location, port_index, node_guid, subnet_prefix);
  return device_id;
}

void NmMsg::getStats(int& device_id, std::string& stats) const {
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t rc = 0, id = -1;
  r.i32(rc);
  if (!r.i32(id)) {
    device_id = -1;
    stats.clear();
    return;
  }
  device_id = id;
  // Takes everything after the two integers, including the zero byte setStats wrote after the
  // text, so the size of stats is one more than the visible characters.
  stats.assign(reinterpret_cast<const char*>(r.cursor()), r.remaining());
}

// The LMC number stands between the new and the old prefix. msgSetPrefixLMC writes only the first
// three fields, so the old prefix has a value only when the payload was extended by a fourth.
void NmMsg::getPrefixLMC(std::string& location, std::string& old_subnet_prefix,
                         std::string& new_subnet_prefix, int& LMC_number) const {
  quorl::ByteReader r(payload.data(), payload.size());
  r.cstrOrRest(location);
  r.cstrOrRest(new_subnet_prefix);
  int32_t lmc = -1;
  if (!r.i32(lmc)) lmc = -1;  // no valid LMC is negative
  LMC_number = lmc;
  r.cstrOrRest(old_subnet_prefix);
  if (!quorl::stdoutDiscarded())
    std::printf(
        "NmMsg::getPrefixLMC: location=%s new_subnet_prefix=%s LMC_number=%d "
        "old_subnet_prefix=%s\n",
        location.c_str(), new_subnet_prefix.c_str(), LMC_number, old_subnet_prefix.c_str());
}

// ---- list payloads ----

void NmMsg::setDeviceList(const std::map<int, NmDevice>& dev_list,
                          const std::map<int, TrellInfo>& trell_list) {
  std::string section;
  for (const auto& d : dev_list) section += d.second.getDevice();
  // Measured before the consoles are appended, because this length becomes next_offset. With 300
  // bytes of devices the second section starts at byte 16 + 300 = 316 of the payload.
  const size_t dev_bytes = section.size();
  for (const auto& t : trell_list) section += t.second.getPeerTrell();
  payload =
      withHead(DEVICE_LIST_AND_TRELL_LIST, static_cast<int32_t>(dev_list.size()),
               static_cast<int32_t>(trell_list.size()), static_cast<int32_t>(dev_bytes), section);
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()), "dev_list size=%u.",
             static_cast<unsigned>(dev_list.size()));
  printHex("NmMsg::setDeviceList: ", payload);
}

// Sends only the devices that match dev_type, with no second section, so both of its head fields
// are 0 and getPeerTrellList refuses the payload by its type.
void NmMsg::setDeviceList(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type) {
  std::string section;
  int32_t count = 0;
  for (const auto& d : dev_list) {
    if (!d.second.matchByType(dev_type)) continue;
    section += d.second.getDevice();
    // Counts the entries really written, because getDeviceList uses this number as its limit. The
    // trace below shows the size of the whole map instead.
    ++count;
  }
  payload = withHead(DEVICE_LIST, count, 0, 0, section);
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()), "dev_list size=%u.",
             static_cast<unsigned>(dev_list.size()));
}

void NmMsg::setDeviceIpAddr(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type) {
  quorl::ByteWriter w;
  for (const auto& d : dev_list) {
    if (!d.second.matchByType(dev_type)) continue;
    char id[16];
    // The id travels as hexadecimal text, which getDeviceIpAddr parses with base 16: 26 becomes
    // "1a". A 32-bit id needs at most eight digits and the zero byte, so it fits in the buffer.
    std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(d.second.getDeviceId()));
    w.cstr(id);
    w.cstr(d.second.getIpAddr());
  }
  payload = withHead(SW_IP_ADDRESS_LIST, static_cast<int32_t>(dev_list.size()), 0,
                     static_cast<int32_t>(w.size()), toString(w));
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()), "dev_list=%u.",
             static_cast<unsigned>(dev_list.size()));
}

void NmMsg::setDeviceVport(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type) {
  payload.clear();
  // An empty map leaves the payload empty, without a head. getDeviceVport then finds no valid head
  // and returns an empty map.
  if (dev_list.empty()) return;
  quorl::ByteWriter w;
  for (const auto& d : dev_list) {
    if (!d.second.matchByType(dev_type)) continue;
    w.i32(d.second.getDeviceId());
    w.i32(d.second.getVportIpAddr());
  }
  payload = withHead(CEC_VPORT_LIST, static_cast<int32_t>(dev_list.size()), 0,
                     static_cast<int32_t>(w.size()), toString(w));
  printHex("NmMsg::setDeviceVport: ", payload);
}

// Writes pairs of 4-byte integers with no head, 8 bytes per entry. getApplList reads the first of
// each pair as the plug-in type and the second as the id.
void NmMsg::setApplList(const std::map<int, int>& appl_list) {
  quorl::ByteWriter w;
  for (const auto& p : appl_list) {
    w.i32(p.first);
    w.i32(p.second);
  }
  payload = toString(w);
}

// Accepts the plain device list and the combined one, since the devices come right after the head
// in both. A wrong type or a short head gives an empty map, which looks the same as a list without
// devices.
std::map<int, NmDevice> NmMsg::getDeviceList() const {
  std::map<int, NmDevice> devs;
  ListHead h;
  bool have_head = readHead("getDeviceList", payload, h);
  if (!have_head || (h.ack_type != DEVICE_LIST && h.ack_type != DEVICE_LIST_AND_TRELL_LIST)) {
    if (!quorl::stdoutDiscarded())
      std::printf("NmMsg::getDeviceList: no DEVICE_LIST type in acknowledge.\n");
    return devs;
  }
  size_t off = kListHeadBytes;
  // Both limits are needed: the count stops the walk before the console section of a combined
  // list, and the length check stops it when the count promises more than arrived. A negative
  // count gives no pass at all.
  for (int32_t i = 0; i < h.dev_size && off < payload.size(); ++i) {
    NmDevice d(appl_name, pnm_trace);
    // setDevice gets the bytes left, not just one entry, and its return value is how far to move
    // on. Entries carry no separate length here, so after one that does not fit the next start is
    // unknown and the walk has to end; devices read so far are kept.
    int len = d.setDevice(payload.data() + off, payload.size() - off);
    if (len <= 0) {
      NMMSG_TRACE("device entry %d at offset %zu does not fit in %zu bytes. List ends here.", i,
                  off, payload.size());
      break;
    }
    off += static_cast<size_t>(len);
    devs.emplace(d.getDeviceId(), d);  // a repeated id keeps its first record
    NMMSG_TRACE(
        "device_id=%d map size=%zu type=%d mtms=%s location_code=%s ip=%s vport=0x%x "
        "up=%d.",
        d.getDeviceId(), devs.size(), static_cast<int>(d.getDeviceType()), d.getMtms().c_str(),
        d.getLocationCode().c_str(), d.getIpAddr().c_str(),
        static_cast<unsigned>(d.getVportIpAddr()), d.isConnectionUp() ? 1 : 0);
  }
  if (h.dev_size == 0) {
    NMMSG_TRACE("no devs. number of devices in list=%d.", static_cast<int>(devs.size()));
  }
  return devs;
}

std::map<int, TrellInfo> NmMsg::getPeerTrellList() const {
  std::map<int, TrellInfo> trells;
  ListHead h;
  bool have_head = readHead("getPeerTrellList", payload, h);
  if (!have_head || (h.ack_type != TRELL_LIST && h.ack_type != DEVICE_LIST_AND_TRELL_LIST)) {
    NMMSG_TRACE("no TRELL_LIST type in acknowledge.");
    if (!quorl::stdoutDiscarded())
      std::printf("NmMsg::getPeerTrellList: no TRELL_LIST type in acknowledge.\n");
    return trells;
  }
  // The sign is tested before the cast, because a negative offset would turn into a huge size_t.
  // The upper test keeps the sum below from wrapping round.
  if (h.next_offset < 0 || static_cast<size_t>(h.next_offset) > payload.size()) {
    NMMSG_TRACE("console section offset %d lies outside the payload of %zu bytes.", h.next_offset,
                payload.size());
    return trells;
  }
  // The offset may still lie up to 16 bytes past the payload's end after the head is added; the
  // loop condition then lets no entry be read.
  size_t off = kListHeadBytes + static_cast<size_t>(h.next_offset);
  for (int32_t i = 0; i < h.next_size && off < payload.size(); ++i) {
    TrellInfo t(appl_name, pnm_trace);
    int len = t.setPeerTrell(payload.data() + off, payload.size() - off);
    if (len <= 0) {
      NMMSG_TRACE("console entry %d at offset %zu does not fit in %zu bytes. List ends here.", i,
                  off, payload.size());
      break;
    }
    off += static_cast<size_t>(len);
    // As with the devices, a repeated id keeps its first record.
    trells.emplace(t.getId(), t);
    NMMSG_TRACE("trell id=%d len=%d offset=%zu map size=%zu.", t.getId(), len, off, trells.size());
  }
  NMMSG_TRACE("number of trells=%d.", static_cast<int>(trells.size()));
  return trells;
}

std::map<int, std::string> NmMsg::getDeviceIpAddr() const {
  std::map<int, std::string> out;
  ListHead h;
  bool have_head = readHead("getDeviceIpAddr", payload, h);
  if (!have_head || h.ack_type != SW_IP_ADDRESS_LIST) {
    if (!quorl::stdoutDiscarded())
      std::printf("NmMsg::getDeviceIpAddr: no SW_IP_ADDRESS_LIST type in acknowledge.\n");
    return out;
  }
  quorl::ByteReader r(payload.data(), payload.size());
  r.seek(kListHeadBytes);
  // The head's counts are not used: pairs of texts are read until the bytes run out. Both texts
  // are consumed before the id is judged, so a skipped entry does not shift the ones after it.
  while (r.remaining() > 0) {
    std::string id_text, addr;
    r.cstrOrRest(id_text);
    r.cstrOrRest(addr);
    char* end = nullptr;
    unsigned long id = std::strtoul(id_text.c_str(), &end, 16);
    // strtoul stops at the first character that is not a hexadecimal digit, so "12g" is skipped as
    // a whole. The empty text needs its own test, because there the end pointer already stands on
    // the zero byte.
    if (id_text.empty() || end == nullptr || *end != '\0') continue;  // not a number: skipped
    out.emplace(static_cast<int>(id), addr);
  }
  return out;
}

std::map<int, int> NmMsg::getDeviceVport() const {
  std::map<int, int> out;
  ListHead h;
  bool have_head = readHead("getDeviceVport", payload, h);
  if (!have_head || h.ack_type != CEC_VPORT_LIST) {
    if (!quorl::stdoutDiscarded())
      std::printf("NmMsg::getDeviceVport: no CEC_VPORT_LIST type in acknowledge.\n");
    return out;
  }
  quorl::ByteReader r(payload.data(), payload.size());
  r.seek(kListHeadBytes);
  // A pair is read only when all its 8 bytes are present, so a trailing half pair is dropped and
  // never combined with an old value. The first vport of a repeated id wins.
  int32_t id = 0, vport = 0;
  while (r.fits(8) && r.i32(id) && r.i32(vport)) out.emplace(id, vport);
  return out;
}

std::map<eNmMsgPlugInType, int> NmMsg::getApplList() const {
  std::map<eNmMsgPlugInType, int> out;
  if (!quorl::stdoutDiscarded()) std::printf("NmMsg::getApplList: payload=%zu\n", payload.size());
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t type = 0, id = 0;
  // Without a head there is no type or count to check: a payload of 20 bytes yields two pairs and
  // the last 4 bytes are ignored. The type is cast without comparing it with the enum's known
  // values.
  while (r.fits(8) && r.i32(type) && r.i32(id)) {
    out.emplace(static_cast<eNmMsgPlugInType>(type), id);
  }
  return out;
}

eNmMsgPlugInType NmMsg::getClientType() const {
  // The payload has to be exactly one integer. A list from setApplList is a multiple of 8 bytes
  // long and can therefore not be mistaken for a client type.
  if (payload.size() != 4) return QUORL_UNDEFINED;
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t type = QUORL_UNDEFINED;
  r.i32(type);
  return static_cast<eNmMsgPlugInType>(type);
}
