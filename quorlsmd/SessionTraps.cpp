// Session: trap reception on the switch session: registering the console as
// a switch's only trap receiver, and the listener that receives the
// switches' traps and informs on UDP, decodes those of known switches and
// queues one switch message per trap. See Session.h.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuorldRc.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"
#include "Session.h"
#include "Settings.h"
#include "SwMsg.h"
#include "TsTrap.h"

namespace {

// The walk starts at the table, while row names are built from the entry, which is two
// sub-identifiers longer.
const oid kTrapRecverTable[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3};
const oid kTrapRecverEntry[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1};

// The four octets of a dotted IPv4 address; false for any other text, so
// no row identifier is ever built from missing octets.
bool ipOctets(const std::string& text, oid out[4]) {
  struct in_addr a;
  // inet_pton returns 1 only for a complete dotted address; an empty string, a host name or a
  // missing octet gives 0.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  // s_addr is in network byte order, so reading it byte by byte yields the octets from left to
  // right on any host.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  for (int i = 0; i < 4; ++i) out[i] = b[i];
  return true;
}

// column.a.b.c.d of the receiver table.
std::vector<oid> rowColumn(oid column, const oid octets[4]) {
  // The result has 17 sub-identifiers: 12 of the entry, 1 for the column and 4 octets. Column 5
  // for a.b.c.d ends in 5.a.b.c.d.
  std::vector<oid> o(kTrapRecverEntry, kTrapRecverEntry + OID_COUNT(kTrapRecverEntry));
  o.push_back(column);
  o.insert(o.end(), octets, octets + 4);
  return o;
}

// What the receive callback needs: set up by listenTrapCallbackForever for
// the length of one listening run.
struct TrapListenContext {
  // The context owns none of these objects; it only points to them, so they must outlive the
  // listening session.
  SwQueue* queue;
  // May point to an empty function, in which case the callback looks the sender up in the switch
  // map.
  const Session::KnownSwitch* known;
  NmTrace* trace;
  const std::string* appl_name;
};

}  // namespace

// ---------------------------------------------------------------------------
// Trap-receiver registration

int Session::registerAsTrapReceiver(const std::string& my_sw_trell_addr) {
  // Reads the receiver table, then puts the removal of foreign rows and the creation of the
  // console's own row into one SET request. SNMP applies a SET as a whole or not at all, so a
  // switch that refuses the new row keeps the old ones as well.
  SMD_TRACE(appl_name, "my host address=%s", my_sw_trell_addr.c_str());
  oid mine[4];
  if (!ipOctets(my_sw_trell_addr, mine)) {
    // No console address faces this switch: registering would write an
    // empty (or broken) address and destroying the other rows would leave
    // the switch without any receiver, so its table is left as it is.
    SMD_TRACE(appl_name, "ip-addr=%s: no usable console address \"%s\", receivers left untouched.",
              dev_ip_addr.c_str(), my_sw_trell_addr.c_str());
    return ERR_SNMP_ADD_VAR;
  }
  int rc = 0;
  VarList vars = exploreTable(rc, kTrapRecverTable, OID_COUNT(kTrapRecverTable), 5);
  SMD_TRACE(appl_name, "ip-addr=%s - explore TrapRecverInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc == 0) {
    result.parseTrapRecverInfo(vars);
    SMD_TRACE(appl_name, "******** TRAP RECVER INFO ************");
    for (const TrapRecver& row : result.trap_recvers)
      SMD_TRACE(appl_name, "%s", row.dumpInfo().c_str());
    SMD_TRACE(appl_name, "******** TRAP RECVER INFO ************");
  } else {
    // parseTrapRecverInfo releases the variables on the other branch; here nobody has taken them
    // over.
    SessionResult::freeResponse(vars);
  }

  int result_rc = NM_SUCCESS;
  bool registered = false;
  bool deletion = false;
  // Until sendSet is called the PDU belongs to this method, so each return before that point has
  // to free it.
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  // After a failed walk the rows are unknown, so nothing is deleted, and `registered` stays false,
  // so the own row is still requested.
  if (rc == 0) {
    for (const TrapRecver& row : result.trap_recvers) {
      std::string ip = row.getIp();
      if (ip == my_sw_trell_addr) {
        SMD_TRACE(appl_name, "this trell is already registered");
        // The own row is kept, but the loop goes on, since other receivers are removed even when
        // the console is already registered.
        registered = true;
        continue;
      }
      oid theirs[4];
      if (!ipOctets(ip, theirs)) {
        SMD_TRACE(appl_name, "row address=%s is no IPv4 address, left alone", ip.c_str());
        continue;
      }
      SMD_TRACE(appl_name, "deleting registered entity ip=%s", ip.c_str());
      // Writing 6 to column 5 removes a row, and writing 4 to it below creates one. A removal that
      // can't be added is remembered in result_rc while the remaining rows are still handled.
      if (addVar(pdu, rowColumn(5, theirs), 'i', "6") != 0) {
        result_rc = ERR_SNMP_ADD_VAR;
      } else {
        deletion = true;
      }
    }
  }
  bool create_added = false;
  if (!registered) {
    SMD_TRACE(appl_name, "current trell not registered, registering...");
    int rc1 = addVar(pdu, rowColumn(5, mine), 'i', "4");
    int rc2 = addVar(pdu, rowColumn(6, mine), 'i', "1");
    SMD_TRACE(appl_name, "rc1=%d. rc2=%d", rc1, rc2);
    if (rc1 != 0 || rc2 != 0) {
      result_rc = ERR_SNMP_ADD_VAR;
    } else {
      create_added = true;
    }
  }
  // With nothing to change no request is sent. The return value is still an error if adding a
  // variable failed above.
  if (!deletion && !create_added) {
    snmp_free_pdu(pdu);
    return result_rc;
  }

  SMD_TRACE(appl_name, "sending set request.");
  if (sessp == nullptr) {
    snmp_free_pdu(pdu);
    return SESSION_NOT_OPENNED;
  }
  SetAnswer a = sendSet(pdu);
  SMD_TRACE(appl_name, "response back. status=%d", a.status);
  switch (a.kind) {
    case SetAnswer::OK:
      SMD_TRACE(appl_name, "done.");
      // An accepted request does not hide an earlier addVar failure, because result_rc carries it
      // to the caller.
      return result_rc;
    case SetAnswer::ERROR_STATUS:
      SMD_TRACE(appl_name, "Error in packet. Reason=%s", snmp_errstring(a.errstat));
      std::fprintf(stderr, "Session::registerAsTrapReceiver: Error in packet. Reason: %s\n",
                   snmp_errstring(a.errstat));
      // The error index counts variables from 1; 0 means that the switch named no particular one,
      // so there is no object to print.
      if (a.errindex != 0) {
        SMD_TRACE(appl_name, "Failed object");
        std::fprintf(stderr, "%s\n", a.failed_oid.c_str());
      }
      return ERR_SNMP_PKT_UNKNOWN_REASON;
    case SetAnswer::TIMEOUT:
      return SNMP_STAT_TIMEOUT;
    default:
      SMD_TRACE(appl_name, "status=%d", a.status);
      SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", a.errstr.c_str());
      return SNMP_STAT_ERROR;
  }
}

