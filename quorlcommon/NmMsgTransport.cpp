// NmMsg transport: the resumable readMsg/writeMsg that the poll loops use on
// non-blocking sockets, and the blocking sendMsg/receiveMsg built on
// SockStream.
//
// All progress of a transfer lives in the message object (counters, header
// bytes, the partial payload), so any number of messages can be in transfer
// on different sockets at once, and a copy carries its progress with it.
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "NmMsg.h"
#include "NmTrace.h"
#include "QuorlcommonTrace.h"
#include "SockStream.h"
#include "SocketIo.h"
#include "SocketReadAhead.h"
#include "StdoutLines.h"

namespace {

// The step in which a resumable read grows its payload buffer.
constexpr size_t READ_CHUNK_BYTES = 64 * 1024;

// Header fields in wire order, each a host-order int32_t at offset 4 * i.
// The buffer is always HEADER_BYTES long, so these need no bounds check.
inline void putField(uint8_t* hdr, int i, int32_t v) {
  memcpy(hdr + 4 * i, &v, sizeof v);
}
inline int32_t getField(const uint8_t* hdr, int i) {
  int32_t v;
  memcpy(&v, hdr + 4 * i, sizeof v);
  return v;
}

// One write of the rest of the header and the rest of the payload together:
// the same bytes on the wire as two writes, without a small-packet stall
// between them.
ssize_t writeRest(int fd, const uint8_t* hdr, int hdr_done, const std::string& payload,
                  int pay_done) {
  struct iovec iov[2];
  int n = 0;
  if (hdr_done < NmMsg::HEADER_BYTES) {
    iov[n].iov_base = const_cast<uint8_t*>(hdr + hdr_done);
    iov[n].iov_len = static_cast<size_t>(NmMsg::HEADER_BYTES - hdr_done);
    ++n;
  }
  if (static_cast<size_t>(pay_done) < payload.size()) {
    iov[n].iov_base = const_cast<char*>(payload.data() + pay_done);
    iov[n].iov_len = payload.size() - static_cast<size_t>(pay_done);
    ++n;
  }
  struct msghdr m {};
  m.msg_iov = iov;
  m.msg_iovlen = static_cast<size_t>(n);
  ssize_t rc = ::sendmsg(fd, &m, MSG_NOSIGNAL);
  if (rc < 0 && errno == ENOTSOCK) rc = ::writev(fd, iov, n);
  return rc;
}

}  // namespace

void NmMsg::encodeHeader(uint8_t* hdr, eNmMsgDestinationState state) const {
  putField(hdr, 0, command);
  putField(hdr, 1, sub_command);
  putField(hdr, 2, sequence);
  putField(hdr, 3, source_id);
  putField(hdr, 4, destination_device_id);
  putField(hdr, 5, state);
  putField(hdr, 6, static_cast<int32_t>(payload.size()));
}

// Takes the first `fields` header fields from a header in wire form.
void NmMsg::decodeHeader(const uint8_t* hdr, int fields) {
  if (fields > 0) command = static_cast<eNmMsgCommand>(getField(hdr, 0));
  if (fields > 1) sub_command = static_cast<eNmMsgSubCommand>(getField(hdr, 1));
  if (fields > 2) sequence = getField(hdr, 2);
  if (fields > 3) source_id = getField(hdr, 3);
  if (fields > 4) destination_device_id = getField(hdr, 4);
  if (fields > 5) destination_state = static_cast<eNmMsgDestinationState>(getField(hdr, 5));
  if (fields > 6) payload_bytes = getField(hdr, 6);
}

void NmMsg::resetRead() {
  read_buf.clear();
  read_buf.shrink_to_fit();
  read_first_time = true;
  msg_state = 0;
}

// A write that failed after part of the message went out leaves the peer
// in the middle of a frame: nothing sent later on this stream could be
// framed again, so the stream is shut down and the failure thrown. The
// message itself is ready to be written again from the start (elsewhere).
bool NmMsg::failWrite(int socket, int err, const char* what) {
  if (already_len_write > 0) ::shutdown(socket, SHUT_RDWR);
  msgReSend();
  msg_state = 0;
  if (!quorl::stdoutDiscarded())
    std::cout << "NmMsg::writeMsg: socket = " << socket << ". " << what << '\n';
  throw err;
}

