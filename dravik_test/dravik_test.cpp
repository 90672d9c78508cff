// DravikTest: connections, the send step, reassembly and byte order.
#include "dravik_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "ByteCodec.h"
#include "Clock.h"
#include "DravikTimes.h"
#include "Resolver.h"
#include "Settings.h"
#include "hs_constants.h"

using quorl::ByteOrder;

DravikTest::DravikTest(const std::string& host, int server_port, uint32_t address)
    : hostname(host), port(server_port), my_ip(address), out_(&std::cout) {
  dca_async_ack_header.bop = HS_BOP;
  dca_async_ack_header.major = HS_BPA_PASS_THROUGH;
  dca_async_ack_header.minor = BPA_NO_DATA_REQUEST;
  // Seventeen is the byte size of jtag_cmd, the acknowledgement payload: eleven single bytes, the
  // four-byte DCA_return_code and two data bytes. A change to that layout has to change this
  // length too.
  dca_async_ack_header.length = 17;
}

DravikTest::~DravikTest() {
  closeSockets();
}

// Setting both descriptors to -1 makes a second call harmless, so the destructor can run after an
// explicit close. The in-queues are left alone: messages already reassembled can still be taken
// out.
void DravikTest::closeSockets() {
  if (fd >= 0) ::close(fd);
  if (fd_vp >= 0) ::close(fd_vp);
  fd = -1;
  fd_vp = -1;
}

void DravikTest::adoptConnections(int command_fd, int vport_fd) {
  closeSockets();
  for (int d : {command_fd, vport_fd}) {
    // The existing flags are read first so that only O_NONBLOCK is added. Reassembly reads until
    // the socket reports EAGAIN and would hang on a blocking descriptor.
    if (d >= 0) ::fcntl(d, F_SETFL, ::fcntl(d, F_GETFL, 0) | O_NONBLOCK);
  }
  fd = command_fd;
  fd_vp = vport_fd;
  command_lost = false;
  // reset() discards the half-read message but not the finished ones, hence the separate clear of
  // in_queue here and in the open calls.
  command_in.reset();
  command_in.in_queue.clear();
  vport_in.reset();
  vport_in.in_queue.clear();
}

// Returns the new descriptor, -1 when the name does not resolve, or -2 when the socket or the
// connect fails. `field` is the member to replace, either fd or fd_vp.
int DravikTest::openConnection(int& field, const char* fail_text, const char* open_text) {
  // IPv4 only: a resolver that lists ::1 first must not send the shell to
  // an address the hardware server does not listen on.
  std::vector<uint32_t> addresses = quorl::resolver().addressesOfName(hostname);
  if (addresses.empty()) {
    *out_ << "error : unable to resolve hostname" << std::endl;
    return -1;
  }
  // The old connection survives a failed lookup but is given up before the new attempt, so a
  // result of -2 leaves the field at -1.
  if (field >= 0) {
    ::close(field);
    field = -1;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *out_ << fail_text << std::endl;
    return -2;
  }
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // The address is stored without htonl, so the resolver's values have to be in network byte order
  // already.
  sa.sin_addr.s_addr = addresses.front();
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    *out_ << fail_text << std::endl;
    ::close(s);
    return -2;
  }
  // Non-blocking mode is set after the connect, which can therefore wait for its outcome instead
  // of returning EINPROGRESS.
  int flags = ::fcntl(s, F_GETFL, 0);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  field = s;
  *out_ << open_text << std::endl;
  return s;
}

int DravikTest::openSocket() {
  int s = openConnection(fd, "Failed to connect to socket", "Socket Open.");
  // Bytes of a message cut off on the old connection must not be joined to the new stream. After a
  // failed open, the queue and the lost flag keep their earlier state.
  if (s >= 0) {
    command_lost = false;
    command_in.reset();
    command_in.in_queue.clear();
  }
  return s;
}

int DravikTest::openSocketForVportList() {
  int s = openConnection(fd_vp, "Failed to connect to socket for Vport list",
                         "Socket Open for Vport list.");
  if (s >= 0) {
    vport_in.reset();
    vport_in.in_queue.clear();
  }
  return s;
}

// ---- sending ---------------------------------------------------------------

void DravikTest::stampOut() {
  out_timestamp = quorl::clock().wallTime();
}
void DravikTest::stampIn() {
  in_timestamp = quorl::clock().wallTime();
}

