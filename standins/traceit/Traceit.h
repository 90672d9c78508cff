// Traceit: our stand-in for the console's outside trace library.
//
// The real library records event-log entries for the console and forwards
// them in a form that lies outside this system. This stand-in appends one
// readable line per record to its trace file so that tests can read what was
// recorded:
//   <seconds>.<micros> type=<t> level=<l> appl=<a> file=<f>:<line> host=<h> <message>
// Writing is serialised by a mutex; a record that cannot be written is
// dropped and Trace() returns -1.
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

// The fixed-size record of the trace logging daemon; declared with that daemon.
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
            long time_of_day, const struct timeval& now, int flags, int data_len,
            const void* data, const char* fmt, ...) __attribute__((format(printf, 12, 13)));

  // Sends a local file to the master console. The stand-in records the
  // request and reports success (0).
  int localSendFile(const char* local_path, const char* remote_path, trace_rec_t* job);

 private:
  // False when the record could not be written whole.
  bool appendLine(const std::string& line);

  std::mutex mutex_;
  std::string file_name_;
};

#endif
