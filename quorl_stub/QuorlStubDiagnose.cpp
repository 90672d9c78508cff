// QuorlStub: the DIAGNOSE tests. Most are a device lookup through the
// topology daemon (GET_DEVICE_ID) followed by a request straight to the
// device id it returned; each step is an exchange of its own, and the first
// step that fails ends the test with its code.
#include <cstdio>

#include "ByteCodec.h"
#include "QuorlStub.h"
#include "QuorlStubTimes.h"
#include "QuorldRc.h"

namespace {

using namespace quorl_stub_times;

const int CMD_OP_DIAG_RESET = 0;
const int CMD_OP_DIAG_READ = 1;
const int CMD_OP_DIAG_ENTER_LOOPBACK = 2;
const int CMD_OP_DIAG_EXIT_LOOPBACK = 3;
const int CMD_OP_DIAG_CHECK_LOOPBACK = 4;
const int CMD_OP_DIAG_REPORT_DEV = 5;
const int CMD_OP_DIAG_ENTER_DIAG_MODE = 6;
const int CMD_OP_DIAG_LEAVE_DIAG_MODE = 7;
const int CMD_OP_DIAG_READ_DIAG_MODE = 8;

const unsigned char ENTER_DIAG_MODE = 1;
const unsigned char LEAVE_DIAG_MODE = 2;

// The texts of a GET_DEVICE_ID answer from offset 8: false when the answer
// ends before one of them starts.
bool portIdentityPresent(const std::string& payload) {
  size_t pos = 8;
  for (int i = 0; i < 4; ++i) {
    if (pos >= payload.size()) return false;
    size_t nul = payload.find('\0', pos);
    pos = nul == std::string::npos ? payload.size() + 1 : nul + 1;
  }
  return true;
}

}  // namespace

bool QuorlStub::lookupDevice(NmMsg& msg) {
  msg.msgGetDeviceId(-1, location_code, master_of);
  exchange(msg, GET_DEVICE_ID_TIMEOUT);
  if (fail_rc != 0) return false;
  if (!portIdentityPresent(msg.getPayload())) {
    fail_rc = IO_RECEIVE_FAILED;
    return false;
  }
  device_id = msg.getDeviceId(location, port_index, node_guid, subnet_prefix);
  return true;
}

void QuorlStub::runDiagnose() {
  NmMsg nm_msg(APPL_NAME, &nm_trace);
  auto setDiag = [&](unsigned char mode) {
    req.msgSetDiagnosticsMode(-1, location, device_id, port_index, node_guid, subnet_prefix, mode);
    exchange(req, DIAG_SET_DIAG_MODE_TIMEOUT);
  };
  switch (test_type) {
    case CMD_OP_DIAG_RESET:
      if (!lookupDevice(nm_msg)) return;
      req.msgResetStatistics(-1, location, device_id, port_index, node_guid, subnet_prefix);
      exchange(req, DIAG_RESET_TIMEOUT);
      return;
    case CMD_OP_DIAG_READ: {
      if (!lookupDevice(nm_msg)) return;
      req.msgReadStatistics(-1, location, device_id, port_index, node_guid, subnet_prefix);
      exchange(req, DIAG_READ_TIMEOUT);
      if (fail_rc != 0) return;
      if (verbose) {
        const std::string raw = req.getPayload();
        std::printf("Read results: ");
        std::fwrite(raw.data(), 1, raw.size(), stdout);
        std::printf("\n");
      }
      // A success without the device id and counters has nothing to show.
      if (req.getPayload().size() <= 8) {
        fail_rc = IO_RECEIVE_FAILED;
        return;
      }
      int read_device = 0;
      req.getStats(read_device, read_results);
      // The counters text ends at its NUL.
      read_results = read_results.substr(0, read_results.find('\0'));
      add_read_resp = true;
      return;
    }
    case CMD_OP_DIAG_ENTER_LOOPBACK:
      nm_msg.msgSetLoopbackMode(-1, true, location_code);
      exchange(nm_msg, DIAG_ENTER_LOOPBACK_TIMEOUT);
      return;
    case CMD_OP_DIAG_EXIT_LOOPBACK:
      if (!lookupDevice(nm_msg)) return;
      setDiag(LEAVE_DIAG_MODE);
      if (fail_rc != 0) return;
      req.msgSetLoopbackMode(-1, false, location_code);
      exchange(req, DIAG_SET_LOOPBACK_MODE_TIMEOUT);
      return;
    case CMD_OP_DIAG_CHECK_LOOPBACK:
      nm_msg.msgCheckLoopbackAdapter(-1, location_code);
      exchange(nm_msg, DIAG_CHECK_LOOPBACK_TIMEOUT);
      if (fail_rc != 0) return;
      if (!lookupDevice(nm_msg)) return;
      setDiag(ENTER_DIAG_MODE);
      return;
    case CMD_OP_DIAG_REPORT_DEV:
      nm_msg.msgReportDeviceError(-1, fru_type, location_code);
      exchange(nm_msg, DIAG_REPORT_DEV_TIMEOUT);
      return;
    case CMD_OP_DIAG_ENTER_DIAG_MODE:
    case CMD_OP_DIAG_LEAVE_DIAG_MODE:
      if (!lookupDevice(nm_msg)) return;
      setDiag(test_type == CMD_OP_DIAG_ENTER_DIAG_MODE ? ENTER_DIAG_MODE : LEAVE_DIAG_MODE);
      return;
    case CMD_OP_DIAG_READ_DIAG_MODE: {
      if (!lookupDevice(nm_msg)) return;
      req.msgGetDiagnosticsMode(-1, location, device_id, port_index, node_guid, subnet_prefix);
      exchange(req, DIAG_READ_DIAG_MODE_TIMEOUT);
      if (fail_rc != 0) return;
      uint8_t mode = 0;
      quorl::ByteReader r(req.getPayloadPtr(), static_cast<size_t>(req.getPayloadBytes()));
      if (!r.seek(4) || !r.u8(mode)) {
        // A success without the mode byte has nothing to show.
        fail_rc = IO_RECEIVE_FAILED;
        return;
      }
      std::printf("Read results: %d\n", static_cast<int>(mode));
      return;
    }
    default:
      std::printf("Invalid test type specified on DIAGNOSE command - %d.\n", test_type);
      fail_rc = IO_USAGE_ERROR;
      return;
  }
}
