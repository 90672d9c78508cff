// HwsMsg transport. readMsg/writeMsg serve a non-blocking socket on a poll
// loop: each call moves what the socket has ready and resumes at the exact
// byte where the last call stopped; readMsg never asks for more than the
// bytes still missing from the current packet, so the next packet stays in
// the socket. sendMsg/receiveMsg block through the socket stream, for tools
// that talk to the hardware server one request at a time.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "HwsMsgInternal.h"
#include "NmTrace.h"
#include "SockStream.h"
#include "SocketIo.h"
#include "hs_constants.h"

namespace {
// Time limits of the blocking send, seconds.
const int kSendStreamTimeout = 20;
const int kSendPartTimeout = 4;

bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// The rest of the header and the whole payload in one gathered write, without
// SIGPIPE (writev on a descriptor that is not a socket). Results as write(2).
ssize_t writeBoth(int fd, const char* head, size_t headLen, const std::string& payload) {
  struct iovec iov[2];
  iov[0].iov_base = const_cast<char*>(head);
  iov[0].iov_len = headLen;
  iov[1].iov_base = const_cast<char*>(payload.data());
  iov[1].iov_len = payload.size();
  struct msghdr mh;
  std::memset(&mh, 0, sizeof mh);
  mh.msg_iov = iov;
  mh.msg_iovlen = 2;
  ssize_t n = ::sendmsg(fd, &mh, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::writev(fd, iov, 2);
  return n;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}
}  // namespace

bool HwsMsg::framesPayload() const {
  return header.size() == HS_HEADER_SIZE && getPayloadBytes() == payload.size();
}

// ---- resumable read --------------------------------------------------------------

bool HwsMsg::readImpl(int socket, const std::string& appl, NmTrace* tr) {
  if (msg_state == MSG_STATE_WRITING) {
    if (tr)
      HWS_TRACE(*tr, appl, "HwsMsg::readMsg: socket=%u. HwsMsg is busy. state=%u.",
                static_cast<unsigned>(socket), static_cast<unsigned>(msg_state));
    throw -1;
  }
  if (msg_state == MSG_STATE_EMPTY || msg_state == MSG_STATE_FULL) {
    // A full message handed back in starts a new packet, as an empty one does.
    msg_state = MSG_STATE_READING;
    already_len_read = 0;
    header.clear();
    payload.clear();
  }

  // One read of at most `want` bytes appended to `into`: 1 on bytes, 0 when
  // the socket has nothing now; failures throw.
  auto readPart = [&](std::string& into, size_t want) -> int {
    size_t have = into.size();
    into.resize(have + want);
    ssize_t n = quorl::readSome(socket, &into[have], want);
    int err = errno;
    into.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) {
      already_len_read += static_cast<uint32_t>(n);
      return 1;
    }
    if (n < 0 && wouldBlock(err)) return 0;
    msg_state = MSG_STATE_EMPTY;
    if (n == 0) {
      if (tr)
        HWS_TRACE(*tr, appl, "HwsMsg::readMsg: socket=%u. Connection closed.",
                  static_cast<unsigned>(socket));
      throw -1;
    }
    if (tr)
      HWS_TRACE(*tr, appl,
                "HwsMsg::readMsg: socket=%u. Error read already-read=%u. errno=%d str=%s.",
                static_cast<unsigned>(socket), already_len_read, err, strerror(err));
    throw err;
  };

  bool complete = false;
  if (already_len_read < HS_HEADER_SIZE) {
    while (header.size() < HS_HEADER_SIZE) {
      if (readPart(header, HS_HEADER_SIZE - header.size()) == 0) return false;
    }
    // A packet without payload is complete with its header.
    complete = getPayloadBytes() == 0;
  }
  if (!complete) {
    const size_t length = getPayloadBytes();
    while (payload.size() < length) {
      if (readPart(payload, length - payload.size()) == 0) return false;
    }
  }
  msg_state = MSG_STATE_FULL;
  already_len_read = 0;
  return true;
}

bool HwsMsg::readMsg(int socket) {
  return readImpl(socket, std::string(), nullptr);
}

bool HwsMsg::readMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr) {
  return readImpl(socket, tr_appl_nm, &tr);
}

// ---- resumable write -------------------------------------------------------------

