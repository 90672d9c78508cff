// The message vocabulary's text tables and the hardware-server protocol
// constants: every value answers its text, values outside a table answer the
// invalid text, and the minor-code families keep their request/response/
// failure spacing.
#include "NmMsgEnums.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "QuorldRc.h"
#include "hs_constants.h"

namespace {

using Lookup = const char* (*)(int32_t);

// One row of the table test. Since the six lookups share one signature, a function pointer lets a
// single loop drive them all. The value is a plain int32_t, so a row can hold numbers that belong
// to no enumerator, and table is only a label for the failure message.
struct TextCase {
  const char* table;
  Lookup lookup;
  int32_t value;
  const char* text;
};

// The rows take the ends of each table, some values between them and the first values outside. The
// sub-command table, for example, has 47 entries, so NM_SUB_CMD_MAX at 46 still answers its own
// name while 47 answers INVALID_SUB_COMMAND. A table that grows needs its first invalid row moved
// up as well.
TEST(NmMsgEnums, TextsOfChosenValuesAndOutOfRange) {
  // Rows with a bare number, such as 16, 12 and 45, tie a position to its text without going
  // through the enumerator, so they fail if enumerator and table are renumbered together. The -1
  // and INT32_MIN rows need a lower bound check in the lookup, because a test against the size
  // alone would let a signed negative index through. Position 0 of the notification and trap
  // tables lies below their first enumerator, yet it counts as inside the table.
  const TextCase cases[] = {
      {"command", nmMsgCommandString, NM_CMD_MIN, "NM_CMD_MIN"},
      {"command", nmMsgCommandString, NEW_PLUGIN, "NEW_PLUGIN"},
      {"command", nmMsgCommandString, DEV_ASYNC, "DEV_ASYNC"},
      {"command", nmMsgCommandString, NM_CMD_MAX, "NM_CMD_MAX"},
      {"command", nmMsgCommandString, 12, "INVALID_COMMAND"},
      {"command", nmMsgCommandString, -1, "INVALID_COMMAND"},
      {"command", nmMsgCommandString, INT32_MIN, "INVALID_COMMAND"},
      {"command", nmMsgCommandString, INT32_MAX, "INVALID_COMMAND"},
      {"sub", nmMsgSubCommandString, NM_SUB_CMD_MIN, "NM_SUB_CMD_MIN"},
      {"sub", nmMsgSubCommandString, QUERY_TRELLS, "QUERY_TRELLS"},
      {"sub", nmMsgSubCommandString, 16, "IO_CHANGE_SM_PRIORTY"},
      {"sub", nmMsgSubCommandString, SWITCH_DOWN, "SWITCH_DOWN"},
      {"sub", nmMsgSubCommandString, EXPLORE_SW, "EXPLORE_SW"},
      {"sub", nmMsgSubCommandString, NM_SUB_CMD_MAX, "NM_SUB_CMD_MAX"},
      {"sub", nmMsgSubCommandString, 47, "INVALID_SUB_COMMAND"},
      {"sub", nmMsgSubCommandString, -1, "INVALID_SUB_COMMAND"},
      {"plugin", pluginTypeString, QUORL_UNDEFINED, "QUORL_UNDEFINED"},
      {"plugin", pluginTypeString, QUORL_EIO, "QUORL_EIO"},
      {"plugin", pluginTypeString, 12, "QUORL_QUORLD"},
      {"plugin", pluginTypeString, PLUGIN_TYPE_MAX, "PLUGIN_TYPE_MAX"},
      {"plugin", pluginTypeString, 14, "INVALID_PLUGIN_TYPE"},
      {"plugin", pluginTypeString, -1, "INVALID_PLUGIN_TYPE"},
      {"explore", exploreStateString, NO_EXP, "NO_EXPLORE"},
      {"explore", exploreStateString, IGNORE, "IGNORE"},
      {"explore", exploreStateString, BUSY, "BUSY"},
      {"explore", exploreStateString, 5, "INVALID_EXPLORE_STATE"},
      {"explore", exploreStateString, -1, "INVALID_EXPLORE_STATE"},
      {"notification", notificationTypeString, 0, ""},
      {"notification", notificationTypeString, NONE, "NONE"},
      {"notification", notificationTypeString, IBPM, "IBPM"},
      {"notification", notificationTypeString, GUI_REPORTED_EVENT, "GUI_REPORTED_EVENT"},
      {"notification", notificationTypeString, 14, "INVALID_NOTIFICATION_TYPE"},
      {"notification", notificationTypeString, -1, "INVALID_NOTIFICATION_TYPE"},
      {"trap", trapNameString, 0, ""},
      {"trap", trapNameString, TRAP_NAME_UNKNOWN, "TRAP_NAME_UNKNOWN"},
      {"trap", trapNameString, TRAP_SENSOR, "TS_SENSOR"},
      {"trap", trapNameString, TRAP_COLD_START, "COLD_START"},
      {"trap", trapNameString, TRAP_TS_EVENTS_SM_STARTED, "TS_EVENTS_SM_STARTED"},
      {"trap", trapNameString, 45, "TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_ERROR_CHANGE"},
      {"trap", trapNameString, TRAP_FAN_UP, "FAN_UP"},
      {"trap", trapNameString, 52, "INVALID_TRAP_NAME"},
      {"trap", trapNameString, -1, "INVALID_TRAP_NAME"},
  };
  for (const auto& c : cases) {
    // EXPECT_STREQ compares characters, where EXPECT_EQ on two const char pointers would compare
    // addresses. All rows fail on this same line, so the label and value streamed here are what
    // identifies the row.
    EXPECT_STREQ(c.text, c.lookup(c.value)) << c.table << " " << c.value;
  }
}

// Every table entry is its enumerator's name (with the trap and explore
// tables' own rules), so a table that slipped by one position fails here.
TEST(NmMsgEnums, EveryEntryMatchesItsEnumeratorName) {
  // Each size is also the first value its lookup refuses: 12 for commands, 47 for sub-commands, 14
  // for plug-in types. The count includes position 0, so the notification table has 14 entries for
  // 13 enumerators and the trap table 52 for 51.
  EXPECT_EQ(12, NM_MSG_COMMAND_STRINGS_SIZE);
  EXPECT_EQ(47, NM_MSG_SUB_COMMAND_STRINGS_SIZE);
  EXPECT_EQ(14, PLUGIN_TYPE_STRINGS_SIZE);
  EXPECT_EQ(5, EXPLORE_STATE_MEANING_SIZE);
  EXPECT_EQ(14, NOTIFICATION_TYPE_STRINGS_SIZE);
  EXPECT_EQ(52, TRAP_NAME_STRINGS_SIZE);

// Takes value and expected text from the same token, so the two cannot drift apart in the lists
// below. A misspelled enumerator does not compile, and an enumerator with an odd spelling is
// expected with exactly that spelling. The macro is undefined at the end of the test to keep the
// short name out of the rest of the file.
#define NAMED(e) \
  { e, #e }
  // Pairs an enumerator's value with its spelling. It has to stay an aggregate, because NAMED
  // expands to a braced list that fills the two members in this order.
  struct Named {
    int32_t value;
    const char* name;
  };
  // This list checks only that each enumerator finds its own name. Unlike the lists that follow,
  // it is not compared with its position, so the order of the entries here does not matter to the
  // result.
  const Named commands[] = {NAMED(NM_CMD_MIN), NAMED(CMD_UNDEFINED), NAMED(NEW_PLUGIN),
                            NAMED(APPL_QUERY), NAMED(NM_REPLY),      NAMED(APPL_REPLY),
                            NAMED(COM_REPLY),  NAMED(DEV_REPLY),     NAMED(NM_ASYNC),
                            NAMED(DEV_ASYNC),  NAMED(APPL_CMD),      NAMED(NM_CMD_MAX)};
  for (const auto& n : commands) EXPECT_STREQ(n.name, nmMsgCommandString(n.value));

  // The entries stand in numeric order from 0, because the loop below takes the position as the
  // expected value. A new sub-command must therefore be inserted at its own number, not appended,
  // and the three uses of 47 in this test have to follow.
  const Named subs[] = {NAMED(NM_SUB_CMD_MIN),
                        NAMED(SCMD_UNDEFINED),
                        NAMED(REGISTER),
                        NAMED(QUERY_RPM),
                        NAMED(EXPLORE),
                        NAMED(GET_VPD),
                        NAMED(UPDATE_DEV_MAP),
                        NAMED(REGISTER_FOR_EVENTS),
                        NAMED(QUERY_TRELLS),
                        NAMED(VPD),
                        NAMED(IO_DIAGNOSE),
                        NAMED(IO_ADMIN),
                        NAMED(IO_IDENTIFY),
                        NAMED(IO_POWER),
                        NAMED(IO_SW_PARTITION),
                        NAMED(IO_ASSIGN_MASTER),
                        NAMED(IO_CHANGE_SM_PRIORTY),
                        NAMED(IO_NAME_SW),
                        NAMED(IO_SYNC_TIME),
                        NAMED(IO_SET_PORT_WIDTH),
                        NAMED(IO_GET_PRODUCTNAME_SERIAL),
                        NAMED(IO_IDENTIFY_CHASSIS),
                        NAMED(IO_INSTALL_SW),
                        NAMED(IO_NM),
                        NAMED(REFRESH_TOPO),
                        NAMED(REFRESH_MNG),
                        NAMED(REFRESH_EVENT),
                        NAMED(ASYNC),
                        NAMED(RESET_STATISTICS),
                        NAMED(READ_STATISTICS),
                        NAMED(GET_DEVICE_ID),
                        NAMED(SWITCH_DOWN),
                        NAMED(SET_DIAGNOSTICS_MODE),
                        NAMED(GET_DIAGNOSTICS_MODE),
                        NAMED(SET_LOOPBACK_MODE),
                        NAMED(CHECK_LOOPBACK_ADAPTER),
                        NAMED(REPORT_DEVICE_ERROR),
                        NAMED(REEXPLORE_DEVICES),
                        NAMED(IO_SET_PREFIX_LMC),
                        NAMED(SWITCH_UP),
                        NAMED(SWITCH_REMOVED),
                        NAMED(IO_READ_SW_TIME),
                        NAMED(EXPLORE_MASTER_PORT),
                        NAMED(EXPLORE_MASTER),
                        NAMED(EXPLORE_MASTER_NODE_PORT),
                        NAMED(EXPLORE_SW),
                        NAMED(NM_SUB_CMD_MAX)};
  // The loop runs to a fixed 47, so a shorter array would be read past its end. ASSERT leaves the
  // test at once on a mismatch, where EXPECT would report it and carry on into the loop.
  ASSERT_EQ(47u, sizeof(subs) / sizeof(subs[0]));
  for (size_t i = 0; i < 47; ++i) {
    // The number and the text are checked separately, because the text alone would still match if
    // an enumerator and its table entry had moved together. IO_CHANGE_SM_PRIORTY, for example, is
    // the entry at index 16 and must have the value 16. The cast avoids comparing the unsigned
    // index with a signed value.
    EXPECT_EQ(static_cast<int32_t>(i), subs[i].value) << subs[i].name;
    EXPECT_STREQ(subs[i].name, nmMsgSubCommandString(subs[i].value));
  }

  // Again in numeric order from 0, with QUORL_TOPO at 6, QUORL_QUORLD at 12 and PLUGIN_TYPE_MAX at
  // 13. The array must hold exactly the 14 entries that the loop steps through, so change both
  // together.
  const Named plugins[] = {NAMED(QUORL_UNDEFINED), NAMED(QUORL_SMD),      NAMED(QUORL_FSPD),
                           NAMED(QUORL_IP_TRELLD), NAMED(QUORL_EIOD),     NAMED(QUORL_EIO),
                           NAMED(QUORL_TOPO),      NAMED(QUORL_CTL),      NAMED(QUORL_DIAG),
                           NAMED(QUORL_VPD),       NAMED(QUORL_IOD),      NAMED(QUORL_BPCD),
                           NAMED(QUORL_QUORLD),    NAMED(PLUGIN_TYPE_MAX)};
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(static_cast<int32_t>(i), plugins[i].value) << plugins[i].name;
    EXPECT_STREQ(plugins[i].name, pluginTypeString(plugins[i].value));
  }

  // These enumerators start at 1, so the entry at index i is expected to have the value i + 1:
  // NONE at index 0 is 1, and IBPM at index 6 is 7. The table's position 0 has no enumerator to
  // list and is covered by the chosen values in the first test.
  const Named notifications[] = {NAMED(NONE),
                                 NAMED(IBSM),
                                 NAMED(IBSMA),
                                 NAMED(FC),
                                 NAMED(ETHERNET),
                                 NAMED(SYSTEM),
                                 NAMED(IBPM),
                                 NAMED(CEC_NAME_CHANGE),
                                 NAMED(CEC_STATE_CHANGE),
                                 NAMED(LPAR_NAME_CHANGE),
                                 NAMED(HCA_STATE_CHANGE),
                                 NAMED(PORT_STATE_CHANGE),
                                 NAMED(GUI_REPORTED_EVENT)};
  // The bound is 13, the number of enumerators, and not the 14 of the table size, which also
  // counts position 0.
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(static_cast<int32_t>(i + 1), notifications[i].value) << notifications[i].name;
    EXPECT_STREQ(notifications[i].name, notificationTypeString(notifications[i].value));
  }

