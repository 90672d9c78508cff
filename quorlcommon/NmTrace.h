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
// A fixed place in the source passes a Site instead (NMTRACE_AT below), whose
// names are trimmed once, at its first entry, rather than at every entry.
//
// Cost of an entry: the prefix is laid out by hand, the local time is broken
// down once per second, the message is formatted once, straight into the
// line, and the line goes out in one write(2). Dumps are built from a table.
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
#include <string_view>

class NmTrace {
 public:
  static constexpr int32_t DEFAULT_MAX_LINES = 60000;
  static constexpr int32_t DEFAULT_SAVED_FILES = 4;
  static constexpr int32_t MAX_SAVED_FILES = 50;
  // A line limit that would rotate at every entry (0, or one the lines of an
  // opening already reach) is raised to this; when the opening's own lines
  // reach it too, to this many lines beyond them.
  static constexpr int32_t RAISED_MAX_LINES = 1000;
  static constexpr int32_t DEFAULT_MAX_DUMP_PRINT = 1000;
  // An unknown keyword of the configuration file is echoed cut to this.
  static constexpr size_t MAX_ECHOED_KEYWORD = 64;

  const int32_t TRACE_EXCEPTION = 123;
  const int32_t DUMP_MIN = 0;
  const int32_t DUMP_MAX = 100000;

  // The trimmed function and file names of one place in the source. Takes
  // texts of static storage (__PRETTY_FUNCTION__, __FILE__) and keeps views
  // of them.
  class Site {
   public:
    Site(const char* pretty_function, const char* file);
    std::string_view func() const { return func_; }
    std::string_view file() const { return file_; }

   private:
    std::string_view func_;
    std::string_view file_;
  };

  explicit NmTrace(const std::string& file_name);
  NmTrace(const std::string& file_name, int max_lines);
  NmTrace(const std::string& file_name, int max_lines, int saved_files);
  ~NmTrace();
  NmTrace(const NmTrace&) = delete;
  NmTrace& operator=(const NmTrace&) = delete;

  // Writes one entry; the message is formatted printf-style.
  void trace(std::string_view appl_name, std::string_view func_name, std::string_view file_name,
             int line_number, std::string_view file_version, const char* trace_string, ...)
      __attribute__((format(printf, 7, 8)));
  void vtrace(std::string_view appl_name, std::string_view func_name, std::string_view file_name,
              int line_number, std::string_view file_version, const char* trace_string,
              va_list args) __attribute__((format(printf, 7, 0)));
  // The same from a fixed place in the source.
  void trace(const Site& site, std::string_view appl_name, int line_number,
             std::string_view file_version, const char* trace_string, ...)
      __attribute__((format(printf, 6, 7)));
  void vtrace(const Site& site, std::string_view appl_name, int line_number,
              std::string_view file_version, const char* trace_string, va_list args)
      __attribute__((format(printf, 6, 0)));
  // An entry whose message is `text` as it stands (a message its caller has
  // already formatted).
  void traceText(const Site& site, std::string_view appl_name, int line_number,
                 std::string_view file_version, std::string_view text);
  void traceText(std::string_view appl_name, std::string_view func_name, std::string_view file_name,
                 int line_number, std::string_view file_version, std::string_view text);

  // Dumps `length` bytes at `addr` as hexadecimal and characters, 20 bytes a
  // line, under a header entry. A length outside 1..DUMP_MAX (or a null
  // address) writes an error entry instead; a length above getMaxDumpBytes()
  // is cut to it. A dump is never split between two files, and goes out in
  // one write with its header.
  void dumpBytes(std::string_view appl_name, std::string_view func_name, std::string_view file_name,
                 int line_number, std::string_view file_version, const char* eye_catcher,
                 const void* addr, int length);
  // The same, after writing `trace_string` (when not empty) as an ordinary
  // entry; another thread's entry may fall between the two.
  void dumpBytes(std::string_view appl_name, std::string_view func_name, std::string_view file_name,
                 int line_number, std::string_view file_version, const char* eye_catcher,
                 const void* addr, int length, const char* trace_string, ...)
      __attribute__((format(printf, 10, 11)));
  // A dump from a fixed place in the source.
  void dumpBytes(const Site& site, std::string_view appl_name, int line_number,
                 std::string_view file_version, const char* eye_catcher, const void* addr,
                 int length);
  // The same after `text` as an entry of its own (even an empty one), the
  // two locked each on its own as above.
  void dumpBytes(const Site& site, std::string_view appl_name, int line_number,
                 std::string_view file_version, const char* eye_catcher, const void* addr,
                 int length, std::string_view text);

  // Switches the serialisation of entries (on by default) and traces the
  // change. Without it the writer must be used by one thread only.
  void setUseLock(bool use_lock);

