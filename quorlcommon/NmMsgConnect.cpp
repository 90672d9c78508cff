// NmMsg connection set-up: the registration request, the plug-in side
// (clientConnect: connect to the central daemon on the own host, register,
// wait for the acknowledgement, retry a minute apart) and the central
// daemon's listening socket (listenConnect).
//
// The port is the central daemon's port setting; host name and address come
// through the resolver seam and the pauses through the clock seam, so tests
// run these against their own listener without waiting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "QuorlcommonTrace.h"
#include "QuorldRc.h"
#include "Resolver.h"
#include "Settings.h"

// The transfer state is reset first because clientConnect reuses this object after a failed
// attempt, when it may still hold a partly received message. The payload is the plug-in type as
// one i32, so payload_bytes becomes 4, the size getClientType expects.
void NmMsg::msgRegister(eNmMsgPlugInType type) {
  releasePayload();
  sequence = assignNextSequence();
  source_id = 0;
  command = NEW_PLUGIN;
  sub_command = REGISTER;
  destination_device_id = 0;
  destination_state = SEND;
  payload.clear();
  quorl::ByteWriter(&payload).i32(type);
  payload_bytes = static_cast<int32_t>(payload.size());
}

namespace {

// Skips a descriptor that was never opened and leaves -1 behind, so the caller's variable cannot
// name a closed descriptor and a second call does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Name, address and port are looked up once, before the loop, so every attempt goes to the same
// endpoint. An attempt counts as successful only when the acknowledgement has arrived, not when
// the connection stands.
int NmMsg::clientConnect(int& client_fd, eNmMsgPlugInType plugin_type, bool blocking, int retry) {
  client_fd = -1;
  std::string host = quorl::resolver().hostName();
  if (host.empty()) host = "localhost";
  // Cuts a long name to 63 characters, which leaves room for the closing NUL in a buffer of
  // MAX_H_NAME.
  if (host.size() >= MAX_H_NAME) host.resize(MAX_H_NAME - 1);
  std::vector<uint32_t> addrs = quorl::resolver().addressesOfName(host);
  if (addrs.empty()) {
    NMMSG_TRACE("sock=%d: plugin-type=%d. Failed gethostbyname_r rc=%d. return=%d.", client_fd,
                plugin_type, -1, NM_FAIL_GET_HOST_NAME);
    return NM_FAIL_GET_HOST_NAME;
  }
  struct sockaddr_in server;
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  // Stored without conversion, so the resolver has to deliver network byte order; the port, in
  // host order, goes through htons.
  server.sin_addr.s_addr = addrs.front();
  server.sin_port = htons(quorl::settings::nmPort());

  for (int attempt = 0;; ++attempt) {
    NMMSG_DUMP("", &server, static_cast<int>(sizeof server),
               "sock=%d: plugin-type=%d, retry=%d: loop=%d.", client_fd, plugin_type, retry,
               attempt);
    // Rebuilt for each attempt because receiveMsg overwrites this same object; a retry would
    // otherwise send whatever arrived last.
    msgRegister(plugin_type);
    bool registered = false;
    // Close-on-exec: a program the daemon starts must not hold its link.
    client_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_fd >= 0 &&
        ::connect(client_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
      bool ready = true;
      // Switched only after connect, which therefore finishes or fails here instead of returning
      // with EINPROGRESS. The other file flags are kept.
      if (!blocking) {
        int fl = ::fcntl(client_fd, F_GETFL, 0);
        ready = fl >= 0 && ::fcntl(client_fd, F_SETFL, fl | O_NONBLOCK) == 0;
      }
      if (ready && sendMsg(client_fd) == 0) {
        for (;;) {
          int rc = receiveMsg(client_fd, REGISTER_ACK_TIMEOUT);
          if (rc != 0) break;
          // The acknowledgement is recognised by command and sub-command. This message keeps its
          // fields, including the source id traced at the end.
          if (command == NM_REPLY && sub_command == REGISTER) {
            NMMSG_TRACE(
                "Received registration ack: cmd=%d, scmd=%d, seq=0x%x, src=%d, dest=%d: rc=%d.",
                command, sub_command, static_cast<unsigned>(sequence), source_id,
                destination_device_id, rc);
            registered = true;
            break;
          }
          NMMSG_TRACE(
              "Received unexpected message instead of ack, discarding: cmd=%d, scmd=%d, "
              "seq=0x%x, src=%d, dest=%d: rc=%d.",
              command, sub_command, static_cast<unsigned>(sequence), source_id,
              destination_device_id, rc);
          // Answers from a copy, which carries the received sequence number by which the peer
          // pairs replies. The loop then goes on waiting on the same connection.
          NmMsg answer(*this);
          std::string rc_bytes;
          quorl::ByteWriter(&rc_bytes).i32(NM_FAIL_DEVICE_NOT_FOUND);
          answer.msgNmReply(rc_bytes);
          answer.sendMsg(client_fd);
        }
      }
    }
    if (registered) break;
    // Every failed step of an attempt ends up here, so client_fd is -1 during the pause and on the
    // failure return.
    closeFd(client_fd);
    quorl::clock().sleepSeconds(CONNECT_RETRY_PAUSE);
    // With retry 3 the attempts are 0, 1 and 2; after the last, 2 + 1 >= 3 ends the loop.
    if (retry != -1 && attempt + 1 >= retry) {
      NMMSG_TRACE("sock=%d: plugin-type=%d. Failed connect. return=%d.", client_fd, plugin_type,
                  NM_FAIL_CONNECT_CLIENT);
      return NM_FAIL_CONNECT_CLIENT;
    }
  }
  NMMSG_TRACE("done. sock=%d: plugin-type=%d, source-id=%d.", client_fd, plugin_type, source_id);
  return NM_SUCCESS;
}

// Here `retry` counts the repeats after the first try, unlike in clientConnect: with 2, failures
// at counts 0 and 1 are repeated and the third returns. Socket failures and bind or listen
// failures are counted separately.
int NmMsg::listenConnect(int& listen_fd, int sock_q_deep, NmTrace& nm_trace, std::string appl_name,
                         int retry) {
  int socket_retries = 0;
  int bind_retries = 0;
  for (;;) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
      // Saved at once, since the trace call may change errno.
      int err = errno;
      LISTEN_TRACE("Could not open socket. errno=%d, str=%s. return=%d", err, strerror(err),
                   NM_FAIL_OPEN_LISTEN_SOC);
      if (socket_retries >= retry) return NM_FAIL_OPEN_LISTEN_SOC;
      ++socket_retries;
      quorl::clock().sleepSeconds(LISTEN_RETRY_PAUSE);
      continue;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(quorl::settings::nmPort());
    int on = 1;
    // Lets a restarted daemon bind while old connections on the port are still in TIME_WAIT. A
    // failure is only traced, as bind may succeed without it.
    if (::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      int err = errno;
      LISTEN_TRACE("An error occured during setsockopt, errno=%d, str=%s", err, strerror(err));
    }
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, sock_q_deep) != 0) {
      int err = errno;
      LISTEN_TRACE("Could not bind local address. errno=%d, str=%s retry=%u.", err, strerror(err),
                   static_cast<unsigned>(bind_retries));
      // Each round opens a new socket, so this one must be closed or every retry would leak a
      // descriptor.
      closeFd(listen_fd);
      if (bind_retries >= retry) return NM_FAIL_LISTEN_SOC_BIND;
      ++bind_retries;
      quorl::clock().sleepSeconds(LISTEN_RETRY_PAUSE);
      continue;
    }
    LISTEN_TRACE("listen socket fd =%u.", static_cast<unsigned>(listen_fd));
    return NM_SUCCESS;
  }
}
