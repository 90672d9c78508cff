// NmMsg: the one message the programs of the system exchange over TCP.
//
// Every request, reply, notice and device event between quorld, the plug-in
// daemons and quorl_stub is an NmMsg. On the wire it is a 28-byte header of
// seven int32_t in host byte order, then the payload, then directly the next
// message:
//
//   0 command   4 sub_command   8 sequence   12 source_id
//   16 destination_device_id   20 destination_state   24 payload length
//   28 payload (payload length bytes)
//
// There is no marker, version or checksum. The length on the wire is always
// the size of the payload as sent; `payload_bytes` is the length as last
// framed and may differ from the payload's size in between (setPayload and
// addPayload leave it alone).
//
// In memory the object also carries the state of a resumable read or write
// in progress (readMsg/writeMsg), a send timer and a count of sub-replies
// still awaited, so that daemons keep messages by value in their queues and
// move them between threads as copies. A message has no lock: one thread at
// a time uses a given object. The only state shared between messages is the
// per-process sequence counter, which is locked.
//
// Tracing: a message traces through the NmTrace it was given (borrowed, never
// freed) under its application name; with a null trace writer it traces
// nothing. Several operations also print a diagnostic line on standard
// output, which the daemons send to /dev/null.
//
// Each program defines its own plug-in type once, for the top byte of every
// sequence number it assigns:
//   const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_SMD;
// A program that defines none gets QUORL_UNDEFINED and aborts at its first
// sequence number, as a program with any other invalid type does.
#ifndef QUORL_NM_MSG_H
#define QUORL_NM_MSG_H

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "NmDevice.h"
#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "Statistics.h"
#include "TrellInfo.h"

class SocketReadAhead;

class NmMsg {
 public:
  // Size of the host-name buffer used when connecting.
  static const unsigned MAX_H_NAME = 64;
  // The central daemon's port; the port setting may move it.
  static const unsigned NEW_PLUGIN_PORT = 9294;
  // The largest payload a reader accepts from a peer. A header announcing a
  // negative length or more than this is a protocol error: the connection
  // is treated as lost, and nothing is allocated for it.
  static constexpr int32_t MAX_PAYLOAD_BYTES = 16 * 1024 * 1024;
  static constexpr int HEADER_BYTES = 28;
  // Pauses between connection attempts, in seconds (scaled like every wait).
  static constexpr int CONNECT_RETRY_PAUSE = 60;
  static constexpr int LISTEN_RETRY_PAUSE = 1;
  // How long a stalled acknowledgement may make no progress, in seconds.
  static constexpr int REGISTER_ACK_TIMEOUT = 20;

  NmMsg();
  NmMsg(std::string appl_name, NmTrace* pnm_trace);
  NmMsg(const NmMsg&) = default;
  NmMsg& operator=(const NmMsg&) = default;
  ~NmMsg() = default;

  // ---- Fields and payload -------------------------------------------------
  eNmMsgCommand getCommand() const { return command; }
  eNmMsgSubCommand getSubCommand() const { return sub_command; }
  int getSequence() const { return sequence; }
  int getSourceId() const { return source_id; }
  int getDestination() const { return destination_device_id; }
  eNmMsgDestinationState getDestinationState() const { return destination_state; }
  int getExpectedSubReplies() const { return num_expected_sub_cmds; }
  // The device a kept request's forwarded copy went to; -1 when none. In
  // memory only, never on the wire: two kept requests may carry one
  // sequence, and the device is what tells their replies apart.
  int getForwardedTo() const { return forwarded_to; }
  void setForwardedTo(int dev) { forwarded_to = dev; }

  // Sets the sequence as given (no plug-in type is added).
  void setSequence(int seq) { sequence = seq; }
  void setSourceId(int id) { source_id = id; }
  void setDestination(int dest) { destination_device_id = dest; }
  void setDestinationState(eNmMsgDestinationState st) { destination_state = st; }
  void setApplName(std::string name) { appl_name = std::move(name); }

