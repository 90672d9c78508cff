// NmMsgEnums: the vocabulary every program of the system speaks.
//
// The kinds of message, request and notice, the plug-in types of the
// programs, the states of a message on its way and the states and kinds of
// the fabric objects that the daemons report to each other. Commands,
// sub-commands and destination states travel in every message header, plug-in
// types in the registration request, explore states, notification types and
// trap names inside payloads: every value below is fixed, gaps and bounds
// included, and travels as a 32-bit signed integer in host byte order.
//
// Some names are misspelt on purpose (IO_CHANGE_SM_PRIORTY, THREASHOLD): they
// are the names every peer and every trace reader knows.
//
// Six enumerations have text tables for trace lines. The text of value v is
// entry v of its table; the notification and trap tables, whose values start
// at 1, have an empty entry 0. Values read from the wire can be anything, so
// callers look texts up through the *String() functions below, which answer
// every int32_t and never read outside a table. The tables are constant and
// are read from any thread without a lock.
#ifndef QUORL_NM_MSG_ENUMS_H
#define QUORL_NM_MSG_ENUMS_H

#include <cstdint>

// The first header field of every message: what kind of message it is.
enum eNmMsgCommand : int32_t {
  NM_CMD_MIN = 0,  // lower bound; never sent
  CMD_UNDEFINED = 1,
  NEW_PLUGIN = 2,
  APPL_QUERY = 3,
  NM_REPLY = 4,
  APPL_REPLY = 5,
  COM_REPLY = 6,  // reserved
  DEV_REPLY = 7,
  NM_ASYNC = 8,
  DEV_ASYNC = 9,
  APPL_CMD = 10,   // reserved
  NM_CMD_MAX = 11  // upper bound; never sent
};

// The second header field: which request or notice.
enum eNmMsgSubCommand : int32_t {
  NM_SUB_CMD_MIN = 0,  // lower bound
  SCMD_UNDEFINED = 1,
  REGISTER = 2,
  QUERY_RPM = 3,
  EXPLORE = 4,
  GET_VPD = 5,
  UPDATE_DEV_MAP = 6,
  REGISTER_FOR_EVENTS = 7,
  QUERY_TRELLS = 8,
  VPD = 9,
  IO_DIAGNOSE = 10,
  IO_ADMIN = 11,
  IO_IDENTIFY = 12,
  IO_POWER = 13,
  IO_SW_PARTITION = 14,
  IO_ASSIGN_MASTER = 15,
  IO_CHANGE_SM_PRIORTY = 16,
  IO_NAME_SW = 17,
  IO_SYNC_TIME = 18,
  IO_SET_PORT_WIDTH = 19,
  IO_GET_PRODUCTNAME_SERIAL = 20,
  IO_IDENTIFY_CHASSIS = 21,
  IO_INSTALL_SW = 22,
  IO_NM = 23,
  REFRESH_TOPO = 24,
  REFRESH_MNG = 25,
  REFRESH_EVENT = 26,
  ASYNC = 27,
  RESET_STATISTICS = 28,
  READ_STATISTICS = 29,
  GET_DEVICE_ID = 30,
  SWITCH_DOWN = 31,
  SET_DIAGNOSTICS_MODE = 32,
  GET_DIAGNOSTICS_MODE = 33,
  SET_LOOPBACK_MODE = 34,
  CHECK_LOOPBACK_ADAPTER = 35,
  REPORT_DEVICE_ERROR = 36,
  REEXPLORE_DEVICES = 37,
  IO_SET_PREFIX_LMC = 38,
  SWITCH_UP = 39,
  SWITCH_REMOVED = 40,
  IO_READ_SW_TIME = 41,
  EXPLORE_MASTER_PORT = 42,
  EXPLORE_MASTER = 43,
  EXPLORE_MASTER_NODE_PORT = 44,
  EXPLORE_SW = 45,
  NM_SUB_CMD_MAX = 46  // upper bound
};

