// NmTrace: the per-program trace writer.
//
// Every daemon, quorl_stub and set_quorl write their own readable trace file
// through one NmTrace object, shared by all threads of the program. The file
// is opened at the first entry; every entry is one line
//   HH:MM:SS.uuuuuu <appl> <function> <file>:<line> <version>:  <message>
// written with a single write(2) on a descriptor opened with O_APPEND, so a
// line is never torn, not even by another process writing the same file, and
// a program that is killed loses nothing. A "DATE: ..." line is written when
// the date changes, a "Starting NmTrace on DATE: ..." line at every opening.
//
// A file that reaches its line limit is closed and rotated: name.N-1 becomes
// name.N, ..., name becomes name.1, and a new file is created. The limits are
// re-read from "NmTraceConfig" (MAX_LINES, SAVED_FILES) at every opening.
// Lines are counted in memory; an existing file that is reopened for
// appending is estimated at 100 bytes a line, so opening never reads it.
//
// Paths are console paths ("/var/qwt/quorl/NmTrace.Smd"); the settings' root
// is put in front of them. Files are created with mode 0644.
//
// Callers pass their application name, __PRETTY_FUNCTION__, __FILE__,
// __LINE__ and their module version; the writer keeps the bare function and
// file names. Outside text goes in as a %s argument, never as the format.
//
// Failures: a file that cannot be opened drops the entry (the next entry
// tries again); write and rename failures are ignored; only a failing mutex
// throws, the plain integer TRACE_EXCEPTION (123).
#ifndef QUORL_NM_TRACE_H
#define QUORL_NM_TRACE_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

class NmTrace {
 public:
  static constexpr int32_t DEFAULT_MAX_LINES = 60000;
  static constexpr int32_t DEFAULT_SAVED_FILES = 4;
  static constexpr int32_t MAX_SAVED_FILES = 50;
  // A line limit that would rotate at every entry (0, or one the lines of an
  // opening already reach) is raised to this.
  static constexpr int32_t RAISED_MAX_LINES = 1000;
  static constexpr int32_t DEFAULT_MAX_DUMP_PRINT = 1000;
  // An unknown keyword of the configuration file is echoed cut to this.
  static constexpr size_t MAX_ECHOED_KEYWORD = 64;

  const int32_t TRACE_EXCEPTION = 123;
  const int32_t DUMP_MIN = 0;
  const int32_t DUMP_MAX = 100000;

  explicit NmTrace(const std::string& file_name);
  NmTrace(const std::string& file_name, int max_lines);
  NmTrace(const std::string& file_name, int max_lines, int saved_files);
  ~NmTrace();
  NmTrace(const NmTrace&) = delete;
  NmTrace& operator=(const NmTrace&) = delete;

  // Writes one entry; the message is formatted printf-style.
  void trace(const std::string& appl_name, const std::string& func_name,
             const std::string& file_name, int line_number, const std::string& file_version,
             const char* trace_string, ...) __attribute__((format(printf, 7, 8)));
  void vtrace(const std::string& appl_name, const std::string& func_name,
              const std::string& file_name, int line_number, const std::string& file_version,
              const char* trace_string, va_list args) __attribute__((format(printf, 7, 0)));

  // Dumps `length` bytes at `addr` as hexadecimal and characters, 20 bytes a
  // line, under a header entry. A length outside 1..DUMP_MAX (or a null
  // address) writes an error entry instead; a length above getMaxDumpBytes()
  // is cut to it. A dump is never split between two files.
  void dumpBytes(const std::string& appl_name, const std::string& func_name,
                 const std::string& file_name, int line_number, const std::string& file_version,
                 const char* eye_catcher, const void* addr, int length);
  // The same, after writing `trace_string` (when not empty) as an ordinary
  // entry; another thread's entry may fall between the two.
  void dumpBytes(const std::string& appl_name, const std::string& func_name,
                 const std::string& file_name, int line_number, const std::string& file_version,
                 const char* eye_catcher, const void* addr, int length, const char* trace_string,
                 ...) __attribute__((format(printf, 10, 11)));

  // Switches the serialisation of entries (on by default) and traces the
  // change. Without it the writer must be used by one thread only.
  void setUseLock(bool use_lock);

  // The path of the trace file, root included.
  std::string getTraceFileName() const { return trace_file_name; }
  int getMaxDumpBytes() const { return dump_max_print.load(std::memory_order_relaxed); }
  void setMaxDumpBytes(int max_bytes);

  // Async-signal-safe: appends `text` and a line end to the open trace file
  // with one write(2), without prefix, lock or line count. For signal
  // handlers, which may do nothing else with the writer. Nothing is written
  // when no file is open.
  void writeFromSignal(const char* text) const noexcept;

 private:
  struct Origin {
    std::string appl;
    std::string func;  // trimmed
    std::string file;  // trimmed
    int line;
    std::string version;
  };
  class Lock;

  void init();
  void vaTrace(const Origin& origin, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  // An entry written while the caller holds the lock (or needs none): opens
  // the file when needed, runs the day check, writes, counts and rotates.
  void internalTrace(const Origin& origin, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void internalVaTrace(const Origin& origin, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  // Writes one prefixed line of the current time stamp and counts it; no day
  // check, no rotation.
  void writeEntryLine(const Origin& origin, const std::string& message);
  void ownLine(const char* func, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void writeRaw(const std::string& text);
  void dumpLocked(const Origin& origin, const char* eye_catcher, const void* addr, int length);

  bool openTraceFile(bool force_shuffle);
  void closeTraceFile();
  void rotateIfFull();
  void shuffleSavedFiles();
  void readTime();
  void datePrintCheck();
  void parseConfigFile();
  std::string dateText() const;

  static std::string trimFunctionString(const std::string& func);
  static std::string trimFileString(const std::string& file);

  int32_t trace_entry_count = 0;
  bool trace_file_opened = false;
  std::atomic<int> trace_fd{-1};
  std::string trace_file_name;
  int32_t max_lines;
  int32_t saved_files;
  struct timeval trace_time_stamp = {0, 0};
  struct tm format_time_stamp = {};
  struct tm last_format_time_stamp = {};
  std::atomic<bool> use_lock{true};
  pthread_mutex_t trace_mutex;
  std::atomic<int32_t> dump_max_print{DEFAULT_MAX_DUMP_PRINT};
  const std::string CONFIG_FILE_NAME;
  bool opening = false;  // an opening is writing its own lines; no rotation
  // Monotonic time of the last failed open (-1: none); a file that cannot
  // be opened is tried again at most once a second, not on every entry.
  int64_t last_open_failure_ms = -1;
};

#endif