  // A copy of the payload bytes (may hold NUL bytes).
  std::string getPayload() const { return payload; }
  // Replace or extend the payload; payload_bytes stays as it was.
  void setPayload(std::string buf) { payload = std::move(buf); }
  void addPayload(const std::string& buf) { payload += buf; }
  // The first payload byte; valid until the payload changes.
  const char* getPayloadPtr() const { return payload.data(); }
  // The payload's current size (not payload_bytes).
  int getPayloadBytes() const { return static_cast<int>(payload.size()); }
  static int headerByteSize() { return HEADER_BYTES; }

  // Clears the payload and payload_bytes, disarms the timer and returns the
  // transfer state to idle, so the next read or write starts afresh. The
  // header fields and the sub-reply count stay.
  void releasePayload();

  // ---- Destination states, timer and reply forms --------------------------
  // The state is SEND, REPLY, COM_TIMED_OUT or DEV_TIMED_OUT: the message is
  // still to go out.
  bool isFirstSend() const;
  // SEND or SENT, and the command is neither NM_ASYNC nor DEV_ASYNC.
  bool expectReply() const;
  // Moves a first-send state to its sent partner; then arms the send timer
  // when none is armed and `timeout` is not 0. True when this call armed it.
  bool msgSent(long timeout);
  // Moves a sent partner back to its first-send state; the timer stays.
  void msgReSend();
  // True once the armed timer's whole seconds have reached its time-out.
  bool isMsgTimeout();
  // `delta` := whole seconds since the timer was armed (999 when none is);
  // true when they reach the time-out.
  bool getMsgSentDelta(time_t& delta) const;

  void msgNmReply(const std::string& buf);
  void msgNmReplyRc(int rc, const std::string& buf);
  void msgDevReply(const std::string& buf);
  void msgDevReplyOnly();
  void msgComTimedout();
  void msgDevTimedout();
  void msgNmBusy();
  void msgComUnAvailable();
  void msgDevUnAvailable();
  // Sends the message on to `dest` (state SEND); `src` replaces the source
  // id only when it is above 0.
  void msgNmForward(int dest, int src);

  void expectSubReply(int n) { num_expected_sub_cmds += n; }
  // One sub-reply is in; true when none is awaited any more.
  bool gotSubReply() { return --num_expected_sub_cmds <= 0; }
  // Requests and replies pair by sequence alone.
  bool isMatch(const NmMsg& other) const { return other.sequence == sequence; }

  // The next sequence number of this process: the plug-in type in the top
  // byte, a counter from MIN_SEQUENCE to MAX_SEQUENCE below, then again from
  // MIN_SEQUENCE. Safe from any thread. Not stored in the message.
  int assignNextSequence();

  // ---- Transport -----------------------------------------------------------
  // Resumable transfers for non-blocking sockets served by a poll loop. Each
  // returns true when the whole message has moved by this and earlier calls,
  // false when the socket would block (call again on the next event), and
  // throws a plain int on failure: -1 (busy object, closed peer, bad length)
  // or the errno of the failed call. After a throw the object is idle again.
  // A failed write leaves the stream unusable: the caller drops the
  // connection, it never continues on it.
  bool writeMsg(int socket);
  bool readMsg(int socket);
  // The same, for a peer that may announce at most `max_payload_bytes`: a
  // longer announcement throws EMSGSIZE before any of its payload is read.
  bool readMsg(int socket, int32_t max_payload_bytes);
  // The same, reading the socket through `ahead` (see SocketReadAhead.h):
  // the bytes that one read took beyond this message stay there for the
  // next. One reader per socket, for the socket's whole life.
  bool readMsg(int socket, SocketReadAhead& ahead);
  bool readMsg(int socket, SocketReadAhead& ahead, int32_t max_payload_bytes);
  // Blocking transfers through SockStream: 0, or SockStream's -1 (failed or
  // short) or 2 (time limit passed). Never throw. sendMsg puts the state on
  // the wire as it stands. A non-zero result of sendMsg means the connection
  // is lost.
  int sendMsg(int socket);
  int receiveMsg(int socket, int rcv_timeout);

