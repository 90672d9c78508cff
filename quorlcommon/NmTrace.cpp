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
#include <memory>
#include <sstream>
#include <vector>

#include "Clock.h"
#include "OwnFile.h"
#include "QuorlcommonTrace.h"
#include "Settings.h"

namespace {

const char* const MODULE_VERSION = "1.1";
const char* const OWN_APPL = "NmTrace";
const char* const OWN_FILE = "NmTrace.cpp";

// Room on the stack for an entry line; a longer one is built on the heap.
constexpr size_t LINE_BUFFER_BYTES = 4096;

// The two decimal digits of 0..99, in one table.
const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
const char HEX_UPPER[] = "0123456789ABCDEF";

inline char* putTwoDigits(char* p, int v) {
  p[0] = DIGIT_PAIRS[2 * v];
  p[1] = DIGIT_PAIRS[2 * v + 1];
  return p + 2;
}

// Decimal digits of a value, as "%i" or "%u" print it.
size_t decimalLength(long long v) {
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  size_t n = v < 0 ? 2 : 1;
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}
char* putDecimal(char* p, long long v) {
  size_t n = decimalLength(v);
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  if (v < 0) *p = '-';
  char* end = p + n;
  char* q = end;
  do {
    *--q = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  return end;
}
// "%05i" of 0..99999.
char* putFiveDigits(char* p, int v) {
  for (int i = 4; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + 5;
}
inline char* putText(char* p, std::string_view text) {
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The conversions trace messages use nearly always (%d %i %u %x %X %s %c
// and %%, with the flags "-", "0" and "#", a width, and the length
// modifiers l, ll and z), laid out as printf lays them out, without
// printf's machinery. Any other conversion, flag or form (a precision, "*",
// %p, %f, a null %s ...) makes the whole message go through vsnprintf.
class QuickFormat {
 public:
  // True when every conversion of `fmt` is one of the above.
  static bool handles(const char* fmt) {
    for (const char* f = fmt; *f != '\0'; ++f) {
      if (*f != '%') continue;
      ++f;
      if (*f == '%') continue;
      bool left = false, zero = false, alt = false;
      for (;; ++f) {
        if (*f == '-') {
          left = true;
        } else if (*f == '0') {
          zero = true;
        } else if (*f == '#') {
          alt = true;
        } else {
          break;
        }
      }
      while (*f >= '0' && *f <= '9') ++f;
      // Flags that mean nothing with their conversion are left to printf.
      if (zero && left) return false;
      bool sized = false;
      if (*f == 'l') {
        ++f;
        if (*f == 'l') ++f;
        sized = true;
      } else if (*f == 'z') {
        ++f;
        sized = true;
      }
      switch (*f) {
        case 'x':
        case 'X':
          break;
        case 'd':
        case 'i':
        case 'u':
          if (alt) return false;
          break;
        case 's':
        case 'c':
          if (sized || alt || zero) return false;  // wide characters, odd flags
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // Formats into out[0, room); the length, or -1 when it does not fit or a
  // %s argument is null (the caller then uses vsnprintf).
  static long format(char* out, size_t room, const char* fmt, va_list args) {
    char* p = out;
    char* const end = out + room;
    for (const char* f = fmt; *f != '\0'; ++f) {
      if (*f != '%') {
        const char* lit = f;
        while (f[1] != '\0' && f[1] != '%') ++f;
        size_t n = static_cast<size_t>(f - lit) + 1;
        if (static_cast<size_t>(end - p) < n) return -1;
        std::memcpy(p, lit, n);
        p += n;
        continue;
      }
      ++f;
      if (*f == '%') {
        if (p == end) return -1;
        *p++ = '%';
        continue;
      }
      bool left = false, zero = false, alt = false;
      for (;; ++f) {
        if (*f == '-') {
          left = true;
        } else if (*f == '0') {
          zero = true;
        } else if (*f == '#') {
          alt = true;
        } else {
          break;
        }
      }
      size_t width = 0;
      while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<size_t>(*f++ - '0');
      int size = 0;  // 0 int, 1 long, 2 long long, 3 size_t
      if (*f == 'l') {
        ++f;
        size = 1;
        if (*f == 'l') {
          ++f;
          size = 2;
        }
      } else if (*f == 'z') {
        ++f;
        size = 3;
      }
      char digits[32];
      const char* body = digits;
      size_t body_length = 0;
      const char* lead = "";  // sign or 0x
      size_t lead_length = 0;
      bool numeric = true;
      switch (*f) {
        case 'd':
        case 'i': {
          long long v = size == 0   ? va_arg(args, int)
                        : size == 1 ? va_arg(args, long)
                        : size == 2 ? va_arg(args, long long)
                                    : static_cast<long long>(va_arg(args, ssize_t));
          unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
          body_length = unsignedDigits(digits, u, 10, false);
          if (v < 0) {
            lead = "-";
            lead_length = 1;
          }
          break;
        }
        case 'u':
        case 'x':
        case 'X': {
          unsigned long long u = size == 0   ? va_arg(args, unsigned)
                                 : size == 1 ? va_arg(args, unsigned long)
                                 : size == 2 ? va_arg(args, unsigned long long)
                                             : va_arg(args, size_t);
          bool hex = *f != 'u';
          body_length = unsignedDigits(digits, u, hex ? 16 : 10, *f == 'X');
          if (hex && alt && u != 0) {
            lead = *f == 'X' ? "0X" : "0x";
            lead_length = 2;
          }
          break;
        }
        case 's': {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) return -1;
          body = text;
          body_length = std::strlen(text);
          numeric = false;
          break;
        }
        default: {  // 'c'
          digits[0] = static_cast<char>(va_arg(args, int));
          body_length = 1;
          numeric = false;
          break;
        }
      }
      size_t length = lead_length + body_length;
      size_t pad = width > length ? width - length : 0;
      if (static_cast<size_t>(end - p) < length + pad) return -1;
      if (pad > 0 && !left && !(zero && numeric)) {
        std::memset(p, ' ', pad);
        p += pad;
      }
      std::memcpy(p, lead, lead_length);
      p += lead_length;
      if (pad > 0 && !left && zero && numeric) {
        std::memset(p, '0', pad);
        p += pad;
      }
      std::memcpy(p, body, body_length);
      p += body_length;
      if (pad > 0 && left) {
        std::memset(p, ' ', pad);
        p += pad;
      }
    }
    return static_cast<long>(p - out);
  }

 private:
  static size_t unsignedDigits(char* out, unsigned long long u, unsigned base, bool upper) {
    char reversed[32];
    size_t n = 0;
    if (base == 16) {
      // Shifts, not divisions: a divide by a run-time base costs tens of
      // cycles a digit.
      const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
      do {
        reversed[n++] = set[u & 0x0F];
        u >>= 4;
      } while (u != 0);
    } else {
      do {
        reversed[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u != 0);
    }
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
  }
};

// An entry line under construction: the prefix's bytes are reserved at the
// front, the message follows, and one byte stays free for the line end.
// Short lines live on the stack.
class LineBuffer {
 public:
  explicit LineBuffer(size_t prefix) : prefix_(prefix) {}
  // Formats the message after the prefix; returns its length.
  size_t format(const char* fmt, va_list args) __attribute__((format(printf, 2, 0))) {
    if (fmt == nullptr) return 0;
    size_t room = sizeof small_ > prefix_ + 1 ? sizeof small_ - prefix_ - 1 : 0;
    if (room > 0 && QuickFormat::handles(fmt)) {
      va_list copy;
      va_copy(copy, args);
      long quick = QuickFormat::format(small_ + prefix_, room, fmt, copy);
      va_end(copy);
      if (quick >= 0) return static_cast<size_t>(quick);
    }
    int n = 0;
    if (room > 0) {
      va_list copy;
      va_copy(copy, args);
      n = std::vsnprintf(small_ + prefix_, room, fmt, copy);
      va_end(copy);
      if (n < 0) return 0;
      if (static_cast<size_t>(n) < room) return static_cast<size_t>(n);
    } else {
      va_list copy;
      va_copy(copy, args);
      n = std::vsnprintf(nullptr, 0, fmt, copy);
      va_end(copy);
      if (n < 0) return 0;
    }
    big_.assign(prefix_ + static_cast<size_t>(n) + 2, '\0');
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(&big_[prefix_], static_cast<size_t>(n) + 1, fmt, copy);
    va_end(copy);
    return static_cast<size_t>(n);
  }
  size_t copy(std::string_view text) {
    char* p = reserve(text.size());
    putText(p + prefix_, text);
    return text.size();
  }
  char* data() { return big_.empty() ? small_ : &big_[0]; }

 private:
  char* reserve(size_t message) {
    if (prefix_ + message + 1 <= sizeof small_) return small_;
    big_.assign(prefix_ + message + 1, '\0');
    return &big_[0];
  }
  size_t prefix_;
  char small_[LINE_BUFFER_BYTES];
  std::string big_;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(args, fmt);
  std::vsnprintf(&out[0], out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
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

NmTrace::Site::Site(const char* pretty_function, const char* file)
    : func_(trimFunctionString(pretty_function != nullptr ? pretty_function : "")),
      file_(trimFileString(file != nullptr ? file : "")) {}

// ---- Public entries ---------------------------------------------------------

void NmTrace::trace(std::string_view appl_name, std::string_view func_name,
                    std::string_view file_name, int line_number, std::string_view file_version,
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

void NmTrace::vtrace(std::string_view appl_name, std::string_view func_name,
                     std::string_view file_name, int line_number, std::string_view file_version,
                     const char* trace_string, va_list args) {
  Origin origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                file_version};
  vaTrace(origin, trace_string, args);
}

void NmTrace::trace(const Site& site, std::string_view appl_name, int line_number,
                    std::string_view file_version, const char* trace_string, ...) {
  va_list args;
  va_start(args, trace_string);
  try {
    vtrace(site, appl_name, line_number, file_version, trace_string, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void NmTrace::vtrace(const Site& site, std::string_view appl_name, int line_number,
                     std::string_view file_version, const char* trace_string, va_list args) {
  Origin origin{appl_name, site.func(), site.file(), line_number, file_version};
  vaTrace(origin, trace_string, args);
}

void NmTrace::traceText(const Site& site, std::string_view appl_name, int line_number,
                        std::string_view file_version, std::string_view text) {
  textTrace(Origin{appl_name, site.func(), site.file(), line_number, file_version}, text);
}

void NmTrace::traceText(std::string_view appl_name, std::string_view func_name,
                        std::string_view file_name, int line_number, std::string_view file_version,
                        std::string_view text) {
  textTrace(Origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                   file_version},
            text);
}

void NmTrace::vaTrace(const Origin& origin, const char* format, va_list args) {
  // The message does not depend on the time stamp, so it is formatted before
  // the lock is taken; only the prefix waits for it.
  LineBuffer line(prefixLength(origin));
  size_t length = line.format(format, args);
  Lock lock(*this, use_lock.load());
  internalTrace(origin, line.data(), length);
  lock.release();
}

void NmTrace::textTrace(const Origin& origin, std::string_view text) {
  LineBuffer line(prefixLength(origin));
  size_t length = line.copy(text);
  Lock lock(*this, use_lock.load());
  internalTrace(origin, line.data(), length);
  lock.release();
}

void NmTrace::dumpBytes(std::string_view appl_name, std::string_view func_name,
                        std::string_view file_name, int line_number, std::string_view file_version,
                        const char* eye_catcher, const void* addr, int length) {
  Origin origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                file_version};
  dump(origin, eye_catcher, addr, length);
}

void NmTrace::dumpBytes(std::string_view appl_name, std::string_view func_name,
                        std::string_view file_name, int line_number, std::string_view file_version,
                        const char* eye_catcher, const void* addr, int length,
                        const char* trace_string, ...) {
  Origin origin{appl_name, trimFunctionString(func_name), trimFileString(file_name), line_number,
                file_version};
  if (trace_string != nullptr && trace_string[0] != '\0') {
    va_list args;
    va_start(args, trace_string);
    try {
      vaTrace(origin, trace_string, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
  }
  dump(origin, eye_catcher, addr, length);
}

void NmTrace::dumpBytes(const Site& site, std::string_view appl_name, int line_number,
                        std::string_view file_version, const char* eye_catcher, const void* addr,
                        int length) {
  dump(Origin{appl_name, site.func(), site.file(), line_number, file_version}, eye_catcher, addr,
       length);
}

void NmTrace::dumpBytes(const Site& site, std::string_view appl_name, int line_number,
                        std::string_view file_version, const char* eye_catcher, const void* addr,
                        int length, std::string_view text) {
  Origin origin{appl_name, site.func(), site.file(), line_number, file_version};
  textTrace(origin, text);
  dump(origin, eye_catcher, addr, length);
}

void NmTrace::dump(const Origin& origin, const char* eye_catcher, const void* addr, int length) {
  Lock lock(*this, use_lock.load());
  dumpLocked(origin, eye_catcher, addr, length);
  lock.release();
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

int NmTrace::formatText(char* out, size_t size, const char* format, va_list args) {
  if (size > 0 && format != nullptr && QuickFormat::handles(format)) {
    va_list copy;
    va_copy(copy, args);
    long n = QuickFormat::format(out, size - 1, format, copy);
    va_end(copy);
    if (n >= 0) {
      out[n] = '\0';
      return static_cast<int>(n);
    }
  }
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(out, size, format, copy);
  va_end(copy);
  return n;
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

void NmTrace::internalTrace(const Origin& origin, char* line, size_t message_length) {
  if (!trace_file_opened && !openTraceFile(false)) return;
  readTime();
  datePrintCheck();
  if (!trace_file_opened) return;  // a rotation in the day check failed to reopen
  writeEntryLine(origin, line, message_length);
  rotateIfFull();
}

void NmTrace::ownLine(const char* func, int line, const char* format, ...) {
  Origin own{OWN_APPL, func, OWN_FILE, line, MODULE_VERSION};
  LineBuffer text(prefixLength(own));
  va_list args;
  va_start(args, format);
  size_t length = text.format(format, args);
  va_end(args);
  if (opening) {
    // Lines of an opening: the file is open and the time was just read.
    writeEntryLine(own, text.data(), length);
  } else {
    internalTrace(own, text.data(), length);
  }
}

size_t NmTrace::prefixLength(const Origin& o) {
  // "HH:MM:SS.uuuuuu appl func file:line version:  "
  return 15 + 1 + o.appl.size() + 1 + o.func.size() + 1 + o.file.size() + 1 +
         decimalLength(o.line) + 1 + o.version.size() + 3;
}

void NmTrace::putPrefix(const Origin& o, char* p) const {
  std::memcpy(p, clock_text, sizeof clock_text);
  p += sizeof clock_text;
  // A stamp whose microseconds are out of a clock's range is laid out by
  // writeEntryLine and dumpLocked themselves (see wideStampPrefix).
  long usec = static_cast<long>(trace_time_stamp.tv_usec);
  *p++ = '.';
  p = putTwoDigits(p, static_cast<int>(usec / 10000));
  p = putTwoDigits(p, static_cast<int>(usec / 100 % 100));
  p = putTwoDigits(p, static_cast<int>(usec % 100));
  *p++ = ' ';
  p = putText(p, o.appl);
  *p++ = ' ';
  p = putText(p, o.func);
  *p++ = ' ';
  p = putText(p, o.file);
  *p++ = ':';
  p = putDecimal(p, o.line);
  *p++ = ' ';
  p = putText(p, o.version);
  *p++ = ':';
  *p++ = ' ';
  *p++ = ' ';
}

bool NmTrace::stampIsPlain() const {
  return trace_time_stamp.tv_usec >= 0 && trace_time_stamp.tv_usec <= 999999;
}

std::string NmTrace::wideStampPrefix(const Origin& o) const {
  const struct tm& t = format_time_stamp;
  std::string appl(o.appl), func(o.func), file(o.file), version(o.version);
  return format("%02i:%02i:%02i.%06li %s %s %s:%i %s:  ", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(trace_time_stamp.tv_usec), appl.c_str(), func.c_str(),
                file.c_str(), o.line, version.c_str());
}

void NmTrace::writeEntryLine(const Origin& origin, char* line, size_t message_length) {
  size_t prefix = prefixLength(origin);
  line[prefix + message_length] = '\n';
  if (stampIsPlain()) {
    putPrefix(origin, line);
    writeRaw(line, prefix + message_length + 1);
  } else {
    std::string wide = wideStampPrefix(origin);
    wide.append(line + prefix, message_length + 1);
    writeRaw(wide.data(), wide.size());
  }
  ++trace_entry_count;
}

void NmTrace::writeRaw(const char* p, size_t left) {
  int fd = trace_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full or the like: the rest is lost
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// ---- Dumps --------------------------------------------------------------------

namespace {

// The two upper-case hexadecimal digits of every byte, and the byte as the
// character column shows it (0x21 to 0x7E as themselves, others blank).
struct DumpTables {
  char hex[256][2];
  char shown[256];
  // The same two digits as they lie in memory when loaded as one 16-bit
  // value, and the shown character as an 8-bit one, for whole groups.
  uint16_t hex16[256];
  uint8_t shown8[256];
  DumpTables() {
    for (int c = 0; c < 256; ++c) {
      hex[c][0] = HEX_UPPER[c >> 4];
      hex[c][1] = HEX_UPPER[c & 0x0F];
      shown[c] = (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : ' ';
      std::memcpy(&hex16[c], hex[c], 2);
      shown8[c] = static_cast<uint8_t>(shown[c]);
    }
  }
};
const DumpTables DUMP_TABLES;

// One data line of a dump: the lead-in, 20 two-digit columns in groups of
// four, and the character column.
char* putDumpLine(char* p, std::string_view eye, const unsigned char* bytes, int start, int count) {
  static const char lead[] = "         ";
  p = putText(p, std::string_view(lead, 9));
  p = putText(p, eye);
  *p++ = ' ';
  *p++ = '(';
  p = putFiveDigits(p, start);
  *p++ = '-';
  p = putFiveDigits(p, start + count - 1);
  *p++ = ')';
  *p++ = ' ';
  *p++ = ' ';
  const unsigned char* b = bytes + start;
  if (count == 20) {
    // A whole line, the usual case: five groups of four, no filler.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four bytes a step, each group stored at once: the first byte's digits
    // and character go to the lowest address.
    char* chars = p + 5 * 9 + 5;
    for (int g = 0; g < 5; ++g, b += 4) {
      uint64_t digits = static_cast<uint64_t>(DUMP_TABLES.hex16[b[0]]) |
                        static_cast<uint64_t>(DUMP_TABLES.hex16[b[1]]) << 16 |
                        static_cast<uint64_t>(DUMP_TABLES.hex16[b[2]]) << 32 |
                        static_cast<uint64_t>(DUMP_TABLES.hex16[b[3]]) << 48;
      std::memcpy(p, &digits, 8);
      p[8] = ' ';
      p += 9;
      uint32_t shown = static_cast<uint32_t>(DUMP_TABLES.shown8[b[0]]) |
                       static_cast<uint32_t>(DUMP_TABLES.shown8[b[1]]) << 8 |
                       static_cast<uint32_t>(DUMP_TABLES.shown8[b[2]]) << 16 |
                       static_cast<uint32_t>(DUMP_TABLES.shown8[b[3]]) << 24;
      std::memcpy(chars + 5 * g, &shown, 4);
      chars[5 * g + 4] = ' ';
    }
    std::memcpy(p, "    \"", 5);
    p += 5 + 5 * 5;
#else
    for (int g = 0; g < 5; ++g, b += 4) {
      std::memcpy(p, DUMP_TABLES.hex[b[0]], 2);
      std::memcpy(p + 2, DUMP_TABLES.hex[b[1]], 2);
      std::memcpy(p + 4, DUMP_TABLES.hex[b[2]], 2);
      std::memcpy(p + 6, DUMP_TABLES.hex[b[3]], 2);
      p[8] = ' ';
      p += 9;
    }
    b -= 20;
    std::memcpy(p, "    \"", 5);
    p += 5;
    for (int g = 0; g < 5; ++g, b += 4) {
      p[0] = DUMP_TABLES.shown[b[0]];
      p[1] = DUMP_TABLES.shown[b[1]];
      p[2] = DUMP_TABLES.shown[b[2]];
      p[3] = DUMP_TABLES.shown[b[3]];
      p[4] = ' ';
      p += 5;
    }
#endif
    --p;  // no blank after the last group
  } else {
    for (int i = 0; i < 20; ++i) {
      if (i < count) {
        std::memcpy(p, DUMP_TABLES.hex[b[i]], 2);
      } else {
        p[0] = ' ';
        p[1] = ' ';
      }
      p += 2;
      if (i % 4 == 3) *p++ = ' ';
    }
    std::memcpy(p, "    \"", 5);
    p += 5;
    for (int i = 0; i < count; ++i) {
      *p++ = DUMP_TABLES.shown[b[i]];
      if (i % 4 == 3 && i != count - 1) *p++ = ' ';
    }
  }
  *p++ = '"';
  *p++ = '\n';
  return p;
}

// The widest data line: lead-in, eye-catcher, range, 45 hex columns, four
// blanks and the character column in quotes.
size_t dumpLineBytes(size_t eye) {
  return 9 + eye + 16 + 45 + 5 + 24 + 2;
}

}  // namespace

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

  // The header entry and all data lines go out in one write, so the dump
  // stays in one piece.
  std::string_view eye_text(eye);
  char pointer[2 + 2 * sizeof(uintptr_t)];
  size_t pointer_length = 0;
  {
    // As "%p" prints a pointer that is not null: "0x" and lower-case digits.
    static const char hex_lower[] = "0123456789abcdef";
    char digits[2 * sizeof(uintptr_t)];
    size_t n = 0;
    uintptr_t v = reinterpret_cast<uintptr_t>(addr);
    do {
      digits[n++] = hex_lower[v & 0x0F];
      v >>= 4;
    } while (v != 0);
    pointer[pointer_length++] = '0';
    pointer[pointer_length++] = 'x';
    while (n > 0) pointer[pointer_length++] = digits[--n];
  }
  const std::string_view header_middle(" Dumping ");
  const std::string_view header_tail(" bytes, starting at addr ");
  size_t header_message = eye_text.size() + header_middle.size() +
                          decimalLength(static_cast<unsigned>(length)) + header_tail.size() +
                          pointer_length;
  size_t prefix = prefixLength(origin);
  size_t lines = static_cast<size_t>(length + 19) / 20;
  size_t capacity = prefix + header_message + 1 + lines * dumpLineBytes(eye_text.size());
  // Dumps of a few hundred bytes, the common case, are built on the stack.
  char small[8192];
  std::unique_ptr<char[]> large;
  char* out = small;
  if (capacity > sizeof small) {
    large.reset(new char[capacity]);
    out = large.get();
  }
  char* p = out;
  if (stampIsPlain()) {
    putPrefix(origin, p);
  } else {
    std::memset(p, ' ', prefix);  // replaced below
  }
  p += prefix;
  p = putText(p, eye_text);
  p = putText(p, header_middle);
  p = putDecimal(p, static_cast<unsigned>(length));
  p = putText(p, header_tail);
  p = putText(p, std::string_view(pointer, pointer_length));
  *p++ = '\n';
  ++trace_entry_count;

  const unsigned char* bytes = static_cast<const unsigned char*>(addr);
  for (int start = 0; start < length; start += 20) {
    int count = length - start < 20 ? length - start : 20;
    p = putDumpLine(p, eye_text, bytes, start, count);
    ++trace_entry_count;
  }
  size_t size = static_cast<size_t>(p - out);
  if (stampIsPlain()) {
    writeRaw(out, size);
  } else {
    std::string wide = wideStampPrefix(origin);
    wide.append(out + prefix, size - prefix);
    writeRaw(wide.data(), wide.size());
  }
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
    // A configuration long enough that its own lines reach the raised limit
    // gets that many lines of room beyond them.
    int32_t raised = RAISED_MAX_LINES;
    if (raised <= opening_lines + 1) raised = opening_lines + RAISED_MAX_LINES;
    NMTRACE_OWN("max_lines %d would rotate at every entry; raised to %d.", max_lines, raised);
    max_lines = raised;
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
  // Entries come many to a second: the broken-down time of the second is
  // kept, only the microseconds are new.
  if (broken_down_valid && seconds == broken_down_second) return;
  if (localtime_r(&seconds, &format_time_stamp) == nullptr) {
    std::memset(&format_time_stamp, 0, sizeof format_time_stamp);
  }
  broken_down_second = seconds;
  broken_down_valid = true;
  // localtime_r keeps hour, minute and second within two digits.
  const struct tm& t = format_time_stamp;
  char text[8];
  char* p = putTwoDigits(text, t.tm_hour);
  *p++ = ':';
  p = putTwoDigits(p, t.tm_min);
  *p++ = ':';
  putTwoDigits(p, t.tm_sec);
  std::memcpy(clock_text, text, sizeof clock_text);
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
  std::string date = dateText();
  LineBuffer line(prefixLength(own));
  size_t length = line.copy(date);
  writeEntryLine(own, line.data(), length);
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

std::string_view NmTrace::trimFunctionString(std::string_view func) {
  // "void NmTrace::setUseLock(bool)" -> "setUseLock"; "int main(int, char**)"
  // -> "main". A "::" that closes "std" is part of a type, not the class.
  size_t colons = func.find("::");
  while (colons != std::string_view::npos && colons >= 3 &&
         func.compare(colons - 3, 3, "std") == 0) {
    colons = func.find("::", colons + 2);
  }
  size_t start;
  if (colons != std::string_view::npos) {
    start = colons + 2;
  } else {
    size_t blank = func.find(' ');
    start = blank == std::string_view::npos ? 0 : blank + 1;
  }
  size_t end = func.find('(');
  if (end == std::string_view::npos || end < start) return func;
  return func.substr(start, end - start);
}

std::string_view NmTrace::trimFileString(std::string_view file) {
  size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

std::string NmTrace::makeGroupWritable(const std::string& file_name) {
  constexpr mode_t kGroupWritable = 0664;
  // O_NONBLOCK: a FIFO in the file's place must not hold the caller in open.
  int fd = ::open(file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "";
    const int err = errno;
    return file_name + ": " + (err == ELOOP ? "a symbolic link" : std::strerror(err)) +
           "; its mode is left as it is";
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::string("fstat: ") + std::strerror(errno);
  } else {
    why = quorl::whyNotOwnFile(st);
    if (why.empty()) {
      if (::fchmod(fd, kGroupWritable) != 0) why = std::string("fchmod: ") + std::strerror(errno);
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 07777) == kGroupWritable) {
      // A file that has the mode already needs nothing, so there is nothing
      // to tell: the stub run by a console user finds quorld's file so.
      why.clear();
    }
  }
  ::close(fd);
  return why.empty() ? "" : file_name + ": " + why + "; its mode is left as it is";
}