  // Numbered from 1 like the notifications, so TRAP_SENSOR at index 1 is 2 and TRAP_FAN_UP at
  // index 50 is 51. The order must follow the values, since each entry's position is compared with
  // its number.
  const Named traps[] = {NAMED(TRAP_NAME_UNKNOWN),
                         NAMED(TRAP_SENSOR),
                         NAMED(TRAP_COLD_START),
                         NAMED(TRAP_WARM_START),
                         NAMED(TRAP_LINK_UP),
                         NAMED(TRAP_LINK_DOWN),
                         NAMED(TRAP_AUTHENTICATION_FAILURE),
                         NAMED(TRAP_CARD_DOWN),
                         NAMED(TRAP_CARD_UP),
                         NAMED(TRAP_POWER_SUPPLY_DOWN),
                         NAMED(TRAP_FAN_DOWN),
                         NAMED(TRAP_TEMPERATURE),
                         NAMED(TRAP_CARD_INSERT),
                         NAMED(TRAP_CARD_REMOVE),
                         NAMED(TRAP_OTHER),
                         NAMED(TRAP_TS_EVENTS),
                         NAMED(TRAP_TS_EVENTS_NONE),
                         NAMED(TRAP_TS_EVENTS_SM_STARTED),
                         NAMED(TRAP_TS_EVENTS_SM_TERMINATED),
                         NAMED(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER),
                         NAMED(TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE),
                         NAMED(TRAP_TS_EVENTS_SM_NODE_ADDED),
                         NAMED(TRAP_TS_EVENTS_SM_NODE_DELETED),
                         NAMED(TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED),
                         NAMED(TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED),
                         NAMED(TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED),
                         NAMED(TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED),
                         NAMED(TRAP_TS_EVENTS_SM_PARTITION_ADDED),
                         NAMED(TRAP_TS_EVENTS_SM_PARTITION_DELETED),
                         NAMED(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED),
                         NAMED(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED),
                         NAMED(TRAP_TS_EVENTS_CARD_REMOVED),
                         NAMED(TRAP_TS_EVENTS_CARD_ADMIN_DOWN),
                         NAMED(TRAP_TS_EVENTS_PORT_ADMIN_DOWN),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_NOT_SUPPORTED),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_NOT_ENABLED),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_DB_VERSION_MISMATCH),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_COLD_SYNC_TIMEOUT),
                         NAMED(TRAP_TS_EVENTS_SM_DB_SYNC_SESSION_TIMEOUT),
                         NAMED(TRAP_TS_EVENTS_HARDWARE_ERROR),
                         NAMED(TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT),
                         NAMED(TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT),
                         NAMED(TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT),
                         NAMED(TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_ERROR_CHANGE),
                         NAMED(TRAP_TS_EVENTS_IB_PM_PORT_MONITOR_THREASHOLD_UTIL_CHANGE),
                         NAMED(TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_ERROR_CHANGE),
                         NAMED(TRAP_TS_EVENTS_IB_PM_CONNECTION_MONITOR_UTIL_CHANGE),
                         NAMED(TRAP_VOLTAGE_CURRENT_ALERT),
                         NAMED(TRAP_POWER_SUPPLY_UP),
                         NAMED(TRAP_FAN_UP)};
  // Guards the fixed bound of the loop in the same way as for the sub-commands. The 51 entries
  // plus the unlisted position 0 make up the table size of 52.
  ASSERT_EQ(51u, sizeof(traps) / sizeof(traps[0]));
  for (size_t i = 0; i < 51; ++i) {
    EXPECT_EQ(static_cast<int32_t>(i + 1), traps[i].value) << traps[i].name;
    // The expected text starts as the enumerator's spelling and is then adapted, because the trap
    // table does not hold the enumerator names as they stand. Deriving it here keeps the two
    // exceptions visible and spares a second list of 51 texts.
    std::string expected = traps[i].name;
    // The general rule would turn this name into NAME_UNKNOWN, so it has to be caught before the
    // prefix is cut.
    if (traps[i].value == TRAP_NAME_UNKNOWN) {
      // kept whole
    } else if (traps[i].value == TRAP_SENSOR) {
      // The text has a TS_ that the enumerator lacks, so no cutting of the name can produce it. It
      // is written out instead.
      expected = "TS_SENSOR";
    } else {
      // Cuts the five characters of TRAP_ from the front and leaves the rest alone, so
      // TRAP_LINK_UP becomes LINK_UP and TRAP_TS_EVENTS_SM_STARTED becomes TS_EVENTS_SM_STARTED.
      expected = expected.substr(std::strlen("TRAP_"));
    }
    // With a std::string on one side the comparison is by content, so EXPECT_EQ is enough here and
    // no STREQ form is needed.
    EXPECT_EQ(expected, trapNameString(traps[i].value));
  }
