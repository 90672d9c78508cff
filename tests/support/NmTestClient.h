// NmTestClient: the tests' own client of the central daemon's message
// protocol, with its own encoder and decoder of the 28-byte header (seven
// host-order int32: command, sub-command, sequence, source id, destination,
// destination state, payload length) and the payload.
//
// It shares no code with quorlcommon's NmMsg on purpose: a framing fault in
// the daemon's codec cannot hide behind the same fault on the test side.
// Besides framing it knows the registration request and the device and
// console list payloads that acknowledgements and device-map notices carry,
// so tests can play any plug-in type or I/O client against a real quorld.
//
// A client owns one blocking TCP socket; every wait has a time-out in
// milliseconds, so a test never hangs on a silent peer.
#ifndef QUORL_TEST_NM_TEST_CLIENT_H
#define QUORL_TEST_NM_TEST_CLIENT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace test {

// The protocol numbers the tests use, written down independently of the
// enumerations in quorlcommon.
namespace nm {
// Commands.
constexpr int32_t CMD_UNDEFINED = 1, NEW_PLUGIN = 2, APPL_QUERY = 3, NM_REPLY = 4, APPL_REPLY = 5,
                  COM_REPLY = 6, DEV_REPLY = 7, NM_ASYNC = 8, DEV_ASYNC = 9, APPL_CMD = 10;
// Sub-commands.
constexpr int32_t REGISTER = 2, QUERY_RPM = 3, EXPLORE = 4, UPDATE_DEV_MAP = 6, IO_DIAGNOSE = 10,
                  IO_ADMIN = 11, IO_IDENTIFY = 12, IO_POWER = 13, IO_SW_PARTITION = 14,
                  IO_ASSIGN_MASTER = 15, IO_CHANGE_SM_PRIORTY = 16, IO_NAME_SW = 17,
                  IO_SYNC_TIME = 18, IO_SET_PORT_WIDTH = 19, IO_GET_PRODUCTNAME_SERIAL = 20,
                  REFRESH_TOPO = 24, REFRESH_MNG = 25, REFRESH_EVENT = 26, RESET_STATISTICS = 28,
                  READ_STATISTICS = 29, GET_DEVICE_ID = 30, SWITCH_DOWN = 31,
                  SET_LOOPBACK_MODE = 34, CHECK_LOOPBACK_ADAPTER = 35, REPORT_DEVICE_ERROR = 36,
                  IO_SET_PREFIX_LMC = 38, SWITCH_UP = 39, SWITCH_REMOVED = 40, ASYNC = 27,
                  IO_READ_SW_TIME = 41, EXPLORE_SW = 45;
// Plug-in types.
constexpr int32_t QUORL_UNDEFINED = 0, QUORL_SMD = 1, QUORL_FSPD = 2, QUORL_IP_TRELLD = 3,
                  QUORL_EIOD = 4, QUORL_EIO = 5, QUORL_TOPO = 6, QUORL_BPCD = 11, QUORL_QUORLD = 12;
// Destination states.
constexpr int32_t SEND = 1, SENT = 2, REPLY = 3, REPLIED = 4, COM_TIMED_OUT = 8, DEV_TIMED_OUT = 10,
                  DEV_TIMED_REPLIED = 11;
// Device types.
constexpr int32_t DEV_IP_TRELL = 2, DEV_CEC_FSP = 3, DEV_BPC_FSP = 4, DEV_IB_SW = 5;
// Result codes carried in replies.
constexpr int32_t NM_FAIL_DEVICE_NOT_FOUND = 24, NM_FAIL_IO_REQ_DENIED = 25,
                  CMD_NOT_SUPPORTED = -16;
// List kinds of acknowledgement and device-map payloads.
constexpr int32_t DEVICE_LIST = 1, DEVICE_LIST_AND_TRELL_LIST = 3;
constexpr size_t HEADER_BYTES = 28;
}  // namespace nm

// One message as it travels: header fields and payload.
struct TestNmMsg {
  int32_t command = nm::CMD_UNDEFINED;
  int32_t sub_command = 1;
  int32_t sequence = 0;
  int32_t source_id = 0;
  int32_t destination = 0;
  int32_t state = nm::SEND;
  std::string payload;

  // The wire bytes: the header with the payload's length, then the payload.
  std::string encode() const;
  // Decodes one message from the front of `bytes`. Returns the number of
  // bytes used, 0 when more bytes are needed, -1 when the header announces
  // a negative length.
  static long decode(const std::string& bytes, TestNmMsg& out);
  // The first int32 of the payload (the result code of a denial); -1 when
  // the payload is shorter than 4 bytes.
  int32_t payloadInt(size_t offset = 0) const;
  std::string describe() const;
};

