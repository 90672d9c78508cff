// Agent: the simulated switch's SNMP service and control channel.
#include "Agent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SwitchRules.h"

namespace quorl {
namespace switchsim {

namespace {

// A response larger than this is cut short (GETBULK) or refused with
// tooBig, as an agent does with its maximum message size.
constexpr size_t kMaxResponseBytes = 60000;
// The limit applies to what is left after run() has served the complete lines, so it bounds one
// unfinished line and not the traffic of a connection. A remainder of 65536 bytes is kept; one
// byte more closes the client.
constexpr size_t kMaxControlLine = 65536;

const Oid kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// sendTrap() scans the store below this 12-part prefix. A receiver cell's name adds five parts:
// the column, then the four parts of the receiver's IPv4 address.
const Oid kTrapReceiverEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

const char* commandName(int command) {
  switch (command) {
    case SNMP_MSG_GET:
      return "GET";
    case SNMP_MSG_GETNEXT:
      return "GETNEXT";
    case SNMP_MSG_GETBULK:
      return "GETBULK";
    case SNMP_MSG_SET:
      return "SET";
    case SNMP_MSG_TRAP2:
      return "TRAP2";
    case SNMP_MSG_INFORM:
      return "INFORM";
    case SNMP_MSG_RESPONSE:
      return "RESPONSE";
    case SNMP_MSG_REPORT:
      return "REPORT";
    default:
      return "OTHER";
  }
}

// Exception values travel as a NULL-typed Value with this marker in `integer`.
constexpr int64_t kNoSuchObject = SNMP_NOSUCHOBJECT;
constexpr int64_t kNoSuchInstance = SNMP_NOSUCHINSTANCE;
constexpr int64_t kEndOfMibView = SNMP_ENDOFMIBVIEW;

// A kind of 0 stands for a plain NULL, while any other kind is the SNMP type tag itself.
// fromNetsnmp() and addToPdu() both depend on this, so a new marker must be a tag that fits in one
// byte.
Value exception(int64_t kind) {
  Value v;
  v.type = ValueType::kNull;
  v.integer = kind;
  return v;
}

// Copies everything out of the library's variable, so the result stays usable after the PDU is
// freed. A missing value pointer gives 0 or an empty string or OID and is not treated as an error.
VarBind fromNetsnmp(const netsnmp_variable_list* var) {
  VarBind vb;
  vb.name.assign(var->name, var->name + var->name_length);
  Value& v = vb.value;
  switch (var->type) {
    case ASN_INTEGER:
      v.type = ValueType::kInteger;
      v.integer = var->val.integer != nullptr ? *var->val.integer : 0;
      break;
    case ASN_GAUGE:
      v.type = ValueType::kGauge32;
      // The cast keeps 32-bit unsigned types within 0 to 4294967295 even where the library's long
      // is wider or holds a negative number: -1 becomes 4294967295. Counter32 and TimeTicks below
      // follow the same rule.
      v.integer = var->val.integer != nullptr ? static_cast<uint32_t>(*var->val.integer) : 0;
      break;
    case ASN_COUNTER:
      v.type = ValueType::kCounter32;
      v.integer = var->val.integer != nullptr ? static_cast<uint32_t>(*var->val.integer) : 0;
      break;
    case ASN_TIMETICKS:
      v.type = ValueType::kTimeTicks;
      v.integer = var->val.integer != nullptr ? static_cast<uint32_t>(*var->val.integer) : 0;
      break;
    case ASN_COUNTER64:
      v.type = ValueType::kCounter64;
      if (var->val.counter64 != nullptr) {
        // The library's two halves are longs that may be 64 bits wide, so the low one is masked to
        // keep stray upper bits out of the high half. With high 1 and low 5 the result is
        // 4294967301.
        uint64_t c = (static_cast<uint64_t>(var->val.counter64->high) << 32) |
                     (var->val.counter64->low & 0xFFFFFFFFu);
        v.integer = static_cast<int64_t>(c);
      }
      break;
    case ASN_IPADDRESS:
      v.type = ValueType::kIpAddress;
      if (var->val.string != nullptr) {
        v.octets.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
      }
      break;
    case ASN_OCTET_STR:
      v.type = ValueType::kOctets;
      if (var->val.string != nullptr) {
        v.octets.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
      }
      break;
    case ASN_OBJECT_ID:
      v.type = ValueType::kObjectId;
      if (var->val.objid != nullptr) {
        // val_len counts bytes, not sub-identifiers. With an 8-byte oid type, a length of 80
        // yields 10 sub-identifiers.
        v.oid.assign(var->val.objid, var->val.objid + var->val_len / sizeof(oid));
      }
      break;
    default:
      // Types without a case of their own keep only their tag; their content is dropped. Exception
      // tags survive this way, and ASN_NULL is mapped to 0.
      v = exception(var->type == ASN_NULL ? 0 : var->type);
      break;
  }
  return vb;
}

// An estimate used for comparison with kMaxResponseBytes, not the encoder's real length. A 12-part
// name with a 10-byte string counts as 8 + 24 + 10 + 8 = 50 bytes; numeric values are covered by
// the last constant alone.
size_t encodedSize(const VarBind& vb) {
  size_t n = 8 + vb.name.size() * 2;  // sub-ids above 127 take two or more bytes
  n += vb.value.octets.size() + vb.value.oid.size() * 2 + 8;
  return n;
}

// The inverse of fromNetsnmp(). The library copies both name and value into the PDU, so the locals
// whose addresses are passed may go out of scope on return. False means that the variable was not
// added, and the caller still owns the PDU.
bool addToPdu(netsnmp_pdu* pdu, const VarBind& vb) {
  std::vector<oid> name(vb.name.begin(), vb.name.end());
  const Value& v = vb.value;
  netsnmp_variable_list* added = nullptr;
  switch (v.type) {
    case ValueType::kInteger: {
      long x = static_cast<long>(v.integer);
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &x, sizeof x);
      break;
    }
    case ValueType::kGauge32:
    case ValueType::kCounter32:
    case ValueType::kTimeTicks: {
      // Only the low 32 bits go on the wire, so a stored value that has grown past the type's
      // range wraps: 4294967303 is sent as 7.
      u_long x = static_cast<u_long>(v.integer & 0xFFFFFFFF);
      u_char type = v.type == ValueType::kGauge32     ? ASN_GAUGE
                    : v.type == ValueType::kCounter32 ? ASN_COUNTER
                                                      : ASN_TIMETICKS;
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &x, sizeof x);
      break;
    }
    case ValueType::kCounter64: {
      struct counter64 c;
      uint64_t x = static_cast<uint64_t>(v.integer);
      c.high = static_cast<u_long>(x >> 32);
      c.low = static_cast<u_long>(x & 0xFFFFFFFFu);
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_COUNTER64, &c, sizeof c);
      break;
    }
    case ValueType::kIpAddress:
    case ValueType::kOctets:
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(),
                                    v.type == ValueType::kIpAddress ? ASN_IPADDRESS : ASN_OCTET_STR,
                                    v.octets.empty() ? nullptr : v.octets.data(), v.octets.size());
      break;
    case ValueType::kObjectId: {
      std::vector<oid> value(v.oid.begin(), v.oid.end());
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, value.data(),
                                    value.size() * sizeof(oid));
      break;
    }
    case ValueType::kNull: {
      u_char type = v.integer == 0 ? ASN_NULL : static_cast<u_char>(v.integer);
      added = snmp_pdu_add_variable(pdu, name.data(), name.size(), type, nullptr, 0);
      break;
    }
  }
  return added != nullptr;
}