bool NmMsg::writeMsg(int socket) {
  // Busy: in the middle of a read, or a first-send state while a write is
  // in progress (the state was changed under the write).
  if (msg_state == 1 || (msg_state == 2 && isFirstSend())) {
    NMMSG_DUMP("WR_NmMsg", hdr_buf, HEADER_BYTES, "socket=%u. NmMsg is busy. state=%u.",
               static_cast<unsigned>(socket), static_cast<unsigned>(msg_state));
    if (!quorl::stdoutDiscarded())
      std::cout << "NmMsg::writeMsg: socket = " << socket << ". NmMsg is busy. state=" << msg_state
                << '\n';
    throw -1;
  }
  if (msg_state == 0) {
    if (payload.size() > static_cast<size_t>(MAX_PAYLOAD_BYTES)) {
      NMMSG_TRACE("socket=%u. Payload of %zu bytes is too large to send. throw -1.",
                  static_cast<unsigned>(socket), payload.size());
      if (!quorl::stdoutDiscarded())
        std::cout << "NmMsg::writeMsg: socket = " << socket << ". payload too large.\n";
      throw -1;
    }
    if (sequence == 0) {
      NMMSG_TRACE("WARNING: Outgoing message with unitialized sequence number detected.");
    }
    NMMSG_DUMP("WR_NmMsg", payload.data(), static_cast<int>(payload.size()),
               "socket=%u. first time. cmd=%u, scmd=%u, seq=0x%x, src=%d, dest=%d, destst=%u, "
               "hdr-size=%d.",
               static_cast<unsigned>(socket), static_cast<unsigned>(command),
               static_cast<unsigned>(sub_command), static_cast<unsigned>(sequence), source_id,
               destination_device_id, static_cast<unsigned>(destination_state), HEADER_BYTES);
    msg_state = 2;
    already_len_write = 0;
    payload_bytes = static_cast<int32_t>(payload.size());
    // A first-send message goes out in its sent state; any other state (a
    // relayed reply, a busy answer) goes out as it stands. Either way the
    // header is built from the fields, so it always matches the payload.
    msgSent(0);
    encodeHeader(hdr_buf, destination_state);
  }

  const int total = HEADER_BYTES + payload_bytes;
  const int pay_done = already_len_write > HEADER_BYTES ? already_len_write - HEADER_BYTES : 0;
  ssize_t n = writeRest(socket, hdr_buf, already_len_write, payload, pay_done);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return false;
    int err = errno;
    if (already_len_write < HEADER_BYTES) {
      NMMSG_DUMP("WR_NmMsg", hdr_buf, HEADER_BYTES,
                 "socket=%u. Error write header already-write=%u. errno=%d str=%s. throw errno.",
                 static_cast<unsigned>(socket), static_cast<unsigned>(already_len_write), err,
                 strerror(err));
    } else {
      NMMSG_DUMP("WR_NmMsg", payload.data(), static_cast<int>(payload.size()),
                 "socket=%u. Error after write payload already-write=%u. errno=%d str=%s. "
                 "throw errno.",
                 static_cast<unsigned>(socket), static_cast<unsigned>(already_len_write), err,
                 strerror(err));
    }
    return failWrite(socket, err, strerror(err));
  }
  if (n == 0) {
    if (already_len_write < HEADER_BYTES) {
      NMMSG_TRACE("socket=%u. Closed write header already-write=%u. throw -1.",
                  static_cast<unsigned>(socket), static_cast<unsigned>(already_len_write));
    } else {
      NMMSG_TRACE("socket=%u. len=%d. Closed after write payload already-write=%u. throw -1.",
                  static_cast<unsigned>(socket), payload_bytes,
                  static_cast<unsigned>(already_len_write));
    }
    return failWrite(socket, -1, "Connection closed.");
  }
  already_len_write += static_cast<int32_t>(n);
  if (already_len_write < total) return false;

  msg_state = 0;
  NMMSG_DUMP("WR_NmMsg", hdr_buf, HEADER_BYTES,
             "socket=%u. write done. already-write=%u. return true.", static_cast<unsigned>(socket),
             static_cast<unsigned>(already_len_write));
  msgReSend();
  return true;
}

bool NmMsg::readMsg(int socket) {
  return readMsg(socket, static_cast<SocketReadAhead*>(nullptr), MAX_PAYLOAD_BYTES);
}

bool NmMsg::readMsg(int socket, int32_t max_payload_bytes) {
  return readMsg(socket, static_cast<SocketReadAhead*>(nullptr), max_payload_bytes);
}

bool NmMsg::readMsg(int socket, SocketReadAhead& ahead) {
  return readMsg(socket, &ahead, MAX_PAYLOAD_BYTES);
}

bool NmMsg::readMsg(int socket, SocketReadAhead& ahead, int32_t max_payload_bytes) {
  return readMsg(socket, &ahead, max_payload_bytes);
}

