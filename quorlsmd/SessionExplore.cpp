// Session::fullExplore: everything a full explore reports about one switch,
// read over one open session into the session's result, in a fixed order:
// subnet managers (ending the explore with SM_DISCOVERING while one is not
// settled), interfaces, identify LED, interface and slot maps, cards, back
// plane, time, system group, boot configuration, port connection types
// (software 2.5 and later), power supplies, fans, sensors, and the master
// walk when the switch holds the subnet-manager master.
//
// Runs on the explore worker thread.
#include <cstdlib>
#include <string>

#include "QuorldRc.h"
#include "QuorlsmdTrace.h"
#include "Session.h"

namespace {
// Collects one switch's state by reading SNMP tables and scalars one after another and handing
// each reply to a parser on the shared result object. Each macro step takes the same path: walk a
// subtree, return the error code if that failed, otherwise parse and trace. Two early findings
// steer later steps: the subnet-manager statuses decide whether exploreMaster runs, and the
// software version from the boot configuration decides whether connection types are read. An early
// return leaves in result what the finished steps had parsed.
const oid SM_CONFIG_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 1, 1};
const oid IF_TBL_OID[] = {1, 3, 6, 1, 2, 1, 2, 2};
// The trailing 0 in this group's OIDs names the single instance of a scalar object, so each is
// read by its exact name with exploreVariable. The table OIDs stop above the instances and are
// walked with exploreTable.
const oid tsDiagChassisModuleType_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 1, 0};
const oid tsDiagChassisModuleNumber_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 2, 0};
const oid tsDiagChassisTest_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 3, 0};
const oid tsDiagChassisIterations_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 4, 0};
const oid tsDiagChassisAction_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 5, 0};
const oid tsDiagChassisResult_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 6, 0};
const oid tsDiagChassisPercentageCompleted_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 7, 3, 4, 0};
const oid tsDiagChassisResultString_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 8, 0};
const oid tsDiagChassisOption_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3, 9, 0};
const oid IF_INDEX_TO_DEV_PORT_MAP_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6};
const oid NODEGUID_TO_SLOTID_MAP_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4};
const oid CARD_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5};
const oid BACK_PLANE_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13};
const oid TS_NTP_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4};
const oid TS_SYS_INFO_OID[] = {1, 3, 6, 1, 2, 1, 1};
const oid TS_BOOTCONFIG_INFO_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3};
const oid TS_DEVPORT_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 6, 2, 0};
const oid TS_DEVPORT_CONN_TYPE_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 6, 1, 1, 18};
const oid POWER_SUPPLY_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3};
const oid FAN_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2};
const oid SENSOR_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4};

// The leading decimal number of `text`, 0 when there is none.
int leadingNumber(const std::string& text) {
  // strtol stops at the first character that is not a digit, so "5x" gives 5. The version test
  // relies on this to ignore a suffix after a number.
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}
}  // namespace

// One walk step: walk, progress line, stop on failure, parse, then the
// records between two banner lines.
#define EXPLORE_STEP(OID, MAXREP, PARSE, DUMP, PROGRESS, BANNER)                \
  do {                                                                          \
    VarList explore_reply_vars = exploreTable(rc, OID, OID_COUNT(OID), MAXREP); \
    SMD_TRACE(appl_name, PROGRESS, dev_ip_addr.c_str(), rc);                    \
    if (rc != 0) {                                                              \
      SessionResult::freeResponse(explore_reply_vars);                          \
      return rc;                                                                \
    }                                                                           \
    rc = result.PARSE(explore_reply_vars);                                      \
    SMD_TRACE(appl_name, BANNER);                                               \
    DUMP;                                                                       \
    SMD_TRACE(appl_name, BANNER);                                               \
  } while (0)
// VEC is the bare name of a container in result. The dump text goes through "%s" so that a percent
// sign in it is printed and not taken as a format.
#define DUMP_ALL(VEC) \
  for (const auto& record : result.VEC) SMD_TRACE(appl_name, "%s", record.dumpInfo().c_str())
#define DUMP_ONE(RECORD) SMD_TRACE(appl_name, "%s", result.RECORD.dumpInfo().c_str())
// Uses the caller's rc, result, appl_name and dev_ip_addr and can return from the enclosing
// function, so it only fits where an int code is returned. PROGRESS must take a string and then an
// int. The reply is freed only on the failed path; on success the parser receives it and the step
// does not touch it again.
#define WALK_STEP(OID, MAXREP, PARSE, VEC, PROGRESS, BANNER) \
  EXPLORE_STEP(OID, MAXREP, PARSE, DUMP_ALL(VEC), PROGRESS, BANNER)
#define SCALAR_STEP(OID, MAXREP, PARSE, RECORD, PROGRESS, BANNER) \
  EXPLORE_STEP(OID, MAXREP, PARSE, DUMP_ONE(RECORD), PROGRESS, BANNER)

