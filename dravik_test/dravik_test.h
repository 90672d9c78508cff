// DravikTest: the test shell's client object, its only link to the console's
// hardware server. It owns two TCP connections (the command connection, on
// which every request goes out, and the vport-list connection, which only
// receives), frames each request as a hardware-server message and writes it
// whole, reassembles what arrives on each connection into its own in-queue,
// and decodes replies and events for the operator.
//
// Two server families are addressed: Marlets (Kv in names; FSP pass-through
// with a big-endian FIPS header) and Bosquin (CSP and BPA pass-through with
// the device's own command bytes). An operation that exists for both is a
// choosing operation with a Bosquin and a Kv form; isBosquinVport decides,
// and it answers false for every vport, so the Kv forms are what is sent.
//
// Every sending operation returns how many requests it wrote whole (0 when it
// refused its arguments, when nothing is connected, or when the write could
// not be completed). A request is written whole or the command connection is
// closed and reported lost (commandConnectionLost()).
//
// Everything the object prints goes to its output stream (standard output
// unless setOutput names another). One thread uses the object.
//
// What lives where:
//   dravik_test.cpp          connections, sending, reassembly, byte order
//   dravik_requests.cpp      queries, registrations, FSP connections, vserial
//   dravik_cec.cpp           FIPS and CSP framing, CEC commands, tables, SCOM
//   dravik_bpa.cpp           BPA commands, JTAG, DCA acknowledgements
//   dravik_decode.cpp        reply decoding, vport list, dump formatters
#ifndef DRAVIK_TEST_H
#define DRAVIK_TEST_H

#include <sys/time.h>
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>

#include "fsp_header.h"
#include "hs_message.h"

// Connection types and managers of the FSP connection requests.
enum FspConnectionType { KV_CEC_FSP = 0, KV_BPA_FSP = 1 };
enum FspManagementType { LPAR_MANAGEMENT = 0, NETWORK_MANAGEMENT = 1 };

class DravikTest {
 public:
  enum State_t {
    START_UP = 0,
    WAITING_FOR_BPA_QUERY_RESPONSE = 1,
    WAITING_FOR_CSP_QUERY_RESPONSE = 2,
    WAITING_FOR_REGISTRATION_RESPONSE = 3,
  };
  enum Mode_t { DRAVIK_HEADER = 0, DRAVIK_PAYLOAD = 1 };

  struct vport_struct {
    uint32_t number = 0;
    std::string type;
  };

  // The outcome of one reassembly call.
  struct PackageResult {
    enum Kind { MESSAGES, CLOSED, READ_ERROR };
    Kind kind = MESSAGES;
    int count = 0;  // complete messages waiting (MESSAGES)
    int error = 0;  // errno (READ_ERROR)
  };

  // The DCA acknowledgement payload (the JTAG command layout).
  struct jtag_cmd {
    uint8_t bpc_cmd = 0x71;
    uint8_t bpc_seq = 0;
    uint8_t bpc_cageID = 0;
    uint8_t src_id = 0;
    uint8_t seq_num = 0;
    uint8_t cmd_major = 2;
    uint8_t cmd_minor = 0x41;
    uint8_t ring_select = 0;
    uint8_t chip_select = 0;
    uint8_t word_count = 1;
    uint8_t reg_count = 0;
    uint8_t DCA_return_code[4] = {};
    uint8_t data[2] = {};
  };

  // Surplus payload bytes (above what a message holds) are read and dropped.
  static constexpr int MAX_PAYLOAD = BaseMessage::PAYLOAD_SIZE;
  // The interpreter's byte-string buffer.
  static constexpr int BYTE_BUFFER_SIZE = 4000;
  // Limits of the requests whose arguments are built into fixed buffers.
  static constexpr size_t MAX_ADD_FSP_TEXT = 8182;        // address + password
  static constexpr size_t MAX_PASSWORD_CHANGE_TEXT = 66;  // old + new password
  static constexpr uint32_t MAX_CSP_TABLE_WRITE = 2028;
  static constexpr uint32_t MAX_KV_TABLE_WRITE = 256;

