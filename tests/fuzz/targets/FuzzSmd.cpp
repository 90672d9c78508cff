// The switch daemon's entry points: the trap decoder on raw datagrams, the
// request OID texts, the explore's table readers and replies, and its three
// configuration files.
#include "FuzzSmd.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "Quorlsmd.h"
#include "Session.h"
#include "SessionResult.h"
#include "Settings.h"
#include "SnmpCommunity.h"
#include "SnmpText.h"
#include "SnmpVarFixture.h"
#include "TsTrap.h"

namespace quorl {
namespace fuzz {

namespace {

// The helper of the same name in FuzzCommon.cpp sits in an unnamed namespace and cannot be reached
// from here.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// One daemon for all inputs of the process, made after the root so that its paths resolve there.
// State that must not pass from input to input belongs in the Session, which smdExplore() makes
// anew.
Quorlsmd& daemon() {
  static Quorlsmd* d = nullptr;
  if (d == nullptr) {
    ensureRoot();
    snmp::pinPrintOptions();
    d = new Quorlsmd();
  }
  return *d;
}

// The tag and length of an ASN.1 header at `at`; false when it does not fit.
bool asnHeader(const uint8_t* data, size_t size, size_t& at, uint8_t& tag, size_t& len) {
  // The smallest header is a tag and one length byte.
  if (at + 2 > size) return false;
  tag = data[at++];
  uint8_t first = data[at++];
  // Short form: with the top bit clear, the byte is the length itself, 0 to 127.
  if ((first & 0x80) == 0) {
    len = first;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow, so 30 82 01 05 gives tag
  // 0x30, length 261 and moves at by 4. A count of 0 (the indefinite form) or above 4 is refused.
  // The length is what the header claims and is not compared with the bytes that remain.
  size_t n = first & 0x7F;
  if (n == 0 || n > 4 || at + n > size) return false;
  len = 0;
  for (size_t i = 0; i < n; ++i) len = len << 8 | data[at++];
  return true;
}

}  // namespace

// The position in this list is part of the input format: putName() writes it as a byte and
// smdExplore() reads it back modulo the size. Moving or inserting an entry changes what saved
// inputs mean, so a new root belongs at the end.
const std::vector<std::vector<oid>>& exploreRoots() {
  static const std::vector<std::vector<oid>> roots = {
      {1, 3, 6, 1, 2, 1, 1},                    // system group
      {1, 3, 6, 1, 2, 1, 2, 2, 1},              // ifTable
      {1, 3, 6, 1, 3, 117, 1, 2, 1, 1},         // node table
      {1, 3, 6, 1, 3, 117, 1, 4, 1, 1},         // port table
      {1, 3, 6, 1, 3, 117, 1, 15, 1, 1},        // partition table
      {1, 3, 6, 1, 3, 117, 1, 1, 1, 1},         // subnet-manager table
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1},     // neighbour table
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1},     // interface to port
      {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4, 1},     // node GUID to slot
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1},  // card table
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1},  // fans
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1},  // power supplies
      {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1},  // sensors
      {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1},  // trap receivers
      {1, 3, 6, 1, 4, 1, 6203, 1, 2},           // chassis
      {1, 3, 6, 1, 4, 1, 6203, 1, 1},           // time, boot configuration
      {1, 3, 6, 1, 4, 1, 6203, 1},              // the vendor tree
  };
  return roots;
}

