// Session: construction, opening and closing, and the two read primitives
// (GETBULK walk, single GET) of the switch daemon's SNMP session. See
// Session.h.
#include "Session.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuorldRc.h"
#include "QuorlsmdTrace.h"
#include "Settings.h"
#include "SnmpCommunity.h"
#include "SnmpText.h"

// Called once for each community by the constructor. An empty community is reported but is no
// error here: the empty string is returned, and openSession then leaves the session closed.
std::string Session::readCommunityFromSettings(bool write, NmTrace& tr, const std::string& appl) {
  // The file is read once and again only when it changes, so a session
  // costs no file read; each version of it is reported once.
  SnmpCommunity::Loaded c = SnmpCommunity::current();
  if (c.fresh) {
    if (!c.too_long.empty()) {
      tr.trace(appl, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION,
               "SNMP %s in %s longer than %zu bytes, refused.", c.too_long.c_str(), c.path.c_str(),
               SnmpCommunity::MAX_COMMUNITY_BYTES);
    }
    // Builds the words for the trace line: both empty gives "read and write", only the second
    // empty gives "write".
    std::string missing;
    if (c.read_community.empty()) missing = "read";
    if (c.write_community.empty()) missing += missing.empty() ? "write" : " and write";
    if (!missing.empty()) {
      // The values themselves are never traced.
      tr.trace(appl, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION,
               "SNMP %s community not configured in %s%s; sessions that need it will not open.",
               missing.c_str(), c.path.c_str(), c.file_read ? "" : " (the file cannot be read)");
    }
  }
  return write ? c.write_community : c.read_community;
}

// Only reads the settings; nothing is sent until openSession. The communities are read through the
// parameters tr and apl_nm, not through the members, so the reading does not depend on the order
// in which members are initialised.
Session::Session(NmTrace& tr, const std::string& apl_nm)
    : SNMP_READ_COMMUNITY(readCommunityFromSettings(false, tr, apl_nm)),
      SNMP_WRITE_COMMUNITY(readCommunityFromSettings(true, tr, apl_nm)),
      nm_trace(tr),
      appl_name(apl_nm) {
  quorl::snmp::pinPrintOptions();
}

Session::Session(const std::string& dev_addr, NmTrace& tr, const std::string& apl_nm)
    : Session(tr, apl_nm) {
  dev_ip_addr = dev_addr;
}

Session::~Session() {
  closeSession();
}

// Returns 0 with sessp set, or -1 with sessp null. The device address must be set beforehand, and
// an earlier session closed, because sessp is overwritten here.
int Session::openSession(const std::string& requested_community) {
  int rc = 0;
  netsnmp_session session;
  snmp_sess_init(&session);
  std::string peer = dev_ip_addr + ":" + std::to_string(quorl::settings::snmpPort());
  session.peername = const_cast<char*>(peer.c_str());
  // Net-SNMP takes the time-out in microseconds, so 10000 scaled milliseconds become 10000000.
  session.timeout = static_cast<long>(quorl::settings::scaledMillis(TIMEOUT_SECONDS) * 1000);
  session.retries = RETRIES;
  SMD_TRACE(appl_name, "after snmp_sess_init of=%s", dev_ip_addr.c_str());
  session.version = SNMP_VERSION_2c;
  // The library wants a writable byte pointer and a length, not a C string. This vector and peer
  // must both live until snmp_sess_open has returned, since the session structure only points at
  // them.
  std::vector<u_char> community(requested_community.begin(), requested_community.end());
  session.community = community.data();
  session.community_len = community.size();
  if (requested_community.empty() || dev_ip_addr.empty()) {
    // No community configured (or no address): the session stays closed.
    sessp = nullptr;
  } else {
    sessp = snmp_sess_open(&session);
  }
  if (sessp == nullptr) {
    rc = -1;
    SMD_TRACE(appl_name, "Error snmp_sess_open() rc=-1.");
    // Only an attempted open leaves a library error to print; with an empty community or address
    // snmp_sess_open was never called.
    if (!requested_community.empty() && !dev_ip_addr.empty()) snmp_perror("snmp_sess_open");
    snmp_log(LOG_ERR, "Session::openSession something horrible happened!!!\n");
  } else {
    session_openned = true;
    socketCloseOnExec();
  }
  SMD_TRACE(appl_name, "done. rc=%d", rc);
  return rc;
}

// Keeps a program started by this process from inheriting the SNMP socket. The old flags are read
// first so that only FD_CLOEXEC is added. A refusal is traced and the session stays open.
void Session::socketCloseOnExec() {
  netsnmp_transport* transport = snmp_sess_transport(sessp);
  if (transport == nullptr || transport->sock < 0) return;
  const int flags = fcntl(transport->sock, F_GETFD);
  if (flags < 0 || fcntl(transport->sock, F_SETFD, flags | FD_CLOEXEC) != 0) {
    SMD_TRACE(appl_name, "close-on-exec refused for socket %d, errno=%d", transport->sock, errno);
  }
}

