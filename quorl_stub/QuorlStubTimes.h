// QuorlStubTimes: every wait of the stub client, in seconds of the system's
// time. The answer waits and the connection pauses are scaled by
// QUORL_TIME_SCALE like every wait of the system; the values traced and
// printed stay the unscaled seconds.
#ifndef QUORL_QUORL_STUB_TIMES_H
#define QUORL_QUORL_STUB_TIMES_H

namespace quorl_stub_times {

// How long one request waits for its answer.
constexpr int IDENTIFY_TIMEOUT = 360;
constexpr int ADMINISTRATE_TIMEOUT = 360;
constexpr int POWER_TIMEOUT = 360;
constexpr int SW_PARTITION_TIMEOUT = 360;
constexpr int ASSIGN_MASTER_TIMEOUT = 360;
constexpr int CHANGE_SM_PRIORITY_TIMEOUT = 360;
constexpr int NAME_SW_TIMEOUT = 360;
constexpr int SYNC_TIME_TIMEOUT = 360;
constexpr int SET_PORT_WIDTH_TIMEOUT = 360;
constexpr int GET_PRODUCTNAME_SERIAL_TIMEOUT = 360;
constexpr int SET_PREFIX_LMC_TIMEOUT = 360;
constexpr int READ_SW_TIME_TIMEOUT = 360;
// A switch explore walks every MIB table of the switch.
constexpr int EXPLORE_SW_TIMEOUT = 900;

// The steps of the DIAGNOSE tests.
constexpr int GET_DEVICE_ID_TIMEOUT = 360;
constexpr int DIAG_RESET_TIMEOUT = 360;
constexpr int DIAG_READ_TIMEOUT = 360;
constexpr int DIAG_ENTER_LOOPBACK_TIMEOUT = 360;
constexpr int DIAG_EXIT_LOOPBACK_TIMEOUT = 360;
constexpr int DIAG_CHECK_LOOPBACK_TIMEOUT = 360;
constexpr int DIAG_REPORT_DEV_TIMEOUT = 360;
constexpr int DIAG_ENTER_DIAG_MODE_TIMEOUT = 360;
constexpr int DIAG_LEAVE_DIAG_MODE_TIMEOUT = 360;
constexpr int DIAG_READ_DIAG_MODE_TIMEOUT = 360;
constexpr int DIAG_SET_LOOPBACK_MODE_TIMEOUT = 360;
constexpr int DIAG_SET_DIAG_MODE_TIMEOUT = 360;

// Connection attempts to the central daemon per request (each failed one
// is followed by the message core's minute of pause).
constexpr int CONNECT_ATTEMPTS = 3;

}  // namespace quorl_stub_times

#endif
