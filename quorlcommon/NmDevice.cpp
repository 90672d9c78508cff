// NmDevice: device record, its entry codec, explore decision and display line.
#include "NmDevice.h"

#include <cinttypes>
#include <cstdlib>

#include "ByteCodec.h"
#include "Clock.h"
#include "NmTrace.h"
#include "OutsideText.h"
#include "QuorlcommonTrace.h"
#include "Settings.h"
#include "StringTokenizer.h"

namespace {

// Keeps one device's connection and explore state, decides when an explore is due, and converts
// the record to and from its byte entry. Connection changes stamp or clear the down time, and that
// same stamp starts the wait for a repeated explore. A caller asks isNeedExplore(), then reports
// the start with exploring(), the answer with decrementPending() and the outcome with explored().
// The explore state and the count of explores out are separate fields, so changing one through
// these calls does not settle the other, apart from exploring(), which sets both.
const char* const kVersion = "1.8";

int64_t monoSeconds() {
  return quorl::clock().monotonicMillis() / 1000;
}
time_t wallSeconds() {
  return quorl::clock().wallSeconds();
}

}  // namespace

NmDevice::NmDevice(const std::string& appl_name, NmTrace* pnm_trace)
    : device_id(-1),
      client_id(-1),
      type(DEV_UNDEFINED),
      vport_ipaddr(-1),
      on_off(false),
      off_since(0),
      fsp_major_version(0),
      explore_every(DEFAULT_EXPLORE_EVERY),
      device_explored(NOT_EXPLORED),
      pending_explores(0),
      async_explore(-1),
      async_explore_type(ASYNC_EXP_FULL),
      appl_name(appl_name),
      pnm_trace(pnm_trace),
      off_since_mono(0),
      off_mono_set(false) {}

// Delegates first, so that the explore fields get their defaults from one place; the assignments
// then replace the "unknown" values.
NmDevice::NmDevice(const std::string& appl_name, NmTrace* pnm_trace, int device_id, int client_id,
                   eDeviceType type, int vport_ipaddr)
    : NmDevice(appl_name, pnm_trace) {
  this->device_id = device_id;
  this->client_id = client_id;
  this->type = type;
  this->vport_ipaddr = vport_ipaddr;
  on_off = true;
}

// The two readings belong together: getDevice() sends the wall time, while secondsSinceOff()
// subtracts the monotonic one once off_mono_set marks it valid.
void NmDevice::markOffNow() {
  off_since = wallSeconds();
  off_since_mono = monoSeconds();
  off_mono_set = true;
}

long NmDevice::secondsSinceOff() const {
  if (off_mono_set) return static_cast<long>(monoSeconds() - off_since_mono);
  // Never set here (0 while up): measured against the wall clock, so a device
  // that was never down counts as having waited since the epoch.
  return static_cast<long>(wallSeconds() - off_since);
}

void NmDevice::connectionDown() {
  on_off = false;
  markOffNow();
  // A wait set by setExploreTimer() does not outlive a connection change; connectionUp() restores
  // the default as well.
  explore_every = DEFAULT_EXPLORE_EVERY;
  DEV_TRACE("device_id=%d client_id=%d connection down, off_since=%ld.", device_id, client_id,
            static_cast<long>(off_since));
}

void NmDevice::connectionUp() {
  on_off = true;
  off_since = 0;
  off_mono_set = false;
  explore_every = DEFAULT_EXPLORE_EVERY;
  DEV_TRACE("device_id=%d client_id=%d connection up.", device_id, client_id);
}

bool NmDevice::isExpired(long limit) const {
  if (on_off) return false;
  // The absolute value matters when the wall clock is used: a down time ahead of it gives a
  // negative difference. The limit itself is not yet expired: with a limit of 120, 120 seconds
  // give false and 121 give true.
  return std::labs(secondsSinceOff()) > limit;
}