// May be called repeatedly, and the destructor calls it too: clearing sessp prevents a second
// close and makes later reads return SESSION_NOT_OPENNED.
void Session::closeSession() {
  if (sessp != nullptr) {
    snmp_sess_close(sessp);
    sessp = nullptr;
    session_openned = false;
  }
}

// Walks the subtree under TBL_OID: each GETBULK starts from the last name stored, until a name
// outside the root, an exception value or an error ends it. Variables gathered before a failure
// are still returned, so exitval must be checked to know whether the walk is complete.
VarList Session::exploreTable(int& exitval, const oid* TBL_OID, unsigned TBL_OID_LEN,
                              int errindex) {
  exitval = NM_SUCCESS;
  VarList result_vars;
  const std::vector<oid> root(TBL_OID, TBL_OID + TBL_OID_LEN);
  std::vector<oid> name = root;
  bool running = true;
  if (sessp == nullptr) {
    exitval = SESSION_NOT_OPENNED;
    return result_vars;
  }
  while (running) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    pdu->non_repeaters = 0;
    // Despite its name, errindex is the number of successors asked for in each request: with 10, a
    // response brings at most 10 variables for the single name sent.
    pdu->max_repetitions = errindex;
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    // The library takes over the request PDU here, so it is not freed below; the response belongs
    // to this loop.
    int status = snmp_sess_synch_response(sessp, pdu, &response);
    if (status == STAT_SUCCESS && response != nullptr) {
      if (response->errstat == SNMP_ERR_NOERROR) {
        // Without variables, name cannot advance and the same request would be repeated.
        if (response->variables == nullptr) running = false;
        for (netsnmp_variable_list* vars = response->variables; vars != nullptr;
             vars = vars->next_variable) {
          // GETBULK runs past the end of a table. With root 1.3.6.1.2.1.2, a variable named
          // 1.3.6.1.2.1.3.1 is not stored and no further request is sent.
          if (!quorl::snmp::hasPrefix(*vars, root.data(), root.size())) {
            running = false;
            continue;
          }
          // An endOfMibView value repeats the name that was asked for, so exceptions are spared
          // the order check. They are stored like values, then end the walk. For other values an
          // equal name fails as well: after one ending in .5, both .5 and .4 stop the walk, while
          // .6 goes on.
          bool exception = quorl::snmp::isException(*vars);
          if (!exception &&
              snmp_oid_compare(vars->name, vars->name_length, name.data(), name.size()) <= 0) {
            // An agent that does not move forward would keep the walk going
            // for ever.
            SMD_TRACE(appl_name, "OID not increasing: %s. Walk stopped.",
                      quorl::snmp::printName(*vars).c_str());
            exitval = ERR_SNMP_PKT_UNKNOWN_REASON;
            running = false;
            break;
          }
          // A copy is needed because the response, with its variables, is freed at the end of each
          // round.
          auto* copy = static_cast<netsnmp_variable_list*>(calloc(1, sizeof(*vars)));
          if (copy == nullptr) continue;
          if (snmp_clone_var(vars, copy) != 0) {
            snmp_free_var(copy);
            continue;
          }
          result_vars.push_back(copy);
          if (exception) {
            running = false;
          } else {
            name.assign(vars->name, vars->name + vars->name_length);
          }
        }
      } else {
        running = false;
        // An agent may answer this way at the end of its tree, so exitval stays NM_SUCCESS and the
        // walk simply ends.
        if (response->errstat == SNMP_ERR_NOSUCHNAME) {
          SMD_TRACE(appl_name, "SNMP_ERR_NOSUCHNAME. Reason=%s", snmp_errstring(response->errstat));
        } else {
          SMD_TRACE(appl_name, "Error in packet. Reason=%s", snmp_errstring(response->errstat));
          std::fprintf(stderr, "Session::exploreTable: Error in packet. Reason: %s\n",
                       snmp_errstring(response->errstat));
          if (response->errindex != 0) {
            SMD_TRACE(appl_name, "Failed object.");
            std::fprintf(stderr, "Session::exploreTable: Failed object \n");
            netsnmp_variable_list* vars = response->variables;
            // errindex counts from 1: for 3 the loop advances twice and stops on the third
            // variable. An index past the list leaves vars null, and no name is printed.
            for (long count = 1; vars != nullptr && count != response->errindex; ++count) {
              vars = vars->next_variable;
            }
            if (vars != nullptr) {
              fprint_objid(stderr, vars->name, vars->name_length);
              std::fprintf(stderr, "\n");
            }
          }
          exitval = ERR_SNMP_PKT_UNKNOWN_REASON;
        }
      }
    } else if (status == STAT_TIMEOUT || response == nullptr) {
      // A missing response is reported as a time-out, whatever the status says.
      SMD_TRACE(appl_name, "STAT_TIMEOUT.");
      std::fprintf(stderr, "Session::exploreTable: Timeout. No Response. \n");
      running = false;
      exitval = SNMP_STAT_TIMEOUT;
    } else {
      char* errstr = nullptr;
      snmp_sess_error(sessp, nullptr, nullptr, &errstr);
      SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
      // snmp_sess_error allocates the text, and the caller must free it.
      free(errstr);
      running = false;
      exitval = SNMP_STAT_ERROR;
    }
    if (response != nullptr) snmp_free_pdu(response);
  }
  return result_vars;
}

