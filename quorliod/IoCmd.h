// IoCmd: one line of the I/O client protocol on TCP 9295, in either
// direction.
//
// A line is ASCII text ended by one NUL byte, fields separated by single
// blanks, the command word first. A client sends one registration line:
//   WORD                      or  WORD blank data (the rest, not read)
//   REGISTER_STATISTICS blank location blank mtms (the rest, blanks kept)
// The daemon answers "ok" or "fail" and a sequence, and later sends notices:
//   REFRESH_TOPOLOGY|REFRESH_MANAGEMENT|REFRESH_EVENT_LOG blank sequence
//   READ_STATISTICS blank data blank sequence
// send() advances the sequence by one before writing it. A line holds at
// most MAX_LINE_CHARS characters before its NUL.
//
// Every read and write is bounded by IO_LINE_LIMIT (scaled, on the clock
// seam). Client texts reach the trace only as %s arguments, their control
// characters made blanks.
#ifndef QUORL_QUORLIOD_IOCMD_H
#define QUORL_QUORLIOD_IOCMD_H

#include <string>

class NmTrace;

class IoCmd {
 public:
  // The keyword table, in its declared order. The misspelt words are the
  // ones the console's applications send.
  static inline const std::string CMD_REGISTER_TOPOLOGY = "REGISTER_TOPOLOGY";
  static inline const std::string CMD_REGISTER_MANAGEMENT = "REGISTER_MANAGEMENT";
  static inline const std::string CMD_REGISTER_EVENT_LOG = "REGISTER_EVENT_LOG";
  static inline const std::string CMD_REGISTER_STATISTICS = "REGISTER_STATISTICS";
  static inline const std::string CMD_ACK_OK = "ok";
  static inline const std::string CMD_ACK_FAILED = "fail";
  static inline const std::string CMD_DIAGNOSE = "DIAGNOSE";
  static inline const std::string CMD_IDENTIFY = "IDENTIFY";
  static inline const std::string CMD_ADMINISTRATE = "ADMINISTRATE";
  static inline const std::string CMD_POWER = "POWER";
  static inline const std::string CMD_SW_PARTITON = "SW_PARTITON";
  static inline const std::string CMD_ASSIGN_MASTER = "ASSIGN_MASTER";
  static inline const std::string CMD_CHANGE_SM_PRIORTY = "CHANGE_SM_PRIORTY";
  static inline const std::string CMD_NAME_SW = "NAME_SW";
  static inline const std::string CMD_SYNC_TIME = "SYNC_TIME";
  static inline const std::string CMD_INSTALL_SW = "INSTALL_SW";
  static inline const std::string CMD_NM = "NM";
  static inline const std::string CMD_NM_REFRESH_TOPOLOGY = "REFRESH_TOPOLOGY";
  static inline const std::string CMD_NM_REFRESH_MANAGEMENT = "REFRESH_MANAGEMENT";
  static inline const std::string CMD_NM_REFRESH_EVENT_LOG = "REFRESH_EVENT_LOG";
  static inline const std::string CMD_NM_READ_STATISTICS = "READ_STATISTICS";
  static inline const std::string CMD_CREATE_SW_PARTITION = "CREATE_SW_PARTITION";
  static inline const std::string CMD_REMOVE_SW_PARTITION = "REMOVE_SW_PARTITION";
  static inline const std::string CMD_ASSIGN_SW_PARTITION = "ASSIGN_SW_PARTITION";
  static inline const std::string CMD_DROP_SW_PARTITION = "DROP_SW_PARTITION";
  static inline const std::string CMD_SYNCHRONIZE_TIME = "SYNCHRONIZE_TIME";

  // Characters of a line before its NUL; a received line of more is refused.
  static constexpr int MAX_LINE_CHARS = 399;
  static constexpr int MAX_LINE_BYTES = MAX_LINE_CHARS + 1;
  static constexpr const char* VERSION = "1.2";

  IoCmd() = default;
  IoCmd(const std::string& command, int sequence);

  int getSequance() const { return sequence; }
  std::string getCommand() const { return command; }
  std::string getLocation() const { return location; }
  std::string getMtms() const { return mtms; }
  std::string getData() const { return data; }

  void acknowledge(const std::string& ack) { command = ack; }
  void setLocation(const std::string& v) { location = v; }
  void setMtms(const std::string& v) { mtms = v; }
  void setData(const std::string& v) { data = v; }

  // True for a word with which a client may register.
  static bool isRecognised(const std::string& word);

  // Splits one received line (without its NUL) into the fields: 0 when its
  // word is recognised, -1 otherwise. The fields keep what was read, each
  // control character made a blank.
  int parseLine(const std::string& line, NmTrace& nm_trace);

  // Reads one line from `socket`, never taking a byte after its NUL: 0 for a
  // complete line with a recognised word within the limit; -1 when the limit
  // passes, the stream ends, more than MAX_LINE_BYTES arrive without a NUL,
  // or the word is not recognised.
  int receive(int socket, NmTrace& nm_trace);

  // The bytes send() writes for the current fields and `seq` (NUL included).
  std::string lineBytes(int seq) const;

  // Advances the sequence and writes this command as one line: 0 when it
  // is written whole, 1 when the limit passed or the connection failed
  // first. A line not written whole (in part, or not at all within the
  // limit) loses the client: the socket is then shut down, so that its
  // owner sees it end and closes it.
  int send(int socket, NmTrace& nm_trace);

 private:
  int sequence = 0;
  std::string command;
  std::string location;
  std::string mtms;
  std::string data;
};

#endif
