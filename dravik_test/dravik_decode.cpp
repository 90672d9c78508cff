// DravikTest: what the operator reads. parseResponse prints every message of
// the command connection (header, payload in hexadecimal and characters, the
// decoding of the reply kinds the shell knows, the trip time);
// parseResponseForVportList keeps the Bosquin vport list from the vport-list
// connection. Every field read lies inside the message's own payload: the
// payload buffer behind it may still hold an earlier message's bytes.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "ByteCodec.h"
#include "dravik_test.h"
#include "hs_constants.h"

using quorl::ByteOrder;

namespace {

// The 16 blanks equal the width of labels such as "PAYLOAD HEX   : ", so a continued row starts
// under the first value of the row above.
constexpr const char* CONTINUATION = "\n                ";  // a new line and 16 blanks
// The BPA command of a DCA event that reports (and wants acknowledged) a
// switch-chip or link event.
constexpr uint8_t DCA_EVENT_COMMAND = 0x7A;
// These three values are matched against bytes 4 and 5 of a JTAG record. A
// KV_BPA_PASSTHROUGH_RESPONSE carries the same record 24 bytes further in, so there they are bytes
// 28 and 29.
constexpr uint8_t JTAG_MAJOR = 2;
constexpr uint8_t JTAG_READ = 'r';
constexpr uint8_t JTAG_WRITE = 'w';

std::string hex2(uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

// High byte first: the bytes 01 02 give 258. The FIPS reply records use this order, while le16
// reads the CSP scratch pad. Neither checks a length, so the caller must know that two bytes are
// there.
uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Where the payload sections break their lines: after byte 23 and then
// every 36 bytes for a FIPS payload, else after every 36th byte.
bool breakAfter(size_t i, bool fips) {
  // With fips set the breaks come after bytes 23, 59 and 95, which leaves the first 24 bytes on a
  // row of their own. Otherwise they come after bytes 35, 71 and so on.
  if (fips) return i == 23 || (i > 23 && (i - 23) % 36 == 0);
  return (i + 1) % 36 == 0;
}

}  // namespace

// Called twice per message, once for each form. Both forms give every byte two columns and use the
// same group blanks and line breaks, so a character stands directly below its hexadecimal digits.
// An empty payload prints the label alone.
void DravikTest::printPayloadSection(const HsMessage& msg, bool hex) {
  const uint8_t* p = msg.payloadBytes();
  size_t n = msg.getPayloadLength();
  bool fips = n >= 3 && p[0] == 0xDE && p[1] == 0xCA && p[2] == 0xFF;
  std::string line = hex ? "PAYLOAD HEX   : " : "PAYLOAD ASCII : ";
  for (size_t i = 0; i < n; ++i) {
    if (hex) {
      line += hex2(p[i]);
    } else if (p[i] >= 0x21 && p[i] <= 0x7E) {
      line += ' ';
      line += static_cast<char>(p[i]);
    } else {
      // Bytes outside 0x21 to 0x7E, the blank included, still take two columns; anything else
      // would shift the rest of the row against the hexadecimal one.
      line += "  ";
    }
    if (i % 4 == 3) line += ' ';
    if (breakAfter(i, fips)) line += CONTINUATION;
  }
  *out_ << line << "\n";
}

// Each label shares its line with the field's bytes, because dumpBytes ends the line. Nothing is
// checked here: the caller must have made sure that the record reaches the largest at + width of
// its list.
void DravikTest::dumpFields(const uint8_t* record, std::initializer_list<RecordField> fields) {
  for (const RecordField& f : fields) {
    *out_ << f.label;
    dumpBytes(record + f.at, f.width);
  }
}

// Values are read low byte first, so the bytes 01 02 00 00 print as 00000201. A tail of fewer than
// four bytes is ignored: a length of 10 gives two values.
void DravikTest::printU32List(const char* label, const uint8_t* bytes, size_t length) {
  std::string line = label;
  char buf[16];
  size_t count = length / 4;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    quorl::ByteReader(bytes + 4 * i, 4).u32At(0, v, ByteOrder::Little);
    std::snprintf(buf, sizeof buf, "%08x ", v);
    line += buf;
    if (i % 9 == 8) line += CONTINUATION;
  }
  *out_ << line << "\n";
}

