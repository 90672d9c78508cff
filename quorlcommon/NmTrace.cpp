// NmTrace: the trace writer (see NmTrace.h for the file format and the
// rotation rules).
//
// Locking: every public operation takes trace_mutex (when use_lock is set)
// for its whole length, opening, rotation and configuration reading
// included; the writer's own entries use the unlocked internal path and never
// lock a second time.
#include "NmTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Clock.h"
#include "Settings.h"

namespace {

const char* const MODULE_VERSION = "1.1";
const char* const OWN_APPL = "NmTrace";
const char* const OWN_FILE = "NmTrace.cpp";

std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(&out[0], out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformat(fmt, args);
  va_end(args);
  return s;
}

// Reads a decimal integer the way the configuration means it: leading digits
// count, a missing or non-numeric value is 0, values beyond 32 bits are held
// at the bound.
int32_t configValue(const std::string& word) {
  if (word.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(word.c_str(), &end, 10);
  if (end == word.c_str()) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// Holds trace_mutex for one operation when locking is on. Lock and unlock
// failures throw TRACE_EXCEPTION; an operation left by an exception still
// releases the mutex.
class NmTrace::Lock {
 public:
  Lock(NmTrace& t, bool take) : t_(t), held_(false) {
    if (take) {
      if (pthread_mutex_lock(&t_.trace_mutex) != 0) throw t_.TRACE_EXCEPTION;
      held_ = true;
    }
  }
  ~Lock() {
    if (held_) pthread_mutex_unlock(&t_.trace_mutex);
  }
  void release() {
    if (!held_) return;
    held_ = false;
    if (pthread_mutex_unlock(&t_.trace_mutex) != 0) throw t_.TRACE_EXCEPTION;
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  NmTrace& t_;
  bool held_;
};

// The writer's own entries carry its own name, function and line.
#define NMTRACE_OWN(...) ownLine(__func__, __LINE__, __VA_ARGS__)

NmTrace::NmTrace(const std::string& file_name)
    : NmTrace(file_name, DEFAULT_MAX_LINES, DEFAULT_SAVED_FILES) {}

NmTrace::NmTrace(const std::string& file_name, int max_lines_in)
    : NmTrace(file_name, max_lines_in, DEFAULT_SAVED_FILES) {}

NmTrace::NmTrace(const std::string& file_name, int max_lines_in, int saved_files_in)
    : trace_file_name(quorl::settings::path(file_name)),
      max_lines(max_lines_in),
      saved_files(saved_files_in),
      CONFIG_FILE_NAME(quorl::settings::path(quorl::settings::TRACE_CONFIG_FILE)) {
  // A limit of 0 or below would rotate at every entry.
  if (max_lines <= 0) max_lines = RAISED_MAX_LINES;
  // A negative count moves nothing; a huge one would rename without end.
  if (saved_files < 0) saved_files = 0;
  if (saved_files > MAX_SAVED_FILES) saved_files = MAX_SAVED_FILES;
  init();
}

NmTrace::~NmTrace() {
  closeTraceFile();
  pthread_mutex_destroy(&trace_mutex);
}

void NmTrace::init() {
  if (pthread_mutex_init(&trace_mutex, nullptr) != 0) throw TRACE_EXCEPTION;
}

// ---- Public entries ---------------------------------------------------------

void NmTrace::trace(const std::string& appl_name, const std::string& func_name,
                    const std::string& file_name, int line_number, const std::string& file_version,
                    const char* trace_string, ...) {
  va_list args;
  va_start(args, trace_string);
  try {
    vtrace(appl_name, func_name, file_name, line_number, file_version, trace_string, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void NmTrace::vtrace(const std::string& appl_name, const std::string& func_name,
                     const std::string& file_name, int line_number, const std::string& file_version,
                     const char* trace_string, va_list args) {
  Origin origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                file_version};
  vaTrace(origin, trace_string, args);
}

void NmTrace::vaTrace(const Origin& origin, const char* format, va_list args) {
  Lock lock(*this, use_lock.load());
  internalVaTrace(origin, format, args);
  lock.release();
}

void NmTrace::dumpBytes(const std::string& appl_name, const std::string& func_name,
                        const std::string& file_name, int line_number,
                        const std::string& file_version, const char* eye_catcher, const void* addr,
                        int length) {
  Lock lock(*this, use_lock.load());
  Origin origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                file_version};
  dumpLocked(origin, eye_catcher, addr, length);
  lock.release();
}

void NmTrace::dumpBytes(const std::string& appl_name, const std::string& func_name,
                        const std::string& file_name, int line_number,
                        const std::string& file_version, const char* eye_catcher, const void* addr,
                        int length, const char* trace_string, ...) {
  if (trace_string != nullptr && trace_string[0] != '\0') {
    va_list args;
    va_start(args, trace_string);
    try {
      vtrace(appl_name, func_name, file_name, line_number, file_version, trace_string, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
  }
  dumpBytes(appl_name, func_name, file_name, line_number, file_version, eye_catcher, addr, length);
}

void NmTrace::setUseLock(bool on) {
  // Always locked, whatever the current setting, so the switch itself is
  // never torn.
  Lock lock(*this, true);
  use_lock.store(on);
  if (on) {
    NMTRACE_OWN("Locking enabled, NmTrace is now multi-thread safe.");
  } else {
    NMTRACE_OWN("Locking disabled, NmTrace is no longer multi-thread safe.");
  }
  lock.release();
}

void NmTrace::setMaxDumpBytes(int max_bytes) {
  Lock lock(*this, use_lock.load());
  dump_max_print.store(max_bytes, std::memory_order_relaxed);
  lock.release();
}

void NmTrace::writeFromSignal(const char* text) const noexcept {
  int fd = trace_fd.load(std::memory_order_relaxed);
  if (fd < 0 || text == nullptr) return;
  char buf[512];
  size_t n = 0;
  while (text[n] != '\0' && n < sizeof buf - 1) {
    buf[n] = text[n];
    ++n;
  }
  buf[n++] = '\n';
  ssize_t ignored = ::write(fd, buf, n);
  (void)ignored;
}

// ---- Entries ------------------------------------------------------------------

void NmTrace::internalTrace(const Origin& origin, const char* format, ...) {
  va_list args;
  va_start(args, format);
  internalVaTrace(origin, format, args);
  va_end(args);
}

void NmTrace::internalVaTrace(const Origin& origin, const char* format, va_list args) {
  if (!trace_file_opened && !openTraceFile(false)) return;
  readTime();
  datePrintCheck();
  if (!trace_file_opened) return;  // a rotation in the day check failed to reopen
  writeEntryLine(origin, vformat(format, args));
  rotateIfFull();
}

void NmTrace::ownLine(const char* func, int line, const char* format, ...) {
  Origin own{OWN_APPL, func, OWN_FILE, line, MODULE_VERSION};
  va_list args;
  va_start(args, format);
  if (opening) {
    // Lines of an opening: the file is open and the time was just read.
    writeEntryLine(own, vformat(format, args));
  } else {
    internalVaTrace(own, format, args);
  }
  va_end(args);
}

void NmTrace::writeEntryLine(const Origin& origin, const std::string& message) {
  const struct tm& t = format_time_stamp;
  std::string line =
      format("%02i:%02i:%02i.%06li %s %s %s:%i %s:  ", t.tm_hour, t.tm_min, t.tm_sec,
             static_cast<long>(trace_time_stamp.tv_usec), origin.appl.c_str(), origin.func.c_str(),
             origin.file.c_str(), origin.line, origin.version.c_str());
  line += message;
  line += '\n';
  writeRaw(line);
  ++trace_entry_count;
}

void NmTrace::writeRaw(const std::string& text) {
  int fd = trace_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full or the like: the rest is lost
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// ---- Dumps --------------------------------------------------------------------

void NmTrace::dumpLocked(const Origin& origin, const char* eye_catcher, const void* addr,
                         int length) {
  const char* eye = eye_catcher != nullptr ? eye_catcher : "";
  if (length <= DUMP_MIN || length > DUMP_MAX) {
    NMTRACE_OWN("%s Invalid number of bytes, %i. %i < length <= %i", eye, length, DUMP_MIN,
                DUMP_MAX);
    return;
  }
  if (addr == nullptr) {
    NMTRACE_OWN("%s Invalid address (null) for %i bytes.", eye, length);
    return;
  }
  int limit = dump_max_print.load(std::memory_order_relaxed);
  if (limit < 0) limit = 0;
  if (length > limit) {
    NMTRACE_OWN("%s Truncating requested length (%i) to %i.", eye, length, limit);
    length = limit;
  }
  if (!trace_file_opened && !openTraceFile(false)) return;
  readTime();
  datePrintCheck();
  if (!trace_file_opened) return;

  writeEntryLine(origin, format("%s Dumping %u bytes, starting at addr %p", eye,
                                static_cast<unsigned>(length), addr));

  // All data lines go out in one write, so the dump stays in one piece.
  const unsigned char* bytes = static_cast<const unsigned char*>(addr);
  std::string out;
  out.reserve(static_cast<size_t>(length / 20 + 1) * (100 + std::strlen(eye)));
  static const char hex[] = "0123456789ABCDEF";
  for (int start = 0; start < length; start += 20) {
    int count = length - start < 20 ? length - start : 20;
    out += format("         %s (%05i-%05i)  ", eye, start, start + count - 1);
    for (int i = 0; i < 20; ++i) {
      if (i < count) {
        out += hex[bytes[start + i] >> 4];
        out += hex[bytes[start + i] & 0x0F];
      } else {
        out += "  ";
      }
      if (i % 4 == 3) out += ' ';
    }
    out += "    \"";
    for (int i = 0; i < count; ++i) {
      unsigned char c = bytes[start + i];
      out += (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : ' ';
      if (i % 4 == 3 && i != count - 1) out += ' ';
    }
    out += "\"\n";
    ++trace_entry_count;
  }
  writeRaw(out);
  // After the whole dump: a dump may carry a file past its limit.
  rotateIfFull();
}

// ---- Files --------------------------------------------------------------------

bool NmTrace::openTraceFile(bool force_shuffle) {
  if (trace_file_opened) return true;
  constexpr int64_t kOpenRetryMs = 1000;
  const int64_t now_ms = quorl::clock().monotonicMillis();
  if (last_open_failure_ms >= 0 && now_ms - last_open_failure_ms < kOpenRetryMs) return false;
  struct stat st;
  bool exists = ::stat(trace_file_name.c_str(), &st) == 0;
  bool create = force_shuffle || !exists ||
                static_cast<int64_t>(st.st_size) >= static_cast<int64_t>(max_lines) * 100;
  int fd;
  if (create) {
    shuffleSavedFiles();
    // O_APPEND also for a new file: other writers of the same file (several
    // processes may share one) never overwrite each other's lines.
    fd = ::open(trace_file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  } else {
    fd = ::open(trace_file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    last_open_failure_ms = now_ms;
    return false;
  }
  last_open_failure_ms = -1;
  trace_fd.store(fd, std::memory_order_relaxed);
  trace_file_opened = true;
  trace_entry_count = create ? 0 : static_cast<int32_t>(st.st_size / 100);

  opening = true;
  int32_t count_before = trace_entry_count;
  readTime();
  datePrintCheck();
  NMTRACE_OWN("Starting NmTrace on %s", dateText().c_str());
  last_format_time_stamp = format_time_stamp;
  parseConfigFile();
  int32_t opening_lines = trace_entry_count - count_before;
  if (max_lines <= opening_lines + 1) {
    // This limit would rotate again at the next entry, and so on for ever.
    NMTRACE_OWN("max_lines %d would rotate at every entry; raised to %d.", max_lines,
                RAISED_MAX_LINES);
    max_lines = RAISED_MAX_LINES;
  }
  opening = false;
  return true;
}

void NmTrace::closeTraceFile() {
  int fd = trace_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  trace_file_opened = false;
}

void NmTrace::rotateIfFull() {
  if (opening || trace_entry_count < max_lines) return;
  closeTraceFile();
  openTraceFile(true);
}

void NmTrace::shuffleSavedFiles() {
  for (int i = saved_files - 1; i >= 1; --i) {
    std::string from = trace_file_name + "." + std::to_string(i);
    std::string to = trace_file_name + "." + std::to_string(i + 1);
    ::rename(from.c_str(), to.c_str());  // a missing file leaves a gap
  }
  if (saved_files > 0) {
    ::rename(trace_file_name.c_str(), (trace_file_name + ".1").c_str());
  }
}

// ---- Time -----------------------------------------------------------------------

void NmTrace::readTime() {
  trace_time_stamp = quorl::clock().wallTime();
  time_t seconds = trace_time_stamp.tv_sec;
  if (localtime_r(&seconds, &format_time_stamp) == nullptr) {
    std::memset(&format_time_stamp, 0, sizeof format_time_stamp);
  }
}

std::string NmTrace::dateText() const {
  const struct tm& t = format_time_stamp;
  return format("DATE: %04i-%02i-%02i %02i:%02i:%02i.%06li", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(trace_time_stamp.tv_usec));
}

void NmTrace::datePrintCheck() {
  // The whole date, not the day of the month alone: entries a month (or a
  // year) apart on the same day number still get their DATE line.
  bool changed = format_time_stamp.tm_year != last_format_time_stamp.tm_year ||
                 format_time_stamp.tm_yday != last_format_time_stamp.tm_yday;
  last_format_time_stamp = format_time_stamp;
  if (!changed) return;
  Origin own{OWN_APPL, __func__, OWN_FILE, __LINE__, MODULE_VERSION};
  writeEntryLine(own, dateText());
  // The caller's entry follows at once and checks the limit then.
}

// ---- Configuration --------------------------------------------------------------

void NmTrace::parseConfigFile() {
  std::ifstream in(CONFIG_FILE_NAME);
  if (!in) return;
  std::string text;
  int line_number = 0;
  while (std::getline(in, text)) {
    ++line_number;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream words(text);
    std::string keyword, value_word;
    if (!(words >> keyword)) continue;  // blanks only: no keyword, nothing applies
    words >> value_word;
    int32_t value = configValue(value_word);
    const char* path = CONFIG_FILE_NAME.c_str();
    if (keyword == "MAX_LINES") {
      if (value >= 0) {
        NMTRACE_OWN("Setting max_lines to %d, previous value %d.", value, max_lines);
        max_lines = value;
      } else {
        NMTRACE_OWN("ERROR: Invalid value %d for keyword %s on line %d of %s.", value,
                    keyword.c_str(), line_number, path);
        NMTRACE_OWN("ERROR: %s must be greater than or equal to 0.", keyword.c_str());
      }
    } else if (keyword == "SAVED_FILES") {
      if (value >= 0 && value <= MAX_SAVED_FILES) {
        NMTRACE_OWN("Setting saved_files to %d, previous value %d.", value, saved_files);
        saved_files = value;
      } else {
        NMTRACE_OWN("ERROR: Invalid value %d for keyword %s on line %d of %s.", value,
                    keyword.c_str(), line_number, path);
        NMTRACE_OWN("ERROR: %s must be between 0 and 50", keyword.c_str());
      }
    } else {
      // The keyword is echoed as text that cannot break the trace line.
      std::string shown = keyword.substr(0, MAX_ECHOED_KEYWORD);
      for (char& c : shown) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
      }
      NMTRACE_OWN("ERROR: Invalid keyword (%s) on line %d of %s.", shown.c_str(), line_number,
                  path);
    }
  }
}

// ---- Names ----------------------------------------------------------------------

std::string NmTrace::trimFunctionString(const std::string& func) {
  // "void NmTrace::setUseLock(bool)" -> "setUseLock"; "int main(int, char**)"
  // -> "main". A "::" that closes "std" is part of a type, not the class.
  size_t colons = func.find("::");
  while (colons != std::string::npos && colons >= 3 && func.compare(colons - 3, 3, "std") == 0) {
    colons = func.find("::", colons + 2);
  }
  size_t start;
  if (colons != std::string::npos) {
    start = colons + 2;
  } else {
    size_t blank = func.find(' ');
    start = blank == std::string::npos ? 0 : blank + 1;
  }
  size_t end = func.find('(');
  if (end == std::string::npos || end < start) return func;
  return func.substr(start, end - start);
}

std::string NmTrace::trimFileString(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}