#undef NAMED
}

// Compares enumerators with literal numbers, so that a reordering shows up here even where no text
// table covers the enumeration. Checking a late value as well as a first one matters: an
// enumerator inserted between SEND at 1 and COM_TIMED_OUT at 8 would push the second to 9 if the
// values are numbered implicitly, while the first stayed right.
TEST(NmMsgEnums, WireValuesOfTheOtherEnumerations) {
  // The enumerations that start at 1 and a few bounds other programs rely on.
  EXPECT_EQ(1, SEND);
  EXPECT_EQ(8, COM_TIMED_OUT);
  EXPECT_EQ(11, DEV_TIMED_REPLIED);
  EXPECT_EQ(1, CABLE);
  EXPECT_EQ(1, NOT_CONNECTED);
  EXPECT_EQ(6, UNDETERMINED_CONNECTION);
  EXPECT_EQ(1, ENV_TYPE_POWER);
  EXPECT_EQ(1, ENV_STATUS_UNKNOWN);
  EXPECT_EQ(9, ENV_STATUS_CUR_ALERT);
  EXPECT_EQ(7, BOX_POWER_UNKNOWN);
  EXPECT_EQ(8, LHCA);
  EXPECT_EQ(6, RESERVED_PORT_STATE);
  EXPECT_EQ(7, RESERVED_PHYSICAL_STATE);
  EXPECT_EQ(4, RESERVED);
  EXPECT_EQ(2, LED_NON_FLASHING);
  // The size of an enumeration without a fixed underlying type is left to the implementation, so
  // it is pinned here. Four bytes is also the width of the int32_t that the text lookups take. The
  // literals are unsigned because sizeof yields an unsigned type.
  EXPECT_EQ(4u, sizeof(eNmMsgCommand));
  EXPECT_EQ(4u, sizeof(eTrapName));
}