// Accepts a name or a decimal number, so "wrongType" and "7" both give 7. Status 9 has no name in
// the table and can only be given as a number. Zero is refused, which keeps an error rule from
// carrying the success status; -1 reports text that is neither.
int statusByName(const std::string& s) {
  struct Named {
    const char* name;
    int status;
  };
  static const Named names[] = {
      {"tooBig", 1},
      {"noSuchName", 2},
      {"badValue", 3},
      {"readOnly", 4},
      {"genErr", 5},
      {"noAccess", 6},
      {"wrongType", 7},
      {"wrongLength", 8},
      {"wrongValue", 10},
      {"noCreation", 11},
      {"inconsistentValue", 12},
      {"resourceUnavailable", 13},
      {"commitFailed", 14},
      {"undoFailed", 15},
      {"authorizationError", 16},
      {"notWritable", 17},
      {"inconsistentName", 18},
  };
  for (const Named& n : names) {
    if (s == n.name) return n.status;
  }
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (!s.empty() && *end == '\0' && v >= 1 && v <= 18) return static_cast<int>(v);
  return -1;
}

// The whole string must be a number, so "3x" fails. On overflow strtol() returns its largest or
// smallest value, and both lie outside the accepted range. `out` is written only on success, and
// negatives are refused, so a caller's default of -1 keeps meaning "not given".
bool parseCount(const std::string& s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > 1000000000) return false;
  out = static_cast<int>(v);
  return true;
}

// The write end of the wake pipe, or -1 while there is none. start() sets it and the destructor
// resets it. There is one per process, so the code counts on a single started Agent at a time.
volatile int gWakeFd = -1;

}  // namespace

// Each line is a key, blanks, then a value that may itself contain blanks. Unknown keys are
// ignored and a repeated key takes its last value. The outputs are cleared once the file is open,
// so a key that is missing shows up as empty in the final test.
bool readCommunities(const std::string& path, std::string& read, std::string& write,
                     std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the community file " + path;
    return false;
  }
  read.clear();
  write.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t sp = t.find_first_of(" \t");
    if (sp == std::string::npos) continue;
    std::string key = t.substr(0, sp);
    std::string value = trim(t.substr(sp));
    if (key == "READ_COMMUNITY") read = value;
    if (key == "WRITE_COMMUNITY") write = value;
  }
  if (read.empty() || write.empty()) {
    error = "the community file lacks READ_COMMUNITY or WRITE_COMMUNITY";
    return false;
  }
  return true;
}