TestNmMsg makeMsg(int32_t command, int32_t sub_command, int32_t sequence, int32_t source_id,
                  int32_t destination, int32_t state = nm::SEND, const std::string& payload = "");
std::string int32Bytes(int32_t v);

// One device entry of a device list payload.
struct TestDevice {
  int32_t device_id = 0, client_id = 0, type = 0, vport_ipaddr = 0;
  std::string mtms, location_code, ip_address;
  int32_t on_off = 0, off_since = 0, fsp_major_version = 0;
};
// One console entry of a console list.
struct TestConsole {
  int32_t up_sec = 0, up_usec = 0;
  uint8_t master = 0;
  int32_t id = 0;
  uint32_t ip_addr = 0, ip_addr_reserved = 0;
  uint8_t status = 0;
  std::string mtms, name, trell_version, ela_version, quorl_version;
};
// A decoded acknowledgement or UPDATE_DEV_MAP payload.
struct TestDeviceList {
  int32_t kind = 0, dev_count = 0, trell_count = 0, dev_bytes = 0;
  std::vector<TestDevice> devices;
  std::vector<TestConsole> consoles;
};
// Decodes a list payload; false when it is empty, short or inconsistent.
bool decodeDeviceList(const std::string& payload, TestDeviceList& out);
// The payload of a device list (kind DEVICE_LIST) of `devices`, as the
// central daemon writes one: the head, then each entry as decoded above.
std::string encodeDeviceList(const std::vector<TestDevice>& devices);

// The socket code every test client shares. A connected TCP socket to
// `to_addr`:`port` with TCP_NODELAY, its local end bound to `from_addr` first
// when that is not empty and its receive buffer shrunk to `recv_buffer` when
// above 0; -1 on any failure.
int connectTestSocket(uint16_t port, const std::string& from_addr, const std::string& to_addr,
                      int recv_buffer = 0);
// Writes all of `bytes`, again after an interrupted write; false on a failed one.
bool sendAllBytes(int fd, const std::string& bytes);

class NmTestClient {
 public:
  NmTestClient() = default;
  ~NmTestClient();
  NmTestClient(const NmTestClient&) = delete;
  NmTestClient& operator=(const NmTestClient&) = delete;

  // Connects to `to_addr`:`port`, binding the local end to `from_addr` first
  // when it is not empty (for example 127.0.0.2 to play another host).
  bool connect(uint16_t port, const std::string& from_addr = "",
               const std::string& to_addr = "127.0.0.1");
  // Takes over a connected socket (for example the accepted end of a
  // direct connection); the client closes it.
  void adopt(int fd);
  void close();
  // Closes with a reset (RST) instead of an orderly close.
  void reset();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes a whole message (or raw bytes); false on a failed write.
  bool send(const TestNmMsg& msg);
  bool sendRaw(const std::string& bytes);

  // The next message, waiting at most `timeout_ms`; nothing on time-out or
  // when the peer closed the connection (see peerClosed()).
  std::optional<TestNmMsg> receive(int timeout_ms = 5000);
  // The first message (from those already received, then new ones) for
  // which `match` holds; the others stay queued for later calls.
  std::optional<TestNmMsg> waitFor(const std::function<bool(const TestNmMsg&)>& match,
                                   int timeout_ms = 5000);
  // True when nothing arrives within `timeout_ms` (no message already queued).
  bool quietFor(int timeout_ms);
  // True once the peer has closed the connection (waits at most
  // `timeout_ms` for it, reading and queueing what still arrives).
  bool peerClosed(int timeout_ms = 5000);
  // Messages received but not yet taken.
  size_t backlog() const { return queued_.size(); }
  // Reads, without waiting, whatever has arrived; returns the backlog.
  size_t drain();

  // Sends NEW_PLUGIN/REGISTER with the plug-in type and waits for the
  // NM_REPLY/REGISTER acknowledgement; keeps the id it carries.
  std::optional<TestNmMsg> registerAs(int32_t plugin_type, int32_t source_id = 0,
                                      int timeout_ms = 5000);
  int32_t clientId() const { return client_id_; }
  // A fresh sequence number with `plugin_type` in the top byte.
  int32_t nextSequence(int32_t plugin_type = nm::QUORL_EIO);

 private:
  bool fill(int timeout_ms);  // reads once; false on time-out or close
  bool takeQueued(const std::function<bool(const TestNmMsg&)>& match, TestNmMsg& out);

  int fd_ = -1;
  bool closed_ = false;
  std::string inbuf_;
  std::vector<TestNmMsg> queued_;
  int32_t client_id_ = 0;
  int32_t seq_counter_ = 10;
};

}  // namespace test
}  // namespace quorl

#endif