// A failed read returns its code at once and the later steps are not tried. rc also takes each
// parser's return value, so on a switch without a master the final code is the one from
// parseSensorInfo.
int Session::fullExplore() {
  int rc = 0;
  bool hasMasterSM = false;
  bool in_discovering = false;

  // Step 1: subnet managers; an unsettled one ends the explore.
  {
    VarList explore_reply_vars =
        exploreTable(rc, SM_CONFIG_TBL_OID, OID_COUNT(SM_CONFIG_TBL_OID), 14);
    SMD_TRACE(appl_name, "ip-addr=%s - explore SmConfigInfo rc=%d", dev_ip_addr.c_str(), rc);
    if (rc != 0) {
      SessionResult::freeResponse(explore_reply_vars);
      return rc;
    }
    rc = result.parseSmConfigInfo(explore_reply_vars);
    SMD_TRACE(appl_name, "******** SM CONFIG INFO ************");
    for (const smConfigInfo& sm : result.sms) {
      SMD_TRACE(appl_name, "%s", sm.dumpInfo().c_str());
      // A status of -1 counts the same as DISCOVERING. One such manager is enough, even when
      // another is already MASTER. With no managers in the list neither loop finds anything: the
      // explore goes on and the master walk is skipped.
      if (sm.getSmOperStatus() == -1 || sm.getSmOperStatus() == DISCOVERING) {
        in_discovering = true;
        break;
      }
    }
    if (in_discovering) return SM_DISCOVERING;
    SMD_TRACE(appl_name, "******** SM CONFIG INFO ************");
    for (const smConfigInfo& sm : result.sms) {
      if (sm.getSmOperStatus() == MASTER) {
        hasMasterSM = true;
        break;
      }
    }
  }

  WALK_STEP(IF_TBL_OID, 220, parseInterfaceInfo, interfaces,
            "ip-addr=%s - explore InterfaceInfo rc=%d", "******** INTERFACE INFO ************");

  // Step 3: the identify LED, from the chassis diagnostic objects.
  {
    // The pointers in this array do not carry the array lengths, so diag_lens repeats them in the
    // same order. Both lists and the diag[] indexes below must be changed together.
    const oid* diag_oids[] = {tsDiagChassisModuleType_oid,
                              tsDiagChassisModuleNumber_oid,
                              tsDiagChassisTest_oid,
                              tsDiagChassisIterations_oid,
                              tsDiagChassisAction_oid,
                              tsDiagChassisResult_oid,
                              tsDiagChassisPercentageCompleted_oid,
                              tsDiagChassisResultString_oid,
                              tsDiagChassisOption_oid};
    const unsigned diag_lens[] = {OID_COUNT(tsDiagChassisModuleType_oid),
                                  OID_COUNT(tsDiagChassisModuleNumber_oid),
                                  OID_COUNT(tsDiagChassisTest_oid),
                                  OID_COUNT(tsDiagChassisIterations_oid),
                                  OID_COUNT(tsDiagChassisAction_oid),
                                  OID_COUNT(tsDiagChassisResult_oid),
                                  OID_COUNT(tsDiagChassisPercentageCompleted_oid),
                                  OID_COUNT(tsDiagChassisResultString_oid),
                                  OID_COUNT(tsDiagChassisOption_oid)};
    std::string diag[9];
    for (int i = 0; i < 9; ++i) {
      // A failure on any of the nine returns before led_state is assigned, so the result keeps its
      // earlier LED value.
      diag[i] = exploreVariable(rc, diag_oids[i], diag_lens[i]);
      if (rc != 0) return rc;
    }
    // The replies are compared as printed text, type prefix included, so a bare "5" would not
    // match. Module type, test, action and result must all agree: 5, 2, 1, 2 gives LED_FLASHING,
    // while 5, 2, 2, 2 gives LED_NON_FLASHING. The other five values are only traced.
    bool flashing = diag[0] == "INTEGER: 5" && diag[2] == "INTEGER: 2" && diag[4] == "INTEGER: 1" &&
                    diag[5] == "INTEGER: 2";
    result.led_state = flashing ? LED_FLASHING : LED_NON_FLASHING;
    SMD_TRACE(appl_name,
              "diag_chassis_module_type=%s,diag_chassis_module_number=%s,diag_chassis_test=%s,"
              "diag_chassis_iterations=%s,diag_chassis_action_type=%s,diag_chassis_result=%s,"
              "diag_chassis_percentage_completed=%s,diag_chassis_result_str=%s,"
              "diag_chassis_option=%s",
              diag[0].c_str(), diag[1].c_str(), diag[2].c_str(), diag[3].c_str(), diag[4].c_str(),
              diag[5].c_str(), diag[6].c_str(), diag[7].c_str(), diag[8].c_str());
  }

  WALK_STEP(IF_INDEX_TO_DEV_PORT_MAP_TBL_OID, 30, parseIfIndexToDevMapInfo, if_to_port_map,
            "ip-addr=%s - explore IfIndexToDevMapInfo rc=%d",
            "******** IFINDEXTODEVPORTMAP INFO ************");
  WALK_STEP(NODEGUID_TO_SLOTID_MAP_TBL_OID, 30, parseNodeGuidToSlotMap, nodeguid_to_slot_map,
            "ip-addr=%s - explore NodeGuidToSlotMap rc=%d",
            "******** NODEGUID_TO_SLOT_MAP INFO ************");
  WALK_STEP(CARD_TBL_OID, 100, parseCardInfo, cards, "ip-addr=%s - explore CardInfo rc=%d",
            "******** CARD INFO ************");
  SCALAR_STEP(BACK_PLANE_TBL_OID, 8, parseBackPlaneInfo, chassis,
              "ip-addr=%s - explore BackPlaneInfo rc=%d", "******** BACKPLANE INFO ************");
  SCALAR_STEP(TS_NTP_OID, 5, parseTimeInfo, localTime, "ip-addr=%s -  explore TimeInfo rc=%d",
              "******** TS_TIME INFO ************");
  SCALAR_STEP(TS_SYS_INFO_OID, 7, parseSysInfo, sysInfo, "ip-addr=%s -  explore SysInfo rc=%d",
              "******** TS_SYS INFO ************");
  // Must come before the version test, which takes the software version from the bootConfigInfo
  // filled here.
  SCALAR_STEP(TS_BOOTCONFIG_INFO_OID, 8, parseBootConfigInfo, bootConfigInfo,
              "ip-addr=%s - explore BootConfigInfo rc=%d",
              "******** BOOT_CONFIG INFO ************");

  // Software version test: connection types exist from version 2.5 on.
  {
    // The number starts after the first '-' if there is one. In "X-2.5.0" that is at 1, so from is
    // 2; the dot at 3 ends the major number 2, the dot at 5 ends the minor number 5, and the
    // connection types are read. An empty version gives 0 and 0 and skips them.
    std::string cur_ver = result.bootConfigInfo.getBootConfigSwVer();
    size_t starting_pos = cur_ver.find('-');
    size_t from = starting_pos == std::string::npos ? 0 : starting_pos + 1;
    size_t ending_pos = cur_ver.find('.', from);
    int major_number = 0;
    int minor_number = 0;
    if (ending_pos == std::string::npos) {
      major_number = leadingNumber(cur_ver.substr(from));
      minor_number = leadingNumber(cur_ver);
    } else {
      major_number = leadingNumber(cur_ver.substr(from, ending_pos - from));
      size_t ending_minor = cur_ver.find('.', ending_pos + 1);
      minor_number =
          leadingNumber(ending_minor == std::string::npos
                            ? cur_ver.substr(ending_pos + 1)
                            : cur_ver.substr(ending_pos + 1, ending_minor - ending_pos - 1));
    }
    SMD_TRACE(appl_name, "major number=%d, minor_number=%d", major_number, minor_number);
    // The parts are compared as numbers, not as text, so 2.10 passes where 2.4 does not, and 3.0
    // passes whatever its minor number.
    bool query_conn_type_needed = major_number > 2 || (major_number == 2 && minor_number > 4);
    if (query_conn_type_needed) {
      std::string size_text =
          exploreVariable(rc, TS_DEVPORT_TBL_OID, OID_COUNT(TS_DEVPORT_TBL_OID));
      if (rc != 0) return rc;
      unsigned ts_port_tbl_size = 0;
      size_t pos = size_text.find("INTEGER: ");
      if (pos != std::string::npos) {
        // The prefix is nine characters long and at most four characters after it are read, so the
        // size cannot pass 9999: "INTEGER: 24" gives 24. An absent prefix or a negative number
        // gives 0.
        long size = std::strtol(size_text.substr(pos + 9, 4).c_str(), nullptr, 10);
        ts_port_tbl_size = size > 0 ? static_cast<unsigned>(size) : 0;
      }
      SMD_TRACE(appl_name, "TS_PORT_TBL size=%u", ts_port_tbl_size);
      // The size just read serves as the repetition count, where the other steps pass fixed
      // numbers. The trace lists if_to_port_map again, the container of the earlier port map step.
      WALK_STEP(TS_DEVPORT_CONN_TYPE_OID, static_cast<int>(ts_port_tbl_size), parsePortConnTypeInfo,
                if_to_port_map, "ip-addr=%s - explore PortConnTypeInfo rc=%d",
                "******** IFINDEXTODEVPORTMAP INFO ************");
    }
  }

  WALK_STEP(POWER_SUPPLY_TBL_OID, 30, parsePowerSupplyInfo, powers,
            "ip-addr=%s - explore PowerSupplyInfo rc=%d",
            "******** POWER_SUPPLY INFO ************");
  WALK_STEP(FAN_TBL_OID, 52, parseFanInfo, fans, "ip-addr=%s - explore FanInfo rc=%d",
            "******** FAN INFO ************");
  WALK_STEP(SENSOR_TBL_OID, 28, parseSensorInfo, sensors, "ip-addr==%s - explore SensorInfo rc=%d.",
            "******** SENSOR INFO ************");

  // exploreMaster adds to the same result, and its code becomes that of the whole explore: a
  // failure there is reported although the steps above succeeded.
  if (hasMasterSM) rc = exploreMaster();
  return rc;
}