Agent::Agent(AgentOptions options) : options_(std::move(options)) {
  // The parameter has been moved from by now, so the default has to be worked out on options_.
  if (options_.name.empty()) options_.name = options_.address;
}

Agent::~Agent() {
  // Every handle starts as -1 or null, so this also cleans up after a start() that failed half
  // way. Closing the session closes its transport too, which is why snmpFd_ is not closed here.
  for (Client& c : clients_) ::close(c.fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (session_ != nullptr) snmp_sess_close(session_);
  for (int fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
  }
  gWakeFd = -1;
}

// Each step returns at the first failure with `error` set and leaves what is already open to the
// destructor. The fixture, communities and log come first, so no socket is bound unless there is
// data to serve.
bool Agent::start(std::string& error) {
  if (!store_.loadFile(options_.fixture, error)) return false;
  if (!readCommunities(options_.communityFile, readCommunity_, writeCommunity_, error)) {
    return false;
  }
  if (!log_.open(options_.logPath)) {
    error = "cannot open the PDU log " + options_.logPath;
    return false;
  }
  // Besides validating the text, this yields the binary address that the control socket binds to
  // further down.
  in_addr probe{};
  if (inet_pton(AF_INET, options_.address.c_str(), &probe) != 1) {
    error = "not an IPv4 address: " + options_.address;
    return false;
  }

  // Keep the host's configuration out: no snmp.conf, no MIB files, no
  // persistent state outside our own folder.
  std::error_code ec;
  std::filesystem::create_directories(options_.stateDir, ec);
  const std::string emptyDir = options_.stateDir + "/empty";
  std::filesystem::create_directories(emptyDir, ec);
  ::setenv("SNMPCONFPATH", emptyDir.c_str(), 1);
  ::setenv("SNMP_PERSISTENT_DIR", options_.stateDir.c_str(), 1);
  ::setenv("MIBDIRS", emptyDir.c_str(), 1);
  ::setenv("MIBS", "", 1);
  // These switches and the environment variables above must be set before init_snmp(), because
  // that call is where the library reads its configuration.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  set_persistent_directory(options_.stateDir.c_str());
  init_snmp("switch_sim");

  const std::string spec = "udp:" + options_.address + ":" + std::to_string(options_.port);
  netsnmp_transport* transport = netsnmp_transport_open_server("switch_sim", spec.c_str());
  if (transport == nullptr) {
    error = "cannot bind " + spec;
    return false;
  }
  snmpFd_ = transport->sock;
  netsnmp_session sess;
  snmp_sess_init(&sess);
  sess.version = SNMP_VERSION_2c;
  sess.callback = &Agent::onPdu;
  // The callback is a static function, so this pointer is how it finds its Agent. The object must
  // therefore stay at the same address while the session is open; the class cannot be copied.
  sess.callback_magic = this;
  sess.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
  sess.rcvMsgMaxSize = 65507;
  // Both library limits lie above kMaxResponseBytes, so the agent's own size rule takes effect
  // before the library's.
  sess.sndMsgMaxSize = 65507;
  session_ = snmp_sess_add(&sess, transport, nullptr, nullptr);
  if (session_ == nullptr) {
    error = "cannot set up the agent session";
    return false;
  }

  // Non-blocking matters for the write end: requestStop() may run in a signal handler and must not
  // hang on a full pipe.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "pipe failed";
    return false;
  }
  gWakeFd = wakePipe_[1];

  // With port 0 listenFd_ stays -1, and run() then leaves the listener out of its poll list.
  if (options_.controlPort != 0) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = probe;
    addr.sin_port = htons(options_.controlPort);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
      error = "cannot listen for control on " + options_.address + ":" +
              std::to_string(options_.controlPort) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Uses nothing but an integer read and write(), which a signal handler may call. The byte is never
// drained, so a stop requested between start() and run() is still seen by the first poll. If the
// pipe is full the write fails harmlessly, since the read end is already readable.
void Agent::requestStop() {
  int fd = gWakeFd;
  if (fd >= 0) {
    char c = 'x';
    ssize_t n = ::write(fd, &c, 1);
    (void)n;
  }
}

int Agent::run() {
  while (!stopping_) {
    // The list is rebuilt in each round with fixed positions: 0 is SNMP, 1 the wake pipe, 2 the
    // listener if there is one, and the clients follow from firstClient. The index tests below
    // depend on this order.
    std::vector<pollfd> fds;
    fds.push_back({snmpFd_, POLLIN, 0});
    fds.push_back({wakePipe_[0], POLLIN, 0});
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
    const size_t firstClient = fds.size();
    for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0) {
      // A signal handler that called requestStop() has already written its byte, so polling again
      // finds the wake pipe ready and the loop ends.
      if (errno == EINTR) continue;
      return 1;
    }
    // Tested before the other descriptors, so a stop takes precedence over requests that arrived
    // in the same round.
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      // The library takes a select-style set, so the one ready descriptor is wrapped in it. The
      // read calls onPdu() and so handlePdu() before it returns, which is why requests need no
      // locking against control commands.
      fd_set set;
      FD_ZERO(&set);
      FD_SET(snmpFd_, &set);
      snmp_sess_read(session_, &set);
    }
    if (listenFd_ >= 0 && (fds[2].revents & POLLIN)) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients_.push_back(Client{fd, {}});
    }
    // Serve clients by the fds polled (new clients are served next round).
    std::vector<int> closed;
    // Clients to be closed are only collected here. Erasing one inside the loop would invalidate
    // the reference `c` and the iteration over clients_.
    for (size_t i = firstClient; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      for (Client& c : clients_) {
        if (c.fd != fds[i].fd) continue;
        char buf[4096];
        ssize_t got = ::read(c.fd, buf, sizeof buf);
        // Zero is the peer's orderly close and a negative result is an error. Both drop the client
        // along with any unfinished line. The break also ensures that a descriptor enters `closed`
        // at most once per round.
        if (got <= 0) {
          closed.push_back(c.fd);
          break;
        }
        c.in.append(buf, static_cast<size_t>(got));
        serveControl(c);
        if (c.in.size() > kMaxControlLine) closed.push_back(c.fd);  // no line end: garbage
        break;
      }
    }
    for (int fd : closed) {
      for (size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i].fd == fd) {
          ::close(fd);
          clients_.erase(clients_.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }
  return 0;
}

