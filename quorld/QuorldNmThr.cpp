// Quorld, network-manager side: the client registry (reading client
// connections, registration, removal), the out queues and writer of client
// connections, the routing of every NmMsg, the destination-0 application
// requests, plug-in registration and device-map notices, and the notices of
// the switch daemon and the topology daemon. All of it runs on the poll
// loop's thread, inside the read and write handlers of client sockets.
#include <arpa/inet.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

#include "ByteCodec.h"
#include "Clock.h"
#include "Quorld.h"
#include "QuorldRc.h"
#include "QuorldTrace.h"
#include "Settings.h"

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string outQueueName(int client_id, int fd) {
  return "nm_out client-id=" + std::to_string(client_id) + " fd=" + std::to_string(fd);
}

size_t wireBytes(const NmMsg& msg) {
  return static_cast<size_t>(NmMsg::HEADER_BYTES) + static_cast<size_t>(msg.getPayloadBytes());
}

// A message at least this large leaves buffers the allocator may keep.
constexpr size_t kLargeMessageBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Client registry

bool Quorld::socketHasClient(int fd) const {
  for (const auto& c : clnts) {
    if (c.second.matchBySocket(fd)) return true;
  }
  return false;
}

int Quorld::lastClientOfType(eNmMsgPlugInType type) const {
  const bool role = isRoleType(type);
  int id = -1;
  for (const auto& c : clnts) {
    if (c.second.matchByType(type) && (!role || c.second.holdsRole())) id = c.first;
  }
  return id;
}

bool Quorld::isRoleType(eNmMsgPlugInType type) {
  return type == QUORL_SMD || type == QUORL_FSPD || type == QUORL_BPCD || type == QUORL_TOPO ||
         type == QUORL_EIOD;
}

bool Quorld::servesDevices(eNmMsgPlugInType type) {
  return type == QUORL_SMD || type == QUORL_FSPD || type == QUORL_BPCD;
}

bool Quorld::releaseDevices(int id) {
  bool changed = false;
  for (auto& d : devs) {
    if (d.second.getClientId() != id) continue;
    bool was_up = d.second.isUp();
    d.second.clientDown();
    QTRACE("Device-id %d, client-id %d, client down", d.first, id);
    if (d.second.isUp() != was_up) changed = true;
  }
  return changed;
}

bool Quorld::serveOwnedDevices(int id) {
  auto c = clnts.find(id);
  if (c == clnts.end()) return false;
  bool changed = false;
  for (auto& d : devs) {
    if (!c->second.isOwnedDevice(static_cast<eDeviceType>(d.second.getDeviceType()), appl_name))
      continue;
    bool was_up = d.second.isUp();
    d.second.clientUp(id);
    if (d.second.isUp() != was_up) changed = true;
  }
  return changed;
}

int Quorld::passRole(eNmMsgPlugInType type, int from_id, int leaving_fd, bool& devices_up) {
  devices_up = false;
  auto next = clnts.end();
  bool next_open = false;
  for (auto c = clnts.begin(); c != clnts.end(); ++c) {
    if (!c->second.matchByType(type) || c->second.matchBySocket(leaving_fd)) continue;
    bool open = !connectionEnded(c->second.getSocket());
    if (next == clnts.end() || (open && !next_open) ||
        (open == next_open &&
         c->second.getRegistrationOrder() > next->second.getRegistrationOrder())) {
      next = c;
      next_open = open;
    }
  }
  if (next == clnts.end()) return -1;
  next->second.takeRole();
  QTRACE("Client-id=%d on fd=%d takes over as %s from client-id=%d, whose connection ended.",
         next->first, next->second.getSocket(), PLUGIN_TYPE_STRINGS[type], from_id);
  devices_up = serveOwnedDevices(next->first);
  return next->first;
}

void Quorld::ensureOutQueue(int fd, int client_id) {
  auto it = nm_out_queues.find(fd);
  if (it == nm_out_queues.end()) {
    it = nm_out_queues
             .emplace(std::piecewise_construct, std::forward_as_tuple(fd), std::forward_as_tuple())
             .first;
  }
  it->second.nameQueue(outQueueName(client_id, fd));
}

int Quorld::takeClientId() {
  if (next_client_id < MIN_DEVICE_ID - 1) return next_client_id++;
  // The fresh ids are used up: take the lowest id that no client holds, so
  // short-lived clients (the stub registers on every call) cannot exhaust
  // them. clnts is ordered by id, so the first gap is the lowest free id.
  int id = 1;
  for (const auto& c : clnts) {
    if (c.first > id) break;
    if (c.first == id) ++id;
  }
  if (id < MIN_DEVICE_ID - 1) return id;
  next_client_id = MIN_DEVICE_ID;
  QTRACE("FATAL ERROR: next_client_id=%d  overflowed into MIN_DEVICE_ID=%d, exit(20)",
         next_client_id, MIN_DEVICE_ID);
  std::exit(20);
}

bool Quorld::forgetNewClientFd(int fd) {
  auto f = std::find(new_clnts_fd.begin(), new_clnts_fd.end(), fd);
  if (f == new_clnts_fd.end()) return false;
  new_clnts_fd.erase(f);
  return true;
}

int Quorld::clientsOnSocket(int fd) const {
  int n = 0;
  for (const auto& c : clnts) n += c.second.matchBySocket(fd) ? 1 : 0;
  return n;
}