// Removes only the console's own row and does not read the table first. Returns 0 when the switch
// accepts, 2 when it answers with an error status, and 1 for everything else: unusable address,
// failed addVar, no session, timeout or send error.
int Session::unregisterAsTrapReceiver(const std::string& my_sw_trell_addr) {
  SMD_TRACE(appl_name, "my host address=%s", my_sw_trell_addr.c_str());
  oid mine[4];
  if (!ipOctets(my_sw_trell_addr, mine)) {
    SMD_TRACE(appl_name, "ip-addr=%s: no usable console address \"%s\", nothing sent.",
              dev_ip_addr.c_str(), my_sw_trell_addr.c_str());
    return 1;
  }
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  if (addVar(pdu, rowColumn(5, mine), 'i', "6") != 0) {
    snmp_free_pdu(pdu);
    return 1;
  }
  SMD_TRACE(appl_name, "sending set request.");
  if (sessp == nullptr) {
    snmp_free_pdu(pdu);
    return 1;
  }
  SetAnswer a = sendSet(pdu);
  SMD_TRACE(appl_name, "response back. status=%d", a.status);
  switch (a.kind) {
    case SetAnswer::OK:
      SMD_TRACE(appl_name, "done.");
      return 0;
    case SetAnswer::ERROR_STATUS:
      SMD_TRACE(appl_name, "Error in packet. Reason=%s", snmp_errstring(a.errstat));
      if (a.errindex != 0) {
        SMD_TRACE(appl_name, "Failed object");
        std::fprintf(stderr, "%s\n", a.failed_oid.c_str());
      }
      return 2;
    case SetAnswer::TIMEOUT:
      return 1;
    default:
      SMD_TRACE(appl_name, "status=%d", a.status);
      SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", a.errstr.c_str());
      return 1;
  }
}

// ---------------------------------------------------------------------------
// Trap listener

bool Session::senderInSwitchMap(const std::string& sender_ip) {
  bool known = false;
  // If the lock can't be taken the sender counts as unknown, and its trap is dropped.
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) return false;
  // A linear search, because the address is compared with a property of each entry and not with
  // the map's key. The loop ends with break rather than return, so that the unlock below is
  // reached.
  for (const auto& entry : sw_ip_map) {
    if (entry.second.getIpAddress() == sender_ip) {
      known = true;
      break;
    }
  }
  pthread_mutex_unlock(&sw_ip_map_mutex);
  return known;
}