bool DravikTest::writeWhole(const struct iovec* pieces, int count) {
  if (fd < 0) return false;
  // The pieces are copied because partial writes move their start and length; the caller's array
  // stays as it was. Empty pieces are left out, and at most three are taken.
  struct iovec iov[3];
  int n = 0;
  size_t total = 0;
  for (int i = 0; i < count && n < 3; ++i) {
    if (pieces[i].iov_len == 0) continue;
    iov[n++] = pieces[i];
    total += pieces[i].iov_len;
  }
  if (total == 0) return true;
  int first = 0;
  // One deadline covers the whole request. It is looked at when the socket is full, so partial
  // progress does not extend it.
  int64_t deadline = quorl::clock().monotonicMillis() +
                     quorl::settings::scaledMillis(dravik_times::WRITE_COMPLETE_WAIT);
  while (first < n) {
    struct msghdr mh;
    std::memset(&mh, 0, sizeof mh);
    mh.msg_iov = iov + first;
    mh.msg_iovlen = static_cast<size_t>(n - first);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
    // end the process.
    ssize_t w = ::sendmsg(fd, &mh, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int64_t left = deadline - quorl::clock().monotonicMillis();
        if (left > 0) {
          struct pollfd p = {fd, POLLOUT, 0};
          int pr = ::poll(&p, 1, static_cast<int>(left));
          // A timeout, a hang-up or a poll error falls through to the break, and the request
          // counts as not written.
          if (pr > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
          if (pr < 0 && errno == EINTR) continue;
        }
      }
      break;
    }
    size_t done = static_cast<size_t>(w);
    // Steps over the pieces that went out and trims the one cut in the middle. With pieces of 10
    // and 20 bytes and 14 written, the first is finished and the second resumes at offset 4 with
    // 16 bytes left.
    while (first < n && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < n) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  if (first == n) return true;
  // Part of a request may be on the wire: the stream cannot be framed
  // again, so the connection ends here.
  *out_ << "Request could not be written whole; the command connection is lost." << std::endl;
  ::close(fd);
  // With fd at -1, later requests return 0 at once until a connection is opened or adopted. The
  // vport-list connection is not touched.
  fd = -1;
  command_lost = true;
  return false;
}

int DravikTest::sendRequest(HsMessage& msg, const uint8_t* payload, size_t payload_length,
                            const uint8_t* third, size_t third_length) {
  if (fd < 0) return 0;
  HsHeader h = msg.hsGetHeader();
  hostToLittle_Header(&h);
  std::string wire = hsEncodeWireHeader(h);
  // A null payload selects the message's own bytes, and payload_length is then ignored. The
  // header's length is not worked out from the pieces here, so the builder must have set it to
  // cover the payload and any third piece.
  if (payload == nullptr) {
    payload = msg.payloadBytes();
    payload_length = msg.getPayloadLength();
  }
  outgoing_packet[0].iov_base = const_cast<char*>(wire.data());
  outgoing_packet[0].iov_len = wire.size();
  outgoing_packet[1].iov_base = const_cast<uint8_t*>(payload);
  outgoing_packet[1].iov_len = payload_length;
  outgoing_packet[2].iov_base = const_cast<uint8_t*>(third);
  outgoing_packet[2].iov_len = third != nullptr ? third_length : 0;
  stampOut();
  bool ok = writeWhole(outgoing_packet, 3);
  // The entries point into `wire` and the caller's buffers, which may be gone after the return.
  for (auto& p : outgoing_packet) p = iovec{};
  return ok ? 1 : 0;
}

// Bypasses sendRequest because these four bytes go out with no message header around them.
int DravikTest::sendBadBop() {
  if (fd < 0) return 0;
  static const uint8_t bad[4] = {0xAB, 0xAB, 0xAB, 0xAC};
  struct iovec piece = {const_cast<uint8_t*>(bad), sizeof bad};
  stampOut();
  return writeWhole(&piece, 1) ? 1 : 0;
}

// ---- reassembly ------------------------------------------------------------

DravikTest::Reassembly& DravikTest::reassemblyFor(int descriptor) {
  // Any descriptor other than the open vport-list one falls to the command state. The sign check
  // keeps -1 from matching an unconnected fd_vp.
  return (descriptor == fd_vp && descriptor >= 0) ? vport_in : command_in;
}

DravikTest::PackageResult DravikTest::packageMessages() {
  return packageMessages_Fd(fd);
}

DravikTest::PackageResult DravikTest::packageMessagesForVportList() {
  return packageMessages_Fd(fd_vp);
}

// Drains the socket through header, payload, surplus and completion. Progress is kept in the
// Reassembly, so a message split across several calls resumes where it stopped.
DravikTest::PackageResult DravikTest::packageMessages_Fd(int descriptor) {
  PackageResult result;
  if (descriptor < 0) {
    result.kind = PackageResult::READ_ERROR;
    result.error = EBADF;
    return result;
  }
  Reassembly& r = reassemblyFor(descriptor);
  uint8_t discard[4096];
  for (;;) {
    uint8_t* target;
    size_t want;
    bool dropping = false;
    if (r.packet_mode == DRAVIK_HEADER) {
      target = r.message_buffer.headerBytes() + r.buffer_index;
      want = static_cast<size_t>(r.bytes_remaining);
    } else if (r.bytes_remaining > 0) {
      target = r.message_buffer.payloadBytes() + r.buffer_index;
      want = static_cast<size_t>(r.bytes_remaining);
    } else if (r.surplus > 0) {
      target = discard;
      // Surplus is read in chunks of at most 4096 bytes: 10000 bytes take at least three reads,
      // for example 4096, 4096 and 1808.
      want = static_cast<size_t>(r.surplus) < sizeof discard ? static_cast<size_t>(r.surplus)
                                                             : sizeof discard;
      dropping = true;
    } else {
      // Payload complete (at once for an empty one).
      HsHeader h = r.message_buffer.hsGetHeader();
      if (h.length > MAX_PAYLOAD) {
        *out_ << "Payload truncated: the header announced " << h.length << " bytes, the first "
              << MAX_PAYLOAD << " were kept." << std::endl;
      }
      // Both connections share this stamp; it holds the time the latest message on either one was
      // completed.
      stampIn();
      r.in_queue.push_back(r.message_buffer);
      r.message_buffer = HsMessage();
      r.packet_mode = DRAVIK_HEADER;
      r.buffer_index = 0;
      r.bytes_remaining = HsMessage::HS_HEADER_LEN;
      continue;
    }
    ssize_t got = ::read(descriptor, target, want);
    // Each path to the read asks for at least one byte, so zero means that the peer closed the
    // stream.
    if (got == 0) {
      // CLOSED and READ_ERROR leave count at 0 even when complete messages are queued; the pending
      // counters still show them.
      result.kind = PackageResult::CLOSED;
      return result;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // This is the whole queue, including messages left from earlier calls.
        result.count = static_cast<int>(r.in_queue.size());
        return result;
      }
      result.kind = PackageResult::READ_ERROR;
      result.error = errno;
      return result;
    }
    if (dropping) {
      r.surplus -= static_cast<int>(got);
      continue;
    }
    r.buffer_index += static_cast<int>(got);
    r.bytes_remaining -= static_cast<int>(got);
    if (r.packet_mode == DRAVIK_HEADER && r.bytes_remaining == 0) {
      HsHeader h = r.message_buffer.hsGetHeader();
      littleToHost_Header(&h);
      r.message_buffer.setHeaderLength(HsMessage::HS_HEADER_LEN);
      int length = h.length;
      // A header announcing MAX_PAYLOAD + 100 bytes gives kept = MAX_PAYLOAD and surplus = 100.
      // Those 100 must still be read, or they would be taken for the next header.
      int kept = length > MAX_PAYLOAD ? MAX_PAYLOAD : length;
      r.message_buffer.setPayloadLength(kept);
      r.surplus = length - kept;
      r.packet_mode = DRAVIK_PAYLOAD;
      r.buffer_index = 0;
      r.bytes_remaining = kept;
    }
  }
}