std::string readExplore(Quorlsmd& d, Session& session, const std::function<VarList()>& list,
                        const std::function<std::vector<oid>()>& name) {
  // Drawn one after the other, in this order (the order of arguments would
  // differ between compilers and so would the meaning of a saved input).
  std::vector<VarList> l;
  // The parsers below use lists 0 to 24 and pairs 0 to 9, so the two constants must not fall below
  // 25 and 10.
  for (int i = 0; i < kExploreLists; ++i) l.push_back(list());
  std::vector<VarList> pl;
  std::vector<std::vector<oid>> pn;
  for (int i = 0; i < kExplorePairs; ++i) {
    pl.push_back(list());
    pn.push_back(name());
  }
  // All parsers fill the one result inside the session, from which the replies are then built; the
  // builders therefore come last.
  SessionResult& r = *session.getResultPtr();
  r.parseNodeInfo(l[0]);
  r.parseInterfaceInfo(l[1]);
  r.parseIfIndexToDevMapInfo(l[2]);
  r.parseLinkInfo(l[3]);
  r.parsePartitionInfo(l[4]);
  r.parseCardInfo(l[5]);
  r.parsePowerSupplyInfo(l[6]);
  r.parseFanInfo(l[7]);
  r.parseSensorInfo(l[8]);
  r.parseSmConfigInfo(l[9]);
  r.parseNodeGuidToSlotMap(l[10]);
  r.parseTrapRecverInfo(l[11]);
  r.parseBackPlaneInfo(l[12]);
  r.parseTimeInfo(l[13]);
  r.parseSysInfo(l[14]);
  r.parseBootConfigInfo(l[15]);
  r.parsePortConnTypeInfo(l[16]);
  // The port tables arrive as eight separate lists, handed over together.
  r.parsePortInfo(l[17], l[18], l[19], l[20], l[21], l[22], l[23], l[24]);
  r.parseNodePortInfo(pl[0], pn[0], pl[1], pn[1], pl[2], pn[2], pl[3], pn[3], pl[4], pn[4], pl[5],
                      pn[5]);
  r.parseNodeLinkInfo(pl[6], pn[6], pl[7], pn[7], pl[8], pn[8], pl[9], pn[9]);
  std::string reply = d.buildExploreReply(session);
  reply += d.buildExploreMasterReply(session);
  // The subnet prefix and GUID asked for are fixed, whatever the lists held.
  reply += d.buildExploreMasterNodePortReply(session, "FE:80:00:00:00:00:00:00",
                                             "00:08:F1:05:00:00:01:01");
  return reply;
}

namespace {

// The inverse of the name reader in smdExplore(): a root index, a count of arcs, then the arcs
// below that root.
void putName(std::string& out, const oid* name, size_t len) {
  const auto& roots = exploreRoots();
  // A name under no root keeps index 0 and length 0, so its arcs are written from the start and
  // come back behind the first root. An empty name is written as two zero bytes and reads back as
  // the first root alone.
  size_t best = 0, best_len = 0;
  for (size_t i = 0; i < roots.size(); ++i) {
    const auto& r = roots[i];
    // The longest matching root wins, because roots contain one another:
    // 1.3.6.1.4.1.6203.1.2.5.1.1.7 lies under the vendor tree (8 arcs), the chassis (9) and the
    // card table (12), and is written as 09 01 07.
    if (r.size() > best_len && r.size() <= len && std::equal(r.begin(), r.end(), name)) {
      best = i;
      best_len = r.size();
    }
  }
  out += static_cast<char>(best);
  // The reader takes the count modulo 20, so 19 is the most that survives; further arcs are
  // dropped.
  size_t arcs = std::min<size_t>(len - best_len, 19);
  out += static_cast<char>(arcs);
  for (size_t i = 0; i < arcs; ++i) {
    oid a = name[best_len + i];
    // Arcs below 0xFE take one byte. 0xFF stands for the largest 32-bit arc, and 0xFE announces
    // four bytes, low byte first as Input::u32() reads them: 300 becomes FE 2C 01 00 00, and 254
    // itself also needs the long form.
    if (a < 0xFE) {
      out += static_cast<char>(a);
    } else if (a == 0xFFFFFFFFu) {
      out += '\xFF';
    } else {
      out += '\xFE';
      for (int b = 0; b < 4; ++b) out += static_cast<char>((a >> (8 * b)) & 0xFF);
    }
  }
}

// The counterpart of Input::piece(). The length has one byte, so longer values are cut at 255.
void putPiece(std::string& out, const std::string& value) {
  std::string v = value.substr(0, 255);
  out += static_cast<char>(v.size());
  out += v;
}

void putList(std::string& out, const VarList& list) {
  // The reader takes the count modulo 24; a 24 written here would come back as an empty list.
  size_t n = std::min<size_t>(list.size(), 23);
  out += static_cast<char>(n);
  for (size_t i = 0; i < n; ++i) {
    const netsnmp_variable_list* v = list[i];
    putName(out, v->name, v->name_length);
    std::string value;
    // The kinds are the case numbers of smdExplore(), which reduces them modulo 10. 9 has no case
    // there and falls to the default, a string.
    char kind = 9;
    // Stores the bytes of a host long, which smdExplore() copies back into a long; seeds therefore
    // depend on the host's word size and byte order.
    auto integer = [&](long x) { value.assign(reinterpret_cast<const char*>(&x), sizeof x); };
    switch (v->type) {
      case ASN_INTEGER:
        kind = 0;
        integer(*v->val.integer);
        break;
      case ASN_GAUGE:
        kind = 1;
        integer(static_cast<long>(*v->val.integer));
        break;
      case ASN_TIMETICKS:
        kind = 2;
        integer(static_cast<long>(*v->val.integer));
        break;
      case ASN_COUNTER:
        kind = 8;
        integer(static_cast<long>(*v->val.integer));
        break;
      case ASN_COUNTER64:
        kind = 3;
        integer(static_cast<long>(v->val.counter64->low));
        break;
      case ASN_IPADDRESS:
        kind = 5;
        value.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        break;
      case ASN_OBJECT_ID:
        kind = 6;
        // One byte per arc, so only arcs up to 255 keep their value.
        for (size_t a = 0; a < v->val_len / sizeof(oid); ++a) {
          value += static_cast<char>(v->val.objid[a]);
        }
        break;
      case SNMP_NOSUCHOBJECT:
        kind = 7;
        break;
      case SNMP_NOSUCHINSTANCE:
        // The last digit 7 chooses the exceptions and the tens choose among them: 17 / 10 is 1,
        // the second entry of kinds[] in smdExplore().
        kind = 17;
        break;
      case SNMP_ENDOFMIBVIEW:
        kind = 27;
        break;
      case ASN_NULL:
        kind = 37;
        break;
      default:
        value.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        break;
    }
    out += kind;
    putPiece(out, value);
  }
}

}  // namespace