  // ---- Tracing and dumps ---------------------------------------------------
  void trace();
  void dumpPacket(const std::string& tr_appl_nm);
  std::string getCommandStr() const;
  std::string getSubCommandStr() const;
  // "cmd=2 NEW_PLUGIN scmd=2 REGISTER seq=0x0600000A src=0 dest=0"
  std::string getHeaderFieldsStr() const;
  // Prints month/day/year hour:minute:second of `t` (local time) to
  // standard output, without leading zeros and without an end of line.
  static void timeStamp(struct timeval t);

  // ---- Connection set-up and registration ---------------------------------
  // Turns this message into the registration request of `type`, with a new
  // sequence number.
  void msgRegister(eNmMsgPlugInType type);
  // Connects to the central daemon on the own host, registers as
  // `plugin_type` and waits for the acknowledgement, which this message then
  // holds. `retry` attempts a minute apart (0 and 1: one; -1: without end).
  // NM_SUCCESS with client_fd connected; NM_FAIL_GET_HOST_NAME or
  // NM_FAIL_CONNECT_CLIENT with client_fd -1.
  int clientConnect(int& client_fd, eNmMsgPlugInType plugin_type, bool blocking, int retry);
  // Opens the central daemon's listening socket on all interfaces.
  // NM_SUCCESS, NM_FAIL_LISTEN_SOC_BIND or NM_FAIL_OPEN_LISTEN_SOC.
  static int listenConnect(int& listen_fd, int sock_q_deep, NmTrace& nm_trace,
                           std::string appl_name, int retry);