// TCP keeps no message borders, so one read may bring several commands or part of one. From
// "ping\ncou" this answers ping and keeps "cou" until the rest of the line arrives.
void Agent::serveControl(Client& client) {
  size_t nl;
  while ((nl = client.in.find('\n')) != std::string::npos) {
    std::string line = client.in.substr(0, nl);
    client.in.erase(0, nl + 1);
    std::string answer = control(line) + "\n";
    size_t off = 0;
    while (off < answer.size()) {
      // send() may accept only part of the answer, hence the offset. MSG_NOSIGNAL turns a vanished
      // peer into an error return; without it SIGPIPE would by default end the whole process.
      // Closing the client is left to run().
      ssize_t w = ::send(client.fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  }
}

// Other callback operations, such as timeouts, are ignored. The library keeps ownership of the PDU
// and frees it after the callback, so handlePdu() copies what it logs and respond() works on a
// clone.
int Agent::onPdu(int op, snmp_session*, int, snmp_pdu* pdu, void* magic) {
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr && magic != nullptr) {
    static_cast<Agent*>(magic)->handlePdu(pdu);
  }
  return 1;
}

// Each PDU that gets here is logged once, at the very end, so the entry can hold the outcome,
// including for those that get no answer. The log receives the community's class and not its text.
void Agent::handlePdu(snmp_pdu* pdu) {
  PduEntry entry;
  entry.command = commandName(pdu->command);
  std::string community;
  if (pdu->community != nullptr) {
    community.assign(reinterpret_cast<const char*>(pdu->community), pdu->community_len);
  }
  // The write community is tested first, so if both are configured with the same text a request
  // has write access.
  const bool isWrite = community == writeCommunity_;
  const bool isRead = !isWrite && community == readCommunity_;
  entry.community = isWrite ? "write" : isRead ? "read" : "other";
  entry.requestId = pdu->reqid;
  if (pdu->command == SNMP_MSG_GETBULK) {
    entry.nonRepeaters = pdu->non_repeaters;
    entry.maxRepetitions = pdu->max_repetitions;
  }
  for (netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
    entry.vars.push_back(fromNetsnmp(v));
  }
  const bool request = pdu->command == SNMP_MSG_GET || pdu->command == SNMP_MSG_GETNEXT ||
                       pdu->command == SNMP_MSG_GETBULK || pdu->command == SNMP_MSG_SET;
  // The order of this chain matters: takeDrop() is reached only by a request that would otherwise
  // be answered. Ignored PDUs, and requests that arrive while the agent is silent, therefore do
  // not use up a pending drop.
  if (pdu->version != SNMP_VERSION_2c || (!isRead && !isWrite) || !request) {
    entry.outcome = "ignored";
  } else if (faults_.silent()) {
    entry.outcome = "silent";
  } else if (faults_.takeDrop()) {
    entry.outcome = "dropped";
  } else {
    entry.outcome = "answered";
    std::vector<VarBind> out;
    int status = 0, index = 0;
    bool fits = !faults_.tooBig(entry.vars.size());
    // When the too-big fault applies, 0 matches no case. No answer function runs, so a SET changes
    // nothing and no error rule is used up.
    switch (fits ? pdu->command : 0) {
      case SNMP_MSG_GET:
        fits = answerGet(entry.vars, out, status, index);
        break;
      case SNMP_MSG_GETNEXT:
        fits = answerNext(entry.vars, out, status, index);
        break;
      case SNMP_MSG_GETBULK:
        fits = answerBulk(entry.vars, pdu->non_repeaters, pdu->max_repetitions, out, status, index);
        break;
      case SNMP_MSG_SET:
        answerSet(entry.vars, isWrite, status, index);
        break;
    }
    if (!fits) {
      // The answer functions return false for size alone; other errors travel in `status`. Index 0
      // is used because the failure concerns the message as a whole and no single variable.
      status = SNMP_ERR_TOOBIG;
      index = 0;
    }
    // An error answer carries the request's variables, as an agent does.
    respond(pdu, status == 0 ? out : entry.vars, status, index);
  }
  log_.write(entry);
}

void Agent::respond(snmp_pdu* request, const std::vector<VarBind>& vars, int status, int index) {
  // Cloning carries over the request id, the community and the sender's transport data, so the
  // reply matches the request and goes back to where it came from. Only the variables, command and
  // error fields are replaced.
  netsnmp_pdu* resp = snmp_clone_pdu(request);
  if (resp == nullptr) return;
  snmp_free_varbind(resp->variables);
  resp->variables = nullptr;
  resp->command = SNMP_MSG_RESPONSE;
  resp->errstat = status;
  resp->errindex = index;
  for (const VarBind& vb : vars) {
    if (!addToPdu(resp, vb)) {
      resp->errstat = SNMP_ERR_GENERR;
      break;
    }
  }
  // A successful send passes ownership to the library. Only on a return of 0 is the clone still
  // ours to free.
  if (snmp_sess_send(session_, resp) == 0) snmp_free_pdu(resp);
}

bool Agent::answerGet(const std::vector<VarBind>& in, std::vector<VarBind>& out, int& status,
                      int& index) {
  size_t bytes = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const Oid& name = in[i].name;
    if (Faults::ErrorRule* rule = faults_.errorAt(name)) {
      status = rule->status;
      // SNMP error indexes count from 1, so a hit on the first variable reports 1. A rule with an
      // index of its own, 0 included, overrides the position. Both fields are read before
      // consume(), so nothing depends on the rule afterwards.
      index = rule->index >= 0 ? rule->index : static_cast<int>(i + 1);
      faults_.consume(rule);
      return true;
    }
    VarBind vb{name, {}};
    if (const Object* o = store_.find(name)) {
      vb.value = o->value;
    } else {
      // Drops the last sub-identifier to see whether the object exists under another instance. If
      // only instance 0 of an object is stored, a request for instance 7 gets noSuchInstance, and
      // an unknown branch gets noSuchObject. The empty-name test keeps the iterator from moving
      // before begin().
      Oid parent(name.begin(), name.end() - (name.empty() ? 0 : 1));
      const bool known = (!parent.empty() && store_.hasUnder(parent)) || store_.inTable(name);
      vb.value = exception(known ? kNoSuchInstance : kNoSuchObject);
    }
    bytes += encodedSize(vb);
    out.push_back(vb);
  }
  return bytes <= kMaxResponseBytes;
}