// Writes lists and names in the order in which readExplore() draws them, so the two must change
// together. What the caller leaves out becomes an empty list or name, because the reader has no
// marks to tell where a missing part would have been.
std::string exploreInput(const std::vector<VarList>& lists,
                         const std::vector<std::vector<oid>>& names) {
  std::string out;
  for (int i = 0; i < kExploreLists; ++i) {
    putList(out, i < static_cast<int>(lists.size()) ? lists[i] : VarList());
  }
  for (int i = 0; i < kExplorePairs; ++i) {
    // The lists of the pairs follow the plain ones in the same vector, while their names are
    // counted from 0.
    size_t at = static_cast<size_t>(kExploreLists + i);
    putList(out, at < lists.size() ? lists[at] : VarList());
    static const std::vector<oid> none;
    const std::vector<oid>& n = static_cast<size_t>(i) < names.size() ? names[i] : none;
    putName(out, n.data(), n.size());
  }
  return out;
}

void smdTrap(const uint8_t* data, size_t size) {
  // Called for what it sets up, the root and the print options; the object itself is not needed
  // here.
  daemon();
  // The datagram first (its length in two bytes), then the sender's answers.
  Input in(data, size);
  size_t len = in.u16();
  std::string datagram = in.rest();
  // A length beyond the input is cut to it, which leaves no answers: 16 with 20 bytes present
  // gives a datagram of 16 and 4 bytes of answers, 300 gives a datagram of 20 and none.
  Input answers(reinterpret_cast<const uint8_t*>(datagram.data()) + std::min(len, datagram.size()),
                datagram.size() - std::min(len, datagram.size()));
  datagram.resize(std::min(len, datagram.size()));
  // Only community messages reach the decoder: the listener speaks v1 and
  // v2c, and net-snmp's v3 path needs a configured engine.
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  size_t at = 0, l = 0;
  uint8_t tag = 0;
  // The message must open with a SEQUENCE (0x30) and go on with a one-byte INTEGER (0x02), its
  // version.
  if (!asnHeader(bytes, datagram.size(), at, tag, l) || tag != 0x30) return;
  if (!asnHeader(bytes, datagram.size(), at, tag, l) || tag != 0x02 || l != 1) return;
  // The version is 0 for v1 and 1 for v2c; v3 carries 3.
  if (at >= datagram.size() || bytes[at] > 1) return;

  netsnmp_session sess;
  snmp_sess_init(&sess);
  netsnmp_pdu* pdu = snmp_pdu_create(0);
  // A writable copy of exactly the datagram's length, as snmp_parse() takes a non-const buffer.
  std::vector<u_char> buf(datagram.begin(), datagram.end());
  if (snmp_parse(nullptr, &sess, pdu, buf.data(), buf.size()) == 0 &&
      (pdu->command == SNMP_MSG_TRAP2 || pdu->command == SNMP_MSG_INFORM)) {
    std::vector<std::string> said;
    while (!answers.empty()) said.push_back(answers.piece());
    // Takes the place of asking the sender: the n-th name gets the n-th piece, names without one
    // get an empty text, and opened is false when the input held no answers at all.
    TsTrap trap([&](const std::string&, const std::vector<std::vector<oid>>& names, bool& opened) {
      opened = !said.empty();
      std::vector<std::string> out;
      for (size_t i = 0; i < names.size(); ++i) out.push_back(i < said.size() ? said[i] : "");
      return out;
    });
    trap.parseTrap(pdu, "127.0.0.11");
  }
  // Reached whether or not the parse succeeded; the early returns above come before the PDU is
  // created.
  snmp_free_pdu(pdu);
}