  // ---- Request builders and payload readers -------------------------------
  // (declared in this block, defined in NmMsgPayloads.cpp)
  // Each builder takes a fresh sequence number, fills the header and lays
  // out the payload of its sub-command; it leaves the timer, the expected
  // sub-replies, the transfer state, the application name and the trace
  // writer alone (the three release builders also reset the transfer state
  // and disarm the timer). Strings go out unchanged.
  void msgExplore(int src_id, int dest_id);
  void msgExploreMaster(int src_id, int dest_id);
  void msgExploreMasterPort(int src_id, int dest_id, const std::string& smm_gid_prefix,
                            const std::string& node_guid, int port_id);
  void msgExploreSw(int src_id, const std::string& location_code);
  void msgQueryTrells(int src_id, int dest_id);
  void msgQueryRpm(int dest_trell_id);
  void msgDiagnose(int src_id, const std::string& location_code, int test_type);
  void msgAdministrate(int src_id, const std::string& location_code, bool state);
  void msgIdentify(int src_id, const std::string& location_code, bool state);
  void msgPower(int src_id, const std::string& location_code, bool state);
  void msgSwitchPartition(int src_id, const std::string& request, const std::string& subnet_index,
                          const std::string& p_key, const std::string& lqwt_port_guid);
  void msgAssignMaster(int src_id, const std::string& master_of, const std::string& trell_name);
  void msgChangeSmPriority(int src_id, const std::string& location_code, int control_priority);
  void msgNameSwitch(int src_id, const std::string& location_code, const std::string& user_name);
  void msgSynchronizeTime(int src_id, const std::string& location_code);
  void msgReadSwTime(int src_id, const std::string& location_code);
  void msgSetPortWidth(int src_id, const std::string& location_code, const std::string& port_guid,
                       int port_width);
  void msgGetProductNameSerial(int src_id, const std::string& ip_addr);
  void msgSwitchMtmsQuery(int src_id, int dest_id, const std::string& switch_ip);
  void msgSetPrefixLMC(int src_id, const std::string& location_code,
                       const std::string& new_subnet_pref, int LMC_number);
  void msgGetDeviceId(int src_id, const std::string& location_code, const std::string& mtms);
  void msgSetLoopbackMode(int src_id, bool mode, const std::string& location_code);
  void msgCheckLoopbackAdapter(int src_id, const std::string& location_code);
  void msgReportDeviceError(int src_id, int type, const std::string& location_code);
  void msgResetStatistics(int src_id, const std::string& location_code, int device_id,
                          const std::string& port_index, const std::string& node_guid,
                          const std::string& subnet_prefix);
  void msgReadStatistics(int src_id, const std::string& location_code, int device_id,
                         const std::string& port_index, const std::string& node_guid,
                         const std::string& subnet_prefix);
  void msgGetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                             const std::string& port_index, const std::string& node_guid,
                             const std::string& subnet_prefix);
  void msgSetDiagnosticsMode(int src_id, const std::string& location_code, int device_id,
                             const std::string& port_index, const std::string& node_guid,
                             const std::string& subnet_prefix, unsigned char mode);
  void msgRefreshGui(int src_id, eNmMsgSubCommand refresh_type);
  void msgUpdateDeviceMap(int src_id);
  void msgSwitchDown(int src_id, const std::string& list_of_ips);
  void msgSwitchUp(int src_id, const std::string& list_of_ips);
  void msgSwitchRemoved(int src_id, const std::string& list_of_ips);
  void msgReexploreDevices(int src_id, int dest_id, const std::vector<unsigned int>& device_vector);
  void msgNmAsync(int src_id, const std::string& buf);
  void msgAsync(int src_id, int dest_id);
  void msgDevAsync(int src_id, const std::string& buf);
  void replyExplore() {}

  // Reply setters: turn the received request into its reply in place
  // (command, state REPLY, new payload; sequence, source, destination and
  // sub-command stay).
  void setResetStats();
  void setDiagMode(unsigned char mode);
  void setStats(int device_id, const read_statistics_results& stats, time_t reset_time);
  void setDeviceId(int device_id, const std::string& location);

  // Readers. None reads past the payload: a text without its NUL ends at the
  // payload's end, and an integer cut short is reported as stated per reader.
  // rc := i32 at 0 (-1 when cut short); true when it is 0.
  bool isZero(int& rc) const;
  // The port block from offset 0. Returns 0.
  int getStatsInfo(std::string& location, std::string& port_index, std::string& node_guid,
                   std::string& subnet_prefix) const;
  // Mode at 0, the port block from 1. Returns 0, or -1 on an empty payload.
  int getSetDiagInfo(unsigned char& mode, std::string& location, std::string& port_index,
                     std::string& node_guid, std::string& subnet_prefix) const;
  // GET_DEVICE_ID reply: returns the device id at offset 4 (-1 when cut
  // short) and the four texts from offset 8.
  int getDeviceId(std::string& location, std::string& port_index, std::string& node_guid,
                  std::string& subnet_prefix) const;
  // READ_STATISTICS reply: device id at 4 (-1 when cut short), the bytes
  // from 8 to the end.
  void getStats(int& device_id, std::string& stats) const;
  // IO_SET_PREFIX_LMC as the switch daemon gets it: location NUL, new prefix
  // NUL, LMC i32 (-1 when cut short), old prefix NUL.
  void getPrefixLMC(std::string& location, std::string& old_subnet_prefix,
                    std::string& new_subnet_prefix, int& LMC_number) const;

  // ---- Registration acknowledgement and device-map payloads ----
  enum eNmMsgRegistrationAckType : int32_t {
    DEVICE_LIST = 1,
    TRELL_LIST = 2,
    DEVICE_LIST_AND_TRELL_LIST = 3,
    SW_IP_ADDRESS_LIST = 4,
    CEC_VPORT_LIST = 5,
    APPL_LIST = 6,
  };
  // Builders replace the payload only; the header is left alone.
  void setDeviceList(const std::map<int, NmDevice>& dev_list,
                     const std::map<int, TrellInfo>& trell_list);
  void setDeviceList(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type);
  void setDeviceIpAddr(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type);
  void setDeviceVport(const std::map<int, NmDevice>& dev_list, eDeviceType dev_type);
  void setApplList(const std::map<int, int>& appl_list);
  // Readers: a payload of another list type, or shorter than its head,
  // gives an empty map; an entry that does not fit ends the reading.
  std::map<int, NmDevice> getDeviceList() const;
  std::map<int, TrellInfo> getPeerTrellList() const;
  std::map<int, std::string> getDeviceIpAddr() const;
  std::map<int, int> getDeviceVport() const;
  std::map<eNmMsgPlugInType, int> getApplList() const;
  // The plug-in type of a REGISTER request (a 4-byte payload), else
  // QUORL_UNDEFINED.
  eNmMsgPlugInType getClientType() const;

 private:
  // The common steps of a request builder.
  void buildRequest(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int src_id, int dest_id,
                    const std::string& new_payload);
  // The common steps of the three release builders.
  void buildRelease(eNmMsgCommand cmd, eNmMsgSubCommand scmd, int src_id, int dest_id,
                    const std::string& new_payload);
  // The common steps of a reply setter.
  void buildReply(eNmMsgCommand cmd, const std::string& new_payload);

 public:
  // ---- End of request builders and payload readers ------------------------

 private:
  friend bool operator==(const NmMsg& a, const NmMsg& b);

  // Trace helpers behind the NMMSG_TRACE and NMMSG_DUMP macros: a text
  // entry, and a text entry followed by a dump. Both do nothing without a
  // trace writer. `site` names the writing operation.
  void traceText(const NmTrace::Site& site, int line, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  void traceDump(const NmTrace::Site& site, int line, const char* eye, const void* addr, int len,
                 const char* fmt, ...) const __attribute__((format(printf, 7, 8)));
  // readMsg's work, reading through `ahead` when it is not null. (Of the
  // same name: the trace entries name the operation readMsg.)
  bool readMsg(int socket, SocketReadAhead* ahead, int32_t max_payload_bytes);
  // The 28 header bytes of this message in `state`; the length is the
  // payload's size.
  void encodeHeader(uint8_t* hdr, eNmMsgDestinationState state) const;
  void decodeHeader(const uint8_t* hdr, int fields);
  void resetRead();
  bool failWrite(int socket, int err, const char* what);

  static const eNmMsgPlugInType NM_MSG_SEQ_PLUGIN_TYPE;
  static int my_sequence;
  static pthread_mutex_t my_sequence_mutex;
  static const int MIN_SEQUENCE = 10;
  static const int MAX_SEQUENCE = 0xEFFFFF;
  static const int PLUGIN_TYPE_RESERVED_BITS = 8;

  eNmMsgCommand command;
  eNmMsgSubCommand sub_command;
  int32_t sequence;
  int32_t source_id;
  int32_t destination_device_id;
  eNmMsgDestinationState destination_state;
  int32_t payload_bytes;
  std::string payload;
  bool read_first_time;
  int32_t already_len_read;
  int32_t already_len_write;
  uint8_t hdr_buf[HEADER_BYTES];
  int32_t msg_state;  // 0 idle, 1 reading, 2 writing
  int32_t num_expected_sub_cmds;
  int32_t forwarded_to;
  time_t send_timeout;  // seconds; -1: no timer armed
  int64_t send_start;   // monotonic milliseconds when the timer was armed
  std::string appl_name;
  NmTrace* pnm_trace;
  std::string read_buf;  // the payload of a message being read, so far
};

// True when command, sub-command, sequence, source and destination are
// equal; state, payload and timer are not compared. Prints one diagnostic
// line to standard output.
bool operator==(const NmMsg& a, const NmMsg& b);

#endif