// The two groups are told apart by sign: zero and the positive codes run up to at least 28, the
// negative ones from -11 down to -39. Values from inside each group are checked too, because a
// code inserted in the middle could shift its neighbours while the start of the group still
// matched.
TEST(QuorldRc, BoundsOfBothGroups) {
  EXPECT_EQ(0, NM_SUCCESS);
  EXPECT_EQ(10, NM_FAIL_THREAD_CREATE);
  EXPECT_EQ(24, NM_FAIL_DEVICE_NOT_FOUND);
  EXPECT_EQ(28, NM_FAIL_HWS_CLOSED);
  EXPECT_EQ(-11, QUERY_FAILED_AFTER_CMD);
  EXPECT_EQ(-28, MODIFIY_QUEUE_ERROR);
  EXPECT_EQ(-34, SESSION_NOT_OPENNED);
  EXPECT_EQ(-39, SM_DISCOVERING);
}

// One operation with its three minor codes. The value column repeats the request code as a
// literal, which gives the test a number that does not come from the header under test.
struct MinorFamily {
  const char* op;
  uint8_t request;
  uint8_t response;
  uint8_t failure;
  uint8_t value;  // the request code as the protocol fixes it
};

// A family occupies three consecutive codes: QUERY_BPAS is 0x11 for the request, 0x12 for the
// response and 0x13 for the failure, and QUERY_CSPS follows at 0x14. Codes are not unique across
// the groups. QUERY_HWS_MODE and REG_MASK both use 0x40, and IB_ADD_SWITCH and VSERIAL_LIST both
// use 0x01, so a minor code by itself does not identify an operation.
TEST(HsConstants, EveryMinorTripleIsRequestResponseFailure) {
  // The braces do not allow narrowing, so a constant that does not fit into the byte-wide members
  // is refused by the compiler instead of being cut to its low eight bits. Families do not always
  // follow each other without a gap: KV_BPA_ADD_CONNECTION ends at 0x78 and
  // KV_BPA_RESET_CONNECTION starts at 0x7C.
  const MinorFamily families[] = {
      {"QUERY_BPAS", QUERY_BPAS_REQUEST, QUERY_BPAS_RESPONSE, QUERY_BPAS_FAILURE, 0x11},
      {"QUERY_CSPS", QUERY_CSPS_REQUEST, QUERY_CSPS_RESPONSE, QUERY_CSPS_FAILURE, 0x14},
      {"QUERY_GLOBAL_CSPS", QUERY_GLOBAL_CSPS_REQUEST, QUERY_GLOBAL_CSPS_RESPONSE,
       QUERY_GLOBAL_CSPS_FAILURE, 0x17},
      {"QUERY_GLOBAL_BPAS", QUERY_GLOBAL_BPAS_REQUEST, QUERY_GLOBAL_BPAS_RESPONSE,
       QUERY_GLOBAL_BPAS_FAILURE, 0x1A},
      {"QUERY_VERSION", QUERY_VERSION_REQUEST, QUERY_VERSION_RESPONSE, QUERY_VERSION_FAILURE, 0x1D},
      {"QUERY_FSPS", QUERY_FSPS_REQUEST, QUERY_FSPS_RESPONSE, QUERY_FSPS_FAILURE, 0x20},
      {"QUERY_FSP_DATA", QUERY_FSP_DATA_REQUEST, QUERY_FSP_DATA_RESPONSE, QUERY_FSP_DATA_FAILURE,
       0x23},
      {"QUERY_GLOBAL_IPS", QUERY_GLOBAL_IPS_REQUEST, QUERY_GLOBAL_IPS_RESPONSE,
       QUERY_GLOBAL_IPS_FAILURE, 0x26},
      {"QUERY_REMOTE_CSPS", QUERY_REMOTE_CSPS_REQUEST, QUERY_REMOTE_CSPS_RESPONSE,
       QUERY_REMOTE_CSPS_FAILURE, 0x29},
      {"QUERY_REMOTE_BPAS", QUERY_REMOTE_BPAS_REQUEST, QUERY_REMOTE_BPAS_RESPONSE,
       QUERY_REMOTE_BPAS_FAILURE, 0x2C},
      {"QUERY_TRELL_MTMS", QUERY_TRELL_MTMS_REQUEST, QUERY_TRELL_MTMS_RESPONSE,
       QUERY_TRELL_MTMS_FAILURE, 0x2F},
      {"QUERY_VSLIPD", QUERY_VSLIPD_REQUEST, QUERY_VSLIPD_RESPONSE, QUERY_VSLIPD_FAILURE, 0x32},
      {"QUERY_KV_BPAS", QUERY_KV_BPAS_REQUEST, QUERY_KV_BPAS_RESPONSE, QUERY_KV_BPAS_FAILURE, 0x35},
      {"QUERY_KV_BPA_DATA", QUERY_KV_BPA_DATA_REQUEST, QUERY_KV_BPA_DATA_RESPONSE,
       QUERY_KV_BPA_DATA_FAILURE, 0x38},
      {"QUERY_IB_SWITCHES", QUERY_IB_SWITCHES_REQUEST, QUERY_IB_SWITCHES_RESPONSE,
       QUERY_IB_SWITCHES_FAILURE, 0x3B},
      {"QUERY_HWS_MODE", QUERY_HWS_MODE_REQUEST, QUERY_HWS_MODE_RESPONSE, QUERY_HWS_MODE_FAILURE,
       0x40},
      {"QUERY_FSP_BPA", QUERY_FSP_BPA_REQUEST, QUERY_FSP_BPA_RESPONSE, QUERY_FSP_BPA_FAILURE, 0x43},
      {"REG_DRAVIK", REG_DRAVIK_REQUEST, REG_DRAVIK_RESPONSE, REG_DRAVIK_FAILURE, 0x31},
      {"REG_HDWR_SVR", REG_HDWR_SVR_REQUEST, REG_HDWR_SVR_RESPONSE, REG_HDWR_SVR_FAILURE, 0x34},
      {"REG_EL", REG_EL_REQUEST, REG_EL_RESPONSE, REG_EL_FAILURE, 0x37},
      {"REG_FSP_ASYNC", REG_FSP_ASYNC_REQUEST, REG_FSP_ASYNC_RESPONSE, REG_FSP_ASYNC_FAILURE, 0x3A},
      {"REG_MASK_DEL", REG_MASK_DEL_REQUEST, REG_MASK_DEL_RESPONSE, REG_MASK_DEL_FAILURE, 0x3D},
      {"REG_MASK", REG_MASK_REQUEST, REG_MASK_RESPONSE, REG_MASK_FAILURE, 0x40},
      {"REG_RPC_OUT", REG_RPC_OUT_REQUEST, REG_RPC_OUT_RESPONSE, REG_RPC_OUT_FAILURE, 0x43},
      {"REG_CIM_CLIENTD", REG_CIM_CLIENTD_REQUEST, REG_CIM_CLIENTD_RESPONSE,
       REG_CIM_CLIENTD_FAILURE, 0x46},
      {"REG_KV_BPA_ASYNC", REG_KV_BPA_ASYNC_REQUEST, REG_KV_BPA_ASYNC_RESPONSE,
       REG_KV_BPA_ASYNC_FAILURE, 0x49},
      {"REG_SEND_TO_CLIENT", REG_SEND_TO_CLIENT_REQUEST, REG_SEND_TO_CLIENT_RESPONSE,
       REG_SEND_TO_CLIENT_FAILURE, 0x4C},
      {"BPA_NO_DATA", BPA_NO_DATA_REQUEST, BPA_NO_DATA_RESPONSE, BPA_NO_DATA_FAILURE, 0x51},
      {"BPA_DATA", BPA_DATA_REQUEST, BPA_DATA_RESPONSE, BPA_DATA_FAILURE, 0x54},
      {"CSP", CSP_REQUEST, CSP_RESPONSE, CSP_FAILURE, 0x57},
      {"FSP_PASSTHROUGH", FSP_PASSTHROUGH_REQUEST, FSP_PASSTHROUGH_RESPONSE,
       FSP_PASSTHROUGH_FAILURE, 0x60},
      {"FSP_ADD_CONNECTION", FSP_ADD_CONNECTION_REQUEST, FSP_ADD_CONNECTION_RESPONSE,
       FSP_ADD_CONNECTION_FAILURE, 0x63},
      {"FSP_CHANGE_PASSWORD", FSP_CHANGE_PASSWORD_REQUEST, FSP_CHANGE_PASSWORD_RESPONSE,
       FSP_CHANGE_PASSWORD_FAILURE, 0x66},
      {"FSP_RESET_CONNECTION", FSP_RESET_CONNECTION_REQUEST, FSP_RESET_CONNECTION_RESPONSE,
       FSP_RESET_CONNECTION_FAILURE, 0x69},
      {"FSP_SET_PLATFORM_PWD", FSP_SET_PLATFORM_PWD_REQUEST, FSP_SET_PLATFORM_PWD_RESPONSE,
       FSP_SET_PLATFORM_PWD_FAILURE, 0x6C},
      {"FSP_TEMP_DISCONNECT_ALL_FSPS", FSP_TEMP_DISCONNECT_ALL_FSPS_REQUEST,
       FSP_TEMP_DISCONNECT_ALL_FSPS_RESPONSE, FSP_TEMP_DISCONNECT_ALL_FSPS_FAILURE, 0x70},
      {"KV_BPA_PASSTHROUGH", KV_BPA_PASSTHROUGH_REQUEST, KV_BPA_PASSTHROUGH_RESPONSE,
       KV_BPA_PASSTHROUGH_FAILURE, 0x73},
      {"KV_BPA_ADD_CONNECTION", KV_BPA_ADD_CONNECTION_REQUEST, KV_BPA_ADD_CONNECTION_RESPONSE,
       KV_BPA_ADD_CONNECTION_FAILURE, 0x76},
      {"KV_BPA_RESET_CONNECTION", KV_BPA_RESET_CONNECTION_REQUEST, KV_BPA_RESET_CONNECTION_RESPONSE,
       KV_BPA_RESET_CONNECTION_FAILURE, 0x7C},
      {"KV_BPA_SET_PLATFORM_PWD", KV_BPA_SET_PLATFORM_PWD_REQUEST, KV_BPA_SET_PLATFORM_PWD_RESPONSE,
       KV_BPA_SET_PLATFORM_PWD_FAILURE, 0x7F},
      {"FSP_SYNC_PWD", FSP_SYNC_PWD_REQUEST, FSP_SYNC_PWD_RESPONSE, FSP_SYNC_PWD_FAILURE, 0x82},
      {"KV_BPA_SYNC_PWD", KV_BPA_SYNC_PWD_REQUEST, KV_BPA_SYNC_PWD_RESPONSE,
       KV_BPA_SYNC_PWD_FAILURE, 0x85},
      {"IB_ADD_SWITCH", IB_ADD_SWITCH_REQUEST, IB_ADD_SWITCH_RESPONSE, IB_ADD_SWITCH_FAILURE, 0x01},
      {"IB_REMOVE_SWITCH", IB_REMOVE_SWITCH_REQUEST, IB_REMOVE_SWITCH_RESPONSE,
       IB_REMOVE_SWITCH_FAILURE, 0x04},
      {"VSERIAL_LIST", VSERIAL_LIST_REQUEST, VSERIAL_LIST_RESPONSE, VSERIAL_LIST_FAILURE, 0x01},
      {"VSERIAL_OPEN", VSERIAL_OPEN_REQUEST, VSERIAL_OPEN_RESPONSE, VSERIAL_OPEN_FAILURE, 0x04},
      {"VSERIAL_CLOSE", VSERIAL_CLOSE_REQUEST, VSERIAL_CLOSE_RESPONSE, VSERIAL_CLOSE_FAILURE, 0x07},
      {"VSERIAL_WRITE", VSERIAL_WRITE_REQUEST, VSERIAL_WRITE_RESPONSE, VSERIAL_WRITE_FAILURE, 0x0A},
  };
  for (const auto& f : families) {
    // Anchors the family to its literal. The two spacing checks below are relative to the request
    // and would still pass if all three codes had moved by the same amount.
    EXPECT_EQ(f.value, f.request) << f.op;
    // The addition is done in int, so the sum does not wrap at 0xFF. For KV_BPA_SYNC_PWD with
    // request 0x85 the response must be 0x86 and the failure 0x87.
    EXPECT_EQ(f.request + 1, f.response) << f.op;
    EXPECT_EQ(f.request + 2, f.failure) << f.op;
  }
  // Stands outside the table because it is checked as a single code, with no response or failure
  // beside it. It comes directly after the VSERIAL_WRITE family, which takes 0x0A to 0x0C.
  EXPECT_EQ(0x0D, VSERIAL_INBOUND);
}

