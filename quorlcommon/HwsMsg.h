// HwsMsg: one message of the hardware-server protocol, the protocol the
// console's hardware server (TCP 8877 on the console itself) speaks with its
// clients. A packet is a fixed 30-byte header in host byte order followed by
// up to 65535 payload bytes; nothing follows the payload.
//
// The class holds the header and payload as byte strings, the state of a
// resumable read or write in progress, and the bookkeeping the queues use
// (direction, send time). Requests and replies are paired by the 16-byte
// correlator in the header.
//
// What lives where:
//   HwsMsg.cpp             construction, accessors, correlators, matching
//   HwsMsgTransport.cpp    readMsg / writeMsg (poll loops), sendMsg /
//                          receiveMsg (blocking, through SockStream)
//   HwsMsgConnect.cpp      clientConnect, registration and deregistration
//   HwsMsgQuery.cpp        queries, mode query, switch removal, FSP data
//   HwsMsgPassThrough.cpp  the big-endian FIPS frame, reply classification,
//                          packet dumps
//   HwsMsgFsp.cpp          service-processor (CEC) operations
//   HwsMsgValmor.cpp       hypervisor operations
//
// Payload codecs are built on quorl::ByteWriter / ByteReader, so no decoder
// reads outside the payload. A decoder whose field lies (partly) beyond the
// payload returns its failure value: the one listed beside it below.
//
// An HwsMsg has no lock; one thread uses a message at a time and messages
// cross threads as copies through an HwsQueue.
#ifndef QUORL_HWSMSG_H
#define QUORL_HWSMSG_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "Statistics.h"

class NmTrace;
namespace quorl {
class ByteWriter;
}

// The 30-byte header, field by field. On the wire every multi-byte field is
// in host byte order; encode/decode never convert.
struct HsHeader {
  uint32_t bop = 0;          // begin marker, HS_BOP
  uint8_t major = 0;         // major operation code
  uint8_t minor = 0;         // minor operation code
  uint16_t length = 0;       // payload bytes that follow the header
  uint32_t vport = 0;        // the hardware server's virtual port; 0 for itself
  uint16_t cmd_timeout = 0;  // HWS_TIMEOUT in pass-through requests, else 0
  uint8_t corr[16] = {};     // correlator, echoed by the reply

  // The same two bytes as cmd_timeout, seen one by one (no message of this
  // system uses them).
  uint8_t cageId() const { return reinterpret_cast<const uint8_t*>(&cmd_timeout)[0]; }
  uint8_t hasTrailer() const { return reinterpret_cast<const uint8_t*>(&cmd_timeout)[1]; }

  // The 30 wire bytes.
  std::string encode() const;
  // Reads the first 30 bytes of `bytes`; false (and *this unchanged) when
  // fewer than 30 are given.
  bool decode(const std::string& bytes);
};

class HwsMsg {
 public:
  enum eHwsMsgState {
    MSG_STATE_EMPTY = 1,    // nothing held
    MSG_STATE_READING = 2,  // a read is in progress
    MSG_STATE_FULL = 3,     // a complete packet is held
    MSG_STATE_WRITING = 4,  // a write is in progress
  };
  enum eHwsMsgDirect {
    MSG_DIRECT_NEW = 1,                   // no bookkeeping yet
    MSG_DIRECT_TRELL_TO_FSP_SEND = 2,     // a request waiting to be sent
    MSG_DIRECT_TRELL_TO_FSP_SENT = 3,     // sent, reply awaited
    MSG_DIRECT_FSP_TO_TRELL_REPLIED = 4,  // a reply, or a request whose reply came
  };