// The kind of program that registers with the central daemon; also the top
// byte of every sequence number a program assigns.
enum eNmMsgPlugInType : int32_t {
  QUORL_UNDEFINED = 0,
  QUORL_SMD = 1,        // quorlsmd, the switch daemon
  QUORL_FSPD = 2,       // quorlfspd, the service-processor daemon
  QUORL_IP_TRELLD = 3,  // reserved
  QUORL_EIOD = 4,       // quorliod, the I/O gateway daemon
  QUORL_EIO = 5,        // an I/O client of the console, and quorl_stub
  QUORL_TOPO = 6,       // quorltopod, the topology daemon
  QUORL_CTL = 7,        // reserved
  QUORL_DIAG = 8,       // reserved
  QUORL_VPD = 9,        // reserved
  QUORL_IOD = 10,       // reserved
  QUORL_BPCD = 11,      // reserved
  QUORL_QUORLD = 12,    // quorld, the central daemon itself
  PLUGIN_TYPE_MAX = 13  // upper bound; never registered
};

// The sixth header field: the state of a message between sender and receiver.
enum eNmMsgDestinationState : int32_t {
  SEND = 1,
  SENT = 2,
  REPLY = 3,
  REPLIED = 4,
  NM_BUSY = 5,
  COM_UNAVAILABLE = 6,
  DEV_UNAVAILABLE = 7,
  COM_TIMED_OUT = 8,
  COM_TIMED_REPLIED = 9,
  DEV_TIMED_OUT = 10,
  DEV_TIMED_REPLIED = 11
};

// The outcome of an explore of one device ("EXPSTATE " in explore replies).
enum eExploreState : int32_t { NO_EXP = 0, IGNORE = 1, PARTIAL = 2, COMPLETE = 3, BUSY = 4 };

// The category of a device event.
enum eNotificationType : int32_t {
  NONE = 1,
  IBSM = 2,   // subnet manager
  IBSMA = 3,  // subnet management agent
  FC = 4,
  ETHERNET = 5,
  SYSTEM = 6,
  IBPM = 7,  // performance manager
  CEC_NAME_CHANGE = 8,
  CEC_STATE_CHANGE = 9,
  LPAR_NAME_CHANGE = 10,
  HCA_STATE_CHANGE = 11,
  PORT_STATE_CHANGE = 12,
  GUI_REPORTED_EVENT = 13
};

// The name of a switch trap or event: 2 to 15 and 49 to 51 are the switch's
// standard and chassis traps, 16 to 48 the switch vendor's event traps.
enum eTrapName : int32_t {
  TRAP_NAME_UNKNOWN = 1,
  TRAP_SENSOR = 2,
  TRAP_COLD_START = 3,
  TRAP_WARM_START = 4,
  TRAP_LINK_UP = 5,
  TRAP_LINK_DOWN = 6,
  TRAP_AUTHENTICATION_FAILURE = 7,
  TRAP_CARD_DOWN = 8,
  TRAP_CARD_UP = 9,
  TRAP_POWER_SUPPLY_DOWN = 10,
  TRAP_FAN_DOWN = 11,
  TRAP_TEMPERATURE = 12,
  TRAP_CARD_INSERT = 13,
  TRAP_CARD_REMOVE = 14,
  TRAP_OTHER = 15,
  TRAP_TS_EVENTS = 16,
  TRAP_TS_EVENTS_NONE = 17,
  TRAP_TS_EVENTS_SM_STARTED = 18,
  TRAP_TS_EVENTS_SM_TERMINATED = 19,
  TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER = 20,
  TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE = 21,
  TRAP_TS_EVENTS_SM_NODE_ADDED = 22,
  TRAP_TS_EVENTS_SM_NODE_DELETED = 23,
  TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED = 24,
  TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED = 25,
  TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED = 26,
  TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED = 27,
  TRAP_TS_EVENTS_SM_PARTITION_ADDED = 28,
  TRAP_TS_EVENTS_SM_PARTITION_DELETED = 29,
  TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED = 30,
  TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED = 31,
  TRAP_TS_EVENTS_CARD_REMOVED = 32,
  TRAP_TS_EVENTS_CARD_ADMIN_DOWN = 33,
  TRAP_TS_EVENTS_PORT_ADMIN_DOWN = 34,
  TRAP_TS_EVENTS_SM_DB_SYNC_NOT_SUPPORTED = 35,
  TRAP_TS_EVENTS_SM_DB_SYNC_NOT_ENABLED = 36,
  TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY = 37,
  TRAP_TS_EVENTS_SM_DB_SYNC_DB_VERSION_MISMATCH = 38,
  TRAP_TS_EVENTS_SM_DB_SYNC_COLD_SYNC_TIMEOUT = 39,
  TRAP_TS_EVENTS_SM_DB_SYNC_SESSION_TIMEOUT = 40,
  TRAP_TS_EVENTS_HARDWARE_ERROR = 41,
  TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT = 42,
  TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT = 43,
  TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT = 44,
  TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_ERROR_CHANGE = 45,
  TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_UTIL_CHANGE = 46,
  TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_ERROR_CHANGE = 47,
  TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_UTIL_CHANGE = 48,
  TRAP_VOLTAGE_CURRENT_ALERT = 49,
  TRAP_POWER_SUPPLY_UP = 50,
  TRAP_FAN_UP = 51
};

