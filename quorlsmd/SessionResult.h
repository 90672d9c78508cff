// SessionResult: everything one Session read from one switch: the back-plane
// record, the identify LED state, one vector of row records per walked table
// and three scalar records.
//
// Every parse operation takes over the variables it is given and releases
// them on every path. Table rows are assembled by the row index that follows
// the column in each variable's name, never by position, so a missing cell
// leaves that field unset instead of shifting values into another row.
// Records come out in the order in which their rows first appear. Exception
// values (noSuchObject, noSuchInstance, endOfMibView) are never parsed.
//
// Used by one thread only (the one that owns the Session).
#ifndef QUORL_SESSION_RESULT_H
#define QUORL_SESSION_RESULT_H

#include <vector>

#include "IfToPortMap.h"
#include "InterfaceInfo.h"
#include "LinkInfo.h"
#include "NodeGuidToSlotMap.h"
#include "NodeInfo.h"
#include "PortInfo.h"
#include "SmConfigInfo.h"
#include "SmNetPartition.h"
#include "SnmpText.h"
#include "TrapRecver.h"
#include "TsBootConfigInfo.h"
#include "TsCardInfo.h"
#include "TsFan.h"
#include "TsPowerSupply.h"
#include "TsSensor.h"
#include "TsSwBoard.h"
#include "TsSysInfo.h"
#include "TsTimeInfo.h"

class SessionResult {
 public:
  SessionResult() = default;
  ~SessionResult();
  SessionResult(const SessionResult&) = delete;
  SessionResult& operator=(const SessionResult&) = delete;

  int parseNodeInfo(VarList vars);
  int parseInterfaceInfo(VarList vars);
  int parseIfIndexToDevMapInfo(VarList vars);
  int parseLinkInfo(VarList vars);
  int parsePartitionInfo(VarList vars);
  int parseCardInfo(VarList vars);
  int parsePowerSupplyInfo(VarList vars);
  int parseFanInfo(VarList vars);
  int parseSensorInfo(VarList vars);
  int parseSmConfigInfo(VarList vars);
  int parseNodeGuidToSlotMap(VarList vars);
  int parseTrapRecverInfo(VarList vars);
  int parseBackPlaneInfo(VarList vars);
  int parseTimeInfo(VarList vars);
  int parseSysInfo(VarList vars);
  int parseBootConfigInfo(VarList vars);
  // Eight column walks of the port table, in the order node GUID, interface
  // index, width enabled, width active, width supported, state, physical
  // state, base LID. The node GUID column decides which rows exist.
  int parsePortInfo(VarList guid, VarList ifindex, VarList width_enabled, VarList width_active,
                    VarList width_supported, VarList state, VarList phy_state, VarList base_lid);
  // Six column walks of one node's ports, each with the root it was walked
  // under: interface index, enabled, active, supported, state, physical state.
  int parseNodePortInfo(VarList ifindex, const std::vector<oid>& ifindex_root, VarList enabled,
                        const std::vector<oid>& enabled_root, VarList active,
                        const std::vector<oid>& active_root, VarList supported,
                        const std::vector<oid>& supported_root, VarList state,
                        const std::vector<oid>& state_root, VarList phy_state,
                        const std::vector<oid>& phy_state_root);
  // Four column walks of one node's neighbour rows: local port, neighbour
  // GUID, neighbour port, neighbour type.
  int parseNodeLinkInfo(VarList local_port, const std::vector<oid>& local_port_root,
                        VarList nbr_guid, const std::vector<oid>& nbr_guid_root, VarList nbr_port,
                        const std::vector<oid>& nbr_port_root, VarList nbr_type,
                        const std::vector<oid>& nbr_type_root);
  // The connection-type column of the vendor port table, indexed by ifIndex.
  int parsePortConnTypeInfo(VarList vars);

  // Releases every variable of the list.
  static void freeResponse(VarList vars);

  tsSwBoard chassis;
  eChassisLedState led_state = LED_STATE_UNAVAILABLE;
  std::vector<NodeInfo> nodes;
  std::vector<InterfaceInfo> interfaces;
  std::vector<IfToPortMap> if_to_port_map;
  std::vector<LinkInfo> links;
  std::vector<smConfigInfo> sms;
  std::vector<tsCardInfo> cards;
  std::vector<tsPowerSupply> powers;
  std::vector<smNetPartition> partitions;
  std::vector<PortInfo> ports;
  std::vector<TsFan> fans;
  std::vector<TsSensor> sensors;
  std::vector<NodeGuidToSlotMap> nodeguid_to_slot_map;
  std::vector<TrapRecver> trap_recvers;
  TsTimeInfo localTime;
  TsSysInfo sysInfo;
  TsBootConfigInfo bootConfigInfo;
};

#endif