bool NmMsg::readMsg(int socket, SocketReadAhead* ahead, int32_t max_payload_bytes) {
  auto readSome = [socket, ahead](void* buf, size_t n) {
    return ahead != nullptr ? ahead->read(socket, buf, n) : quorl::readSome(socket, buf, n);
  };
  if (read_first_time) {
    if (!quorl::stdoutDiscarded())
      std::cout << "NmMsg::readMsg: socket=" << socket << ". read first time.\n";
    if (msg_state != 0) {
      NMMSG_DUMP("RD_NmMsg", hdr_buf, HEADER_BYTES, "socket=%u. NmMsg is busy. state=%u. throw -1.",
                 static_cast<unsigned>(socket), static_cast<unsigned>(msg_state));
      throw -1;
    }
    releasePayload();
    read_buf.swap(payload);  // both empty: the next payload reuses the last one's buffer
    msg_state = 1;
    already_len_read = 0;
    memset(hdr_buf, 0, sizeof hdr_buf);
    read_first_time = false;
    NMMSG_TRACE("socket=%u. NmMsg read first time. state=%u.", static_cast<unsigned>(socket),
                static_cast<unsigned>(msg_state));
  }

  bool complete = false;
  if (already_len_read < HEADER_BYTES) {
    while (already_len_read < HEADER_BYTES) {
      ssize_t n = readSome(hdr_buf + already_len_read,
                           static_cast<size_t>(HEADER_BYTES - already_len_read));
      if (n > 0) {
        already_len_read += static_cast<int32_t>(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        int err = errno;
        if (!quorl::stdoutDiscarded())
          std::cout << "NmMsg::readMsg: socket=" << socket << ". read failed.\n";
        NMMSG_DUMP("RD_NmMsg", hdr_buf, HEADER_BYTES,
                   "socket=%u. Error read header already-read=%u. errno=%d str=%s. throw errno.",
                   static_cast<unsigned>(socket), static_cast<unsigned>(already_len_read), err,
                   strerror(err));
        resetRead();
        throw err;
      }
      if (!quorl::stdoutDiscarded())
        std::cout << "NmMsg::readMsg: socket=" << socket << ". Connection closed.\n";
      NMMSG_DUMP("RD_NmMsg", hdr_buf, HEADER_BYTES, "socket=%u. Connection closed. throw -1.",
                 static_cast<unsigned>(socket));
      resetRead();
      throw -1;
    }
    decodeHeader(hdr_buf, 7);
    if (payload_bytes < 0 || payload_bytes > MAX_PAYLOAD_BYTES) {
      // A length no peer of ours sends: the stream cannot be framed any
      // further, so it is handled as a lost connection.
      if (!quorl::stdoutDiscarded())
        std::cout << "NmMsg::readMsg: socket=" << socket << ". invalid payload length "
                  << payload_bytes << ". throw -1.\n";
      NMMSG_DUMP("RD_NmMsg", hdr_buf, HEADER_BYTES,
                 "socket=%u. Invalid payload length %d (0 to %d). throw -1.",
                 static_cast<unsigned>(socket), payload_bytes, MAX_PAYLOAD_BYTES);
      payload_bytes = 0;
      resetRead();
      throw -1;
    }
    if (payload_bytes > max_payload_bytes) {
      NMMSG_DUMP("RD_NmMsg", hdr_buf, HEADER_BYTES,
                 "socket=%u. Payload length %d above the %d this peer may send. throw EMSGSIZE.",
                 static_cast<unsigned>(socket), payload_bytes, max_payload_bytes);
      payload_bytes = 0;
      resetRead();
      throw static_cast<int>(EMSGSIZE);
    }
    if (payload_bytes == 0) {
      complete = true;
    } else {
      try {
        // The buffer grows as the payload arrives, so a peer that announces
        // a large message and sends little cannot make us hold it all.
        read_buf.resize(std::min(static_cast<size_t>(payload_bytes), READ_CHUNK_BYTES));
      } catch (const std::bad_alloc&) {
        NMMSG_TRACE("socket=%u. Message buffer allocation failed. len=%u.",
                    static_cast<unsigned>(socket), static_cast<unsigned>(payload_bytes));
        if (!quorl::stdoutDiscarded())
          std::cout << "NmMsg::readMsg: socket=" << socket
                    << ". message buffer allocation failed. throw -1.\n";
        resetRead();
        throw -1;
      }
    }
  }

  while (!complete) {
    const int off = already_len_read - HEADER_BYTES;
    if (static_cast<size_t>(off) == read_buf.size()) {
      try {
        read_buf.resize(
            std::min(static_cast<size_t>(payload_bytes),
                     std::max(read_buf.size() * 2, read_buf.size() + READ_CHUNK_BYTES)));
      } catch (const std::bad_alloc&) {
        NMMSG_TRACE("socket=%u. Message buffer allocation failed. len=%u.",
                    static_cast<unsigned>(socket), static_cast<unsigned>(payload_bytes));
        resetRead();
        throw -1;
      }
    }
    ssize_t n =
        readSome(&read_buf[static_cast<size_t>(off)], read_buf.size() - static_cast<size_t>(off));
    int err = n < 0 ? errno : 0;
    if (pnm_trace != nullptr) {
      NMMSG_TRACE("socket=%u. after read payload already-read=%u. rc=%d errno=%d str=%s.",
                  static_cast<unsigned>(socket), static_cast<unsigned>(already_len_read),
                  static_cast<int>(n), err, strerror(err));
    }
    if (n > 0) {
      already_len_read += static_cast<int32_t>(n);
      complete = already_len_read - HEADER_BYTES == payload_bytes;
      continue;
    }
    if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) return false;
    if (n == 0) {
      if (!quorl::stdoutDiscarded())
        std::cout << "NmMsg::readMsg: socket = " << socket << ". Connection closed.\n";
      NMMSG_DUMP("RD_NmMsg", read_buf.data(), off, "socket=%u. Connection closed.",
                 static_cast<unsigned>(socket));
      resetRead();
      throw -1;
    }
    // A failed read keeps what arrived, so the caller can see how far it got.
    read_buf.resize(static_cast<size_t>(off));
    payload.swap(read_buf);
    NMMSG_DUMP("RD_NmMsg", payload.data(), static_cast<int>(payload.size()),
               "socket=%u. Error after read payload already-read=%u. errno=%d str=%s. throw errno.",
               static_cast<unsigned>(socket), static_cast<unsigned>(already_len_read), err,
               strerror(err));
    resetRead();
    throw err;
  }

  if (payload_bytes > 0) payload.swap(read_buf);
  resetRead();
  if (pnm_trace != nullptr) {
    if (payload.size() > 1000 && static_cast<int>(payload.size()) > pnm_trace->getMaxDumpBytes()) {
      pnm_trace->setMaxDumpBytes(static_cast<int>(payload.size()));
    }
    NMMSG_DUMP("RD_NmMsg", payload.data(), static_cast<int>(payload.size()),
               "socket=%u. already-read=%u. dest=%u. done.", static_cast<unsigned>(socket),
               static_cast<unsigned>(already_len_read),
               static_cast<unsigned>(destination_device_id));
  }
  return true;
}