// On an empty queue this returns a static, default-built message, so the reference is valid either
// way. The main loop calls it before parseResponse to tell events from answers; do not keep the
// reference once the message has left the queue.
const HsMessage& DravikTest::peekResponse() const {
  static const HsMessage none;
  return command_in.in_queue.empty() ? none : command_in.in_queue.front();
}

// Handles one message per call and returns what decodeDcaEvent reports for an acknowledgement, or
// 0 for other kinds. The main loop adds that result to its count of outstanding requests, so
// returning anything else would end a scripted run too early or never.
int DravikTest::parseResponse() {
  if (command_in.in_queue.empty()) return 0;
  // This is a local copy that p points into, so it has to live until the decoding below is
  // finished.
  HsMessage msg = getResponse();
  HsHeader h = msg.hsGetHeader();
  const uint8_t* p = msg.payloadBytes();
  const size_t n = msg.getPayloadLength();
  char buf[96];

  *out_ << "DECODE HEADER : \n";
  std::snprintf(buf, sizeof buf, "HDR->BOP      : %08x\n", h.bop);
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->MAJOR    :       %02x\n", h.major);
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->MINOR    :       %02x\n", h.minor);
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->LENGTH   :     %04x\n", h.length);
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->VPORT    : %08x\n", h.vport);
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->CAGE     :       %02x\n", msg.hsGetCageId());
  *out_ << buf;
  std::snprintf(buf, sizeof buf, "HDR->RESERVED :       %02x\n", msg.hsGetInternalUse());
  *out_ << buf;
  uint32_t corr[4];
  for (int i = 0; i < 4; ++i) {
    quorl::ByteReader(h.corr + 4 * i, 4).u32At(0, corr[i], ByteOrder::Little);
  }
  std::snprintf(buf, sizeof buf, "HDR->CORR     : %08x %08x %08x %08x\n", corr[0], corr[1], corr[2],
                corr[3]);
  *out_ << buf;

  printPayloadSection(msg, true);
  printPayloadSection(msg, false);

  const uint8_t major = h.major;
  const uint8_t minor = h.minor;
  int sent = 0;
  if (major == HS_QUERY) {
    switch (minor) {
      case QUERY_BPAS_RESPONSE:
      case QUERY_CSPS_RESPONSE:
      case QUERY_GLOBAL_CSPS_RESPONSE:
      case QUERY_GLOBAL_BPAS_RESPONSE:
      case QUERY_FSPS_RESPONSE:
      case QUERY_REMOTE_CSPS_RESPONSE:
      case QUERY_REMOTE_BPAS_RESPONSE:
      case QUERY_KV_BPAS_RESPONSE:
        printU32List("VPORT LIST    : ", p, n);
        break;
      case QUERY_IB_SWITCHES_RESPONSE:
        printU32List("IP ADDRESS    : ", p, n);
        break;
      case QUERY_GLOBAL_IPS_RESPONSE:
        printU32List("IP LIST       : ", p, n);
        break;
      default:
        break;
    }
  } else if (major == HS_CSP_PASS_THROUGH && minor == CSP_RESPONSE) {
    decodeCspReply(msg);
  } else if (major == HS_FSP_MAJOR && minor == FSP_PASSTHROUGH_RESPONSE) {
    FspHeader fh;
    // The order of these tests matters: the header must decode before its status is read, and a
    // nonzero status ends the decoding, so target and opcode choose a formatter only for a
    // successful reply.
    if (!FspHeader::decode(p, n, fh)) {
      *out_ << "              : reply shorter than its FIPS header, not decoded\n";
    } else if (fh.status != 0) {
      std::snprintf(buf, sizeof buf, "Bad CEC-FSP response=0x%04x\n", fh.status);
      *out_ << buf;
    } else if (fh.target == HwsMsg::FIPS_FUNC_CHIC && fh.opcode == fips::OP_SCOM) {
      dumpKvScomData(p + FspHeader::SIZE, n - FspHeader::SIZE);
    } else if (fh.target == HwsMsg::FIPS_FUNC_TRELLX &&
               fh.opcode == HwsMsg::FIPS_OP_GET_CEC_FRAME_CAGE) {
      // The frame number fills bytes 24 and 25 and the cage byte 26, hence at least 27 bytes.
      if (n < 27) {
        *out_ << "              : frame and cage reply too short, not decoded\n";
      } else {
        dumpFields(p, {{"FRAME NUMBER   :       ", 24, 2}, {"CAGE ID   :       ", 26, 1}});
      }
    } else if (fh.target == HwsMsg::FIPS_FUNC_CHIC &&
               fh.opcode == fips::OP_ADAPTER_TOPOLOGY_STATE) {
      dumpAdapterTopologyStateInfo(p + FspHeader::SIZE, n - FspHeader::SIZE);
    }
  } else if (major == HS_BPA_PASS_THROUGH && minor == BPA_DATA_RESPONSE) {
    // The length test comes first because bytes 4 and 5 are read next. A pass-through reply that
    // is not a JTAG record gets no decoding beyond the dump above.
    if (n >= 6 && p[4] == JTAG_MAJOR && (p[5] == JTAG_READ || p[5] == JTAG_WRITE))
      dumpJtagData(p, n);
  } else if (major == HS_FSP_MAJOR && minor == KV_BPA_PASSTHROUGH_RESPONSE) {
    FspHeader fh;
    if (!FspHeader::decode(p, n, fh)) {
      *out_ << "              : reply shorter than its FIPS header, not decoded\n";
    } else if (fh.status != 0) {
      std::snprintf(buf, sizeof buf, "Bad BPA-FSP response=0x%04x\n", fh.status);
      *out_ << buf;
    } else if (n >= 30 && p[28] == JTAG_MAJOR && (p[29] == JTAG_READ || p[29] == JTAG_WRITE)) {
      // Skipping 24 bytes puts the record at offset 0, as dumpJtagData expects. The test for 30
      // bytes covers only the two bytes compared here; the formatter checks the rest of the length
      // itself.
      dumpJtagData(p + 24, n - 24);
    }
  } else if (major == HS_ASYNC && (minor == BPA_ASYNC || minor == KV_BPA_ASYNC)) {
    sent = decodeDcaEvent(msg);
  } else if (major == HS_IB_MAJOR &&
             (minor == IB_ADD_SWITCH_RESPONSE || minor == IB_REMOVE_SWITCH_RESPONSE)) {
    printU32List("IP Address  : ", p, n);
  }

  // The microsecond difference may be negative, and the seconds make up for it: sent at 5 s 900000
  // and received at 6 s 100000 gives 1000000 - 800000 = 200000 usec.
  long long trip = static_cast<long long>(in_timestamp.tv_sec - out_timestamp.tv_sec) * 1000000LL +
                   (in_timestamp.tv_usec - out_timestamp.tv_usec);
  *out_ << std::dec << "TRIP TIME     : " << trip << " usec\n\n" << std::endl;
  return sent;
}