// The shorten rule goes first because it changes which object comes next; error and repeat rules
// are then looked up by the final name. An error hit is only reported through `hit`, since the
// position needed for the error index is known to the caller alone.
bool Agent::nextObject(const Oid& from, VarBind& out, Faults::ErrorRule*& hit) {
  hit = nullptr;
  Oid next;
  const Object* o = store_.findNext(from, next);
  if (o != nullptr) {
    if (Faults::ShortenRule* rule = faults_.shortenFor(next)) {
      // Searches again from the same starting name but skips the rest of the column, so the walk
      // sees it end early. `next` is overwritten, and a null result means that nothing follows the
      // column.
      o = store_.findNextOutside(from, rule->column, next);
      faults_.spend(rule);
    }
  }
  if (o == nullptr) return false;
  hit = faults_.errorAt(next);
  out.value = o->value;
  if (Faults::RepeatRule* rule = faults_.repeatAt(next)) {
    out.name = from;  // the walk gets the name it asked from: no progress
    faults_.consume(rule);
  } else {
    out.name = next;
  }
  return true;
}

bool Agent::answerNext(const std::vector<VarBind>& in, std::vector<VarBind>& out, int& status,
                       int& index) {
  size_t bytes = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    VarBind vb;
    Faults::ErrorRule* hit = nullptr;
    if (!nextObject(in[i].name, vb, hit)) {
      // Running off the end is not an error in version 2c: the variable keeps the name asked for
      // and carries endOfMibView, and the other variables are still answered.
      vb = VarBind{in[i].name, exception(kEndOfMibView)};
    } else if (hit != nullptr) {
      status = hit->status;
      index = hit->index >= 0 ? hit->index : static_cast<int>(i + 1);
      faults_.consume(hit);
      return true;
    }
    bytes += encodedSize(vb);
    out.push_back(vb);
  }
  return bytes <= kMaxResponseBytes;
}