bool Quorld::connectionEnded(int fd) const {
  // Every client is on the own host, so one that has gone has already closed
  // or reset its end: the socket shows the peer's end of stream or an error
  // at once, even with unread bytes still in front of it.
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLRDHUP;
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Quorld::registerConnection(int fd, NmMsg& req) {
  int src = req.getSourceId();
  eNmMsgPlugInType type = req.getClientType();
  QTRACE("Got REGISTER request from client fd=%d, client-id=%d client-type=%d", fd, src,
         static_cast<int>(type));
  auto c = src != 0 && src != -1 ? clnts.find(src) : clnts.end();
  if (c != clnts.end() && c->second.getClientType() == type && !c->second.matchBySocket(fd) &&
      !connectionEnded(c->second.getSocket())) {
    // The id's own connection is alive: a client that comes back has left
    // its old connection, so this is someone else, who must not take over
    // that client's id and answers.
    QTRACE(
        "Client-id=%d is still held by the open connection fd=%d; REGISTER from fd=%d gets a "
        "new id.",
        src, c->second.getSocket(), fd);
    c = clnts.end();
  }
  bool returning = c != clnts.end() && c->second.getClientType() == type;
  if ((!returning || !c->second.matchBySocket(fd)) &&
      clientsOnSocket(fd) >= MAX_CLIENTS_PER_CONNECTION) {
    // One connection must not take every client id: a client registers
    // once, a program serving several plug-in types once per type.
    QTRACE(
        "ERROR: Connection fd=%d already holds %d client records; REGISTER refused, closing "
        "the connection.",
        fd, MAX_CLIENTS_PER_CONNECTION);
    return false;
  }
  if (returning) {
    // A client that comes back keeps its id; whether it serves its devices
    // again is the registration's to decide (reqNewPlugin), as for any.
    c->second.reconnectClient(fd);
    QTRACE("Got REGISTER reconnect from client fd=%d,  client-id=%d client-type=%d", fd, src,
           static_cast<int>(type));
    ensureOutQueue(fd, src);
  } else {
    int id = takeClientId();
    req.setSourceId(id);
    clnts[id] = NmClient(fd, id);
    ensureOutQueue(fd, id);
    QTRACE("Add new client-id=%d, fd=%d", id, fd);
  }
  if (forgetNewClientFd(fd)) QTRACE("Remove fd=%d from new_clnts_fd.", fd);
  register_deadline.erase(fd);
  return true;
}

bool Quorld::senderMayRoute(int fd, NmMsg& req) {
  // Only a registration or a version query may come from a connection that
  // has not registered; anything else would be routed under an id that
  // nobody vouches for.
  if (!socketHasClient(fd)) {
    QTRACE("ERROR: Message from unregistered connection fd=%d dropped. %s", fd,
           req.getHeaderFieldsStr().c_str());
    return false;
  }
  if (req.getCommand() == APPL_QUERY) {
    auto c = clnts.find(req.getSourceId());
    if (c == clnts.end() || !c->second.matchBySocket(fd)) {
      QTRACE("ERROR: APPL_QUERY with a source id not held by fd=%d dropped. %s", fd,
             req.getHeaderFieldsStr().c_str());
      return false;
    }
  }
  if (req.getCommand() == DEV_ASYNC) {
    // A device event speaks for its source device: only the daemon that
    // serves that device may send one under its id.
    auto d = devs.find(req.getSourceId());
    auto c = d == devs.end() ? clnts.end() : clnts.find(d->second.getClientId());
    if (c == clnts.end() || !c->second.matchBySocket(fd)) {
      QTRACE("ERROR: DEV_ASYNC with a source device not served by fd=%d dropped. %s", fd,
             req.getHeaderFieldsStr().c_str());
      return false;
    }
  }
  return true;
}

int Quorld::queueEvent(int fd) {
  auto it = incomplete_nm_in_msg.find(fd);
  if (it == incomplete_nm_in_msg.end()) {
    QTRACE("ERROR: incomplete msg not found for fd=%d, rc=%d", fd, -1);
    return -1;
  }
  // Until it registers a connection is held to the small messages of a
  // registration or a version query, so it cannot make quorld hold a large
  // payload for it.
  bool registered = register_deadline.count(fd) == 0;
  try {
    if (!it->second.readMsg(fd, nm_read_ahead[fd],
                            registered ? NmMsg::MAX_PAYLOAD_BYTES : MAX_UNREGISTERED_PAYLOAD)) {
      QTRACE("Read a partial message from client fd=%d", fd);
      if (!socketHasClient(fd) &&
          std::find(new_clnts_fd.begin(), new_clnts_fd.end(), fd) == new_clnts_fd.end()) {
        new_clnts_fd.push_back(fd);
      }
      return 1;
    }
    // Handled in place: the next read starts the buffer afresh, and nothing
    // that handles a message closes a connection (only the poll handlers
    // do), so the buffer outlives its handling.
    NmMsg& req = it->second;
    if (wireBytes(req) >= kLargeMessageBytes) large_message_fds.insert(fd);
    int sub = req.getSubCommand();
    QTRACE("Read a complete message fd=%d sub-cmd=%d.", fd, sub);

    if (sub == QUERY_RPM && req.getCommand() == NEW_PLUGIN) {
      // A version query is answered on its connection without taking a
      // client id, so repeated queries cannot exhaust the ids.
      replyQueryRpm(fd, req);
      return 0;
    }
    // Only NEW_PLUGIN registers: the sub-command's value under another
    // command means nothing, and such a message is checked as its command.
    if (sub == REGISTER && req.getCommand() == NEW_PLUGIN) {
      if (!registerConnection(fd, req)) return -1;
    } else if (!senderMayRoute(fd, req)) {
      return 0;
    }

    in_msg_fd = fd;
    processNmMessage(req);
    in_msg_fd = -1;
    return 0;
  } catch (int e) {
    in_msg_fd = -1;
    if (e == EMSGSIZE && !registered) {
      QTRACE(
          "ERROR: Connection fd=%d has not registered and announced a payload above %d bytes; "
          "closing it.",
          fd, MAX_UNREGISTERED_PAYLOAD);
    } else if (e == -1) {
      QTRACE("Client socket has closed fd=%d exception=%d rc=%d.", fd, e, -1);
    } else {
      QTRACE("Read failed on client socket fd=%d errno=%d rc=%d.", fd, e, -1);
    }
    return -1;
  }
}

void Quorld::closeClient(int fd) {
  bool partial = forgetNewClientFd(fd);
  if (partial) QTRACE("Found fd=%d in new_clients, erase it.", fd);
  if (!partial || socketHasClient(fd)) {
    removeClient(fd);
    QTRACE("Found fd=%d in the established clients, erase it.", fd);
  }
  if (incomplete_nm_in_msg.erase(fd) == 0) {
    QTRACE("ERROR: Could not find the incoming message buffer for fd=%d.", fd);
  }
  nm_read_ahead.erase(fd);
  nm_out_queues.erase(fd);
  nm_out_bytes.erase(fd);
  given_up_fds.erase(fd);
  register_deadline.erase(fd);
  forgetSentRequests(fd);
  ::close(fd);
  // Large buffers freed here would otherwise stay mapped in the heap.
  if (large_message_fds.erase(fd) != 0) ::malloc_trim(0);
  if (fd < 0 || fd >= POLL_ARRAY_SIZE || p_poll_fds[fd].fd != fd) {
    QTRACE("ERROR: fd=%d was not found in the poll list.", fd);
  } else {
    removePollFdFromList(fd);
  }
}

void Quorld::removeClient(int fd) {
  // Every record bound to the socket goes with it: a connection that
  // registered twice must not leave a record that routes to a dead socket.
  bool found = false;
  for (;;) {
    auto rec = clnts.end();
    for (auto c = clnts.begin(); c != clnts.end(); ++c) {
      if (c->second.matchBySocket(fd)) {
        rec = c;
        break;
      }
    }
    if (rec == clnts.end()) break;
    found = true;
    int id = rec->first;
    eNmMsgPlugInType type = rec->second.getClientType();
    const bool held = rec->second.holdsRole();
    const bool went_down = releaseDevices(id);
    // Erase before telling anyone, so nothing is routed to this socket.
    QTRACE("client-id=%d, socket=%d removed", id, fd);
    const bool asked_identities = rec->second.heldRole();
    clnts.erase(rec);
    // The topology daemon hears of the departure as of any, also when
    // another takes over at once: the devices' state is to be found afresh
    // by their new server.
    if (went_down && servesDevices(type)) sendUpdateDevMap(QUORL_TOPO, -1);
    // A further client of the type that waited for the role takes it now,
    // with the devices.
    bool came_up = false;
    int successor = held ? passRole(type, id, fd, came_up) : -1;
    if (successor != -1 && quorld_state == QUORLD_STATE_HWS_STEADY) {
      // It learns its devices now, as at a first registration, and the
      // topology daemon sees them served again, as then.
      if (type != QUORL_EIOD) sendUpdateDevMap(type, successor);
      if (came_up && servesDevices(type)) sendUpdateDevMap(QUORL_TOPO, -1);
    }
    // Only a holder of the role was asked for switch identities.
    if (type == QUORL_SMD && asked_identities) settleIdentityQueries();
    // The new switch daemon is asked what its predecessor was, as at its
    // own registration.
    if (type == QUORL_SMD && successor != -1) checkIbSwDups();
  }
  if (!found) QTRACE("ERROR: Client socket %d not found.", fd);
}

void Quorld::settleIdentityQueries() {
  for (auto& chk : sw_dup_checks) {
    QTRACE(
        "SMD socket has closed. Removing duplicate switch check record for ip-addr=%s, "
        "mtms=%s.",
        chk.ip_string[0].c_str(), chk.mtms.c_str());
  }
  std::list<DupSwitchRecord> pending;
  pending.swap(sw_dup_checks);
  // Addresses whose first identity query will never be answered now are
  // registered without identity instead of being forgotten.
  std::map<std::string, int> unanswered;
  unanswered.swap(sw_mtms_pending);
  for (auto& chk : pending) {
    unanswered.erase(chk.ip_string[1]);
    addIbSwitch(chk.ip_string[0], chk.mtms);
  }
  for (auto& u : unanswered) addIbSwitch(u.first, "");
}

// ---------------------------------------------------------------------------
// Out queues and the client writer

int Quorld::enqueueNmOut(NmMsg& msg) {
  int fd = getClientSock(msg);
  if (fd < 1) {
    QTRACE("ERROR: getClientSock returned rc=%d, message dropped", fd);
    return 0;
  }
  auto it = nm_out_queues.find(fd);
  if (it == nm_out_queues.end()) {
    QTRACE("ERROR: Could not find the nm_out_queue for fd=%d, rc=%d", fd, -11);
    return -11;
  }
  return queueToClient(fd, it->second, msg);
}

int Quorld::queueToClient(int fd, NmQueue& queue, NmMsg& msg) {
  // A connection being given up takes nothing more; it closes after the pass.
  if (given_up_fds.count(fd) != 0) return 0;
  size_t& held = nm_out_bytes[fd];
  size_t bytes = wireBytes(msg);
  if (held + bytes > MAX_OUT_QUEUE_BYTES) {
    // The client does not read what it is sent: rather than hold memory
    // for it without end, drop what waits and close it as for a failed
    // write. Closing waits for the end of the poll pass, because the
    // message being handled may be this connection's own.
    QTRACE(
        "ERROR: Out queue of fd=%d would pass %zu bytes (holds %zu); the client is not "
        "reading, closing it.",
        fd, MAX_OUT_QUEUE_BYTES, held);
    queue.clearQueue(nm_trace, appl_name);
    held = 0;
    given_up_fds.insert(fd);
    large_message_fds.insert(fd);
    return 0;
  }
  int rc = queue.addQueue(msg, nm_trace, appl_name);
  if (rc == 0) held += bytes;
  if (bytes >= kLargeMessageBytes) large_message_fds.insert(fd);
  setPollFdWrite(fd);
  return rc;
}

void Quorld::closeGivenUpClients() {
  // Closing one client may notify another, which may in turn be given up.
  while (!given_up_fds.empty()) {
    int fd = *given_up_fds.begin();
    given_up_fds.erase(given_up_fds.begin());
    if (fd >= 0 && fd < POLL_ARRAY_SIZE && p_poll_fds[fd].fd == fd) closeClient(fd);
  }
}

int Quorld::sendClient(int client_fd, NmQueue& nm_out_queue) {
  if (nm_out_queue.sizeQueue(nm_trace, appl_name) == 0) {
    QTRACE("sendClient called with an empty out queue.");
    return 0;
  }
  NmMsg head;
  int rc = nm_out_queue.getQueue(head, 0, nm_trace, appl_name);
  if (rc != 0) return -1;
  head.dumpPacket("sendClient");
  bool done = false;
  try {
    done = head.writeMsg(client_fd);
  } catch (int e) {
    QTRACE("ERROR: Caught exception, drop packet, socket=%d, seq=%d exception=%d %s", client_fd,
           head.getSequence(), e, e > 0 ? std::strerror(e) : "");
    if (nm_out_queue.rmQueue(head, nm_trace, appl_name) == 0) {
      size_t& held = nm_out_bytes[client_fd];
      held -= std::min(held, wireBytes(head));
    }
    // The stream may hold part of the message: the connection is lost.
    return -1;
  }
  if (done) {
    if (head.expectReply()) {
      QTRACE("Reply expected, move to sent queue.");
      recordSentRequest(head, client_fd);
    }
    rc = nm_out_queue.rmQueue(head, nm_trace, appl_name);
    if (rc == 0) {
      size_t& held = nm_out_bytes[client_fd];
      held -= std::min(held, wireBytes(head));
    }
    QTRACE("Sent packet removed from nm_out_queue, socket=%d, new size=%d", client_fd,
           nm_out_queue.sizeQueue(nm_trace, appl_name));
    return rc != 0 ? -1 : 1;
  }
  rc = nm_out_queue.modifyQueue(head, nm_trace, appl_name);
  if (rc != 0) {
    QTRACE("ERROR: nm_out_queue.modifyQueue failed, rc=%d", rc);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Routing

void Quorld::processNmMessage(NmMsg& req) {
  // One row per command; an application query is the hub's own when it is
  // addressed to destination 0, and is forwarded otherwise.
  enum class To { Any, Hub, Other };
  struct Row {
    eNmMsgCommand command;
    To to;
    const char* name;
    int (Quorld::*handle)(NmMsg&);
  };
  static const Row kRows[] = {
      {NEW_PLUGIN, To::Any, "reqNewPlugin", &Quorld::reqNewPlugin},
      {DEV_ASYNC, To::Any, "reqDevAsync", &Quorld::reqDevAsync},
      {APPL_QUERY, To::Hub, "reqApplQuery", &Quorld::reqApplQuery},
      {APPL_QUERY, To::Other, "forwardApplQuery", &Quorld::forwardApplQuery},
      {APPL_REPLY, To::Any, "reqReply", &Quorld::reqReply},
      {COM_REPLY, To::Any, "reqReply", &Quorld::reqReply},
      {DEV_REPLY, To::Any, "reqReply", &Quorld::reqReply},
      {NM_REPLY, To::Any, "reqReply", &Quorld::reqReply},
      {NM_ASYNC, To::Any, "reqNmAsync", &Quorld::reqNmAsync},
  };
  sequenceUpdateCheck(req);
  QTRACE("Processing NmMsg: %s", req.getHeaderFieldsStr().c_str());
  const To to = req.getDestination() == 0 ? To::Hub : To::Other;
  const Row* row = nullptr;
  for (const Row& r : kRows) {
    if (r.command == req.getCommand() && (r.to == To::Any || r.to == to)) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) {
    QTRACE("ERROR: Unrecognized command.");
    return;
  }
  int rc = (this->*row->handle)(req);
  if (rc < 0) QTRACE("ERROR: %s returned rc=%d", row->name, rc);
}

int Quorld::getClientSock(NmMsg& msg) {
  int id;
  switch (msg.getCommand()) {
    case APPL_QUERY:
    case NM_ASYNC:
    case DEV_ASYNC:
      id = msg.getDestination();
      break;
    case NM_REPLY:
    case APPL_REPLY:
    case COM_REPLY:
    case DEV_REPLY:
      id = msg.getSourceId();
      break;
    default:
      QTRACE("ERROR: Unknown message type, dest=%d", -1);
      return -1;
  }
  if (id <= 0) return -1;
  if (id < MIN_DEVICE_ID) {
    auto c = clnts.find(id);
    if (c == clnts.end()) {
      QTRACE("ERROR: Could not find client-id=%d.", id);
      return -1;
    }
    return c->second.getSocket();
  }
  auto d = devs.find(id);
  if (d == devs.end()) {
    QTRACE("ERROR: Could not find device-id=%d.", id);
    return -1;
  }
  int cid = d->second.getClientId();
  auto c = clnts.find(cid);
  if (c == clnts.end()) {
    QTRACE("ERROR: Could not find client-id=%d, needed for device-id=%d.", cid, id);
    return -1;
  }
  return c->second.getSocket();
}

int Quorld::reqReply(NmMsg& req) {
  // Only the connection a request was written to may answer it: any other
  // local client could otherwise hand a requester a forged answer. The
  // hub's own identity queries go out as notices, without a sent-queue
  // entry; their answers are checked below instead.
  bool matched = takeSentRequest(req, in_msg_fd);
  bool identity = req.getSourceId() == 0 && req.getCommand() == DEV_REPLY &&
                  req.getSubCommand() == IO_GET_PRODUCTNAME_SERIAL;
  if (!matched && !identity) {
    QTRACE("ERROR: Did not find original request in nm sent queue.");
    QTRACE("ERROR: Reply from fd=%d answers no request written to it, dropped. %s", in_msg_fd,
           req.getHeaderFieldsStr().c_str());
    return 0;
  }
  if (req.getSourceId() != 0) {
    int r = enqueueNmOut(req);
    if (r < 0) {
      QTRACE("ERROR: enqueueNmOut failed. rc=%d.", r);
      return r;
    }
    return 0;
  }
  if (identity) {
    // Only the switch daemon's connection that the reply names may answer,
    // or a reply could delete switch records; the identities are asked of
    // the switch daemon that holds the role alone.
    auto named = clnts.find(req.getDestination());
    if (in_msg_fd < 0 || named == clnts.end() || !named->second.matchBySocket(in_msg_fd) ||
        named->first != lastClientOfType(QUORL_SMD)) {
      QTRACE("ERROR: identity reply not from the switch daemon dropped. %s",
             req.getHeaderFieldsStr().c_str());
      return 0;
    }
    processSwitchMtmsResponse(req);
  } else {
    QTRACE("ERROR: unexpected NmMsg received. %s", req.getHeaderFieldsStr().c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Requests waiting for their reply

void Quorld::recordSentRequest(const NmMsg& req, int receiver_fd) {
  int requester_fd = -1;
  int src = req.getSourceId();
  if (src > 0 && src < MIN_DEVICE_ID) {
    auto c = clnts.find(src);
    if (c != clnts.end()) requester_fd = c->second.getSocket();
  }
  nm_sent_msg_queue.push_back(SentRequest{req.getSequence(), src, receiver_fd, requester_fd,
                                          quorl::clock().monotonicMillis()});
  auto it = std::prev(nm_sent_msg_queue.end());
  sent_by_seq.emplace(req.getSequence(), it);
  ++sent_per_fd[receiver_fd];
  if (requester_fd >= 0 && requester_fd != receiver_fd) ++sent_per_fd[requester_fd];
}

void Quorld::eraseSentRequest(SentList::iterator it) {
  auto range = sent_by_seq.equal_range(it->sequence);
  for (auto i = range.first; i != range.second; ++i) {
    if (i->second == it) {
      sent_by_seq.erase(i);
      break;
    }
  }
  auto dec = [this](int fd) {
    auto c = sent_per_fd.find(fd);
    if (c != sent_per_fd.end() && --c->second <= 0) sent_per_fd.erase(c);
  };
  dec(it->receiver_fd);
  if (it->requester_fd >= 0 && it->requester_fd != it->receiver_fd) dec(it->requester_fd);
  nm_sent_msg_queue.erase(it);
}

bool Quorld::takeSentRequest(const NmMsg& reply, int sender_fd) {
  auto range = sent_by_seq.equal_range(reply.getSequence());
  for (auto i = range.first; i != range.second; ++i) {
    const SentRequest& r = *i->second;
    if (r.receiver_fd == sender_fd && r.source_id == reply.getSourceId()) {
      eraseSentRequest(i->second);
      return true;
    }
  }
  return false;
}

void Quorld::forgetSentRequests(int fd) {
  auto c = sent_per_fd.find(fd);
  if (c == sent_per_fd.end()) return;
  int dropped = 0;
  for (auto it = nm_sent_msg_queue.begin(); it != nm_sent_msg_queue.end();) {
    auto next = std::next(it);
    if (it->receiver_fd == fd || it->requester_fd == fd) {
      eraseSentRequest(it);
      ++dropped;
    }
    it = next;
  }
  QTRACE("Dropped %d requests of fd=%d from nm_sent_msg_queue, %d remain.", dropped, fd,
         static_cast<int>(nm_sent_msg_queue.size()));
}

void Quorld::expireSentRequests() {
  if (nm_sent_msg_queue.empty()) return;
  int64_t cutoff =
      quorl::clock().monotonicMillis() - quorl::settings::scaledMillis(SENT_REQUEST_LIFETIME);
  int dropped = 0;
  int32_t first_seq = 0;
  while (!nm_sent_msg_queue.empty() && nm_sent_msg_queue.front().sent_ms <= cutoff) {
    if (dropped++ == 0) first_seq = nm_sent_msg_queue.front().sequence;
    eraseSentRequest(nm_sent_msg_queue.begin());
  }
  if (dropped > 0) {
    QTRACE(
        "ERROR: %d requests unanswered for %d s dropped from nm_sent_msg_queue, first "
        "seq=0x%08X, %d remain.",
        dropped, SENT_REQUEST_LIFETIME, static_cast<unsigned>(first_seq),
        static_cast<int>(nm_sent_msg_queue.size()));
  }
}

int Quorld::reqDevAsync(NmMsg& req) {
  int topo = lastClientOfType(QUORL_TOPO);
  if (topo == -1) {
    QTRACE("DEV_ASYNC - topod is unavailable, discarding async.");
    return 0;
  }
  QTRACE("DEV_ASYNC - forward dev async %d to topod.", req.getSequence());
  int rc = forwardCopy(req, topo);
  if (rc < 0) QTRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
  return rc;
}

int Quorld::forwardApplQuery(NmMsg& req) {
  if (getClientSock(req) != -1) {
    QTRACE("Client found, forwarding APPL_QUERY to target queue.");
    return enqueueNmOut(req);
  }
  QTRACE("Client not found, replying unavailable to source.");
  return replyWithResult(req, NM_FAIL_DEVICE_NOT_FOUND);
}

int Quorld::replyWithResult(NmMsg& req, int32_t code) {
  NmMsg reply(req);
  std::string rc_bytes;
  quorl::ByteWriter(&rc_bytes).i32(code);
  reply.msgNmReply(rc_bytes);
  return enqueueNmOut(reply);
}

int Quorld::forwardCopy(NmMsg& req, int client_id) {
  NmMsg fwd(req);
  fwd.msgNmForward(client_id, -1);
  return enqueueNmOut(fwd);
}

void Quorld::sequenceUpdateCheck(NmMsg& req) {
  if (req.getCommand() != APPL_QUERY) return;
  auto c = clnts.find(req.getSourceId());
  if (c == clnts.end() || c->second.getClientType() != QUORL_EIO) return;
  int old_seq = req.getSequence();
  int new_seq = req.assignNextSequence();
  req.setSequence(new_seq);
  QTRACE(
      "QUORL_STUB Updating message sequence number to 0x%08X from 0x%08X for client-id=%d, "
      "client-type=%d, client-fd=%d.",
      static_cast<unsigned>(new_seq), static_cast<unsigned>(old_seq), c->first,
      static_cast<int>(c->second.getClientType()), c->second.getSocket());
}

// ---------------------------------------------------------------------------
// Application requests to destination 0

int Quorld::reqApplQuery(NmMsg& req) {
  QTRACE("Processing APPL_QUERY to QUORLD. src=%d, seq=%d", req.getSourceId(), req.getSequence());
  int topo = -1;
  switch (req.getSubCommand()) {
    case IO_DIAGNOSE:
    case IO_ADMIN:
    case IO_IDENTIFY:
    case IO_SW_PARTITION:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
    case IO_SET_PORT_WIDTH:
    case IO_GET_PRODUCTNAME_SERIAL:
    case IO_SET_PREFIX_LMC:
    case IO_READ_SW_TIME:
    case EXPLORE_SW: {
      // SENT is how a program that writes with NmMsg::writeMsg puts every
      // request on the wire: the same request as one in SEND, and what is
      // forwarded is re-addressed in SEND anyway.
      int state = req.getDestinationState();
      if (state != SEND && state != SENT) return 0;
      int smd = lastClientOfType(QUORL_SMD);
      if (smd != -1) QTRACE("Found SMD client_id=%d", smd);
      topo = lastClientOfType(QUORL_TOPO);
      if (topo != -1) QTRACE("Found TOPOD client_id=%d", topo);
      if (smd == -1) topo = -1;
      break;
    }
    case GET_DEVICE_ID:
    case SET_LOOPBACK_MODE:
    case CHECK_LOOPBACK_ADAPTER:
    case REPORT_DEVICE_ERROR:
      topo = lastClientOfType(QUORL_TOPO);
      if (topo != -1) QTRACE("Found TOPOD client_id=%d", topo);
      break;
    default: {
      // Answered at once, so the requester does not wait out its time-out.
      QTRACE("ERROR: Unsupported request scmd=%d to QUORLD, reply with not supported.",
             req.getSubCommand());
      int rc = replyWithResult(req, CMD_NOT_SUPPORTED);
      if (rc < 0) QTRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
      return rc;
    }
  }
  int rc;
  if (topo != -1) {
    QTRACE("Forwarding I/O request scmd=%d, seq=%d to topod.", req.getSubCommand(),
           req.getSequence());
    rc = forwardCopy(req, topo);
  } else {
    QTRACE("ERROR: Could not find TOPOD and/or SMD, reply to I/O with denied.");
    rc = replyWithResult(req, NM_FAIL_IO_REQ_DENIED);
  }
  if (rc < 0) QTRACE("ERROR: enqueueNmOut failed. rc=%d.", rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Plug-in registration and device-map notices

void Quorld::fillDeviceMap(NmMsg& msg, eNmMsgPlugInType type) {
  switch (type) {
    case QUORL_TOPO:
      msg.setDeviceList(devs, trells_info);
      break;
    case QUORL_SMD:
      msg.setDeviceList(devs, DEV_IB_SW);
      break;
    case QUORL_FSPD:
      msg.setDeviceList(devs, DEV_CEC_FSP);
      break;
    case QUORL_BPCD:
      msg.setDeviceList(devs, DEV_BPC_FSP);
      break;
    default:
      break;
  }
}

int Quorld::replyQueryRpm(int fd, NmMsg& req) {
  std::string word;
  std::ifstream in(quorl::settings::path(QUORL_RPM_VERSION_FILE));
  if (in) in >> word;
  NmMsg reply(req);
  reply.setDestination(req.getSourceId());
  reply.msgNmReply(word);
  // The reply travels on the asking connection itself: the asker holds no
  // client id, so it cannot be routed by one.
  ensureOutQueue(fd, req.getSourceId());
  auto it = nm_out_queues.find(fd);
  int rc = queueToClient(fd, it->second, reply);
  if (rc < 0) {
    QTRACE("FATAL ERROR: Could not add message to queue rc=%d", rc);
    return rc;
  }
  forgetNewClientFd(fd);
  return 0;
}

int Quorld::reqNewPlugin(NmMsg& req) {
  if (req.getSubCommand() == QUERY_RPM) {
    return in_msg_fd >= 0 ? replyQueryRpm(in_msg_fd, req) : 0;
  }
  if (req.getSubCommand() != REGISTER) {
    QTRACE("ERROR: Invalid sub-command=%d", req.getSubCommand());
    return 0;
  }
  eNmMsgPlugInType type = req.getClientType();
  int id = req.getSourceId();
  auto c = clnts.find(id);
  if (c == clnts.end()) {
    QTRACE("ERROR: Client not found client-id=%d", id);
    return 0;
  }
  c->second.setType(type);
  c->second.setRegistrationOrder(++registrations);
  bool need_update_dev_map = false;
  bool settle_identities = false;
  bool waits = false;
  int holder = isRoleType(type) ? lastClientOfType(type) : -1;
  auto h = holder == id ? clnts.end() : clnts.find(holder);
  if (h != clnts.end() && !connectionEnded(h->second.getSocket())) {
    // Another program of this type is alive: it keeps the devices and what
    // is routed to the type, or a second registration (a script, a stray
    // client) would take them from the daemon that serves them.
    QTRACE(
        "%s client-id=%d on the open connection fd=%d keeps the devices and the role; "
        "client-id=%d on fd=%d is acknowledged without them until that connection ends.",
        PLUGIN_TYPE_STRINGS[type], holder, h->second.getSocket(), id, c->second.getSocket());
    waits = true;
  } else {
    if (h != clnts.end()) {
      // The holder's part ends at the take-over, not at its record's removal
      // a moment later, which would then undo what the newcomer is asked.
      settle_identities = type == QUORL_SMD && h->second.heldRole();
      h->second.leaveRole();
      QTRACE("Client-id=%d on fd=%d takes over as %s from client-id=%d, whose connection ended.",
             id, c->second.getSocket(), PLUGIN_TYPE_STRINGS[type], holder);
      // Its devices go down and come back served by the newcomer, as when
      // its record has been removed before the newcomer registers.
      if (releaseDevices(holder) && servesDevices(type)) sendUpdateDevMap(QUORL_TOPO, -1);
    }
    if (isRoleType(type)) c->second.takeRole();
    need_update_dev_map = serveOwnedDevices(id);
  }
  NmMsg ack(req);
  ack.msgNmReply("");
  ack.setDestination(id);
  ack.releasePayload();
  bool known = type == QUORL_SMD || type == QUORL_FSPD || type == QUORL_EIOD || type == QUORL_EIO ||
               type == QUORL_TOPO;
  if (!known) QTRACE("ERROR unknown client-type=%d", static_cast<int>(type));
  if (quorld_state != QUORLD_STATE_HWS_STEADY) {
    QTRACE("quorld hasn't finished exploring. No devices available for reply.");
  } else if (waits && servesDevices(type)) {
    QTRACE(
        "Client-id=%d waits for the role of %s: no devices in its acknowledgement; it gets "
        "them when it takes over.",
        id, PLUGIN_TYPE_STRINGS[type]);
  } else if (type == QUORL_TOPO || type == QUORL_SMD || type == QUORL_FSPD) {
    fillDeviceMap(ack, type);
  }
  int rc = enqueueNmOut(ack);
  if (rc < 0) {
    QTRACE("FATAL ERROR: Could not add message to queue rc=%d", rc);
    return rc;
  }
  // What the switch daemon it took over from was asked is settled before
  // the identities are asked of the one that serves the switches now.
  if (settle_identities) settleIdentityQueries();
  if (type == QUORL_SMD && c->second.holdsRole()) checkIbSwDups();
  if (quorld_state == QUORLD_STATE_HWS_STEADY && need_update_dev_map) {
    sendUpdateDevMap(QUORL_TOPO, -1);
  }
  return 0;
}

int Quorld::sendUpdateDevMap(eNmMsgPlugInType client_type, int client_id) {
  if (client_type != QUORL_SMD && client_type != QUORL_FSPD && client_type != QUORL_TOPO &&
      client_type != QUORL_BPCD) {
    QTRACE("Invalid client_type = %d", static_cast<int>(client_type));
    return -1;
  }
  if (client_id == -1) {
    client_id = lastClientOfType(client_type);
    if (client_id == -1) {
      QTRACE("Could not find any plugins with client_type = %d", static_cast<int>(client_type));
      return -1;
    }
  }
  NmMsg notice(appl_name, &nm_trace);
  notice.msgUpdateDeviceMap(0);
  fillDeviceMap(notice, client_type);
  notice.setDestination(client_id);
  const char* type_name = PLUGIN_TYPE_STRINGS[client_type];
  if (enqueueNmOut(notice) < 0) {
    QTRACE("ERROR: Could not queue UPDATE_DEV_MAP to %s, id = %d.", type_name, client_id);
    return -1;
  }
  QTRACE("Sending UPDATE_DEV_MAP state change async to %s, id = %d.", type_name, client_id);
  return 0;
}

// ---------------------------------------------------------------------------
// Network-manager notices

int Quorld::reqNmAsync(NmMsg& req) {
  int sub = req.getSubCommand();
  if (sub == SWITCH_DOWN || sub == SWITCH_UP || sub == SWITCH_REMOVED) {
    // Switch state and removal reach the hardware server in standalone mode:
    // only the switch daemon that serves the switches may report them.
    int smd = lastClientOfType(QUORL_SMD);
    if (in_msg_fd >= 0 && (smd == -1 || !clnts.at(smd).matchBySocket(in_msg_fd))) {
      QTRACE("ERROR: switch notice not from the switch daemon dropped. %s",
             req.getHeaderFieldsStr().c_str());
      return 0;
    }
    std::string pl = req.getPayload();
    size_t n = pl.size();
    size_t pos = 0;
    bool need_update_dev_map = false;
    while (pos < n) {
      size_t start = pos;
      while (pos < n && !isWhite(pl[pos])) ++pos;
      std::string token_bytes = pl.substr(start, pos - start);
      std::string token = token_bytes.substr(0, token_bytes.find('\0'));
      while (pos < n && (isWhite(pl[pos]) || pl[pos] == '\0')) ++pos;
      in_addr a{};
      if (::inet_pton(AF_INET, token.c_str(), &a) != 1) {
        QTRACE("ERROR: Invalid IP address %s len=%d", token.c_str(),
               static_cast<int>(token_bytes.size()));
        continue;
      }
      uint32_t ip = ntohl(a.s_addr);
      bool matched = false;
      for (auto& d : devs) {
        if (d.second.getDeviceType() != DEV_IB_SW ||
            static_cast<uint32_t>(d.second.getVportIpAddr()) != ip) {
          continue;
        }
        matched = true;
        if (sub == SWITCH_DOWN || sub == SWITCH_UP) {
          bool was_up = d.second.isUp();
          if (sub == SWITCH_DOWN) {
            QTRACE("DEV_IB_SW %s %X dev_id=%d, connection down.", token.c_str(), ip, d.first);
            d.second.connectionDown();
          } else {
            QTRACE("DEV_IB_SW %s %X dev_id=%d, connection up.", token.c_str(), ip, d.first);
            d.second.connectionUp();
          }
          if (d.second.isUp() != was_up) need_update_dev_map = true;
        } else if (!hws_cluster_ready) {
          QTRACE("HWS Standalone Mode: Requesting HWS remove IB switch %s %X", token.c_str(), ip);
          HwsMsg rm;
          rm.msgRemoveIbSwitch(ip);
          enqueueHwsOut(rm);
        } else {
          QTRACE("HWS Cluster Ready Mode: Ignoring switch removed async for IB switch %s %X",
                 token.c_str(), ip);
        }
      }
      if (!matched) {
        QTRACE("ERROR: DEV_IB_SW Could not find device-id for %s %X", token.c_str(), ip);
      }
    }
    if (sub != SWITCH_REMOVED && quorld_state == QUORLD_STATE_HWS_STEADY && need_update_dev_map) {
      sendUpdateDevMap(QUORL_SMD, -1);
      sendUpdateDevMap(QUORL_TOPO, -1);
    }
    return 0;
  }

  int iod = lastClientOfType(QUORL_EIOD);
  if (iod == -1) {
    QTRACE("ERROR: NM_ASYNC quorliod not found, message dropped.");
    return 0;
  }
  QTRACE("NM_ASYNC - forward io request seq=%d to IOD", req.getSequence());
  int rc = forwardCopy(req, iod);
  if (rc < 0) QTRACE("ERROR: NM_ASYNC enqueueNmOut failed rc=%d", rc);
  return rc;
}