// Bytes 5, 6 and 7 together select the decoding and byte 4 is the return code, with 0 as good. A
// combination not listed prints nothing more.
void DravikTest::decodeCspReply(const HsMessage& msg) {
  const uint8_t* p = msg.payloadBytes();
  const size_t n = msg.getPayloadLength();
  if (n < 8) {
    *out_ << "              : reply shorter than its CSP command head, not decoded\n";
    return;
  }
  const uint8_t dir = p[5], cls = p[6], cmd = p[7];
  const bool good = p[4] == 0;
  const char* rc = good ? " - GOOD RC" : " - BAD RC";
  if (dir == 1 && cls == 0x01 && cmd == 0x28) {
    if (n >= 44 + 32) {
      dumpBosquinScomData(p + 44, n - 44);
    } else {
      *out_ << "              : SCOM reply too short for its record, not decoded\n";
    }
  } else if (dir == 1 && cls == 0x01 && cmd == 0x04) {
    // Built with an explicit length, so a zero byte does not end the text and the search for the
    // dot stays inside the payload.
    std::string text(reinterpret_cast<const char*>(p + 8), n - 8);
    unsigned value = 0xFF;
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
      unsigned long long number = 0;
      // Reads the digits after the first dot up to the first other character. Reducing modulo 256
      // at each step keeps the number small however many digits arrive.
      for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = (number * 10 + static_cast<unsigned>(text[i] - '0')) % 256;
      }
      value = static_cast<unsigned>(number);
      if (value == 0) value = 0xFF;
    }
    // Pairs of that number and its cage: text with ".14" gives cage 8, and 18 gives cage 0. A
    // number without a pair leaves 0xFF. The cage is printed in hexadecimal, so 32, which is cage
    // 16, shows as 10.
    static const std::pair<unsigned, uint8_t> cages[] = {
        {1, 1},   {2, 2},   {5, 3},   {6, 4},   {9, 5},   {10, 6},  {13, 7},  {14, 8}, {19, 9},
        {20, 10}, {23, 11}, {24, 12}, {27, 13}, {28, 14}, {31, 15}, {32, 16}, {18, 0}};
    uint8_t cage = 0xFF;
    for (const auto& c : cages) {
      if (c.first == value) cage = c.second;
    }
    *out_ << "CAGE NUMBER   :       ";
    dumpBytes(&cage, 1);
  } else if (dir == 1 && cls == 0x08 && cmd == 0x1B) {
    *out_ << "              : CSP OPEN READ TABLE" << rc << "\n";
  } else if (dir == 1 && cls == 0x08 && cmd == 0x1C) {
    *out_ << "              : CSP OPEN WRITE TABLE" << rc << "\n";
  } else if (dir == 1 && cls == 0x08 && cmd == 0x19) {
    *out_ << "              : CSP READ TABLE" << rc << "\n";
    // Byte 11 must be 7 for the rows to be printed as a scratch pad; for another value only the
    // return code line appears.
    if (n >= 12 && p[11] == 7) {
      *out_ << "DRAVIK SCRATCHPAD: SCN  EPID  NET VAL? UNUSED\n";
      char buf[96];
      for (size_t i = 0; i < 8; ++i) {
        // Eight entries of 8 bytes start at byte 20, so a full table needs 84 bytes. An entry is
        // printed only when it is whole: with 40 bytes, entries 0 and 1 appear and entry 2, which
        // would end at 44, stops the loop.
        size_t at = 20 + 8 * i;
        if (at + 8 > n) {
          *out_ << "              : scratch pad reply ends before adapter " << i << "\n";
          break;
        }
        std::snprintf(buf, sizeof buf, "ADAPTER %zu     : %4u %4u %4u %4u %04x \n", i, le16(p + at),
                      le16(p + at + 2), p[at + 4], p[at + 5], le16(p + at + 6));
        *out_ << buf;
      }
    }
  } else if (dir == 2 && cls == 0x08 && cmd == 0x19) {
    *out_ << "              : CSP WRITE TABLE" << rc << "\n";
  } else if (dir == 2 && cls == 0x08 && cmd == 0x1B) {
    *out_ << "              : ";
    // Byte 12 tells which kind of close this was. A shorter reply, or another value there, prints
    // the return code alone.
    if (n >= 13) {
      if (p[12] == 0x80) *out_ << "CSP CLOSE READ TABLE";
      if (p[12] == 0x01) *out_ << "CSP CLOSE WRITE TABLE COMMIT";
      if (p[12] == 0xFF) *out_ << "CSP CLOSE WRITE TABLE DISCARD";
    }
    *out_ << rc << "\n";
  }
}