bool Agent::answerBulk(const std::vector<VarBind>& in, long nonRepeaters, long maxRepetitions,
                       std::vector<VarBind>& out, int& status, int& index) {
  // Clamps the count to 0 through the number of variables. With 3 variables, a request for 5
  // non-repeaters gives n = 3 and no repeaters, and -1 gives n = 0.
  const size_t n = static_cast<size_t>(
      std::min<long>(std::max<long>(nonRepeaters, 0), static_cast<long>(in.size())));
  const long reps = std::max<long>(maxRepetitions, 0);
  size_t bytes = 0;
  // Returns 1 for an object, 0 at the end of the MIB and -1 when an error rule hit, with `status`
  // and `index` already set. `i` is the position in the request, so an error in a later row still
  // points at the variable the manager sent.
  auto step = [&](size_t i, const Oid& from, VarBind& vb) {
    Faults::ErrorRule* hit = nullptr;
    if (!nextObject(from, vb, hit)) {
      vb = VarBind{from, exception(kEndOfMibView)};
      return 0;
    }
    if (hit != nullptr) {
      status = hit->status;
      index = hit->index >= 0 ? hit->index : static_cast<int>(i + 1);
      faults_.consume(hit);
      return -1;
    }
    return 1;
  };
  for (size_t i = 0; i < n; ++i) {
    VarBind vb;
    if (step(i, in[i].name, vb) < 0) return true;
    bytes += encodedSize(vb);
    out.push_back(vb);
  }
  const size_t repeaters = in.size() - n;
  std::vector<Oid> cursor;
  std::vector<bool> ended(repeaters, false);
  for (size_t j = 0; j < repeaters; ++j) cursor.push_back(in[n + j].name);
  for (long r = 0; r < reps && repeaters > 0; ++r) {
    std::vector<VarBind> row;
    size_t rowBytes = 0;
    bool allEnded = true;
    for (size_t j = 0; j < repeaters; ++j) {
      VarBind vb;
      // A finished column keeps being filled with endOfMibView under its last name, so every row
      // has one entry per repeater and the manager can match columns by position.
      if (ended[j]) {
        vb = VarBind{cursor[j], exception(kEndOfMibView)};
      } else {
        int got = step(n + j, cursor[j], vb);
        if (got < 0) return true;
        if (got == 0) {
          ended[j] = true;
        } else {
          allEnded = false;
          // Takes the name that was sent, not the one found in the store. Under a repeat rule the
          // two differ, and the column then asks from the same place again in the next row, just
          // as a manager would.
          cursor[j] = vb.name;
        }
      }
      rowBytes += encodedSize(vb);
      row.push_back(vb);
    }
    // Stop before the message would outgrow what one datagram carries; the
    // manager simply asks again from the last name it got.
    if (bytes + rowBytes > kMaxResponseBytes && !out.empty()) break;
    // A row goes in whole or not at all: with 59000 bytes collected, a row of 1500 would pass
    // 60000 and is left out. If nothing has been collected yet, even an oversized row is added, so
    // the final test fails and the manager gets tooBig instead of an empty answer.
    bytes += rowBytes;
    out.insert(out.end(), row.begin(), row.end());
    // Comes after the insert, so the manager receives one full row of endOfMibView before the
    // repetitions stop.
    if (allEnded) break;
  }
  return bytes <= kMaxResponseBytes;
}

void Agent::answerSet(const std::vector<VarBind>& in, bool writeAllowed, int& status, int& index) {
  if (!writeAllowed) {
    // The read community sees no writable object.
    status = SNMP_ERR_NOACCESS;
    index = in.empty() ? 0 : 1;
    return;
  }
  // All variables are tested against the error rules before the store is touched, so an injected
  // error on the third variable leaves the first two unchanged.
  for (size_t i = 0; i < in.size(); ++i) {
    if (Faults::ErrorRule* rule = faults_.errorAt(in[i].name)) {
      status = rule->status;
      index = rule->index >= 0 ? rule->index : static_cast<int>(i + 1);
      faults_.consume(rule);
      return;
    }
  }
  // Each stage runs only if the one before it returned status 0: the rules check the request, the
  // store takes the values, and then the rules apply their follow-up to the store. The result of
  // the last stage that reported one supplies the status and index.
  SetResult r = SwitchRules::check(in);
  if (r.status == 0) r = store_.applySet(in);
  if (r.status == 0) SwitchRules::apply(store_, in);
  status = r.status;
  index = r.index;
}