  DravikTest(const std::string& host, int port, uint32_t address);
  ~DravikTest();
  DravikTest(const DravikTest&) = delete;
  DravikTest& operator=(const DravikTest&) = delete;

  void setOutput(std::ostream& out) { out_ = &out; }
  std::ostream& output() { return *out_; }

  // ---- connections ---------------------------------------------------------
  void setHostName(const std::string& host) { hostname = host; }
  const std::string& getHostName() const { return hostname; }
  int openSocket();
  int openSocketForVportList();
  void closeSockets();
  // Takes two connected descriptors in place of the opened connections (a
  // socket pair standing in for the hardware server in harnesses); they are
  // made non-blocking and the object closes them. -1 leaves one unconnected.
  void adoptConnections(int command_fd, int vport_fd);
  int getFd() const { return fd; }
  int getVportFd() const { return fd_vp; }
  // A request on the command connection could not be written whole: the
  // connection was closed and the program must treat it as lost.
  bool commandConnectionLost() const { return command_lost; }

  // ---- reassembly ----------------------------------------------------------
  PackageResult packageMessages();
  PackageResult packageMessagesForVportList();
  PackageResult packageMessages_Fd(int descriptor);
  // The oldest complete message of the command connection, removed.
  HsMessage getResponse();
  size_t pendingResponses() const { return command_in.in_queue.size(); }
  size_t pendingVportListMessages() const { return vport_in.in_queue.size(); }

  // ---- decoding ------------------------------------------------------------
  // Decodes the oldest message of the command connection; returns the
  // requests it wrote whole (1 when it acknowledged a DCA event, else 0).
  int parseResponse();
  // The oldest message of the command connection, left in the queue (an
  // empty message when there is none).
  const HsMessage& peekResponse() const;
  void parseResponseForVportList();
  const std::list<uint32_t>& bosquinVports() const { return vport_list_bosquin; }

  void dumpBytes(const uint8_t* byte_ptr, size_t length);
  // One field of a record the dumps lay out: its label and where its bytes
  // lie in the record.
  struct RecordField {
    const char* label;
    size_t at;
    size_t width;
  };
  // One line per field: its label, then its bytes as dumpBytes prints them.
  void dumpFields(const uint8_t* record, std::initializer_list<RecordField> fields);
  void dumpScomDataRecord(const uint8_t* byte_ptr, const char* adapterTitle);
  void dumpBosquinScomData(const uint8_t* payload, size_t length);
  void dumpKvScomData(const uint8_t* response, size_t length);
  void dumpAdapterTopologyStateInfo(const uint8_t* response, size_t length);
  // Prints one record that lies within `length` bytes; its record size.
  int dumpAdapterTopologyStateInfoRecord(const uint8_t* byte_ptr, size_t length);
  void dumpJtagData(const uint8_t* payload, size_t length);

  // ---- family switch and byte order -----------------------------------------
  bool isBosquinVport(uint32_t vport) const;
  static uint16_t hostToLittle_US(uint16_t v);
  static uint16_t littleToHost_US(uint16_t v);
  static uint32_t hostToLittle_UL(uint32_t v);
  static uint32_t littleToHost_UL(uint32_t v);
  static void hostToLittle_Header(HsHeader* h);
  static void littleToHost_Header(HsHeader* h);
  static void conv_us(const uint8_t* source, uint8_t* destination);
  static void conv_ul(const uint8_t* source, uint8_t* destination);