// The two event kinds hold the same fields at different offsets, so the first part only sets
// positions and the rest is shared. Returns 0 when nothing was acknowledged, otherwise the result
// of sendDcaAsyncAck.
int DravikTest::decodeDcaEvent(const HsMessage& msg) {
  HsHeader h = msg.hsGetHeader();
  const uint8_t* p = msg.payloadBytes();
  // Signed on purpose: the subtractions below can go under zero, and that negative value is how a
  // payload that is too short is recognised.
  const long n = static_cast<long>(msg.getPayloadLength());
  const uint8_t* event;
  long data_length;
  size_t cmd_at, type_at, cage_at, seq_at, data_at;
  if (h.minor == BPA_ASYNC) {
    event = p;
    data_length = n - 16;
    cmd_at = 0;
    type_at = 2;
    cage_at = 3;
    seq_at = 6;
    data_at = 16;
  } else {
    if (n < 24 + 12) return 0;  // not even the event's fixed fields
    event = p + 24;
    // Data starts at payload byte 24 + 20 = 44, and the last p[15] bytes are left out. With 100
    // bytes and p[15] = 8, the data is the 48 bytes from 44 to 91.
    data_length = n - p[15] - 44;
    cmd_at = 3;
    type_at = 6;
    cage_at = 7;
    seq_at = 10;
    data_at = 20;
  }
  // The length is tested before the event is touched. For BPA_ASYNC, a length of 0 or more means
  // at least 16 bytes, which covers each field read below.
  if (data_length < 0 || event[cmd_at] != DCA_EVENT_COMMAND) return 0;
  const char* type;
  switch (event[type_at]) {
    case 'A':
      type = "SWITCH CHIP ATTENTION";
      break;
    case 'L':
      type = "SWITCH LINK UP";
      break;
    case 'M':
      type = "MASTER DCA ACTIVATED";
      break;
    case 'P':
      type = "POWER ON COMPLETE";
      break;
    case 'R':
      type = "RISER CARD PLUG/UNPLUG";
      break;
    default:
      type = "UNKNOWN ASYNC TYPE";
      break;
  }
  *out_ << "DCA ASYNC     : " << type << "\n";
  std::string line = "ASYNC PAYLOAD : ";
  for (long i = 0; i < data_length; ++i) {
    line += hex2(event[data_at + static_cast<size_t>(i)]);
    if (i % 4 == 3) line += ' ';
    if (i % 36 == 35) line += CONTINUATION;
  }
  *out_ << line << "\n";
  // An event of unknown type gets this far too and is acknowledged like the others. The
  // acknowledgement returns the event's two sequence bytes, its vport and its cage.
  if (!auto_ack_dca) return 0;
  return sendDcaAsyncAck(event[seq_at], event[seq_at + 1], h.vport, event[cage_at]);
}

