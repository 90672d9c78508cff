// Traceit: our stand-in for the console's outside trace library.
//
// Two sinks:
// - tcp (installed programs): every call becomes a 2768-byte trace record
//   (TraceRec.h) sent to the trace logging daemon on 127.0.0.1 at the trace
//   port: setTraceFileName a SET_FILENAME record, Trace a TRACE_RECORD,
//   localSendFile the SEND_FILE job it fills. The connection is kept open. A
//   record that cannot go out whole within SEND_LIMIT_MS (no daemon, a daemon
//   that does not read) goes to the file sink instead, so none is lost and no
//   caller is held; after a failure the daemon is tried again at most once
//   per RETRY_PAUSE_MS.
// - file (QUORL_TRACEIT_SINK=file, which tests set, and the trace logging
//   daemon itself through useFileSink): one readable line per record in the
//   file last named (a tcp fallback with no file named uses the event log):
//     <seconds>.<micros> type=<t> level=<l> appl=<a> file=<f>:<line> host=<h> <message>
// Writing is serialised by a mutex; a record that cannot be written anywhere
// is dropped and Trace() returns -1.
#ifndef QUORL_TRACEIT_H
#define QUORL_TRACEIT_H

#include <sys/time.h>

#include <mutex>
#include <string>

// The location of a record: id and version, then who wrote it.
struct loc_id_t {
  int id = 0;
  int version = 0;
  const char* appl_name = "";
  const char* file_name = "";
  const char* module_version = "";
  int line = 0;
};

// The fixed-size record of the trace logging daemon (TraceRec.h).
struct trace_rec_t;

class Traceit {
 public:
  Traceit();
  explicit Traceit(const std::string& file_name);

  // The process-wide instance; created once, even when two threads make the
  // first call at the same time.
  static Traceit* instance();

  // Names the file records go to. Returns 0.
  int setTraceFileName(const char* name);
  // The file records go to ("" when none was named).
  const char* getTraceFileName();

  // Records one entry. Arguments in the order the library takes them.
  // 0 when the record was written, -1 when it was dropped (no file named,
  // or the file could not be opened or written).
  int Trace(int type, int level, const char* label, const loc_id_t& loc, const char* hostname,
            long time_of_day, const struct timeval& now, int flags, int data_len, const void* data,
            const char* fmt, ...) __attribute__((format(printf, 12, 13)));

  // Sends a local file to the master console: fills `job` (when given) with
  // the SEND_FILE job "local$remote" and sends it. -1 when the local path has
  // more than 127 characters or the job cannot be recorded, else 0. With
  // useFileSink the job is only filled.
  int localSendFile(const char* local_path, const char* remote_path, trace_rec_t* job);

  // Keeps every record in files: for the trace logging daemon itself, which
  // must never send records to its own port.
  void useFileSink();

  static constexpr int SEND_LIMIT_MS = 200;
  static constexpr int RETRY_PAUSE_MS = 1000;

 private:
  // False when the record could not be written whole.
  bool appendLine(const std::string& line);
  bool appendLineLocked(const std::string& line, bool fallback);
  bool fileSink() const;
  // Sends one record; false when it did not go out whole in time (the
  // connection is then closed, so the daemon drops the partial record).
  bool sendRecordLocked(const trace_rec_t& rec);
  bool connectLocked();
  void closeLocked();

  std::mutex mutex_;
  std::string file_name_;
  bool own_file_sink_ = false;
  int fd_ = -1;
  long long retry_after_ms_ = 0;
};

#endif