int Agent::sendTrap(const TrapSpec& trap, bool inform, std::string& error) {
  std::vector<std::string> receivers;
  // The store's objects are sorted by OID, so all names under the prefix are adjacent. The scan
  // starts at the first of them and stops at the first name outside.
  for (auto it = store_.objects().lower_bound(kTrapReceiverEntry);
       it != store_.objects().end() && isPrefix(kTrapReceiverEntry, it->first); ++it) {
    const Oid& name = it->first;
    // A full name has 12 + 5 = 17 parts. The length is tested first, which makes the index that
    // follows valid; part 12 is the column and parts 13 to 16 hold the address.
    if (name.size() != kTrapReceiverEntry.size() + 5 || name[kTrapReceiverEntry.size()] != 5 ||
        it->second.value.integer != 1) {
      continue;  // only active rows (RowStatus column 5 = 1) receive traps
    }
    std::string ip;
    for (size_t k = kTrapReceiverEntry.size() + 1; k < name.size(); ++k) {
      if (!ip.empty()) ip += '.';
      ip += std::to_string(name[k] & 0xFF);
    }
    receivers.push_back(ip);
  }
  const Object* up = store_.find(kSysUpTime);
  Value upTime;
  upTime.type = ValueType::kTimeTicks;
  // Read once before the loop, so all receivers get the same time stamp; without the object in the
  // store it is 0.
  upTime.integer = up != nullptr ? up->value.integer : 0;
  int sent = 0;
  for (const std::string& ip : receivers) {
    netsnmp_session sess;
    snmp_sess_init(&sess);
    sess.version = SNMP_VERSION_2c;
    std::string peer = "udp:" + ip + ":" + std::to_string(options_.trapPort);
    sess.peername = const_cast<char*>(peer.c_str());
    sess.localname = const_cast<char*>(options_.address.c_str());
    // The library's session fields are not const, hence the casts. It copies the session on
    // opening, so these strings need to live only until snmp_sess_open() returns.
    sess.community = reinterpret_cast<u_char*>(const_cast<char*>(readCommunity_.c_str()));
    sess.community_len = readCommunity_.size();
    void* h = snmp_sess_open(&sess);
    if (h == nullptr) {
      error = "cannot open a trap session to " + ip;
      // One failing receiver does not keep the others from being served. `error` then holds the
      // latest failure, while the return value counts only successful sends.
      continue;
    }
    netsnmp_pdu* pdu = snmp_pdu_create(inform ? SNMP_MSG_INFORM : SNMP_MSG_TRAP2);
    Value trapOid;
    trapOid.type = ValueType::kObjectId;
    trapOid.oid = trap.trapOid;
    // Version 2c notifications begin with sysUpTime.0 and then snmpTrapOID.0, so these must be
    // added before the trap's own variables. A bare trap leaves both out.
    bool ok = trap.bare || (addToPdu(pdu, VarBind{kSysUpTime, upTime}) &&
                            addToPdu(pdu, VarBind{kSnmpTrapOid, trapOid}));
    for (const VarBind& vb : trap.vars) ok = ok && addToPdu(pdu, vb);
    if (ok && snmp_sess_send(h, pdu) != 0) {
      ++sent;
    } else {
      snmp_free_pdu(pdu);
      error = "cannot send the trap to " + ip;
    }
    snmp_sess_close(h);
  }
  return sent;
}

