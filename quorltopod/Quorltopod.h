// Quorltopod: the topology daemon. One object per process keeps the fabric
// topology (boxes, their FRUs, nodes and ports, the subnets as their master
// subnet managers report them), the devices and peer consoles the central
// daemon reports, and writes the topology database file TopoDB.
//
// Members live in their own files: the class constants and construction
// (Quorltopod.cpp), the location-code cutters, keys and lookups
// (QuorltopodDb.cpp), the database writer (QuorltopodExplore.cpp).
//
// Locks: `devs_map_mutex` guards `dev_list` and `sibling_trells`;
// `ddb_mutex` guards `pending_explores`; a thread that needs both takes
// `devs_map_mutex` first, and either before any queue's own mutex.
// `topo_devices`, `sm_subnets` and `logical_physical` belong to the
// incoming-message thread alone and take no lock.
#ifndef QUORL_QUORLTOPOD_H
#define QUORL_QUORLTOPOD_H

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmTrace.h"
#include "PortTopo.h"
#include "SmSubnet.h"
#include "TopoDbFiles.h"
#include "TopoDevice.h"
#include "TrellInfo.h"

class Quorltopod : public NmDaemon {
 public:
  static const std::string TABLE_CLUSTER;
  static const std::string TABLE_CHASSIS;
  static const std::string TABLE_NODE;
  static const std::string TABLE_LPAR;
  static const std::string TABLE_PORT;
  static const std::string TOPO_DB_FILE;
  static const std::string TOPO_DB_TMP_FILE;
  static const std::string TOPO_EVENTS_CONFIG;
  static const std::string NM_TOPO_TRACE_FILE;
  // Module version of the daemon's trace lines.
  static constexpr const char* VERSION = "1.8";
  // Length of the database's first line, the time stamp at its start.
  static constexpr size_t DB_FIRST_LINE_LEN = 97;

  // Throws -1 when a mutex cannot be set up.
  Quorltopod();
  ~Quorltopod() override;
  Quorltopod(const Quorltopod&) = delete;
  Quorltopod& operator=(const Quorltopod&) = delete;

  NmTrace& trace() { return nm_trace; }

  // ---- Location codes and keys (QuorltopodDb.cpp) ----
  // Position of the "-" that starts the card part ("-C<digit>" right behind
  // "-P<digits>"), npos when there is none.
  std::string::size_type findCardPos(const std::string& loc_code) const;
  // The box that owns the code: the text before the first "-P", or, when
  // that is no box, the last CEC whose nodes (else FRUs) hold the card.
  std::string parseBoxLocCode(const std::string& loc_code);
  std::string parseNodeLocCode(const std::string& loc_code) const;
  int parsePortIndexFromLocCode(const std::string& loc_code) const;
  std::string parseNodeKeyFromPortKey(const std::string& node_ports_key) const;
  std::string buildNodePortsKey(const std::string& nloc_code, const std::string& nguid,
                                int pid) const;
  std::string buildLogicalPhysicalKey(const std::string& node_guid, int pid) const;
  // Comma lists, edited by plain text search.
  std::string addSubStr(const std::string& from_str, const std::string& add_str) const;
  std::string removeSubStr(const std::string& from_str, const std::string& rm_str) const;

  // ---- Topology lookups (QuorltopodDb.cpp) ----
  // Walks in key order; out-parameters that are copies stay untouched on a
  // miss, pointers are null. The dev_list look-ups (mapLocCodeToId,
  // mapDevIdToLocCode, getSmmDevItr) take no lock: their callers hold
  // devs_map_mutex.
  std::string findPortGuidInPorts(const std::string& nbr_port_guid,
                                  const std::map<std::string, PortTopo>& node_ports) const;
  std::string findNodeLocCodeByGuidInDevs(const std::string& nbr_node_guid) const;
  bool findNeighborByGuidAndPortInDevs(const std::string& node_guid, int id, PortTopo*& nbr_ptr);
  bool findPortByGuidAndPortInDevs(const std::string& node_guid, int index, PortTopo*& port_ptr);
  bool findPortByLocCode(const std::string& loc_code, PortTopo*& port_ptr, NodeTopo*& node_ptr);
  int findSubnetByGuidInSubnets(const std::string& nbr_node_guid, SmDevice& node_sm_device);
  std::string findPortSmmInfo(const std::string& port_node_guid, int port_id,
                              PortTopo& sm_port_info);
  int mapLocCodeToId(const std::string& req_loc_code) const;
  std::string mapDevIdToLocCode(int use_dev_id) const;
  int mapPortGuidToIndex(const std::string& subnet_prefix, const std::string& req_port_guid) const;
  // The node GUID followed by one NUL byte; empty on a miss.
  std::string mapPortGuidToNodeGuid(const std::string& subnet_prefix,
                                    const std::string& req_port_guid) const;
  std::string getNbrLocCode(const std::string& physLocCode);
  bool findPortDiagMode(const std::string& port_loc_code) const;
  std::map<int, NmDevice>::iterator getSmmDevItr(std::map<int, PortTopo>::iterator port_itr,
                                                 std::string& master_loc_code);
  bool findNodeByLocCode(const std::string& loc_code, NodeTopo*& node_ptr);
  bool findLHCAByLocCode(const std::string& loc_code, PortTopo*& port_ptr, NodeTopo*& node_ptr);
  // Removes the first subnet with the new one's prefix, then inserts it
  // under `loc_code` unless that key is still taken.
  void insertSubnet(const std::string& loc_code, const SmSubnet& subnet);
  // The master's location code of the first subnet with this prefix.
  std::string getSMLocCodeByPrefix(const std::string& subnet_prefix) const;

  // ---- Topology database (QuorltopodExplore.cpp) ----
  // Replaces TopoDB whole through TopoDB.tmp: 0, or -1 with TopoDB as it
  // was. Takes devs_map_mutex itself for the TRELLs and Chassis sections,
  // so the caller must not hold it. `table` only names the change in the
  // trace.
  int writeTopoDB(const std::string& table);
  // The file's whole text, time stamp included (the writer's render step).
  std::string renderTopoDB();
  // The console line of the TRELLs section.
  static std::string showTrell(const TrellInfo& trell);
  // Local time as hh:mm:ss:MM/DD/YYYY.
  static std::string stampText(time_t when);
  // The writer's file calls; tests install their own.
  void setDbFiles(TopoDbFiles* files) {
    db_files = files != nullptr ? files : &TopoDbFiles::system();
  }

  // ---- State ----
  std::map<int, NmDevice> dev_list;
  std::map<int, TrellInfo> sibling_trells;
  std::map<std::string, TopoDevice> topo_devices;
  std::map<std::string, SmSubnet> sm_subnets;
  std::map<std::string, std::string> logical_physical;
  pthread_mutex_t devs_map_mutex;
  pthread_mutex_t ddb_mutex;
  // How long the last database write held devs_map_mutex (monotonic
  // nanoseconds), for measurements.
  int64_t devs_map_hold_ns = 0;

 private:
  // Renders the TRELLs and Chassis sections under devs_map_mutex.
  void renderDeviceSections(std::string& out);
  // Renders every section after the first two lines.
  void renderSections(std::string& out);
  int writeAll(int fd, const std::string& text);

  TopoDbFiles* db_files = &TopoDbFiles::system();
};

#endif