  // Constants of the protocol that belong to this class.
  static constexpr int32_t HWS_CLIENTS_PORT = 8877;         // the settings may move it
  static constexpr uint16_t HWS_OP_REGISTER_MASK = 0x2040;  // HS_REGISTER, REG_MASK_REQUEST
  static constexpr int32_t HWS_OP_OFFSET = 4;               // payload offset of that word
  static constexpr int32_t HWS_RETURN_CODE_OFFSET = 30;     // packet offset of an error code
  static constexpr uint16_t HWS_TIMEOUT = 300;              // pass-through command time-out

  // The FIPS header of pass-through payloads (all fields big-endian).
  static constexpr uint32_t FIPS_EYE_CATCHER_AND_VER = 0xDECAFF00;
  static constexpr uint32_t FIPS_HEADER_LEN = 24;
  static constexpr uint32_t FIPS_EVENT_SUBSCRIPTION_MASK_HEADER_LEN = 32;
  static constexpr uint32_t FIPS_HEADER_LEN_PLUS_16 = 40;
  static constexpr uint32_t FIPS_CALLER_ID = 0;
  static constexpr uint16_t FIPS_FUNC_TRELLX = 5;
  static constexpr uint16_t FIPS_FUNC_CHIC = 6;
  static constexpr uint16_t FIPS_FUNC_VALMOR_LPAR_CFG = 0x8001;
  static constexpr uint8_t FIPS_FLAG = 0x08;
  static constexpr uint8_t VALMOR_FLAG = 0x40;
  static constexpr uint8_t FIPS_VALMOR_FLAG = 0x80;
  static constexpr uint8_t FIPS_PAD = 0;
  static constexpr uint32_t FIPS_RESERVED = 0;
  static constexpr uint64_t FIPS_VALMOR_RESERVED = 0;
  static constexpr uint16_t FIPS_STATUS_OK = 0;
  static constexpr uint32_t FIPS_OP_OFFSET = 20;
  static constexpr uint32_t FIPS_STATUS_OFFSET = 22;
  static constexpr uint32_t FIPS_CORRELATOR_OFFSET = 8;

  // FIPS operation codes.
  static constexpr uint16_t FIPS_OP_GET_EVENT_SUBSCRIPTION_MASK = 0x102;
  static constexpr uint16_t FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK = 0x103;
  static constexpr uint16_t FIPS_OP_ACK_PENDING_EVENTS = 0x107;
  static constexpr uint16_t FIPS_OP_GET_CEC_NAME = 0x1104;
  static constexpr uint16_t FIPS_OP_GET_CEC_FRAME_CAGE = 0xF0B;
  static constexpr uint16_t FIPS_OP_GET_CEC_STATE = 0x110C;
  static constexpr uint16_t FIPS_OP_GET_CEC_HCA_INFO = 0x8F0F;
  static constexpr uint16_t FIPS_OP_GET_CEC_HCA_VPD = 0xF0E;
  static constexpr uint16_t FIPS_OP_RESET_STATISTICS = 0x8C09;
  static constexpr uint16_t FIPS_OP_READ_STATISTICS = 0xC08;
  static constexpr uint16_t FIPS_OP_SET_DIAGNOSTICS_MODE = 0x8C0A;
  static constexpr uint16_t FIPS_OP_GET_DIAGNOSTICS_MODE = 0xC0A;
  static constexpr uint16_t FIPS_OP_GET_VALMOR_HCA_INFO = 0xC03;
  static constexpr uint16_t FIPS_OP_GET_HCA_TOPOLOGY = 0xC04;
  static constexpr uint16_t FIPS_OP_GET_LPAR_NAME = 0x203;
  static constexpr uint16_t FIPS_OP_CEC_CHANGE_ASYNC = 1;
  static constexpr uint16_t FIPS_OP_LPAR_CHANGE_ASYNC = 3;
  static constexpr uint16_t FIPS_OP_HCA_CHANGE_ASYNC = 4;