// A due delayed request is used up by this call, so the caller must act on a true result; asking
// again would not report that request. The explore state is left alone until exploring() is
// called, and flavor is written even when the result is false.
bool NmDevice::isNeedExplore(eAsyncExploreType& flavor) {
  flavor = ASYNC_EXP_FULL;
  bool need = false;
  // A device nobody can reach is never due; its delayed request waits.
  if (!isUp()) return false;
  if (device_explored == NOT_EXPLORED) {
    need = true;
    DEV_TRACE("device=%d start EXPLORE now.", device_id);
  } else if (device_explored == EXPLORED_EMPTY &&
             static_cast<int64_t>(secondsSinceOff()) * 1000 >
                 quorl::settings::scaledMillis(static_cast<double>(explore_every))) {
    need = true;
    DEV_TRACE("device=%d start EXPLORE again after 2 min wait.", device_id);
  }
  // The delay is a wait of the daemon, shortened by a test's time scale.
  if (async_explore != -1 &&
      quorl::clock().monotonicMillis() - async_explore >
          quorl::settings::scaledMillis(ASYNC_DELAY_EXPLORE - 1)) {
    need = true;
    // Frees the slot, so the next setAsyncExplore() starts a new delay with its own type.
    async_explore = -1;
    flavor = async_explore_type;
  }
  return need;
}

void NmDevice::exploring() {
  device_explored = EXPLORING;
  // The count can exceed one when a new explore starts before an earlier one is answered.
  ++pending_explores;
  DEV_TRACE("device=%d exploring, pending_explores=%d.", device_id, pending_explores);
}

void NmDevice::explored() {
  device_explored = EXPLORED;
  DEV_TRACE("device=%d explore finished.", device_id);
}

bool NmDevice::decrementPending() {
  // Held at zero, so a surplus reply cannot make the count negative and hide a later explore.
  // Going from 2 to 1 returns true, from 1 to 0 false.
  if (pending_explores > 0) --pending_explores;
  DEV_TRACE("device=%d pending_explores=%d.", device_id, pending_explores);
  return pending_explores > 0;
}

bool NmDevice::isExploring() {
  DEV_TRACE("device=%d pending_explores=%d.", device_id, pending_explores);
  return pending_explores > 0;
}

void NmDevice::setExploreTimer(long delay) {
  // Restarts the wait from now, even for a device that is up. on_off stays as it is, so
  // isExpired() still returns false for such a device, but the new off_since does travel in its
  // entry.
  markOffNow();
  explore_every = delay;
}

void NmDevice::takeMapRecord(const NmDevice& map_record, bool keep_explored) {
  // Both values must be saved before the assignment, which overwrites the whole record, including
  // the explore timer and a delayed request.
  const int32_t pending = pending_explores;
  const eExploreProcess state = device_explored;
  *this = map_record;
  pending_explores = pending;
  if (keep_explored) device_explored = state;
  DEV_TRACE("device=%d map record taken, pending_explores=%d.", device_id, pending_explores);
}

void NmDevice::setAsyncExplore(eAsyncExploreType t) {
  // A master request at second 0 and a full one at second 20 become one full explore, timed from
  // second 0.
  if (async_explore == -1) {
    async_explore_type = t;
    async_explore = quorl::clock().monotonicMillis();
  } else if (async_explore_type != ASYNC_EXP_FULL) {
    // Upgrade a pending master explore; the first request time stays, so
    // repeated requests never postpone it. A full one is never narrowed.
    async_explore_type = t;
  }
}

int NmDevice::entrySize() const {
  // With texts of 10, 5 and 9 characters the entry takes 31 + 24 = 55 bytes.
  return ENTRY_FIXED_BYTES +
         static_cast<int>(mtms.size() + location_code.size() + ip_address.size());
}

std::string NmDevice::getDevice() const {
  // Sized once: a device map is thousands of these.
  std::vector<uint8_t> entry;
  entry.reserve(static_cast<size_t>(entrySize()));
  quorl::ByteWriter w(&entry);
  // setDevice() reads the fields in exactly this order and width; a change here needs the same
  // change there and in ENTRY_FIXED_BYTES.
  w.i32(device_id);
  w.i32(client_id);
  w.i32(type);
  w.i32(vport_ipaddr);
  w.cstr(mtms);
  w.cstr(location_code);
  w.cstr(ip_address);
  w.i32(on_off ? 1 : 0);
  w.i32(static_cast<int32_t>(off_since));  // 4 bytes on the wire
  w.u32(fsp_major_version);
  DEV_TRACE("device_id=%d client_id=%d.", device_id, client_id);
  return std::string(entry.begin(), entry.end());
}

