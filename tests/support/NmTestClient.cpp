// NmTestClient: the tests' own message codec and blocking client.
#include "NmTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace quorl {
namespace test {

namespace {

// Encodes and decodes the messages and moves them over one blocking socket. Bytes read by fill()
// gather in inbuf_, are cut into whole messages and go to queued_, from which waitFor() takes
// them; the waiting methods loop around fill() against a deadline fixed at their start. The get
// helpers share a read position, so decodeDeviceList() can chain them with || and stop at the
// first field that is cut short. Once closed_ is set, only connect() or adopt() clears it, while
// messages already queued can still be taken.
void putI32(std::string& out, int32_t v) {
  out.append(reinterpret_cast<const char*>(&v), 4);
}

// Leaves pos and v untouched when fewer than 4 bytes remain. The copy through memcpy allows any
// pos, aligned or not, which matters once strings of odd length precede an integer.
bool getI32(const std::string& in, size_t& pos, int32_t& v) {
  if (pos + 4 > in.size()) return false;
  std::memcpy(&v, in.data() + pos, 4);
  pos += 4;
  return true;
}

bool getU8(const std::string& in, size_t& pos, uint8_t& v) {
  if (pos + 1 > in.size()) return false;
  v = static_cast<uint8_t>(in[pos]);
  pos += 1;
  return true;
}

// The text must be ended by a NUL inside the payload; pos then moves past that NUL. Two NULs in a
// row therefore give an empty string, not a failure.
bool getCstr(const std::string& in, size_t& pos, std::string& s) {
  size_t nul = in.find('\0', pos);
  if (nul == std::string::npos) return false;
  s = in.substr(pos, nul - pos);
  pos = nul + 1;
  return true;
}

// A negative length is refused before the cast, which would otherwise turn it into a huge size.
// When the text itself is cut short, pos has already moved past the length, so a caller must give
// up the whole payload after a failure.
bool getLenStr(const std::string& in, size_t& pos, std::string& s) {
  int32_t len = 0;
  if (!getI32(in, pos, len) || len < 0 || pos + static_cast<size_t>(len) > in.size()) return false;
  s = in.substr(pos, static_cast<size_t>(len));
  pos += static_cast<size_t>(len);
  return true;
}

// Size of the four int32 that open a list payload: kind, device count, console count and device
// bytes.
constexpr size_t kListHeadBytes = 16;

// The steady clock keeps deadlines right when the wall clock is set during a test.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string int32Bytes(int32_t v) {
  std::string s;
  putI32(s, v);
  return s;
}

// The order of the seven integers must match the indexes f[0] to f[6] in decode(). A 4-byte
// payload gives a length field of 4 and 32 bytes in all.
std::string TestNmMsg::encode() const {
  std::string out;
  out.reserve(nm::HEADER_BYTES + payload.size());
  for (int32_t v : {command, sub_command, sequence, source_id, destination, state,
                    static_cast<int32_t>(payload.size())}) {
    putI32(out, v);
  }
  out += payload;
  return out;
}

// Sets `out` only once the whole message is there, so a caller can retry with the same buffer
// after more bytes arrive. With 40 bytes at hand and a length field of 4, it returns 32 and the
// last 8 belong to the next message.
long TestNmMsg::decode(const std::string& bytes, TestNmMsg& out) {
  if (bytes.size() < nm::HEADER_BYTES) return 0;
  int32_t f[7];
  std::memcpy(f, bytes.data(), sizeof f);
  if (f[6] < 0) return -1;
  size_t total = nm::HEADER_BYTES + static_cast<size_t>(f[6]);
  if (bytes.size() < total) return 0;
  out.command = f[0];
  out.sub_command = f[1];
  out.sequence = f[2];
  out.source_id = f[3];
  out.destination = f[4];
  out.state = f[5];
  out.payload = bytes.substr(nm::HEADER_BYTES, static_cast<size_t>(f[6]));
  return static_cast<long>(total);
}

// A stored value of -1 gives the same result as a payload too short for the offset.
int32_t TestNmMsg::payloadInt(size_t offset) const {
  size_t pos = offset;
  int32_t v = -1;
  if (!getI32(payload, pos, v)) return -1;
  return v;
}

std::string TestNmMsg::describe() const {
  std::ostringstream s;
  s << "cmd=" << command << " scmd=" << sub_command << " seq=0x" << std::hex << sequence << std::dec
    << " src=" << source_id << " dest=" << destination << " state=" << state
    << " len=" << payload.size();
  return s.str();
}

TestNmMsg makeMsg(int32_t command, int32_t sub_command, int32_t sequence, int32_t source_id,
                  int32_t destination, int32_t state, const std::string& payload) {
  TestNmMsg m;
  m.command = command;
  m.sub_command = sub_command;
  m.sequence = sequence;
  m.source_id = source_id;
  m.destination = destination;
  m.state = state;
  m.payload = payload;
  return m;
}

// Starts from an empty list, but a failure part of the way leaves the entries decoded so far in
// `out`; use it only after true.
bool decodeDeviceList(const std::string& payload, TestDeviceList& out) {
  size_t pos = 0;
  out = TestDeviceList();
  if (!getI32(payload, pos, out.kind) || !getI32(payload, pos, out.dev_count) ||
      !getI32(payload, pos, out.trell_count) || !getI32(payload, pos, out.dev_bytes)) {
    return false;
  }
  // A negative count would just skip its loop and pass for an empty list.
  if (out.dev_count < 0 || out.trell_count < 0) return false;
  for (int32_t i = 0; i < out.dev_count; ++i) {
    TestDevice d;
    if (!getI32(payload, pos, d.device_id) || !getI32(payload, pos, d.client_id) ||
        !getI32(payload, pos, d.type) || !getI32(payload, pos, d.vport_ipaddr) ||
        !getCstr(payload, pos, d.mtms) || !getCstr(payload, pos, d.location_code) ||
        !getCstr(payload, pos, d.ip_address) || !getI32(payload, pos, d.on_off) ||
        !getI32(payload, pos, d.off_since) || !getI32(payload, pos, d.fsp_major_version)) {
      return false;
    }
    out.devices.push_back(d);
  }
  // A device with three empty strings takes 7 * 4 + 3 = 31 bytes, so with one such device pos must
  // be 16 + 31 = 47 here. Other kinds skip this check.
  if (out.kind == nm::DEVICE_LIST_AND_TRELL_LIST &&
      pos != kListHeadBytes + static_cast<size_t>(out.dev_bytes)) {
    return false;  // the head's device-section length must end where the devices end
  }
  for (int32_t i = 0; i < out.trell_count; ++i) {
    TestConsole c;
    if (!getI32(payload, pos, c.up_sec) || !getI32(payload, pos, c.up_usec) ||
        !getU8(payload, pos, c.master) || !getI32(payload, pos, c.id)) {
      return false;
    }
    // getI32() fills signed integers, so the addresses go through temporaries; the casts below
    // keep their bits.
    int32_t ip = 0, ip2 = 0;
    if (!getI32(payload, pos, ip) || !getI32(payload, pos, ip2) || !getU8(payload, pos, c.status) ||
        !getLenStr(payload, pos, c.mtms) || !getLenStr(payload, pos, c.name) ||
        !getLenStr(payload, pos, c.trell_version) || !getLenStr(payload, pos, c.ela_version) ||
        !getLenStr(payload, pos, c.quorl_version)) {
      return false;
    }
    c.ip_addr = static_cast<uint32_t>(ip);
    c.ip_addr_reserved = static_cast<uint32_t>(ip2);
    out.consoles.push_back(c);
  }
  // Bytes left over after the last console make the payload invalid too.
  return pos == payload.size();
}

// The entries are built first because the head carries their total length. The texts must hold no
// NUL, since the decoder ends each at the first one. No devices gives just the 16-byte head.
std::string encodeDeviceList(const std::vector<TestDevice>& devices) {
  std::string entries;
  for (const TestDevice& d : devices) {
    for (int32_t v : {d.device_id, d.client_id, d.type, d.vport_ipaddr}) putI32(entries, v);
    for (const std::string* text : {&d.mtms, &d.location_code, &d.ip_address}) {
      entries += *text;
      entries += '\0';
    }
    for (int32_t v : {d.on_off, d.off_since, d.fsp_major_version}) putI32(entries, v);
  }
  std::string out;
  for (int32_t v : {nm::DEVICE_LIST, static_cast<int32_t>(devices.size()), 0,
                    static_cast<int32_t>(entries.size())}) {
    putI32(out, v);
  }
  return out + entries;
}

NmTestClient::~NmTestClient() {
  close();
}

int connectTestSocket(uint16_t port, const std::string& from_addr, const std::string& to_addr,
                      int recv_buffer) {
  // Close-on-exec: a daemon a test starts later must not hold the test's
  // own connection (it would stay open after the test closes it).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting, because TCP settles its window scaling during the handshake.
  if (recv_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv_buffer, sizeof recv_buffer);
  if (!from_addr.empty()) {
    // The local port stays 0, so the system picks a free one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from_addr.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, to_addr.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Small messages go out at once instead of waiting for earlier data to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send() may accept only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL turns a
// write to a closed peer into an error return; without it SIGPIPE would by default end the test
// program.
bool sendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The old connection is closed even when the new one fails, but the buffers and the client id are
// cleared only on success. The sequence counter runs on across connections.
bool NmTestClient::connect(uint16_t port, const std::string& from_addr,
                           const std::string& to_addr) {
  close();
  int fd = connectTestSocket(port, from_addr, to_addr);
  if (fd < 0) return false;
  fd_ = fd;
  closed_ = false;
  inbuf_.clear();
  queued_.clear();
  client_id_ = 0;
  return true;
}

// The old socket is closed first, so `fd` must not be the one this client already holds.
void NmTestClient::adopt(int fd) {
  close();
  fd_ = fd;
  closed_ = false;
  inbuf_.clear();
  queued_.clear();
  client_id_ = 0;
}

// May be called repeatedly. The queue is kept, so waitFor() can still hand out what arrived
// before.
void NmTestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NmTestClient::reset() {
  if (fd_ >= 0) {
    // Lingering switched on with zero seconds makes the close drop unsent data and send the reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close();
}

bool NmTestClient::sendRaw(const std::string& bytes) {
  if (fd_ < 0) return false;
  return sendAllBytes(fd_, bytes);
}

bool NmTestClient::send(const TestNmMsg& msg) {
  return sendRaw(msg.encode());
}

bool NmTestClient::fill(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // poll() takes a negative time-out as an endless wait, so it is turned into a plain look without
  // waiting.
  int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (rc <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // True here means only that the stream is still usable; nothing was read, and callers check
  // their own condition again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  inbuf_.append(buf, static_cast<size_t>(n));
  // One read can bring several messages or end in the middle of one; an unfinished tail stays in
  // inbuf_ for the next call.
  for (;;) {
    TestNmMsg m;
    long used = TestNmMsg::decode(inbuf_, m);
    if (used < 0) {  // garbage from the peer: treat as a closed stream
      closed_ = true;
      return false;
    }
    if (used == 0) break;
    inbuf_.erase(0, static_cast<size_t>(used));
    queued_.push_back(std::move(m));
  }
  return true;
}

// Takes the earliest match and keeps the order of the rest.
bool NmTestClient::takeQueued(const std::function<bool(const TestNmMsg&)>& match, TestNmMsg& out) {
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (match(*it)) {
      out = std::move(*it);
      queued_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<TestNmMsg> NmTestClient::waitFor(const std::function<bool(const TestNmMsg&)>& match,
                                               int timeout_ms) {
  int64_t deadline = nowMs() + timeout_ms;
  TestNmMsg out;
  for (;;) {
    // The queue is searched before the deadline and closed_ are checked, so messages from a last
    // read before the close are still delivered. With a time-out of 0 only the queue is searched;
    // drain() is what reads the socket without waiting.
    if (takeQueued(match, out)) return out;
    int64_t left = deadline - nowMs();
    if (left <= 0 || closed_ || fd_ < 0) return std::nullopt;
    fill(static_cast<int>(left));
  }
}

std::optional<TestNmMsg> NmTestClient::receive(int timeout_ms) {
  return waitFor([](const TestNmMsg&) { return true; }, timeout_ms);
}

// Counts whole messages only: a partly received one leaves the result true, and so does a peer
// that closes without sending.
bool NmTestClient::quietFor(int timeout_ms) {
  if (!queued_.empty()) return false;
  int64_t deadline = nowMs() + timeout_ms;
  while (queued_.empty()) {
    int64_t left = deadline - nowMs();
    if (left <= 0 || closed_) break;
    fill(static_cast<int>(left));
  }
  return queued_.empty();
}

// A header with a negative length also ends this wait with true, because fill() then marks the
// stream closed.
bool NmTestClient::peerClosed(int timeout_ms) {
  int64_t deadline = nowMs() + timeout_ms;
  while (!closed_) {
    int64_t left = deadline - nowMs();
    if (left <= 0 || fd_ < 0) break;
    fill(static_cast<int>(left));
  }
  return closed_;
}

size_t NmTestClient::drain() {
  while (fill(0)) {
  }
  return queued_.size();
}

// For type 5 and counter 10 the result is 0x0500000A. The counter returns to 10 after 0xEFFFFF, so
// it never spills into the type byte.
int32_t NmTestClient::nextSequence(int32_t plugin_type) {
  int32_t s = (plugin_type << 24) | seq_counter_;
  if (++seq_counter_ > 0xEFFFFF) seq_counter_ = 10;
  return s;
}

std::optional<TestNmMsg> NmTestClient::registerAs(int32_t plugin_type, int32_t source_id,
                                                  int timeout_ms) {
  TestNmMsg req = makeMsg(nm::NEW_PLUGIN, nm::REGISTER, nextSequence(plugin_type), source_id, 0,
                          nm::SEND, int32Bytes(plugin_type));
  if (!send(req)) return std::nullopt;
  // The match ignores the sequence number; other messages that arrive first stay queued. On a
  // time-out client_id_ keeps its earlier value.
  auto ack = waitFor(
      [](const TestNmMsg& m) { return m.command == nm::NM_REPLY && m.sub_command == nm::REGISTER; },
      timeout_ms);
  if (ack) client_id_ = ack->source_id;
  return ack;
}

}  // namespace test
}  // namespace quorl
