// Settings: the one place every fixed path, port and wait scale of the system
// comes from.
//
// Without environment overrides the programs use the console's own paths
// ("/opt/qwt/...", "/var/qwt/...") and ports. Tests and the demo move them:
//   QUORL_ROOT        is put in front of every absolute path,
//   QUORL_PORT_NM     central daemon port (9294),
//   QUORL_PORT_IO     I/O gateway port (9295),
//   QUORL_PORT_HWS    hardware server port (8877),
//   QUORL_HWS_HOST    host (name or IPv4 address) the hardware server is
//                     dialled on (default: the own host's name),
//   QUORL_PORT_TRACE  trace record port (9318),
//   QUORL_PORT_TRAP   switch trap port (162),
//   QUORL_PORT_SNMP   the switches' agent port (161),
//   QUORL_TRACEIT_SINK "file": the trace library writes its records to its
//                     file instead of sending them to the trace logging
//                     daemon (tests set it),
//   QUORL_TIME_SCALE  factor applied to every wait a daemon makes (default 1);
//                     never to values carried in messages or written to files.
// The environment is read once, on first use. An empty variable counts as
// unset. A value that cannot be meant (a port that is not a decimal number
// from 1 to 65535, a time scale that is not a finite positive number or is
// above MAX_TIME_SCALE, a root that is not an absolute path) is refused: the
// first use prints the variable and its value on standard error and ends the
// program with exit status 2, so a mistyped setting never quietly falls back
// to the console's default.
#ifndef QUORL_SETTINGS_H
#define QUORL_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {
namespace settings {

// Fixed absolute paths of the console, before the root is applied.
constexpr const char* DATA_DIR = "/opt/qwt/data/";
constexpr const char* QUORL_DATA_DIR = "/opt/qwt/data/quorl/";
constexpr const char* TRACE_DIR = "/var/qwt/quorl/";
constexpr const char* LOG_DIR = "/var/qwt/log/";
// Each daemon's single-instance lock: TRACE_DIR, the program's name, this.
constexpr const char* INSTANCE_LOCK_SUFFIX = ".lock";
constexpr const char* BIN_DIR = "/opt/qwt/bin/";

constexpr const char* TRACE_CONFIG_FILE = "/opt/qwt/data/quorl/NmTraceConfig";
constexpr const char* TOPO_DB_FILE = "/opt/qwt/data/quorl/TopoDB";
constexpr const char* TOPO_DB_TMP_FILE = "/opt/qwt/data/quorl/TopoDB.tmp";
constexpr const char* RPM_VERSION_FILE = "/opt/qwt/data/QUORL_RPM";
constexpr const char* SW_EVENTS_FILE = "/opt/qwt/data/quorl/ElaSwEvents";
constexpr const char* SW_FRUS_TRANS_FILE = "/opt/qwt/data/quorl/ElaSwFrusTrans";
constexpr const char* TOPO_EVENTS_FILE = "/opt/qwt/data/quorl/ElaTopoEvents";
constexpr const char* CEC_EVENTS_FILE = "/opt/qwt/data/quorl/ElaCecEvents";
constexpr const char* SNMP_COMMUNITY_FILE = "/opt/qwt/data/quorl/SnmpCommunity";
constexpr const char* EVENT_LOG_FILE = "/var/qwt/log/QuorlEventLog.txt";
// The trace logging daemon: its configuration, its debug log, the trace file
// used when the trace library names none, and the folder relayed files land in.
constexpr const char* MERVOLD_CONFIG_FILE = "/opt/qwt/data/mervold.config";
constexpr const char* MERVOLD_DEBUG_LOG = "/var/qwt/log/mervold.debug.log";
constexpr const char* DEFAULT_TRACE_FILE = "/var/qwt/log/nmtrace.txt";
constexpr const char* RELAY_FILE_DIR = "/opt/qwt/data/";
// The master-console configuration (its VerifyMode line).
constexpr const char* ELA_MASTER_CONFIG_FILE = "/var/opt/dovr/plenth/data/elaMasterConfig";
// The master console's line of it, as the console's other tools read it.
constexpr const char* MASTER_TRELL_FILE = "/opt/qwt/data/masterTRELL.txt";
// Where the master console keeps the copy a verifying console sends it.
constexpr const char* ELA_MASTER_CONFIG_COPY = "/opt/qwt/data/elaMasterConfig";
// Where the event-log stand-in appends one readable record per entry.
constexpr const char* EVENT_LOG_RECORDS_FILE = "/var/qwt/log/ErrLog.records";
constexpr const char* STUB_TRACE_FILE = "/var/qwt/quorl/NmTrace.QuorlStub";
constexpr const char* SET_QUORL_TRACE_FILE = "/var/qwt/quorl/NmTrace.SetQuorl";

// The VPD database of the switch chassis, frame BPAs and CEC adapters, the VPD
// report command (it runs itself for its network scan and XML files), the
// console's VPD-to-XML converter and the VPD writer's trace output.
constexpr const char* CHASSIS_VPD_FILE = "/opt/qwt/data/chassis_vpd.db";
constexpr const char* BPA_VPD_FILE = "/opt/qwt/data/bpa_vpd.db";
constexpr const char* SMA_VPD_FILE = "/opt/qwt/data/sma_vpd.db";
constexpr const char* KANDREL_PROGRAM = "/opt/qwt/bin/kandrel";
constexpr const char* VPD2XML_SCRIPT = "/opt/qwt/bin/vpd2xml.pl";
constexpr const char* VPD_TRACE_OUT_FILE = "/tmp/vpdDB.out";
// The switch-name script the set-uid wrapper runs as root. The wrapper compiles
// its own copy of this path in and never moves it while it runs set-uid.
constexpr const char* PLAXET_SCRIPT = "/opt/qwt/bin/plaxet.bash";

// Default ports.
constexpr uint16_t DEFAULT_PORT_NM = 9294;
constexpr uint16_t DEFAULT_PORT_IO = 9295;
constexpr uint16_t DEFAULT_PORT_HWS = 8877;
constexpr uint16_t DEFAULT_PORT_TRACE = 9318;
constexpr uint16_t DEFAULT_PORT_TRAP = 162;
constexpr uint16_t DEFAULT_PORT_SNMP = 161;

// The largest QUORL_TIME_SCALE taken. The longest wait of the system (a day)
// then lasts under three years, and every wait stays far within what the
// clocks and their conversions to nanoseconds can hold.
constexpr double MAX_TIME_SCALE = 1000.0;

// One environment variable the settings read, for usage texts.
struct Variable {
  const char* name;
  const char* fallback;  // the value without the variable, as text
  const char* meaning;
};
// Every variable read, in a fixed order.
const std::vector<Variable>& variables();

// The first refused value of the environment as read, "NAME=value: why",
// or "" when every value is taken.
std::string problem();

// Reads the environment now, when it was not read yet, and ends the program
// with `exit_code` (after naming the variable and value on standard error)
// when a value is refused. A program whose usage errors have another exit
// code than 2 calls this first thing in main().
void check(int exit_code = 2);

// The root put in front of absolute paths ("" when QUORL_ROOT is not set).
const std::string& root();

// An absolute console path moved under the root; a relative path, or one
// already under the root, is returned unchanged.
std::string path(const std::string& absolute);

uint16_t nmPort();
uint16_t ioPort();
uint16_t hwsPort();
uint16_t tracePort();
uint16_t trapPort();
uint16_t snmpPort();

// The host the hardware server is dialled on; "" when QUORL_HWS_HOST is not
// set, and the caller then uses the own host's name.
const std::string& hwsHost();

// True when QUORL_TRACEIT_SINK is "file".
bool traceitFileSink();

// The factor every wait is multiplied by (QUORL_TIME_SCALE, default 1.0).
double timeScale();

// A wait of `seconds` after scaling, in milliseconds (at least 1 ms for a
// positive wait, so a scaled wait never turns into a busy loop; at most some
// seventy years, which a clock's reading in nanoseconds still holds added).
int64_t scaledMillis(double seconds);

// Re-reads the environment. For tests that change it after first use: it
// never ends the program; a refused value keeps its default and problem()
// names it.
void reload();

}  // namespace settings
}  // namespace quorl

#endif