  // Payload offsets of the service-processor replies.
  static constexpr uint32_t FIPS_NAMELEN_OFFSET = 24;
  static constexpr uint32_t FIPS_NAME_OFFSET = 26;
  static constexpr uint32_t FIPS_FRAME_OFFSET = 24;
  static constexpr uint32_t FIPS_CAGE_OFFSET = 26;
  static constexpr uint32_t FIPS_POWER_STATE_OFFSET = 26;
  static constexpr uint32_t FIPS_RUN_STATE_OFFSET = 28;
  static constexpr uint32_t FIPS_HCA_INFO_OFFSET = 24;
  static constexpr uint32_t FIPS_HCA_INFO_NUM_RECORDS_OFFSET = 26;
  static constexpr uint32_t FIPS_HCA_VPD_OFFSET = 24;
  static constexpr uint32_t FIPS_HCA_VPD_DATA_OFFSET = 28;
  static constexpr uint32_t FIPS_HCA_READ_STATISTICS_OFFSET = 40;
  static constexpr uint32_t FIPS_HCA_GET_DIAGNOSTICS_OFFSET = 24;
  static constexpr uint32_t FIPS_EVENT_MASK_OFFSET = 28;
  static constexpr uint32_t FIPS_ASYNC_OFFSET = 20;

  // Payload offsets of the hypervisor replies and events.
  static constexpr uint32_t VALMOR_HCA_INFO_OFFSET = 24;
  static constexpr uint32_t VALMOR_HCA_INFO_NUM_HCAS_OFFSET = 26;
  static constexpr uint32_t VALMOR_HCA_INFO_NEXT_TOKEN_OFFSET = 28;
  static constexpr uint32_t VALMOR_HCA_TOPOLOGY_OFFSET = 24;
  static constexpr uint32_t VALMOR_HCA_TOPOLOGY_NUM_LSW_OFFSET = 26;
  static constexpr uint32_t VALMOR_HCA_TOPOLOGY_NEXT_TOKEN_OFFSET = 28;
  static constexpr uint32_t VALMOR_ASYNC_OFFSET = 20;
  static constexpr uint32_t VALMOR_LPAR_ASYNC_NUM_LPARS_OFFSET = 28;
  static constexpr uint32_t VALMOR_LPAR_ASYNC_LPAR_IDS_OFFSET = 30;
  static constexpr uint32_t VALMOR_NUM_SMA_BYTES_OFFSET = 24;
  static constexpr uint32_t VALMOR_DRC_INDEX_OFFSET = 26;  // DRC index of the first SMA change

  // Connection states of an FSP data reply that count as "up".
  static constexpr uint16_t LINE_UP = 0;
  static constexpr uint16_t CEC_PASSWORD_CHANGE_PENDING = 11;
  static constexpr uint16_t CEC_INTERFACE_IMPL_LIMITS_PENDING = 16;
  static constexpr uint16_t CEC_INTERFACE_CAPABILITIES_PENDING = 32;

  // Failure value of getFspDataFspRole.
  static constexpr uint16_t FSP_ROLE_UNKNOWN = 0xBEEF;
  // Failure value of getFspStatus: a reply too short to hold its status is
  // not a success.
  static constexpr int16_t FSP_STATUS_UNKNOWN = -1;
  // Failure value of getHwsReturnCode on a payload shorter than two bytes.
  static constexpr uint16_t HWS_RETURN_CODE_UNKNOWN = 0xFFFF;

  // Time-out of a sent request, seconds.
  static constexpr time_t DEFAULT_SEND_TIMEOUT = 360;
  // Sequence of every registration, deregistration and switch removal.
  static constexpr int32_t FIXED_CORRELATOR_SEQ = 111111;

  // ---- construction --------------------------------------------------------
  HwsMsg();
  HwsMsg(const std::string& header, const std::string& payload);
  explicit HwsMsg(const std::string& packet);
  // Keeps print_nm, header, payload and the bookkeeping; the copy is full when
  // the header copied is exactly 30 bytes, else empty. A built request thus
  // becomes ready for writeMsg when it is copied into a queue.
  HwsMsg(const HwsMsg& other);
  HwsMsg& operator=(const HwsMsg& other);
  ~HwsMsg();
  void clear();