  // ---- queries and registrations --------------------------------------------
  int sendLocalBpaQuery();
  int sendLocalCspQuery();
  int sendGlobalCspQuery();
  int sendGlobalBpaQuery();
  int sendLocalLparCecQuery();
  int sendLocalNetCecQuery();
  int sendKvCecDataQuery(uint32_t vport);
  int sendGlobalIPQuery();
  int sendRemoteCspQuery(uint32_t ip_address);
  int sendRemoteBpaQuery(uint32_t ip_address);
  int sendTrellMtmsQuery(uint32_t ip_address);
  int sendLocalLparBpaQuery();
  int sendLocalNetBpaQuery();
  int sendKvBpaDataQuery(uint32_t vport);
  int sendIBswitchQuery();
  int addIBswitch(uint32_t ip_address);
  int rmIBswitch(uint32_t ip_address);
  int sendDravikRegistrationRequest(uint32_t ip_address, uint64_t time_stamp);
  int sendElRegistrationRequest(uint32_t ip_address, uint64_t time_stamp);
  int sendKvCecAsyncRegistration(uint32_t vport);
  int sendRegistrationMaskRequest(uint32_t ip_address, uint64_t time_stamp, uint32_t reg_mask);
  int sendRegistrationMaskRequest_Fd(int descriptor, uint32_t ip_address, uint64_t time_stamp,
                                     uint32_t reg_mask);
  int sendGorvaneRpcRegistration(uint32_t vport);
  int sendHsCimClientDaemonRegistration();
  int sendKvBpaAsyncRegistration(uint32_t vport);
  int sendVportQuery(uint8_t minor);
  int sendVportQuery_Fd(int descriptor, uint8_t minor);
  int sendRemoteQuery(uint8_t minor, uint32_t ip_address);
  int sendMarletsVportQuery(uint8_t minor, uint32_t connection_manager);
  int sendKvDataQuery(uint8_t minor, uint32_t vport);
  int sendIBswitch(uint8_t minor, uint32_t ip_address);
  int sendKvAsyncRegistration(uint8_t minor, uint32_t vport);

