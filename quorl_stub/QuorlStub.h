// QuorlStub: the command-line maintenance client of the central daemon.
//
// One run carries one command word and its options: it registers with
// quorld as an I/O client, sends the administration request the command
// needs (DIAGNOSE sends a short sequence of them), waits for each answer and
// prints one result line:
//
//   IDENTIFY -l U1.2-P1 -s on -return 0
//
// The result code is in that line, never in the exit status: the exit status
// is 0 whenever the line is printed and -20 (236) when the run ends with the
// usage text. Progress lines only with "-verbose".
//
// Each request goes over a connection of its own, registered anew, and the
// first message that arrives on it is taken as the answer: quorld gives the
// requests of I/O clients sequence numbers of its own, so nothing can be
// matched by sequence. The connections stay open until the process ends.
#ifndef QUORL_QUORL_STUB_H
#define QUORL_QUORL_STUB_H

#include <cstdint>
#include <string>
#include <vector>

#include "NmMsg.h"
#include "NmTrace.h"

class QuorlStub {
 public:
  static constexpr const char* APPL_NAME = "QUORL_STUB";
  static constexpr const char* VERSION = "1.0";
  // Label of the result code in the result line.
  static constexpr const char* CMD_RESPOND = "-return";
  // Exit status of the usage paths (the shell sees 236).
  static constexpr int USAGE_EXIT = -20;

  QuorlStub();
  QuorlStub(const QuorlStub&) = delete;
  QuorlStub& operator=(const QuorlStub&) = delete;

  // One run over argv[1..]; returns the exit status.
  int run(int argc, char** argv);

  // Prints the usage text; returns 0.
  static int printUsage();

  // One exchange: connect and register, stamp the request with the client
  // id and a new sequence, send it, wait up to `timeout` seconds for the
  // answer, which then replaces the request in `nm_cmd`, and derive the
  // result code into `fail_rc`.
  static void runCommand(NmMsg& nm_cmd, bool verbose, int& fail_rc, const std::string& appl_nm,
                         NmTrace& nm_trace, int timeout);

  // The decoders of the ADMINISTRATE and READ_SW_TIME answers: true with
  // the text for the result line, false when the answer ends before a field
  // they read.
  static bool decodeAdminResults(const std::string& payload, std::string& admin_results);
  static bool decodeTimes(const std::string& payload, std::string& times);

 private:
  // Scans the options; false when the run ends with the usage text.
  bool scanOptions(const std::vector<std::string>& args);
  struct Command;
  // The command table's row of `word`; null for a word not in it.
  static const Command* findCommand(const std::string& word);
  // Checks the command's needs, sends its request and collects its results.
  void runCommandWord();
  void runDiagnose();
  // The device lookup of the DIAGNOSE tests; true when it left fail_rc 0
  // and the port identity was read.
  bool lookupDevice(NmMsg& msg);
  // One exchange of `msg` with the run's settings.
  void exchange(NmMsg& msg, int timeout);
  // Prints `text` and a newline with "-verbose".
  void say(const std::string& text) const;
  // Sets fail_rc to the usage error, saying `text`.
  void usageError(const std::string& text);

  std::string nm_trace_file_name;
  NmTrace nm_trace;
  NmMsg req;

  // Command settings.
  std::string command;
  bool verbose = false;
  std::string location_code;
  int32_t test_type = -1;
  bool state = false;
  bool cmd_state = false;
  std::string request;
  uint32_t p_key = 0;
  std::string p_key_str;
  std::string port_guid;
  std::string master_of;
  std::string trell_name;
  std::string control_priority_str;
  int32_t priority = -1;
  std::string user_name;
  std::string version;
  std::string kill_nm;
  int32_t port_width = -1;
  std::string ip_addr;
  int32_t fru_type = -1;
  std::string subnet_pref;
  int32_t fail_rc = 0;
  // One line per numeric argument that is no number or does not fit its
  // field: the run sends nothing and ends with the usage error.
  std::vector<std::string> bad_numbers;

  std::string respond;
  std::string read_results;
  bool add_read_resp = false;
  std::string times;
  bool add_times = false;
  std::string admin_results;
  bool add_admin_results = false;

  // Port identity from the DIAGNOSE device lookup.
  int32_t device_id = 0;
  std::string location, port_index, node_guid, subnet_prefix;
};

#endif