// Returns the answer without a line end, which serveControl() adds. Arguments come from the split
// words, but commands whose last argument may contain blanks go back to `line` for it, since
// splitting loses the spacing.
std::string Agent::control(const std::string& rawLine) {
  const std::string line = trim(rawLine);
  std::vector<std::string> w = splitWords(line);
  if (w.empty()) return "ERR empty command";
  const std::string& cmd = w[0];
  Oid name;
  if (cmd == "ping") return "OK " + options_.name;
  if (cmd == "count") return "OK " + std::to_string(log_.count());
  if (cmd == "faults") return "OK " + faults_.describe();
  if (cmd == "clear") {
    faults_.clear();
    return "OK";
  }
  if (cmd == "stop") {
    // Silences SNMP answers only. The control channel still works, which is what lets "resume" get
    // through.
    faults_.setSilent(true);
    return "OK";
  }
  if (cmd == "resume") {
    faults_.setSilent(false);
    return "OK";
  }
  if (cmd == "shutdown") {
    // run() looks at the flag at the top of its loop, so the answer to this command is still sent.
    stopping_ = true;
    return "OK";
  }
  if (cmd == "toobig") {
    int n = 0;
    if (w.size() != 2 || !parseCount(w[1], n)) return "ERR usage: toobig N";
    faults_.setTooBig(n);
    return "OK";
  }
  if (cmd == "drop") {
    int n = 0;
    if (w.size() != 2 || !parseCount(w[1], n)) return "ERR usage: drop N";
    faults_.dropNext(n);
    return "OK";
  }
  if (cmd == "error") {
    int count = -1;
    int index = -1;
    bool ok = w.size() >= 3 && w.size() <= 5 && parseOid(w[1], name);
    int status = ok ? statusByName(w[2]) : -1;
    // The optional words may come in either order: "2 index=3" and "index=3 2" both give count 2
    // and index 3. A missing index stays -1, which makes the answer functions use the variable's
    // own position.
    for (size_t k = 3; ok && k < w.size(); ++k) {
      if (w[k].compare(0, 6, "index=") == 0) {
        ok = parseCount(w[k].substr(6), index);
      } else {
        ok = parseCount(w[k], count);
      }
    }
    if (!ok || status < 0) return "ERR usage: error OID STATUS [COUNT] [index=K]";
    faults_.addError(name, status, count, index);
    return "OK";
  }
  if (cmd == "shorten") {
    int rows = 0;
    if (w.size() < 3 || w.size() > 4 || !parseOid(w[1], name) || !parseCount(w[2], rows) ||
        (w.size() == 4 && w[3] != "always")) {
      return "ERR usage: shorten COLUMN ROWS [always]";
    }
    // With 0 rows there is no last row to look up, so lastKept stays empty. Otherwise the column
    // must really have that many rows, or the command is refused and no rule is added.
    Oid lastKept;
    if (rows > 0 && !store_.nthUnder(name, static_cast<size_t>(rows), lastKept)) {
      return "ERR the column has fewer rows";
    }
    faults_.addShorten(name, lastKept, w.size() == 4);
    return "OK";
  }
  if (cmd == "repeat") {
    int count = -1;
    if (w.size() < 2 || w.size() > 3 || !parseOid(w[1], name) ||
        (w.size() == 3 && !parseCount(w[2], count))) {
      return "ERR usage: repeat OID [COUNT]";
    }
    faults_.addRepeat(name, count);
    return "OK";
  }
  if (cmd == "get") {
    if (w.size() != 2 || !parseOid(w[1], name)) return "ERR usage: get OID";
    const Object* o = store_.find(name);
    return o == nullptr ? "ERR no such object" : "OK " + formatValue(o->value);
  }
  if (cmd == "set") {
    // set OID TYPE VALUE: the value is the rest of the line (STRING keeps blanks).
    Value v;
    // Finds the second space, the one before the type; the value starts after the third. Command,
    // OID and type must therefore be parted by single spaces, while spaces within the value are
    // kept. A line that ends after the type gives an empty value, and parseValue() decides whether
    // that is acceptable.
    size_t typePos = line.find(' ', line.find(' ') + 1);
    std::string value;
    if (typePos != std::string::npos) {
      size_t valuePos = line.find(' ', typePos + 1);
      value = valuePos == std::string::npos ? "" : line.substr(valuePos + 1);
    }
    if (w.size() < 3 || !parseOid(w[1], name) || !parseValue(w[2], value, v)) {
      return "ERR usage: set OID TYPE VALUE";
    }
    const Object* o = store_.find(name);
    // Writes straight to the store, without the community and SwitchRules tests a SET goes
    // through. An existing object keeps its writable flag; a new one is not writable.
    store_.put(name, v, o != nullptr && o->writable);
    return "OK";
  }
  if (cmd == "del") {
    if (w.size() != 2 || !parseOid(w[1], name)) return "ERR usage: del OID";
    return store_.erase(name) ? "OK" : "ERR no such object";
  }
  if (cmd == "load") {
    if (w.size() != 2) return "ERR usage: load FILE";
    // The file is loaded into a separate store, so a failure leaves the current one in service.
    // Fault rules live outside the store and stay in force after a load.
    MibStore fresh;
    std::string error;
    if (!fresh.loadFile(w[1], error)) return "ERR " + error;
    store_ = std::move(fresh);
    return "OK " + std::to_string(store_.size());
  }
  if (cmd == "trap" || cmd == "inform") {
    std::vector<std::string> words(w.begin() + 1, w.end());
    std::string info;
    if (words.size() >= 5 && words[0] == "event") {
      // The information text is everything after the three numbers.
      size_t pos = line.find("event");
      // Each step skips one word and the spaces after it. For "trap event 1 2 3 port down" the
      // position moves to 1, 2, 3 and then "port", so the text is "port down". At least five words
      // are required, so there is some text to find.
      for (int k = 0; k < 4 && pos != std::string::npos; ++k) {
        pos = line.find_first_not_of(' ', line.find(' ', pos));
      }
      if (pos != std::string::npos) info = line.substr(pos);
    }
    TrapSpec trap;
    std::string error;
    if (!TrapBuilder::build(store_, words, info, trap, error)) return "ERR " + error;
    int sent = sendTrap(trap, cmd == "inform", error);
    // An error is reported only if no receiver was reached. With no active receivers there is no
    // error text either and the answer is "OK sent=0"; after a partial success it is OK with the
    // number sent.
    if (sent == 0 && !error.empty()) return "ERR " + error;
    return "OK sent=" + std::to_string(sent);
  }
  return "ERR unknown command " + cmd;
}

}  // namespace switchsim
}  // namespace quorl