void smdOidVals(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Exactly the arcs the text can fill, so that a write past them is seen.
  std::vector<oid> arcs((size + 2) / 3);
  // The whole text must be reported as used, whatever its characters. Seven characters leave room
  // for (7 + 2) / 3 = 3 arcs, an empty text for none.
  check(Session::setOidVals(arcs.data(), text) == size);
}

void smdExplore(const uint8_t* data, size_t size) {
  Quorlsmd& d = daemon();
  Input in(data, size);
  const auto& roots = exploreRoots();
  // The modulo operations make every byte meaningful, so no input is refused: any index finds a
  // root and at most 19 arcs follow it.
  auto name = [&] {
    std::vector<oid> n = roots[in.byte() % roots.size()];
    for (uint8_t i = 0, len = in.byte() % 20; i < len; ++i) {
      uint8_t b = in.byte();
      n.push_back(b == 0xFF ? 0xFFFFFFFFu : b == 0xFE ? in.u32() : b);
    }
    return n;
  };
  auto var = [&]() -> netsnmp_variable_list* {
    // Name, kind and value are drawn in the order putList() writes them.
    std::vector<oid> n = name();
    uint8_t kind = in.byte();
    std::string value = in.piece();
    long integer = 0;
    // A value shorter than a long leaves the remaining bytes zero, a longer one is cut, and an
    // empty one gives 0.
    std::memcpy(&integer, value.data(), std::min(value.size(), sizeof integer));
    switch (kind % 10) {
      case 0:
        return quorl::test::intVar(n, integer);
      case 1:
        return quorl::test::intVar(n, integer, ASN_GAUGE);
      case 2:
        return quorl::test::intVar(n, integer, ASN_TIMETICKS);
      case 3: {
        struct counter64 c = {static_cast<u_long>(integer & 0xFFFFFFFF),
                              static_cast<u_long>((integer >> 16) & 0xFFFF)};
        return quorl::test::makeVar(n, ASN_COUNTER64, &c, sizeof c);
      }
      case 5:
        return quorl::test::makeVar(n, ASN_IPADDRESS, value.data(), value.size());
      case 6: {
        std::vector<oid> v;
        for (unsigned char c : value) v.push_back(c);
        // The length is counted in bytes, not in arcs.
        return quorl::test::makeVar(n, ASN_OBJECT_ID, v.data(), v.size() * sizeof(oid));
      }
      case 7: {
        const u_char kinds[] = {SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW,
                                ASN_NULL};
        return quorl::test::exceptionVar(n, kinds[(kind / 10) % 4]);
      }
      case 8:
        return quorl::test::intVar(n, integer, ASN_COUNTER);
      default:
        return quorl::test::strVar(n, value);
    }
  };
  auto list = [&] {
    VarList out;
    for (uint8_t i = 0, n = in.byte() % 24; i < n; ++i) out.push_back(var());
    return out;
  };
  // A new session for each input, so that tables parsed from one do not show in the next.
  Session session(d.trace(), "FUZZ");
  readExplore(d, session, list, name);
}

void communityFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SNMP_COMMUNITY_FILE, data, size);
  std::string r, w, too_long;
  SnmpCommunity::read(r, w, &too_long);
  SnmpCommunity::current();
}

void swEventsFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SW_EVENTS_FILE, data, size);
  daemon().getElaSwEventData();
}

void swFrusTransFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::SW_FRUS_TRANS_FILE, data, size);
  Quorlsmd& d = daemon();
  d.readFrusTransConfig();
  // Asks for one fixed serial after the file is read, so that the lookup also runs on whatever
  // entries the input produced.
  d.getOskelFruSerial("YL1234567890");
}

}  // namespace fuzz
}  // namespace quorl