// Sends one request and maps its outcome to a result code. The PDU is used up on every path, but
// the caller must free *response whenever it is not null, even after an error code. The argument
// who only prefixes the lines on stderr.
int Session::sendGet(netsnmp_pdu* pdu, netsnmp_pdu** response, const char* who) {
  *response = nullptr;
  if (sessp == nullptr) {
    // The library never received this PDU, so it has to be freed here.
    snmp_free_pdu(pdu);
    return SESSION_NOT_OPENNED;
  }
  int status = snmp_sess_synch_response(sessp, pdu, response);
  if (status == STAT_SUCCESS && *response != nullptr) {
    long errstat = (*response)->errstat;
    // noSuchName counts as success here, which leaves exploreVariable to report it through
    // no_value.
    if (errstat != SNMP_ERR_NOERROR && errstat != SNMP_ERR_NOSUCHNAME) {
      SMD_TRACE(appl_name, "Error in packet. Reason=%s", snmp_errstring(errstat));
      std::fprintf(stderr, "%s: Error in packet. Reason: %s\n", who, snmp_errstring(errstat));
      if ((*response)->errindex != 0) {
        SMD_TRACE(appl_name, "Failed object");
        std::fprintf(stderr, "%s: Failed object \n\n", who);
      }
      return ERR_SNMP_PKT_UNKNOWN_REASON;
    }
    return NM_SUCCESS;
  }
  if (status != STAT_TIMEOUT && *response != nullptr) {
    SMD_TRACE(appl_name, "STAT_ERROR.");
    char* errstr = nullptr;
    snmp_sess_error(sessp, nullptr, nullptr, &errstr);
    SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
    free(errstr);
    return SNMP_STAT_ERROR;
  }
  SMD_TRACE(appl_name, "Timeout. No Response.");
  return SNMP_STAT_TIMEOUT;
}

// Reads one variable as printed text. The text can be empty with exitval at NM_SUCCESS, and an
// error response that carries a variable still yields text, so callers need exitval, and no_value
// where absence matters.
std::string Session::exploreVariable(int& exitval, const oid* TBL_OID, unsigned TBL_OID_LEN,
                                     bool* no_value) {
  exitval = NM_SUCCESS;
  // Cleared first, so a closed session or a time-out is not taken for an agent saying that the
  // object does not exist.
  if (no_value != nullptr) *no_value = false;
  SMD_TRACE(appl_name, "name_len=%u", TBL_OID_LEN);
  if (sessp == nullptr) {
    exitval = SESSION_NOT_OPENNED;
    return std::string();
  }
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  snmp_add_null_var(pdu, TBL_OID, TBL_OID_LEN);
  netsnmp_pdu* response = nullptr;
  exitval = sendGet(pdu, &response, "Session::exploreVariable");
  std::string text;
  if (response != nullptr) {
    if (response->variables != nullptr) {
      // A v1-style agent says "no such object" with error status noSuchName
      // and the request's NULL value; a NULL value is no reading either.
      if (no_value != nullptr) {
        *no_value = quorl::snmp::isException(*response->variables) ||
                    response->errstat == SNMP_ERR_NOSUCHNAME ||
                    response->variables->type == ASN_NULL;
      }
      // snprint_value returns -1 when the printed value does not fit the buffer; the text then
      // stays empty and exitval is unchanged.
      char buf[256];
      int len = snprint_value(buf, sizeof(buf), response->variables->name,
                              response->variables->name_length, response->variables);
      if (len < 1) {
        SMD_TRACE(appl_name, "len=%d, errno = %d, strerror(errno) = %s", len, errno,
                  std::strerror(errno));
      } else {
        text = buf;
      }
    }
    // Done whatever exitval says, since sendGet can hand back a response together with an error.
    snmp_free_pdu(response);
  }
  return text;
}