void DravikTest::parseResponseForVportList() {
  if (vport_in.in_queue.empty()) return;
  HsMessage msg = vport_in.in_queue.front();
  vport_in.in_queue.pop_front();
  HsHeader h = msg.hsGetHeader();
  const uint8_t* p = msg.payloadBytes();
  const size_t n = msg.getPayloadLength();
  if (h.major == HS_QUERY &&
      (h.minor == QUERY_GLOBAL_BPAS_RESPONSE || h.minor == QUERY_GLOBAL_CSPS_RESPONSE)) {
    // A list reply replaces the list instead of adding to it, so asking again leaves no
    // duplicates. Up and down events then change it one vport at a time.
    vport_list_bosquin.clear();
    for (size_t i = 0; i + 4 <= n; i += 4) {
      uint32_t v = 0;
      quorl::ByteReader(p + i, 4).u32At(0, v, ByteOrder::Little);
      vport_list_bosquin.push_back(v);
    }
  } else if (h.major == HS_QUERY &&
             (h.minor == QUERY_GLOBAL_BPAS_FAILURE || h.minor == QUERY_GLOBAL_CSPS_FAILURE)) {
    *out_ << "Query Bosquin Vports request failed." << std::endl;
  } else if (h.major == HS_REGISTER && h.minor == REG_MASK_FAILURE) {
    *out_ << "Register Mask request failed." << std::endl;
  } else if (h.major == HS_ASYNC && (h.minor == BPA_UP_ASYNC || h.minor == CSP_UP_ASYNC)) {
    vport_list_bosquin.push_back(h.vport);
  } else if (h.major == HS_ASYNC && (h.minor == BPA_DOWN_ASYNC || h.minor == CSP_DOWN_ASYNC)) {
    // Removes every entry equal to the vport, so one down event is enough even if it was listed
    // twice.
    vport_list_bosquin.remove(h.vport);
  }
}

