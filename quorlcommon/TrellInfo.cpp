// TrellInfo: console record, its name lookup and its entry codec.
#include "TrellInfo.h"

#include <arpa/inet.h>

#include "ByteCodec.h"
#include "NmTrace.h"
#include "Resolver.h"

namespace {

const char* const kVersion = "1.8";
// The own host name is read into a 50-byte buffer: at most 49 characters.
const size_t kMaxHostName = 49;

// The announced length is tested against the reader before the copy, so a length that does not fit
// leaves s untouched.
bool readText(quorl::ByteReader& r, std::string& s) {
  uint32_t len = 0;
  if (!r.u32(len) || !r.fits(len)) return false;
  s.assign(reinterpret_cast<const char*>(r.cursor()), len);
  return r.skip(len);
}

}  // namespace

// No lookup happens here: the name stays empty and id is -1 until setPeerTrell succeeds.
TrellInfo::TrellInfo(const std::string& appl_name, NmTrace* pnm_trace)
    : id(-1),
      ip_addr(0),
      ip_addr_reserved(0),
      up_time{0, 0},
      hws_connection_status(0),
      master(true),
      appl_name(appl_name),
      pnm_trace(pnm_trace) {}

TrellInfo::TrellInfo(const std::string& appl_name, NmTrace* pnm_trace, const std::string& mtms,
                     struct timeval up_time, bool master, int id, uint32_t ip_addr,
                     uint32_t ip_addr_reserved, uint8_t hws_connection_status,
                     const std::string& trell_version, const std::string& ela_version,
                     const std::string& quorl_version)
    : id(id),
      mtms(mtms),
      name("-"),
      ip_addr(ip_addr),
      ip_addr_reserved(ip_addr_reserved),
      up_time(up_time),
      hws_connection_status(hws_connection_status),
      trell_version(trell_version),
      ela_version(ela_version),
      quorl_version(quorl_version),
      master(master),
      appl_name(appl_name),
      pnm_trace(pnm_trace) {
  // The stored number has the first octet highest; the lookup wants the
  // address bytes in network order.
  std::string full;
  if (quorl::resolver().nameOfAddress(htonl(ip_addr), full) && !full.empty()) {
    // Only the part before the first dot is kept: "node1.cluster.local" becomes "node1". Without a
    // dot, find() gives npos and substr takes the whole name.
    name = full.substr(0, full.find('.'));
  }
  // Only a master record falls back to this machine's host name, which is not cut at a dot; any
  // other console whose lookup failed keeps "-".
  if (master && name == "-") {
    std::string own = quorl::resolver().hostName();
    if (!own.empty()) name = own.substr(0, kMaxHostName);
  }
}

void TrellInfo::traceFields(const char* func, int line) const {
  if (pnm_trace == nullptr) return;
  pnm_trace->trace(appl_name, func, __FILE__, line, kVersion,
                   "id=%u, time=%u:%u, master=%u, ip_addr=%u, ip_addr_r=%u, hws_con_stt=%u, "
                   "mtms=%s, trell_ver=%s, ela_ver=%s, quorl_ver=%s.",
                   static_cast<unsigned>(id), static_cast<unsigned>(up_time.tv_sec),
                   static_cast<unsigned>(up_time.tv_usec), master ? 1u : 0u, ip_addr,
                   ip_addr_reserved, static_cast<unsigned>(hws_connection_status), mtms.c_str(),
                   trell_version.c_str(), ela_version.c_str(), quorl_version.c_str());
}

std::string TrellInfo::getPeerTrell() const {
  quorl::ByteWriter w;
  w.i32(static_cast<int32_t>(up_time.tv_sec));  // 4 bytes each on the wire
  w.i32(static_cast<int32_t>(up_time.tv_usec));
  w.u8(master ? 1 : 0);
  w.i32(id);
  w.u32(ip_addr);
  w.u32(ip_addr_reserved);
  w.u8(hws_connection_status);
  // The texts carry no tag, so this order must match t[0] to t[4] in setPeerTrell. Each costs 4
  // bytes plus its characters: "abc" takes 7.
  for (const std::string* s : {&mtms, &name, &trell_version, &ela_version, &quorl_version}) {
    w.u32(static_cast<uint32_t>(s->size()));
    w.str(*s);
  }
  traceFields(__PRETTY_FUNCTION__, __LINE__);
  const std::vector<uint8_t>& d = w.data();
  return std::string(d.begin(), d.end());
}

int TrellInfo::setPeerTrell(const char* data, size_t size) {
  // Everything is decoded into locals first and copied to the members only after the last text was
  // read, which keeps the record whole when an entry is refused.
  quorl::ByteReader r(data, size);
  int32_t sec = 0, usec = 0, new_id = 0;
  uint8_t m = 0, status = 0;
  uint32_t a = 0, b = 0;
  std::string t[5];
  r.i32(sec);
  r.i32(usec);
  r.u8(m);
  r.i32(new_id);
  r.u32(a);
  r.u32(b);
  r.u8(status);
  // The results of the seven fixed reads above are not looked at one by one; this single check
  // covers them before a text length is trusted.
  bool ok = r.ok();
  for (int i = 0; ok && i < 5; ++i) ok = readText(r, t[i]);
  if (!ok) {
    if (pnm_trace != nullptr) {
      pnm_trace->trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, kVersion,
                       "console entry cut short: %zu bytes. Entry ignored.", size);
    }
    return 0;
  }
  up_time.tv_sec = sec;
  up_time.tv_usec = usec;
  // Any non-zero byte counts as master, though getPeerTrell writes only 1 or 0.
  master = m != 0;
  id = new_id;
  ip_addr = a;
  ip_addr_reserved = b;
  hws_connection_status = status;
  mtms = t[0];
  name = t[1];
  trell_version = t[2];
  ela_version = t[3];
  quorl_version = t[4];
  traceFields(__PRETTY_FUNCTION__, __LINE__);
  // The length lets a caller step to an entry that follows: a 3-character mtms and four empty
  // texts give 45. Bytes after the entry are ignored.
  return static_cast<int>(r.pos());
}