bool HwsMsg::writeImpl(int socket, const std::string& appl, NmTrace* tr) {
  if (msg_state == MSG_STATE_READING) {
    if (tr)
      HWS_TRACE(*tr, appl, "HwsMsg::writeMsg: socket=%u. HwsMsg is busy. state=%u.",
                static_cast<unsigned>(socket), static_cast<unsigned>(msg_state));
    throw -1;
  }
  if (msg_state == MSG_STATE_EMPTY) return false;
  if (msg_state == MSG_STATE_FULL) {
    // A header that does not frame its payload would desynchronise the peer
    // for every later packet: refuse it before the first byte goes out.
    if (!framesPayload()) {
      if (tr)
        HWS_TRACE(*tr, appl,
                  "HwsMsg::writeMsg: socket=%u. Header does not frame the payload. header=%zu "
                  "length=%u payload=%zu.",
                  static_cast<unsigned>(socket), header.size(), getPayloadBytes(), payload.size());
      throw -1;
    }
    msg_state = MSG_STATE_WRITING;
    already_len_write = 0;
  }

  const size_t hsize = header.size();
  // One write of the rest of `part` from byte `from`; failures throw.
  // With `andPayload` the payload goes out in the same call, behind the
  // header: one system call for a whole small packet.
  auto writePart = [&](const std::string& part, size_t from, bool isHeader, bool andPayload) {
    size_t len = part.size() - from;
    ssize_t n = andPayload ? writeBoth(socket, part.data() + from, len, payload)
                           : quorl::writeSome(socket, part.data() + from, len);
    int err = errno;
    if (n > 0) {
      already_len_write += static_cast<uint32_t>(n);
      return;
    }
    if (n < 0 && wouldBlock(err)) return;
    msg_state = MSG_STATE_FULL;
    if (tr) {
      if (isHeader && n < 0)
        HWS_TRACE(
            *tr, appl,
            "HwsMsg::writeMsg: socket=%u. Error write header already-write=%u. errno=%d str=%s.",
            static_cast<unsigned>(socket), already_len_write, err, strerror(err));
      else if (isHeader)
        HWS_TRACE(*tr, appl, "HwsMsg::writeMsg: socket=%u. Closed write header already-write=%u.",
                  static_cast<unsigned>(socket), already_len_write);
      else if (n < 0)
        HWS_TRACE(*tr, appl,
                  "HwsMsg::writeMsg: socket=%u. Error after write payload already-write=%u. "
                  "errno=%d str=%s.",
                  static_cast<unsigned>(socket), already_len_write, err, strerror(err));
      else
        HWS_TRACE(
            *tr, appl,
            "HwsMsg::writeMsg: socket=%u, len=%d. Closed after write payload already-write=%u.",
            static_cast<unsigned>(socket), static_cast<int>(len), already_len_write);
    }
    throw n < 0 ? err : -1;
  };

  if (already_len_write < hsize) {
    if (socket == -1) throw -1;
    writePart(header, already_len_write, true, !payload.empty());
  } else if (!payload.empty() && already_len_write < hsize + payload.size()) {
    writePart(payload, already_len_write - hsize, false, false);
  }
  if (already_len_write == hsize + payload.size()) {
    msg_state = MSG_STATE_FULL;
    if (tr)
      HWS_TRACE(*tr, appl, "HwsMsg::writeMsg: socket=%u. write done. already-write=%u.",
                static_cast<unsigned>(socket), already_len_write);
    return true;
  }
  return false;
}

bool HwsMsg::writeMsg(int socket) {
  return writeImpl(socket, std::string(), nullptr);
}

bool HwsMsg::writeMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr) {
  return writeImpl(socket, tr_appl_nm, &tr);
}

// ---- blocking send and receive ---------------------------------------------------

int HwsMsg::sendImpl(int socket) {
  if (!framesPayload()) return SockStream::SOCKSTREAM_FAIL;
  msg_state = MSG_STATE_WRITING;
  // Header and payload in one write: the same bytes as two writes, but a
  // payload written apart waits on TCP until the peer acknowledges the
  // header, which it does only after its delayed-acknowledgement timer.
  const std::string packet = header + payload;
  int done = 0;
  SockStream ss(socket, print_nm, kSendStreamTimeout);
  int rc = ss.writeStream(packet.data(), static_cast<int>(packet.size()), kSendPartTimeout, &done);
  // Part of a packet went out: the peer would take the start of any later
  // packet for the rest of this one, so the stream is shut for good.
  if (rc != 0 && done > 0) ::shutdown(socket, SHUT_RDWR);
  msg_state = MSG_STATE_FULL;
  return rc;
}

int HwsMsg::sendMsg(int socket) {
  return sendImpl(socket);
}

int HwsMsg::sendMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr) {
  dumpPacket("sendMsg", tr);
  int rc = sendImpl(socket);
  HWS_TRACE(tr, tr_appl_nm, "HwsMsg::sendMsg: sock=%d: mjr=%d, mnr=%d, vport=%d, corr=%s", socket,
            getMajor(), getMinor(), static_cast<int>(getVport()), hex(getCorrelator()).c_str());
  return rc;
}

int HwsMsg::receiveImpl(int socket, int rcv_timeout) {
  clear();
  msg_state = MSG_STATE_READING;
  SockStream ss(socket, print_nm, rcv_timeout);
  int rc = ss.readStrStream(header, static_cast<int>(HS_HEADER_SIZE), rcv_timeout);
  // A header that did not arrive whole reads its length as 0.
  uint32_t length = getPayloadBytes();
  if (length > 0) rc = ss.readStrStream(payload, static_cast<int>(length), rcv_timeout);
  msg_state = rc == 0 ? MSG_STATE_FULL : MSG_STATE_EMPTY;
  return rc;
}

int HwsMsg::receiveMsg(int socket, int rcv_timeout) {
  return receiveImpl(socket, rcv_timeout);
}

int HwsMsg::receiveMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr, int rcv_timeout) {
  int rc = receiveImpl(socket, rcv_timeout);
  if (!payload.empty()) dumpPacket("receiveMsg", tr);
  HWS_TRACE(tr, tr_appl_nm, "HwsMsg::receiveMsg: sock=%d: mjr=%d, mnr=%d, vport=%d, corr=%s. rc=%d",
            socket, getMajor(), getMinor(), static_cast<int>(getVport()),
            hex(getCorrelator()).c_str(), rc);
  return rc;
}