// Meant to be called while another thread listens. The flag and the write share one lock with the
// listener, which sets listen_wake_fd to -1 under it before closing the pipe, so the byte can't go
// to a closed or reused descriptor.
void Session::stopListening() {
  std::lock_guard<std::mutex> g(listen_mutex);
  listen_stop = true;
  // With -1 there is no pipe to write to: the listener has not reached its loop, has left it, or
  // works without a pipe. The flag alone then has to stop it.
  if (listen_wake_fd >= 0) {
    char b = 1;
    ssize_t n = write(listen_wake_fd, &b, 1);
    (void)n;
  }
}

// Called by the library from snmp_sess_read, on the listening thread, with the TrapListenContext
// as `magic`. A message passes three gates (operation, PDU type and sender, known switch) before
// it is decoded and queued. The return value is 1 in all cases, dropped messages included.
int Session::snmpTrapInput(int op, netsnmp_session* session, int req_id, netsnmp_pdu* pdu,
                           void* magic) {
  (void)session;
  (void)req_id;
  if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr || magic == nullptr) return 1;
  auto* ctx = static_cast<TrapListenContext*>(magic);

  // The sender is the datagram's source address, in the dotted form the
  // switch map keeps.
  std::string sender;
  // The length is checked before the cast, so that a shorter transport record is not read as an
  // address pair. If no IPv4 address results, `sender` stays empty and the message is dropped
  // below.
  if (pdu->transport_data != nullptr &&
      pdu->transport_data_length >= static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
    const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(pdu->transport_data);
    if (pair->remote_addr.sa.sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &pair->remote_addr.sin.sin_addr, text, sizeof(text)) != nullptr) {
        sender = text;
      }
    }
  }
  if ((pdu->command != SNMP_MSG_TRAP2 && pdu->command != SNMP_MSG_INFORM) || sender.empty()) {
    return 1;
  }
  // A known_switch function, if set, replaces the map lookup altogether; the two are not combined.
  bool known = *ctx->known ? (*ctx->known)(sender) : senderInSwitchMap(sender);
  if (!known) {
    ctx->trace->trace(*ctx->appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION,
                      "trap from %s, which is no switch of the switch map: dropped.",
                      sender.c_str());
    return 1;
  }
  TsTrap ts_trap;
  // Decoding comes first, because the getters used for the message below read what parseTrap has
  // stored.
  std::string text = ts_trap.parseTrap(pdu, sender);
  std::string payload = "IP " + sender + " " + text;
  // The length passed is that of the payload with its prefix: an 8-character sender and a
  // 20-character text give 3 + 8 + 1 + 20 = 32.
  SwMsg sw_msg(SwMsg::TRAP, sender, ts_trap.getTrapOid(), ts_trap.getEventType(),
               ts_trap.getEventSubType(), ts_trap.getDevSensorTemp(), ts_trap.getTrapName(),
               ts_trap.getNotificationType(), static_cast<int>(payload.size()), payload);
  ctx->queue->addQueue(sw_msg);
  // An inform gets no response.
  return 1;
}