// Fabric-object enumerations (no text tables): kept by the topology daemon in
// its records; the LED and sensor states also by the switch daemon.

// Power state of a box (switch chassis or CEC).
enum eBoxPower : int32_t {
  BOX_POWER_OFF = 0,
  BOX_POWER_TRANSITION = 1,
  BOX_POWER_STANDBY = 2,
  BOX_POWER_IPL_TRANSITION = 3,
  BOX_POWER_FUNCTIONAL = 4,
  BOX_POWER_DUMP = 5,
  BOX_POWER_TERMINATION = 6,
  BOX_POWER_UNKNOWN = 7
};

enum eFruType : int32_t {
  UNKNOWN_TYPE = 0,
  POWER_CARD = 1,
  FAN_CARD = 2,
  DEVICE_SW_CARD = 3,
  OTHER_CARD = 4
};

// Kind of InfiniBand node.
enum eNodeType : int32_t {
  UNKNOWN = 0,
  HCA = 1,
  SW = 2,
  ROUTER = 3,
  ERR = 4,
  PHCA = 5,
  PSW = 6,
  LSW = 7,
  LHCA = 8
};

enum eNodeState : int32_t {
  NOT_PRESENT = 0,
  GUARDED = 1,
  UNMANAGED = 2,
  UNALLOCATED = 3,
  FUNCTIONAL = 4
};

// Physical medium of a node's or port's link.
enum eInterfaceType : int32_t { CABLE = 1, FIBER = 2 };

enum ePortAdminStatus : int32_t {
  NO_PORT_ADMIN_STATE_CHANGE = 0,
  ADMIN_UP = 1,
  ADMIN_DOWN = 2,
  ADMIN_TESTING = 3
};

// Logical state of a port (and of the port at its far end).
enum ePortState : int32_t {
  NO_PORT_STATE_CHANGE = 0,
  DOWN = 1,
  INITIALIZED = 2,
  ARMED = 3,
  ACTIVE = 4,
  ACTIVE_DEFER = 5,
  RESERVED_PORT_STATE = 6
};

// Physical state of a port (and of the port at its far end).
enum ePortPhysicalState : int32_t {
  NO_PHYSICAL_STATE_CHANGE = 0,
  SLEEP = 1,
  POLLING = 2,
  DISABLED = 3,
  PORT_CONFIGURATION_TRAINING = 4,
  LINKUP = 5,
  LINK_ERROR_RECOVERY = 6,
  RESERVED_PHYSICAL_STATE = 7
};

// What each of a node's two ports is connected to.
enum eConnectionState : int32_t {
  NOT_CONNECTED = 1,
  CONNECTED_TO_IB_SWITCH = 2,
  CONNECTED_TO_LOOP_STRING = 3,
  PORT_LOOPBACK = 4,
  PORT_TO_PORT = 5,
  UNDETERMINED_CONNECTION = 6
};

// Role of a switch's subnet manager.
enum eSmMode : int32_t { NOT_ACTIVE = 0, DISCOVERING = 1, STANDBY = 2, MASTER = 3, RESERVED = 4 };