int NmMsg::sendMsg(int socket) {
  int rc = SockStream::SOCKSTREAM_FAIL;
  int done = 0;
  if (payload.size() <= static_cast<size_t>(MAX_PAYLOAD_BYTES)) {
    // Header and payload as one buffer: the same bytes as seven integer
    // writes and a block write, in one call instead of eight.
    std::string frame(HEADER_BYTES + payload.size(), '\0');
    encodeHeader(reinterpret_cast<uint8_t*>(&frame[0]), destination_state);
    if (!payload.empty()) memcpy(&frame[HEADER_BYTES], payload.data(), payload.size());
    SockStream stream(socket, appl_name, 20);
    rc = stream.writeStream(frame.data(), static_cast<int>(frame.size()), 0, &done);
    if (rc != 0 && done > 0) ::shutdown(socket, SHUT_RDWR);  // part of a frame went out
  }
  NMMSG_DUMP("SND_NmMsg", payload.data(), static_cast<int>(payload.size()),
             "sock=%d: cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d.", socket, command, sub_command,
             static_cast<unsigned>(sequence), source_id, destination_device_id);
  return rc;
}

int NmMsg::receiveMsg(int socket, int rcv_timeout) {
  releasePayload();
  SockStream stream(socket, appl_name, rcv_timeout);
  uint8_t hdr[HEADER_BYTES] = {};
  int done = 0;
  int rc = stream.readStream(hdr, HEADER_BYTES, 0, &done);
  // The fields that arrived whole are taken, also when the rest did not come.
  decodeHeader(hdr, done / 4);
  if (rc == 0) {
    if (payload_bytes < 0 || payload_bytes > MAX_PAYLOAD_BYTES) {
      NMMSG_TRACE("sock=%d: Invalid payload length %d (0 to %d). rc=-1.", socket, payload_bytes,
                  MAX_PAYLOAD_BYTES);
      rc = SockStream::SOCKSTREAM_FAIL;
    } else if (payload_bytes > 0) {
      // Straight into the payload (whose buffer a reused message keeps);
      // it holds what arrived, also when the read failed.
      payload.resize(static_cast<size_t>(payload_bytes));
      int got = 0;
      rc = stream.readStream(&payload[0], payload_bytes, 0, &got);
      payload.resize(static_cast<size_t>(got));
    }
  }
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()),
             "sock=%d: cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d: rc=%d.", socket, command,
             sub_command, static_cast<unsigned>(sequence), source_id, destination_device_id, rc);
  return rc;
}