int NmDevice::setDevice(const char* entry, size_t size) {
  quorl::ByteReader r(entry, size);
  // Fields are decoded into locals and copied to the members only after the last check, which is
  // what leaves the record untouched by a short entry.
  int32_t id = 0, client = 0, t = 0, vport = 0, up = 0, off = 0;
  uint32_t version = 0;
  std::string m, l, ip;
  r.i32(id);
  r.i32(client);
  r.i32(t);
  r.i32(vport);
  if (r.ok()) {
    DEV_TRACE("device_id=%d client_id=%d type=%d vport_ipaddr=0x%x.", id, client, t,
              static_cast<unsigned>(vport));
  }
  if (r.ok()) r.cstr(m);
  if (r.ok()) r.cstr(l);
  if (r.ok()) r.cstr(ip);
  r.i32(up);
  r.i32(off);
  r.u32(version);
  if (!r.ok()) {
    DEV_TRACE("device entry cut short: %zu bytes. Entry ignored.", size);
    return 0;
  }
  device_id = id;
  client_id = client;
  type = static_cast<eDeviceType>(t);
  vport_ipaddr = vport;
  mtms = m;
  location_code = l;
  ip_address = ip;
  on_off = up != 0;
  off_since = off;
  // Anchor a received down time on our monotonic clock once, here.
  off_mono_set = off_since != 0;
  // With off_since 1000, wall time 1030 and monotonic time 500, the anchor is 470, so 30 seconds
  // have passed already. The anchor may be negative soon after a boot; the difference still comes
  // out right.
  off_since_mono = monoSeconds() - (wallSeconds() - off_since);
  // The entry carries 32 bits but the member holds 16: 0x10002 becomes 2.
  fsp_major_version = static_cast<uint16_t>(version & 0xFFFF);
  return static_cast<int>(r.pos());
}

int NmDevice::convertIpAddr(const std::string& text) {
  StringTokenizer tok(text, '.');
  uint32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    std::string part = tok.getToken();
    // Leading digits only; text that does not begin with a number counts 0.
    unsigned long n = std::strtoul(part.c_str(), nullptr, 10);
    // strtoul also accepts leading blanks and a sign, so "-1" would otherwise become a huge
    // number.
    if (!part.empty() && (part[0] < '0' || part[0] > '9')) n = 0;
    sum += static_cast<uint32_t>(n) << (8 * i);
  }
  return static_cast<int>(sum);
}

std::string NmDevice::convertIpAddr(int number) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string((number >> (8 * i)) & 255);
  }
  return out;
}

std::string NmDevice::show() const {
  std::string line = "Type: ";
  line += type == DEV_IB_SW ? "SW" : type == DEV_CEC_FSP ? "CEC" : "-";
  line += " Name: -";
  line += " LocationCode: ";
  // The mtms stands in for a missing location code, so the text after this label may be either of
  // them, or a dash when both are empty.
  line += quorl::blankControls(!location_code.empty() ? location_code : !mtms.empty() ? mtms : "-");
  line += " Ip: ";
  line += !ip_address.empty() ? quorl::blankControls(ip_address) : "-";
  line += " NumNodes: 0 Frame: NA ElaFrame: NA Cage: NA State:  7";
  if (type == DEV_IB_SW) {
    static const char* const kSwitchLabels[] = {
        " Model: ",         " IdentifyLed: ",    " LocalTime: ", " SwCurVersion: ",
        " SwPrevVersion: ", " SwNewVersion: ",   " SwSmMode: ",  " SwSmPriority: ",
        " AssignedLMC: ",   " AssignedPrefix: ", " SmmPrefix: ", " Backplane: SerialNum: ",
        " PcaSerialNum: ",  " PcaAssemblyNum: ", " FruNum: ",    " MacAddress: ",
        " ChassisId: "};
    // Each switch label is written with a dash, since the record holds none of these values.
    for (const char* label : kSwitchLabels) {
      line += label;
      line += "-";
    }
  }
  line += "\n";
  return line;
}