// ---- dump formatters -----------------------------------------------------------

void DravikTest::dumpBytes(const uint8_t* byte_ptr, size_t length) {
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    line += hex2(byte_ptr[i]);
    if (i % 4 == 3) line += ' ';
    if (i % 36 == 35) line += CONTINUATION;
  }
  *out_ << line << "\n";
}

// The record must hold 32 bytes, which both callers check. They pass their own title for bytes 4
// to 7, the one field they label differently.
void DravikTest::dumpScomDataRecord(const uint8_t* r, const char* adapterTitle) {
  switch (r[1]) {
    case 0:
      *out_ << "SCOM READ\n";
      break;
    case 1:
      *out_ << "SCOM WRITE\n";
      break;
    case 2:
      *out_ << "SCOM WRITE UNDER MASK\n";
      break;
    default:
      *out_ << "SCOM ERROR IN PAYLOAD\n";
      break;
  }
  dumpFields(r, {{"ENTRY VALID   : ", 0, 1},
                 {"READ/WR/MASK  : ", 1, 1},
                 {"RESERVED      : ", 2, 1},
                 {"SELECT MODE   : ", 3, 1},
                 {adapterTitle, 4, 4},
                 {"SCOM ADDRESS  : ", 8, 4},
                 {"RESERVED      : ", 12, 4},
                 {"DATA          : ", 16, 8},
                 {"MASK          : ", 24, 8}});
}

void DravikTest::dumpBosquinScomData(const uint8_t* payload, size_t length) {
  if (length < 32) return;
  dumpScomDataRecord(payload, "CHIP ID       : ");
}

// The reply starts with a 4-byte head whose first two bytes are the record count, followed by
// records of 32 bytes. Records that fit are printed even if a later one is cut off.
void DravikTest::dumpKvScomData(const uint8_t* response, size_t length) {
  if (length < 4) {
    *out_ << "              : SCOM reply too short for its record count, not decoded\n";
    return;
  }
  uint16_t count = be16(response);
  for (size_t i = 0; i < count; ++i) {
    // Two records need 4 + 64 = 68 bytes. If 68 bytes announce three, record 2 would end at 100
    // and the loop stops there.
    size_t at = 4 + 32 * i;
    if (at + 32 > length) {
      *out_ << "              : SCOM reply ends before record " << i << " of " << count << "\n";
      return;
    }
    dumpScomDataRecord(response + at, "SMA NUMBER    : ");
  }
}

// The head gives the offset of the first record, counted from the start of the response, and the
// number of records. Each record's own size then leads to the next one.
void DravikTest::dumpAdapterTopologyStateInfo(const uint8_t* response, size_t length) {
  if (length < 4) {
    *out_ << "              : topology reply too short for its record count, not decoded\n";
    return;
  }
  uint16_t offset = be16(response);
  uint16_t count = be16(response + 2);
  for (uint16_t i = 0; i < count; ++i) {
    // The 20 fixed bytes must fit before the record is read; this also keeps length - offset below
    // from wrapping.
    if (static_cast<size_t>(offset) + 20 > length) {
      *out_ << "              : topology record " << i << " does not fit the reply, stopped\n";
      return;
    }
    int size = dumpAdapterTopologyStateInfoRecord(response + offset, length - offset);
    // A size of 0 would leave the offset where it is and print the same record again for each
    // remaining count.
    if (size <= 0) {
      *out_ << "              : topology record " << i << " has size 0, stopped\n";
      return;
    }
    offset = static_cast<uint16_t>(offset + size);
  }
}