HsMessage DravikTest::getResponse() {
  // An empty queue yields a default message, so callers who need to tell the difference check
  // pendingResponses() first.
  if (command_in.in_queue.empty()) return HsMessage();
  HsMessage m = command_in.in_queue.front();
  command_in.in_queue.pop_front();
  return m;
}

// ---- family switch and byte order -------------------------------------------

bool DravikTest::isBosquinVport(uint32_t /*vport*/) const {
  return false;
}

// Lays the value out as little-endian bytes and reads them back as a host integer. A little-endian
// host gets v unchanged; a big-endian one gets 0x3412 for 0x1234.
uint16_t DravikTest::hostToLittle_US(uint16_t v) {
  uint8_t b[2];
  quorl::ByteWriter w;
  w.u16(v, ByteOrder::Little);
  std::memcpy(b, w.data().data(), 2);
  uint16_t out;
  std::memcpy(&out, b, 2);
  return out;
}

uint16_t DravikTest::littleToHost_US(uint16_t v) {
  uint16_t out = 0;
  quorl::ByteReader r(&v, sizeof v);
  r.u16(out, ByteOrder::Little);
  return out;
}

uint32_t DravikTest::hostToLittle_UL(uint32_t v) {
  quorl::ByteWriter w;
  w.u32(v, ByteOrder::Little);
  uint32_t out;
  std::memcpy(&out, w.data().data(), 4);
  return out;
}

uint32_t DravikTest::littleToHost_UL(uint32_t v) {
  uint32_t out = 0;
  quorl::ByteReader r(&v, sizeof v);
  r.u32(out, ByteOrder::Little);
  return out;
}

// The header is kept in host order in memory and written through
// hsEncodeWireHeader, which puts every field in little-endian order, so both
// conversions leave the in-memory header as it is. They stay for callers
// that hold a header in host order and want to say so.
void DravikTest::hostToLittle_Header(HsHeader* /*h*/) {}
void DravikTest::littleToHost_Header(HsHeader* /*h*/) {}

// Turns a host-order value into big-endian bytes: 0x1234 is written as 12 34. The memcpy calls
// allow unaligned pointers, and the source is read in full before the write, so both may name the
// same place.
void DravikTest::conv_us(const uint8_t* source, uint8_t* destination) {
  uint16_t v;
  std::memcpy(&v, source, 2);
  quorl::ByteWriter w;
  w.u16(v, ByteOrder::Big);
  std::memcpy(destination, w.data().data(), 2);
}

void DravikTest::conv_ul(const uint8_t* source, uint8_t* destination) {
  uint32_t v;
  std::memcpy(&v, source, 4);
  quorl::ByteWriter w;
  w.u32(v, ByteOrder::Big);
  std::memcpy(destination, w.data().data(), 4);
}