TEST(HsConstants, MasksAndCombinations) {
  // The two flags are bits 18 and 19, that is 0x40000 and 0x80000, which together give 0xC0000.
  // HS_IB_ADAPTER is the next bit, 20.
  EXPECT_EQ(0xC0000u, HS_QUORL_LISTEN | HS_QUORL_VPORTS);
  EXPECT_EQ(0x100000u, HS_IB_ADAPTER);
  // The combined masks are compared with the flags they are made of, so a failure points at a
  // missing or extra member. With the bit positions checked below, this list comes to 0x3833 and
  // HS_EL_LIST to 0xD94.
  EXPECT_EQ(HS_SWITCH | HS_ADAPTER | HS_SERVER | HS_DRAVIK_MASTER | HS_QUORUM | HS_KV_SWITCH |
                HS_KV_ADAPTER,
            HS_DRAVIK_LIST);
  EXPECT_EQ(HS_BPA | HS_SERVER | HS_EL_MASTER | HS_EL_LISTEN | HS_EL_BCAST | HS_QUORUM, HS_EL_LIST);
  // The register-mask operation word of HwsMsg is built from these two.
  EXPECT_EQ(0x2040, (HS_REGISTER << 8) + REG_MASK_REQUEST);
  // Every mask bit is a distinct single bit.
  const uint32_t bits[] = {HS_SWITCH,      HS_ADAPTER,       HS_BPA,           HS_CSP,
                           HS_SERVER,      HS_DRAVIK_MASTER, HS_DRAVIK_LISTEN, HS_EL_MASTER,
                           HS_EL_LISTEN,   HS_DRAVIK_BCAST,  HS_EL_BCAST,      HS_QUORUM,
                           HS_KV_SWITCH,   HS_KV_ADAPTER,    HS_KV_BPA,        HS_DRAVIK_VPORTS,
                           HS_LPAR_VPORTS, HS_TLOG_LISTEN,   HS_QUORL_LISTEN,  HS_QUORL_VPORTS,
                           HS_IB_ADAPTER,  HS_KV_HWS_STATE};
  // The array is in ascending bit order and the index is the expected bit number, so HS_SWITCH
  // must be 1 and HS_KV_HWS_STATE at index 21 must be 0x200000. Matching a different shift for
  // each entry is what proves that no two flags overlap. A new flag goes in at the index of its
  // bit.
  for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); ++i) {
    EXPECT_EQ(1u << i, bits[i]) << i;
  }
}

// Literal checks of constants that have no table. The literals carry a u suffix where the constant
// is compared as unsigned, which keeps signed and unsigned operands from being mixed.
TEST(HsConstants, HeaderAndErrorCodes) {
  // All four bytes are equal, so this word looks the same in either byte order and a check on it
  // cannot reveal a byte-order mistake.
  EXPECT_EQ(0xABABABABu, HS_BOP);
  EXPECT_EQ(30u, HS_HEADER_SIZE);
  EXPECT_EQ(16u, HS_CORRELATOR_SIZE);
  EXPECT_EQ(1000u, HS_INVALID_PACKET);
  EXPECT_EQ(1004u, HS_MSG_TIME_OUT);
  EXPECT_EQ(1018u, IB_SWITCH_REMOVE_INVALID_IP);
  EXPECT_EQ(2, FSP_TYPE);
  EXPECT_EQ(1u, STANDALONE_MODE);
}

}  // namespace