  // ---- FSP connections, virtual serial, broken frame -------------------------
  int sendAddFsp(const std::string& fsp_address, const std::string& fsp_password,
                 uint32_t connection_manager, uint32_t connection_type);
  int sendChangeHwsFspPassword(uint32_t vport, const std::string& fsp_password,
                               uint32_t connection_type);
  int resetKvCecFspConnection(uint32_t vport, uint8_t type);
  int resetKvBpaFspConnection(uint32_t vport, uint8_t type);
  int resetKvFspConnection(uint8_t minor, uint32_t vport, uint8_t type);
  int sendListVirtualSerialConnections(uint32_t vport);
  int sendOpenVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                      uint16_t protocol);
  int sendCloseVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                       bool force_close);
  int sendWriteVirtualSerialConnection(uint32_t vport, uint16_t partition_id, uint16_t session_id,
                                       uint16_t data_length, const uint8_t* data);
  int sendBadBop();

  // ---- CEC service-processor commands -------------------------------------------
  int sendKvCecDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendBosquinCecDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendCecDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendGetCecName(uint32_t vport);
  int sendGetCecMtms(uint32_t vport);
  int sendCecSetFrame(uint32_t vport, uint16_t frame);
  int sendCecGetFrame(uint32_t vport);
  int sendCecGetCage(uint32_t vport);
  int sendCspDumpTrace(uint32_t vport);
  int sendKvGetCecName(uint32_t vport);
  int sendKvCecGetFrame(uint32_t vport);
  int sendKvCecGetCage(uint32_t vport);
  int sendKvCecSetFrame(uint32_t vport, uint16_t frame);
  int sendKvCecDumpTrace(uint32_t vport, const std::string& component, uint32_t size);
  int sendKvGetRegMask(uint32_t vport);
  int sendKvSetRegMask(uint32_t vport, uint32_t fsp_mask);
  int sendKvGetAdapterTopologyStateInfo(uint32_t vport);
  int sendChangeFspPassword(uint32_t vport, uint8_t password_to_update,
                            const std::string& old_password, const std::string& new_password,
                            uint32_t connection_type);
  int sendBosquinGetCecName(uint32_t vport);
  int sendBosquinGetCecMtms(uint32_t vport);
  int sendBosquinCecGetCage(uint32_t vport);
  int sendBosquinCecSetFrame(uint32_t vport, uint16_t frame);
  int sendBosquinCecGetFrame(uint32_t vport);

  // ---- tables, scratch pad, SCOM -----------------------------------------------
  int sendCspOpenUpdateWindow(uint32_t vport, uint16_t seconds);
  int sendCspCloseUpdateWindow(uint32_t vport);
  int sendCspOpenReadTable(uint32_t vport, uint32_t file_id, uint32_t file_size);
  int sendCspOpenWriteTable(uint32_t vport, uint32_t file_id, uint32_t file_offset,
                            uint32_t data_size, bool write_to_storage, bool write_to_hardware,
                            bool initialize_with_zeros, bool force_open);
  int sendCspReadTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t read_size);
  int sendCspWriteTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset, uint32_t write_size,
                        const uint8_t* data);
  int sendCspCloseWriteTable(uint32_t vport, uint32_t file_id, bool commit);
  int sendCspCloseReadTable(uint32_t vport, uint32_t file_id);
  int sendKvCecOpenTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                         uint32_t write_offset, uint32_t write_length, bool force_open);
  int sendKvCecOpenReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id);
  int sendKvCecOpenWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                              uint32_t write_offset, uint32_t write_length, bool force_open);
  int sendKvCecReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                         uint32_t length);
  int sendKvCecWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, uint32_t offset,
                          uint32_t length, const uint8_t* data);
  int sendKvCecCloseTable(bool read, uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                          bool commit);
  int sendKvCecCloseReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id);
  int sendKvCecCloseWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id, bool commit);
  int sendCecClearScratchPad(uint32_t vport);
  int sendCecReadScratchPad(uint32_t vport);
  int sendBosquinCecClearScratchPad(uint32_t vport);
  int sendBosquinCecReadScratchPad(uint32_t vport);
  int sendKvCecClearScratchPad(uint32_t vport);
  int sendKvCecReadScratchPad(uint32_t vport);
  int sendScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number, uint32_t scom_address,
                      uint64_t data, uint64_t mask);
  int sendBosquinScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number,
                             uint32_t scom_address, uint64_t data, uint64_t mask);
  int sendKvScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number,
                        uint32_t scom_address, uint64_t data, uint64_t mask);

  // ---- BPA commands ------------------------------------------------------------
  int sendBosquinBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendKvBpaFspDebug(uint32_t vport, const uint8_t* fsp_header, size_t fsp_header_len,
                        const uint8_t* buffer, size_t buf_length);
  int sendKvBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendBpaDebug(uint32_t vport, const uint8_t* buffer, size_t length);
  int sendBpaNop(uint32_t vport);
  int sendBosquinBpaNop(uint32_t vport);
  int sendKvBpaNop(uint32_t vport);
  int sendBpaGetFrame(uint32_t vport);
  int sendBosquinBpaGetFrame(uint32_t vport);
  int sendKvBpaGetFrame(uint32_t vport);
  int sendBpaGetMtms(uint32_t vport);
  int sendBosquinBpaGetMtms(uint32_t vport);
  int sendKvBpaGetMtms(uint32_t vport);
  int sendBpaSetMtms(uint32_t vport, const std::string& mtms);
  int sendBosquinBpaSetMtms(uint32_t vport, const std::string& mtms);
  int sendKvBpaSetMtms(uint32_t vport, const std::string& mtms);
  int sendBosquinBpaSetFrame(uint32_t vport, uint16_t frame);
  int sendKvBpaSetFrame(uint32_t vport, uint16_t frame, uint8_t version);
  int sendKvGetBpaRegMask(uint32_t vport);
  int sendKvSetBpaRegMask(uint32_t vport, uint32_t fsp_mask);
  int sendJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                      uint16_t jtag_address, uint32_t data);
  int sendBosquinJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number,
                             uint8_t chip_mask, uint16_t jtag_address, uint32_t data);
  int sendKvJtagCommand(uint32_t vport, bool write_request, uint8_t cage_number, uint8_t chip_mask,
                        uint16_t jtag_address, uint32_t data);
  int sendDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);
  int sendBosquinDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);
  int sendKvDcaAsyncAck(uint8_t seq_high, uint8_t seq_low, uint32_t vport, uint8_t cage);
  void autoAckDcaAsyncs() { auto_ack_dca = true; }
  bool autoAckDca() const { return auto_ack_dca; }

  // ---- time stamps (for tests and the trip time) -------------------------------
  struct timeval outTimestamp() const {
    return out_timestamp;
  }
  struct timeval inTimestamp() const {
    return in_timestamp;
  }

 private:
  // One connection's reassembly: the message being read, which part of it,
  // and its own queue of complete messages.
  struct Reassembly {
    HsMessage message_buffer;
    Mode_t packet_mode = DRAVIK_HEADER;
    int bytes_remaining = HsMessage::HS_HEADER_LEN;
    int buffer_index = 0;
    int surplus = 0;  // announced payload bytes beyond what a message holds
    std::deque<HsMessage> in_queue;
    void reset() {
      message_buffer = HsMessage();
      packet_mode = DRAVIK_HEADER;
      bytes_remaining = HsMessage::HS_HEADER_LEN;
      buffer_index = 0;
      surplus = 0;
    }
  };

  int openConnection(int& field, const char* fail_text, const char* open_text);
  Reassembly& reassemblyFor(int descriptor);
  // Writes the pieces as one request; true when every byte went out. A write
  // that cannot be completed closes the command connection (lost).
  bool writeWhole(const struct iovec* pieces, int count);
  // The send step of every builder: header, payload (the message's own or
  // `payload`), and an optional third piece.
  int sendRequest(HsMessage& msg, const uint8_t* payload = nullptr, size_t payload_length = 0,
                  const uint8_t* third = nullptr, size_t third_length = 0);
  void stampOut();
  void stampIn();
  // "heading" then each byte as lower-case hexadecimal without leading
  // zeros and a blank; bytes from `hide_from` on are printed as "*".
  void printCommandBytes(const char* heading, const uint8_t* bytes, size_t length,
                         size_t hide_from = SIZE_MAX);
  int sendKvCecDebugHiding(uint32_t vport, const uint8_t* buffer, size_t length, size_t hide_from);
  int sendKvBpaFspDebugHiding(uint32_t vport, const uint8_t* fsp_header, size_t fsp_header_len,
                              const uint8_t* buffer, size_t buf_length, size_t hide_from);
  int sendKvFipsCommand(uint32_t vport, uint16_t target, uint16_t opcode,
                        const std::vector<uint8_t>& data);
  int sendCspCommand(uint32_t vport, uint8_t direction, uint8_t cls, uint8_t cmd,
                     const std::vector<uint8_t>& data);
  void printPayloadSection(const HsMessage& msg, bool hex);
  void printU32List(const char* label, const uint8_t* bytes, size_t length);
  void decodeCspReply(const HsMessage& msg);
  int decodeDcaEvent(const HsMessage& msg);

  std::list<vport_struct> vport_list;
  std::list<uint32_t> vport_list_bosquin;
  State_t state = START_UP;
  int fd = -1;
  int fd_vp = -1;
  std::string hostname;
  int port = 0;
  uint32_t seq_num = 0;
  uint32_t my_ip = 0;
  uint32_t component = 0;
  Reassembly command_in;
  Reassembly vport_in;
  std::list<HsMessage> out_queue;
  struct timeval out_timestamp {};
  struct timeval in_timestamp {};
  bool auto_ack_dca = false;
  HsHeader dca_async_ack_header;
  jtag_cmd dca_async_ack_payload;
  struct iovec outgoing_packet[3]{};
  bool command_lost = false;
  std::ostream* out_;
};

#endif
