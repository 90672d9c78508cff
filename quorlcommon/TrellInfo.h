// TrellInfo: the record of one management console of the cluster (the own
// console and its peers).
//
// The central daemon builds one per console from the hardware server's
// console list and sends them in the console section of the topology
// daemon's registration acknowledgement; the topology daemon reads them back
// with setPeerTrell and writes them into its database.
//
// The two addresses are IPv4 numbers with the first octet in the most
// significant byte, as the hardware server reports them and the topology
// database prints them; the console entry carries them as they are stored.
//
// Console entry, integers host order and unaligned:
//   0 up_time seconds i32, 4 microseconds i32, 8 master u8, 9 id i32,
//   13 ip_addr u32, 17 ip_addr_reserved u32, 21 hws_connection_status u8,
//   22 then five texts, each a u32 length and that many bytes (mtms, name,
//   trell_version, ela_version, quorl_version).
// The entry is 42 bytes plus the five text lengths.
#ifndef QUORL_TRELLINFO_H
#define QUORL_TRELLINFO_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

class NmTrace;

class TrellInfo {
 public:
  static const int ENTRY_FIXED_BYTES = 42;

  // An empty record, filled later by setPeerTrell.
  TrellInfo(const std::string& appl_name, NmTrace* pnm_trace);
  // A known console; its name is looked up from ip_addr (blocks on the
  // resolver).
  TrellInfo(const std::string& appl_name, NmTrace* pnm_trace, const std::string& mtms,
            struct timeval up_time, bool master, int id, uint32_t ip_addr,
            uint32_t ip_addr_reserved, uint8_t hws_connection_status,
            const std::string& trell_version, const std::string& ela_version,
            const std::string& quorl_version);

  int getId() const { return id; }
  std::string getMtms() const { return mtms; }
  std::string getName() const { return name; }
  std::string getTrellVersion() const { return trell_version; }
  std::string getElaVersion() const { return ela_version; }
  std::string getQuorlVersion() const { return quorl_version; }
  uint32_t getIpAddr() const { return ip_addr; }
  uint32_t getIpAddrReserved() const { return ip_addr_reserved; }
  struct timeval getUpTime() const {
    return up_time;
  }
  uint8_t getHwsConnectionStatus() const { return hws_connection_status; }
  bool isMaster() const { return master; }
  void setQuorlVersion(const std::string& v) { quorl_version = v; }

  // The serialised console entry.
  std::string getPeerTrell() const;
  // Fills the record from the entry at the start of `data` and returns the
  // entry's length. An entry whose fields or announced text lengths reach
  // past `size` bytes is refused: the result is 0 and the record unchanged.
  int setPeerTrell(const char* data, size_t size);
  int setPeerTrell(const std::string& data) { return setPeerTrell(data.data(), data.size()); }

 private:
  void traceFields(const char* func, int line) const;

  int32_t id;
  std::string mtms;
  std::string name;
  uint32_t ip_addr;
  uint32_t ip_addr_reserved;
  struct timeval up_time;
  uint8_t hws_connection_status;
  std::string trell_version;
  std::string ela_version;
  std::string quorl_version;
  bool master;
  std::string appl_name;
  NmTrace* pnm_trace;
};

#endif