// Runs until stopListening is called, no session is left or select fails, and then returns 0; 3
// means that listening never began. It blocks its thread throughout, and the callback runs on that
// same thread.
int Session::listenTrapCallbackForever(const std::string& my_sw_trell_addr) {
  std::string peer = my_sw_trell_addr + ":" + std::to_string(quorl::settings::trapPort());
  SMD_TRACE(appl_name, "my_sw_trell_addr=%s", peer.c_str());
  struct in_addr check;
  if (inet_pton(AF_INET, my_sw_trell_addr.c_str(), &check) != 1) {
    // Listening on no address (or every address) would take traps from
    // any network; only the console's own address on the switches' side.
    SMD_TRACE(appl_name, "Failed to open session ex");
    SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", "not an IPv4 address of this console");
    return 3;
  }

  // The context lives on this stack frame, which is sound because the session using it is closed
  // before the normal return. Traps go to trap_queue if one is set, otherwise to the session's own
  // queue.
  TrapListenContext ctx{trap_queue != nullptr ? trap_queue : &in_sw_queue, &known_switch, &nm_trace,
                        &appl_name};
  netsnmp_session session;
  // Fills in the library's defaults and so must come before the fields are set.
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_2c;
  session.peername = const_cast<char*>(peer.c_str());
  session.local_port = 1;  // listen on the peer address instead of connecting to it
  session.callback = &Session::snmpTrapInput;
  session.callback_magic = &ctx;
  session.authenticator = nullptr;
  session.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
  sessp = snmp_sess_open(&session);
  if (sessp == nullptr) {
    SMD_TRACE(appl_name, "Failed to open session ex");
    char* errstr = nullptr;
    // No handle exists after a failed open, so the error is read from the local structure. The
    // library allocates the text and the caller frees it; free accepts a null pointer.
    snmp_error(&session, nullptr, nullptr, &errstr);
    SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
    free(errstr);
    return 3;
  }
  session_openned = true;
  socketCloseOnExec();
  SMD_TRACE(appl_name, "okay to open session");
  // Traps are decoded one at a time on this thread, some after a query to
  // their switch; a larger receive buffer keeps a burst waiting instead of
  // dropping it. The kernel holds the size to its own maximum.
  netsnmp_transport* transport = snmp_sess_transport(sessp);
  if (transport != nullptr && transport->sock >= 0) {
    int bytes = TRAP_RECEIVE_BUFFER_BYTES;
    if (setsockopt(transport->sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
      SMD_TRACE(appl_name, "SO_RCVBUF %d refused, errno=%d", bytes, errno);
    }
  }

  int wake[2] = {-1, -1};
  if (pipe(wake) != 0) {
    SMD_TRACE(appl_name, "no wake pipe, errno=%d: the stop is looked for every %.2f s.", errno,
              quorlsmd_times::TRAP_STOP_CHECK_PERIOD);
    wake[0] = wake[1] = -1;
  } else if (wake[0] >= FD_SETSIZE) {
    SMD_TRACE(appl_name,
              "wake pipe fd=%d above the select set: the stop is looked for every %.2f s.", wake[0],
              quorlsmd_times::TRAP_STOP_CHECK_PERIOD);
  }
  const bool woken = wake[0] >= 0 && wake[0] < FD_SETSIZE;
  {
    std::lock_guard<std::mutex> g(listen_mutex);
    // Publishing -1 for an unusable pipe keeps stopListening from writing to it.
    listen_wake_fd = woken ? wake[1] : -1;
  }
  const long round_ms = static_cast<long>(quorl::settings::scaledMillis(5.0));
  // Without the wake pipe nothing interrupts the select: it never waits
  // longer than this, even when the library would let it block for good.
  const long stop_check_ms = static_cast<long>(quorlsmd_times::TRAP_STOP_CHECK_PERIOD * 1000.0);
  for (;;) {
    {
      // Checked at the start of each round. A stop requested before the pipe was published is
      // found here, and a later one also writes the wake byte, so neither is lost.
      std::lock_guard<std::mutex> g(listen_mutex);
      if (listen_stop) break;
    }
    int numfds = 0;
    fd_set fdset;
    // Set and timeout are rebuilt for each round, because the library and select overwrite them. A
    // round_ms of 2500 becomes 2 s and 500000 us.
    FD_ZERO(&fdset);
    struct timeval timeout;
    timeout.tv_sec = round_ms / 1000;
    timeout.tv_usec = (round_ms % 1000) * 1000;
    int block = 0;
    int open_sessions = snmp_sess_select_info(sessp, &numfds, &fdset, &timeout, &block);
    if (open_sessions == 0 || numfds < 1) {
      SMD_TRACE(appl_name, "No more switches in list. return 0.");
      break;
    }
    // When the library has no timer pending it sets `block`, and the null timeout lets select
    // sleep until a datagram or the wake byte arrives.
    struct timeval* select_wait = block ? nullptr : &timeout;
    if (woken) {
      FD_SET(wake[0], &fdset);
      // select expects the highest descriptor plus one: with numfds 8 and a wake descriptor of 9,
      // it becomes 10.
      if (wake[0] + 1 > numfds) numfds = wake[0] + 1;
    } else if (select_wait == nullptr ||
               static_cast<long>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000 > stop_check_ms) {
      timeout.tv_sec = stop_check_ms / 1000;
      timeout.tv_usec = (stop_check_ms % 1000) * 1000;
      select_wait = &timeout;
    }
    int count = select(numfds, &fdset, nullptr, nullptr, select_wait);
    if (count > 0) {
      // The wake byte goes before waiting datagrams: the loop ends without reading them.
      if (woken && FD_ISSET(wake[0], &fdset)) break;
      snmp_sess_read(sessp, &fdset);
    } else if (count == 0) {
      // Gives the library the chance to handle requests whose time has run out.
      snmp_sess_timeout(sessp);
    } else if (count == -1) {
      SMD_TRACE(appl_name, "select rc=%d", count);
      if (errno == EINTR) continue;
      snmp_log_perror("select");
      break;
    } else {
      SMD_TRACE(appl_name, "select returned=%d", count);
      break;
    }
  }
  {
    // Must come before the pipe is closed, since stopListening writes to whatever descriptor is
    // published here.
    std::lock_guard<std::mutex> g(listen_mutex);
    listen_wake_fd = -1;
  }
  if (wake[0] >= 0) close(wake[0]);
  if (wake[1] >= 0) close(wake[1]);
  closeSession();
  return 0;
}