int DravikTest::dumpAdapterTopologyStateInfoRecord(const uint8_t* r, size_t length) {
  if (length < 20) return 0;
  dumpFields(r, {{"RECORD SIZE   : ", 0, 2},
                 {"RESERVED      : ", 2, 2},
                 {"HANDLE        : ", 4, 4},
                 {"CONF/STAT MASK: ", 8, 4},
                 {"PARTNER HANDLE: ", 12, 4},
                 {"Adapter CCIN  : ", 16, 2},
                 {"LOC CODE SIZE : ", 18, 2}});
  const size_t loc_size = be16(r + 18);
  // Stops at a zero byte, at the announced size or at the end of the reply, whichever comes first,
  // so a size that is too large cannot lead past the payload.
  auto text = [&](size_t at, size_t max) {
    std::string s;
    for (size_t i = at; i < length && i < at + max && r[i] != 0; ++i) {
      s += static_cast<char>(r[i]);
    }
    return s;
  };
  *out_ << "LOC CODE      : " << text(20, loc_size) << "\n";
  // The second size field follows the first text directly: a location code size of 24 puts it at
  // bytes 44 and 45 and its text at 46.
  const size_t group_at = 20 + loc_size;
  if (group_at + 2 > length) {
    *out_ << "              : record ends inside its location code\n\n";
  } else {
    *out_ << "GROUP LOC SIZE: ";
    dumpBytes(r + group_at, 2);
    *out_ << "GROUP LOC CODE: " << text(group_at + 2, be16(r + group_at)) << "\n";
    *out_ << "\n";
  }
  return be16(r);
}

// After a 16-byte head come register values of 4 bytes. Bit k of the mask in byte 7 stands for
// chip k, and only chips whose bit is set get a line.
void DravikTest::dumpJtagData(const uint8_t* payload, size_t length) {
  if (length < 16) {
    *out_ << "              : JTAG reply too short, not decoded\n";
    return;
  }
  const uint8_t op = payload[5];
  *out_ << (op == 'r' ? "JTAG READ" : op == 'w' ? "JTAG WRITE" : "JTAG ERROR IN PAYLOAD") << "\n";
  dumpFields(payload, {{"BPA RC        : ", 0, 1},
                       {"BPA SEQ       : ", 1, 1},
                       {"DCA SRCID     : ", 2, 1},
                       {"DCA SEQ NUM   : ", 3, 1},
                       {"DCA MAJOR OP  : ", 4, 1},
                       {"DCA MINOR OP  : ", 5, 1},
                       {"DCA RING      : ", 6, 1},
                       {"DCA CHIP MASK : ", 7, 1},
                       {"DCA WORD COUNT: ", 8, 1},
                       {"DCA REG COUNT : ", 9, 1},
                       {"DCA STATUS    : ", 10, 4},
                       {"REG ADDRESS   : ", 14, 2}});
  const uint8_t mask = payload[7];
  size_t at = 16;
  for (int chip = 0; chip < 8; ++chip) {
    if (!(mask & (1u << chip))) continue;
    if (at + 4 > length) {
      *out_ << "              : JTAG reply ends before chip " << chip << "\n";
      return;
    }
    *out_ << "CHIP " << chip << " REG VAL: ";
    dumpBytes(payload + at, 4);
    // A read reply holds one value per selected chip: mask 0x05 takes chip 0 from byte 16 and chip
    // 2 from byte 20. For a write the position stays, so each selected chip shows the same value.
    if (op == 'r') at += 4;
  }
}