  // Gives a trace file the mode 0664, so that any user of the console's
  // group may append to it, only when the name is a regular file of this
  // user's with no other name: a symlink, a device or a hard link in its
  // place (a link to /dev/null, to another user's file or to a file of
  // root's) is no trace file of ours, and the file it leads to keeps its
  // mode. Returns "" when the mode was set, the file is missing, or it has
  // the mode already; otherwise the path and why its mode is left, for the
  // caller to trace.
  static std::string makeGroupWritable(const std::string& file_name);

  // The path of the trace file, root included.
  std::string getTraceFileName() const { return trace_file_name; }
  int getMaxDumpBytes() const { return dump_max_print.load(std::memory_order_relaxed); }
  void setMaxDumpBytes(int max_bytes);

  // vsnprintf's result and text, the common conversions laid out without
  // printf as entries' messages are: for callers that format a text of
  // their own before handing it to the writer as it stands.
  static int formatText(char* out, size_t size, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // Async-signal-safe: appends `text` and a line end to the open trace file
  // with one write(2), without prefix, lock or line count. For signal
  // handlers, which may do nothing else with the writer. Nothing is written
  // when no file is open.
  void writeFromSignal(const char* text) const noexcept;

 private:
  // Where an entry comes from; views of the caller's texts, valid for the
  // call.
  struct Origin {
    std::string_view appl;
    std::string_view func;  // trimmed
    std::string_view file;  // trimmed
    int line;
    std::string_view version;
  };
  class Lock;

  void init();
  // An entry from a format and its arguments: formatted before the lock is
  // taken, then written under it.
  void vaTrace(const Origin& origin, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  void textTrace(const Origin& origin, std::string_view text);
  // An entry written while the caller holds the lock (or needs none): opens
  // the file when needed, runs the day check, writes, counts and rotates.
  // `line` holds the message at offset prefixLength(origin), with room for
  // the prefix before it and a line end after it.
  void internalTrace(const Origin& origin, char* line, size_t message_length);
  // Writes one prefixed line of the current time stamp and counts it; no day
  // check, no rotation. Same layout of `line` as internalTrace.
  void writeEntryLine(const Origin& origin, char* line, size_t message_length);
  void ownLine(const char* func, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void writeRaw(const char* text, size_t length);
  void dumpLocked(const Origin& origin, const char* eye_catcher, const void* addr, int length);
  void dump(const Origin& origin, const char* eye_catcher, const void* addr, int length);

  static size_t prefixLength(const Origin& origin);
  // Lays out the prefix of the current time stamp at `out`, which has
  // prefixLength(origin) bytes.
  void putPrefix(const Origin& origin, char* out) const;
  // Microseconds within 0..999999, as every clock gives them; any other
  // value (a test's clock) takes the slow, general prefix.
  bool stampIsPlain() const;
  std::string wideStampPrefix(const Origin& origin) const;

  bool openTraceFile(bool force_shuffle);
  void closeTraceFile();
  void rotateIfFull();
  void shuffleSavedFiles();
  void readTime();
  void datePrintCheck();
  void parseConfigFile();
  std::string dateText() const;

  static std::string_view trimFunctionString(std::string_view func);
  static std::string_view trimFileString(std::string_view file);

  int32_t trace_entry_count = 0;
  bool trace_file_opened = false;
  std::atomic<int> trace_fd{-1};
  std::string trace_file_name;
  int32_t max_lines;
  int32_t saved_files;
  struct timeval trace_time_stamp = {0, 0};
  struct tm format_time_stamp = {};
  struct tm last_format_time_stamp = {};
  // format_time_stamp belongs to this second, whose "HH:MM:SS" is
  // clock_text: the local time is broken down once per second.
  time_t broken_down_second = 0;
  bool broken_down_valid = false;
  char clock_text[8] = {};
  std::atomic<bool> use_lock{true};
  pthread_mutex_t trace_mutex;
  std::atomic<int32_t> dump_max_print{DEFAULT_MAX_DUMP_PRINT};
  const std::string CONFIG_FILE_NAME;
  bool opening = false;  // an opening is writing its own lines; no rotation
  // Monotonic time of the last failed open (-1: none); a file that cannot
  // be opened is tried again at most once a second, not on every entry.
  int64_t last_open_failure_ms = -1;
};

// One entry from the calling function through the writer `tracer`, whose
// function and file names are trimmed once for this place in the source.
#define NMTRACE_AT(tracer, appl, version, ...)                               \
  do {                                                                       \
    static const NmTrace::Site nmtrace_site_(__PRETTY_FUNCTION__, __FILE__); \
    (tracer).trace(nmtrace_site_, (appl), __LINE__, (version), __VA_ARGS__); \
  } while (0)

#endif
