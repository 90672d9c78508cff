// QuorldRc: the result codes that operations of the library and the daemons
// return and that replies carry as their first 32-bit integer.
//
// Two groups: set-up, transport and routing codes (0 and 10 to 28) and
// command and SNMP failure codes (-11 to -39). The codes 1 to 9 and -1 to -10
// are not names of this header: the operations that return them (the queues'
// 1 and -1, the socket stream's -1 and 2) define them where they live.
// MODIFIY_QUEUE_ERROR and SESSION_NOT_OPENNED are spelt as every peer knows
// them.
#ifndef QUORL_QUORLD_RC_H
#define QUORL_QUORLD_RC_H

#include <cstdint>

// Set-up, transport and routing codes.
constexpr int32_t NM_SUCCESS = 0;
constexpr int32_t NM_FAIL_THREAD_CREATE = 10;
constexpr int32_t NM_FAIL_LISTEN_SOC_BIND = 11;
constexpr int32_t NM_FAIL_OPEN_LISTEN_SOC = 12;
constexpr int32_t NM_FAIL_GET_HOST_NAME = 13;
constexpr int32_t NM_FAIL_OPEN_CLIENT_SOC = 14;
constexpr int32_t NM_FAIL_MEM_COPY = 15;
constexpr int32_t NM_FAIL_CONNECT_CLIENT = 16;
constexpr int32_t NM_FAIL_FCNTL_CLIENT = 17;
constexpr int32_t NM_FAIL_WRITE_CLIENT = 18;
constexpr int32_t NM_FAIL_READ_CLIENT = 19;
constexpr int32_t NM_FAIL_NOT_SAME_TRELL = 20;
constexpr int32_t NM_FAIL_READN = 21;
constexpr int32_t NM_FAIL_SOCKET_CLOSED = 22;
constexpr int32_t NM_FAIL_BAD_DEVICE_TYPE = 23;
constexpr int32_t NM_FAIL_DEVICE_NOT_FOUND = 24;
constexpr int32_t NM_FAIL_IO_REQ_DENIED = 25;
constexpr int32_t NM_FAIL_HWS_SEND = 26;
constexpr int32_t NM_FAIL_HWS_RECEIVE = 27;
constexpr int32_t NM_FAIL_HWS_CLOSED = 28;

// Command and SNMP failure codes.
constexpr int32_t QUERY_FAILED_AFTER_CMD = -11;
constexpr int32_t CMD_RESULT_NOT_EXPECTED = -12;
constexpr int32_t CMD_FAILED = -13;
constexpr int32_t NO_SUCH_DEVICE_IN_TOPODB = -14;
constexpr int32_t MASTER_SM_NOT_FOUND = -15;
constexpr int32_t CMD_NOT_SUPPORTED = -16;
constexpr int32_t PORT_INDEX_NOT_FOUND = -17;
constexpr int32_t PORT_SUBNET_NOT_FOUND = -18;
constexpr int32_t NODE_NOT_FOUND = -19;
constexpr int32_t IO_USAGE_ERROR = -20;
constexpr int32_t IO_CONNECTION_FAILED = -21;
constexpr int32_t IO_SEND_FAILED = -22;
constexpr int32_t IO_RECEIVE_FAILED = -23;
constexpr int32_t SNMP_SYNC_RESP_ERR_1 = -24;
constexpr int32_t SNMP_SYNC_RESP_ERR_2 = -25;
constexpr int32_t SNMP_SYNC_RESP_ERR_TO = -26;
constexpr int32_t ADD_QUEUE_ERROR = -27;
constexpr int32_t MODIFIY_QUEUE_ERROR = -28;
constexpr int32_t UNEXPECTED_COMMAND = -29;
constexpr int32_t BAD_RESP_OR_TIMEOUT = -30;
constexpr int32_t UNEXPECTED_MSG_PACKET = -31;
constexpr int32_t SLOT_ID_NOT_FOUND = -32;
constexpr int32_t INTERFACE_NUM_NOT_FOUND = -33;
constexpr int32_t SESSION_NOT_OPENNED = -34;
constexpr int32_t ERR_SNMP_PKT_UNKNOWN_REASON = -35;
constexpr int32_t SNMP_STAT_TIMEOUT = -36;
constexpr int32_t SNMP_STAT_ERROR = -37;
constexpr int32_t ERR_SNMP_ADD_VAR = -38;
constexpr int32_t SM_DISCOVERING = -39;

#endif
