// EventLogRecord: one escaped line per entry, appended under a lock so
// entries of different threads never interleave.
#include "EventLogRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Settings.h"

namespace {
// Shared by all records of the process. It orders threads only; for other writers of the file,
// O_APPEND places each write at the current end.
std::mutex g_append_mutex;
}

EventLogRecord::EventLogRecord(const std::string& class_name) : line_(class_name) {}

EventLogRecord& EventLogRecord::num(const char* name, int64_t value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%" PRId64, value);
  line_ += std::string(" ") + name + "=" + buf;
  return *this;
}

EventLogRecord& EventLogRecord::hex(const char* name, uint64_t value) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%" PRIx64, value);
  line_ += std::string(" ") + name + "=" + buf;
  return *this;
}

EventLogRecord& EventLogRecord::bytes(const char* name, const void* data, size_t size) {
  // A null pointer forces the size to 0, so escape() never reads through it and the field becomes
  // an empty pair of quotes.
  line_ += std::string(" ") + name + "=" + escape(data, data == nullptr ? 0 : size);
  return *this;
}

EventLogRecord& EventLogRecord::text(const char* name, const char* value) {
  // The null test comes first because strlen() must not be given a null pointer.
  return bytes(name, value, value == nullptr ? 0 : std::strlen(value));
}

std::string EventLogRecord::escape(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string out = "\"";
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = p[i];
    // Quote and backslash are escaped too, so a bare quote can only be a delimiter. The bytes of
    // a, a quote and a newline become a\x22\x0a.
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  out += '"';
  return out;
}

bool EventLogRecord::append() const {
  std::string path = quorl::settings::path(quorl::settings::EVENT_LOG_RECORDS_FILE);
  // The newline goes on a copy, leaving line() without one, and lets the whole entry go out in one
  // write.
  std::string text = line_ + "\n";
  std::lock_guard<std::mutex> lock(g_append_mutex);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; the caller
  // then gets false.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A short write also counts as failure, though the bytes already written stay in the file.
  return n == static_cast<ssize_t>(text.size());
}