  // ---- accessors: absent values when no whole header is held ---------------
  std::string getPacket() const;
  std::string getPayload() const;
  uint8_t getMajor() const;
  uint8_t getMinor() const;
  uint32_t getPayloadBytes() const;  // the header's length field
  uint32_t getVport() const;
  std::string getCorrelator() const;  // 16 bytes, or ""
  int32_t getCorrelatorSeq() const;
  int32_t getCorrelatorDevId() const;
  int32_t getCorrelatorDRCindex() const;
  int64_t getCorrelatorNodeGuid() const;
  int16_t getCorrelatorLparId() const;
  eHwsMsgState getState() const { return msg_state; }
  eHwsMsgDirect getDirection() const { return msg_direction; }

  // ---- correlators ---------------------------------------------------------
  // seq, dev_id, then the third value, each in host order, zero-filled to 16
  // bytes. Every call advances the process's correlator counter by one.
  static std::string createCorrelator(int32_t seq, int32_t dev_id, uint32_t DRCindex);
  static std::string createCorrelator(int32_t seq, int32_t dev_id, unsigned long long guid);
  static std::string createCorrelator(int32_t seq, int32_t dev_id, uint16_t lparId);
  // The counter's current value (the sequence the next query will carry).
  static uint32_t peekCorrelatorSeq() { return my_seq.load(); }

  // ---- matching ------------------------------------------------------------
  bool isMatch(const HwsMsg& other) const;  // same correlator
  // The correlators are equal (two messages without a whole header count as
  // equal, as their empty correlators do); compares in place.
  bool correlatorEquals(const HwsMsg& other) const;

  // ---- request bookkeeping -------------------------------------------------
  void msgSend();
  void msgSent();
  void msgReceived();
  bool isMsgToSend() const;
  bool isMsgReplied() const;
  // Sent more than send_timeout seconds ago (on the monotonic clock, scaled
  // by QUORL_TIME_SCALE like every wait of the system).
  bool isMsgTimedOut() const;
  time_t getSendTime() const { return send_time; }