enum eSmAdmin : int32_t { SM_ADMIN_NOT_SET = 0, SM_ADMIN_ENABLE = 1, SM_ADMIN_DISABLE = 2 };

// Kind of environmental sensor.
enum eEnvType : int32_t { ENV_TYPE_POWER = 1, ENV_TYPE_FAN = 2, ENV_TYPE_SENSOR = 3 };

// Status of a sensor; also set from fan and power-supply traps.
enum eEnvStatus : int32_t {
  ENV_STATUS_UNKNOWN = 1,
  ENV_STATUS_UP = 2,
  ENV_STATUS_DOWN = 3,
  ENV_STATUS_FAILURE = 4,
  ENV_STATUS_NORMAL = 5,
  ENV_STATUS_CRITICAL_TEMP = 6,
  ENV_STATUS_WARNING_TEMP = 7,
  ENV_STATUS_VOLT_ALERT = 8,
  ENV_STATUS_CUR_ALERT = 9
};

// Power-on self-test result of a FRU.
enum eEnvPostStatus : int32_t {
  ENV_POST_STATUS_UNKNOWN = 0,
  ENV_POST_STATUS_PASSED = 1,
  ENV_POST_STATUS_FAILED = 2
};

// State of a switch chassis's identify LED.
enum eChassisLedState : int32_t {
  LED_STATE_UNAVAILABLE = 0,
  LED_FLASHING = 1,
  LED_NON_FLASHING = 2
};

// ---- Text tables -----------------------------------------------------------

constexpr int NM_MSG_COMMAND_STRINGS_SIZE = NM_CMD_MAX + 1;             // 12
constexpr int NM_MSG_SUB_COMMAND_STRINGS_SIZE = NM_SUB_CMD_MAX + 1;     // 47
constexpr int PLUGIN_TYPE_STRINGS_SIZE = PLUGIN_TYPE_MAX + 1;           // 14
constexpr int EXPLORE_STATE_MEANING_SIZE = BUSY + 1;                    // 5
constexpr int NOTIFICATION_TYPE_STRINGS_SIZE = GUI_REPORTED_EVENT + 1;  // 14
constexpr int TRAP_NAME_STRINGS_SIZE = TRAP_FAN_UP + 1;                 // 52

// Each text equals the enumerator's name.
extern const char* const NM_MSG_COMMAND_STRINGS[NM_MSG_COMMAND_STRINGS_SIZE];
extern const char* const NM_MSG_SUB_COMMAND_STRINGS[NM_MSG_SUB_COMMAND_STRINGS_SIZE];
extern const char* const PLUGIN_TYPE_STRINGS[PLUGIN_TYPE_STRINGS_SIZE];
// "NO_EXPLORE" for NO_EXP, otherwise the enumerator's name.
extern const char* const EXPLORE_STATE_MEANING[EXPLORE_STATE_MEANING_SIZE];
// Entry 0 is empty; entries 1 to 13 are the enumerators' names.
extern const char* const NOTIFICATION_TYPE_STRINGS[NOTIFICATION_TYPE_STRINGS_SIZE];
// Entry 0 is empty, entry 1 "TRAP_NAME_UNKNOWN", entry 2 "TS_SENSOR", every
// other entry the enumerator's name without its leading "TRAP_".
extern const char* const TRAP_NAME_STRINGS[TRAP_NAME_STRINGS_SIZE];

// Bounded lookups: the table's text for a value inside it, otherwise the
// text named for each.
const char* nmMsgCommandString(int32_t command);         // else "INVALID_COMMAND"
const char* nmMsgSubCommandString(int32_t sub_command);  // else "INVALID_SUB_COMMAND"
const char* pluginTypeString(int32_t plugin_type);       // else "INVALID_PLUGIN_TYPE"
const char* exploreStateString(int32_t state);           // else "INVALID_EXPLORE_STATE"
const char* notificationTypeString(int32_t type);        // else "INVALID_NOTIFICATION_TYPE"
const char* trapNameString(int32_t trap);                // else "INVALID_TRAP_NAME"

#endif