  // ---- transport -----------------------------------------------------------
  // Resumable, for non-blocking sockets on a poll loop: true once the whole
  // packet is held (read) or written (write); false when the socket has no
  // more to give or take. Failures throw a plain int: -1 (end of stream,
  // busy in the other direction, a message whose header does not frame its
  // payload) or the errno of the failed call.
  bool readMsg(int socket);
  bool readMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);
  bool writeMsg(int socket);
  bool writeMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);
  // Blocking, through the socket stream: 0 or the stream's failure code
  // (2 time limit passed, -1 other failure). Never throw. A send that fails
  // after part of the packet went out shuts the socket down: the connection
  // is lost, never continued.
  int sendMsg(int socket);
  int sendMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr);
  int receiveMsg(int socket, int rcv_timeout);
  int receiveMsg(int socket, const std::string& tr_appl_nm, NmTrace& tr, int rcv_timeout);

  // ---- connection and registration -----------------------------------------
  // Connects to the hardware server on the own host. Results NM_SUCCESS,
  // NM_FAIL_GET_HOST_NAME or NM_FAIL_CONNECT_CLIENT (hws_fd -1). `retry` is
  // the number of attempts (-1 without end, 0 and 1 one), 60 s apart. Each
  // attempt is a blocking connect, unless `connect_wait_ms` is above 0: then
  // the dial does not block, and an attempt whose handshake is not done
  // within that many milliseconds fails.
  static int clientConnect(int& hws_fd, const std::string& tr_appl_nm, bool blocking, int retry);
  static int clientConnect(int& hws_fd, const std::string& tr_appl_nm, NmTrace& tr, bool blocking,
                           int retry, int64_t connect_wait_ms = 0);
  // One attempt and no pause after a failure: for a caller that dials again
  // on its own schedule. Same results.
  static int clientConnectOnce(int& hws_fd, const std::string& tr_appl_nm, NmTrace& tr,
                               bool blocking, int64_t connect_wait_ms = 0);
  // Registration with the console's address, the current time and the mask
  // HS_QUORL_LISTEN | HS_QUORL_VPORTS (monitor_or_comm) or HS_IB_ADAPTER.
  // hs_fd is not written to.
  void msgRegister(int hs_fd, bool monitor_or_comm);
  void msgRegister(int hs_fd, bool monitor_or_comm, NmTrace& tr);
  void msgDeregister(int hs_fd, bool monitor_or_comm);
  void msgDeregister(int hs_fd, bool monitor_or_comm, NmTrace& tr);

  // ---- queries and switch removal ------------------------------------------
  void msgQueryCecs();
  void msgQueryBpcs();
  void msgQueryTrells();
  void msgQueryIbSws();
  void msgQueryCecsData(int vport, int dev_id);
  void msgQueryBpcsData(int vport, int dev_id);
  void msgHwsModeQuery();
  void msgRemoveIbSwitch(uint32_t ip_addr);
  void msgRemoveIbSwitch(uint32_t ip_addr, NmTrace& tr);

  // FSP data reply (host byte order). Failure values: "", "", 0, 0xBEEF, false.
  std::string getFspDataIpAddr() const;
  std::string getFspDataIpAddr(NmTrace& tr) const;
  std::string getFspDataMtms() const;
  std::string getFspDataMtms(NmTrace& tr) const;
  uint16_t getFspDataFspMajorVersion(NmTrace& tr) const;
  uint16_t getFspDataFspRole(NmTrace& tr) const;
  bool getFspDataIsConnectionUp(NmTrace& tr) const;

  // ---- pass-through classification -----------------------------------------
  uint16_t getHwsReturnCode() const;  // HWS_RETURN_CODE_UNKNOWN when short
  bool isHwsFailed() const;           // major HS_ERROR
  uint16_t getFspOperation(NmTrace& tr, const std::string& appl_name) const;  // 0 when short
  int16_t getFspStatus(NmTrace& tr,
                       const std::string& appl_name) const;  // FSP_STATUS_UNKNOWN when short
  int32_t getFspCorrelator(NmTrace& tr, const std::string& appl_name) const;  // 0 when short
  // Every acknowledgement of pending events carries this mark in correlator
  // bytes 12 to 15, after a third value of 0. The hardware server echoes the
  // correlator, so an answer to an acknowledgement is known whatever its
  // form (a refusal holding only a return code, a failure minor). No other
  // request puts anything there but a node GUID, which would need a low
  // half of 0 and this high half.
  static constexpr uint32_t ACK_CORRELATOR_MARK = 0x4B434121;
  bool isAckAnswer() const;
  void dumpPacket(const std::string& tr_appl_nm, NmTrace& tr) const;

  // ---- service-processor operations ----------------------------------------
  void msgAckPendingFspEvents(int seq, uint32_t vport, int dev_id);
  void msgGetCecEventMask(int seq, uint32_t vport, int dev_id);
  void msgRegisterForFspAsyncs(int seq, uint32_t vport, int dev_id);
  void msgGetCecName(int seq, uint32_t vport, int dev_id);
  void msgGetCecFrameCage(int seq, uint32_t vport, int dev_id);
  void msgGetCecState(int seq, uint32_t vport, int dev_id);
  void msgGetCecHcaInfo(int seq, uint32_t vport, int dev_id);
  void msgGetCecVpd(int seq, uint32_t vport, int dev_id, uint32_t handle);
  void msgResetStatistics(int seq, uint32_t vport, int dev_id, uint32_t DRCindex, uint16_t port);
  void msgReadStatistics(int seq, uint32_t vport, int dev_id, uint32_t DRCindex, uint16_t port);
  void msgSetDiagnosticsMode(int seq, uint32_t vport, int dev_id, uint32_t DRCindex, uint16_t port,
                             uint8_t mode);
  void msgGetDiagnosticsMode(int seq, uint32_t vport, int dev_id, uint32_t DRCindex, uint16_t port);

  // Decoders of the service-processor replies; they trace (under the
  // caller's application name) only on a failure.
  uint16_t getRegisterMask(NmTrace& tr, const std::string& appl_name) const;  // 0
  uint32_t getCecEventMask(NmTrace& tr, const std::string& appl_name) const;  // 0
  std::string getCecName(NmTrace& tr, const std::string& appl_name) const;    // ""
  int16_t getCecFrame(NmTrace& tr, const std::string& appl_name) const;       // -1
  int8_t getCecCage(NmTrace& tr, const std::string& appl_name) const;         // -1
  int8_t getCecPowerState(NmTrace& tr, const std::string& appl_name) const;   // -1
  int8_t getCecRunState(NmTrace& tr, const std::string& appl_name) const;     // -1
  int16_t getNumCecHCAs(NmTrace& tr, const std::string& appl_name) const;     // -1
  std::string getCecVPD(NmTrace& tr, const std::string& appl_name) const;     // ""
  // HCA records: `offset` counts from payload offset 24. A record size of 0
  // (also the value when the field is not in the payload) ends a walk; the
  // other record getters give all ones when their field is not there.
  uint16_t getHcaRecordSize(uint32_t offset) const;
  uint32_t getHcaHandle(uint32_t offset) const;
  uint32_t getHcaStatus(uint32_t offset) const;
  uint16_t getHcaCCIN(uint32_t offset) const;
  // Text from payload offset 26 + offset, first word.
  std::string getHcaLocCode(uint32_t offset, NmTrace& tr, const std::string& appl_name) const;
  // All counters 0 when the reply does not hold the whole counter block.
  read_statistics_results getReadStatistics() const;
  // 0xFF when the reply does not hold the mode.
  uint8_t getDiagnosticsMode() const;

  bool isHwsRegisterMaskOperation() const;
  bool isHwsRegisterMaskOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecEventMaskOperation() const;
  bool isCecEventMaskOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecRegisterAsyncOperation() const;
  bool isCecRegisterAsyncOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecNameOperation() const;
  bool isCecNameOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecFrameCageOperation() const;
  bool isCecFrameCageOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecStateOperation() const;
  bool isCecStateOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecHcaInfoOperation() const;
  bool isCecHcaInfoOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecVpdOperation() const;
  bool isCecVpdOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isCecChangeAsync() const;
  bool isCecChangeAsync(NmTrace& tr, const std::string& appl_name) const;
  bool isAckAsyncOperation() const;
  bool isAckAsyncOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isResetStatisticsOperation() const;
  bool isResetStatisticsOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isReadStatisticsOperation() const;
  bool isReadStatisticsOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isSetDiagnosticsModeOperation() const;
  bool isSetDiagnosticsModeOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isGetDiagnosticsModeOperation() const;
  bool isGetDiagnosticsModeOperation(NmTrace& tr, const std::string& appl_name) const;

  // ---- hypervisor operations -----------------------------------------------
  void msgGetValmorHcaInfo(int seq, uint32_t vport, int dev_id, uint16_t offset, uint32_t handle);
  void msgGetHcaTopology(int seq, uint32_t vport, int dev_id, uint32_t DRCindex, uint16_t offset);
  void msgGetLparName(int seq, uint32_t vport, int dev_id, uint16_t lparID);
  void msgGetLparName(int seq, uint32_t vport, int dev_id, uint16_t lparID,
                      unsigned long long guid);
  void msgAckPendingValmorEvents(int seq, uint32_t vport, int dev_id, int correlator);

  bool isValmorLparChangeAsync() const;
  bool isValmorLparChangeAsync(NmTrace& tr, const std::string& appl_name) const;
  bool isValmorHcaChangeAsync() const;
  bool isValmorHcaChangeAsync(NmTrace& tr, const std::string& appl_name) const;
  bool isValmorHcaInfoOperation() const;
  bool isValmorHcaInfoOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isValmorHcaTopologyOperation() const;
  bool isValmorHcaTopologyOperation(NmTrace& tr, const std::string& appl_name) const;
  bool isValmorLparNameOperation() const;
  bool isValmorLparNameOperation(NmTrace& tr, const std::string& appl_name) const;

  // Hypervisor field decoders; `offset` counts from payload offset 24. A
  // count, size or continuation token outside the payload reads as 0, so a
  // walk ends; any other field outside the payload reads as all ones.
  int16_t getNumValmorHCAs(NmTrace& tr, const std::string& appl_name) const;  // -1
  uint16_t getNumValmorHCAsInPacket() const;
  uint16_t getValmorNextOffsetToken() const;
  uint16_t getNumLHCAsInPacket() const;
  uint16_t getNumLSWsInPacket() const;
  uint16_t getNumLPARs() const;
  uint16_t getLparIdFromAsync() const;
  uint16_t getNumBytesOfSmaChanges() const;
  uint8_t getValmorHcaInterface(uint32_t offset) const;
  uint8_t getValmorHcaConnState(uint32_t offset) const;
  uint8_t getValmorHcaTrellAllocation(uint32_t offset) const;
  uint8_t getValmorHcaState(uint32_t offset) const;
  uint8_t getPortState(uint32_t offset) const;
  uint8_t getHcaChange(uint32_t offset) const;
  uint16_t getValmorHcaLocCodeSize(uint32_t offset) const;  // 0 when outside
  uint16_t getLparID(uint32_t offset) const;
  uint16_t getNumPorts(uint32_t offset) const;  // 0 when outside
  uint16_t getPortNumber(uint32_t offset) const;
  uint16_t getLparChangeFlags(uint32_t offset) const;
  uint16_t getNumHcaChanges(uint32_t offset) const;  // 0 when outside
  uint16_t getValmorAsyncLparID(uint32_t offset) const;
  uint16_t getNumTopologyChanges(uint32_t offset) const;  // 0 when outside
  uint32_t getValmorHcaDrcIndex(uint32_t offset) const;
  uint32_t getValmorAsyncDrcIndex(uint32_t offset) const;
  unsigned long long getGUID(uint32_t offset) const;
  unsigned long long getSubnetPrefix(uint32_t offset) const;
  std::string getValmorHcaLocCode(uint32_t offset, NmTrace& tr, const std::string& appl_name) const;
  std::string getLparName(NmTrace& tr, const std::string& appl_name) const;

  // True when `width` bytes at payload offset 24 + offset lie inside the
  // payload: the bound of every record walk over a reply.
  bool dataFits(uint32_t offset, uint32_t width) const;

 private:
  // The correlator counter: 1 at program start, one step per correlator
  // built. Atomic, because the service-processor daemon builds requests on
  // two threads.
  static std::atomic<uint32_t> my_seq;

  static std::string buildCorrelator(int32_t seq, int32_t dev_id, const void* third, size_t n);
  // Header of a request to the hardware server itself (host order,
  // cmd_timeout 0, correlator (seq, dev_id, 0)); `useMySeq` puts the counter
  // into the correlator, taking and advancing it in one atomic step.
  void setRequestHeader(uint8_t major, uint8_t minor, uint32_t vport, bool useMySeq, int32_t seq,
                        int32_t dev_id);
  void msgQuery(uint8_t minor, uint32_t vport, int dev_id);
  // The transports, tracing when `tr` is given.
  bool readImpl(int socket, const std::string& appl, NmTrace* tr);
  bool writeImpl(int socket, const std::string& appl, NmTrace* tr);
  int sendImpl(int socket);
  int receiveImpl(int socket, int rcv_timeout);
  // True when the header is whole and its length field is the payload's size.
  bool framesPayload() const;
  void buildRegistration(uint8_t minor, bool monitor_or_comm);

  // Pass-through frame.
  void setPassThroughHeader(int seq, uint32_t vport, int dev_id, uint32_t DRCindex);
  void setPassThroughHeader(int seq, uint32_t vport, int dev_id, unsigned long long guid);
  void setPassThroughHeader(int seq, uint32_t vport, int dev_id, uint16_t lparID);
  void finishPassThrough(uint32_t vport, const std::string& corr);
  // Payload of a service-processor-form request: FIPS header and data.
  void setFspPayload(uint32_t length, uint16_t function, uint16_t op, const std::string& data);
  // A whole service-processor-form request.
  void fspRequest(int seq, uint32_t vport, int dev_id, uint16_t function, uint16_t op,
                  uint32_t length = 24, const std::string& data = std::string(),
                  uint32_t third = 0);
  // A whole hypervisor-form request on one HCA port: `data` are the first 8
  // bytes of the data area, the reserved word follows.
  void portRequest(int seq, uint32_t vport, int dev_id, uint8_t second_flag, uint16_t op,
                   const std::string& data, uint32_t DRCindex);
  // Payload of a hypervisor-form request: FIPS header and a 16-byte data area.
  void setValmorPayload(uint32_t caller_corr, uint8_t flag, uint8_t second_flag,
                        uint32_t data_length, uint16_t op, const std::string& data);
  // The 24-byte big-endian FIPS header (eye catcher and version, length,
  // caller, function, two flag bytes, a word, operation, status OK).
  static void writeFipsHeader(quorl::ByteWriter& w, uint32_t length, uint32_t caller,
                              uint16_t function, uint8_t flag, uint8_t second_flag, uint32_t word,
                              uint16_t op);
  std::string littleToBigEndian(const char* ptr, int len) const;
  std::string bigToLittleEndian(const char* ptr, int len) const;
  // One field at its own width, big-endian, through littleToBigEndian.
  template <typename T>
  std::string be(T v) const {
    return littleToBigEndian(reinterpret_cast<const char*>(&v), static_cast<int>(sizeof v));
  }

  // Bounded big-endian reads at a payload offset; false when the field is
  // not wholly inside the payload.
  bool beU8(uint64_t at, uint8_t& v) const;
  bool beU16(uint64_t at, uint16_t& v) const;
  bool beU32(uint64_t at, uint32_t& v) const;
  bool beU64(uint64_t at, uint64_t& v) const;
  // Host-order u16 at a payload offset.
  bool hostU16(uint64_t at, uint16_t& v) const;
  bool isOperation(uint64_t at, uint16_t code) const;
  bool isOperation(uint64_t at, uint16_t code, NmTrace& tr, const std::string& appl_name,
                   const char* func, const char* text) const;
  // First whitespace-delimited word of the text from payload offset `at` up
  // to a NUL or the end of the payload.
  std::string firstWordAt(uint64_t at) const;
  bool headerPresent() const { return header.size() >= 30; }
  const uint8_t* headerBytes() const { return reinterpret_cast<const uint8_t*>(header.data()); }

  uint32_t already_len_read;
  uint32_t already_len_write;
  std::string print_nm;
  eHwsMsgState msg_state;
  eHwsMsgDirect msg_direction;
  time_t send_time;
  time_t send_timeout;
  int64_t send_mono_ms;  // monotonic send instant: what the time-out measures
  std::string header;
  std::string payload;
};

// Same major, vport and correlator; the minor is not compared, so a reply
// equals the request it answers.
bool operator==(const HwsMsg& a, const HwsMsg& b);

#endif
