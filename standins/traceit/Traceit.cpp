// Traceit stand-in: one readable line per record.
#include "Traceit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

Traceit::Traceit() = default;

Traceit::Traceit(const std::string& file_name) : file_name_(file_name) {}

Traceit* Traceit::instance() {
  static Traceit the_instance;
  return &the_instance;
}

int Traceit::setTraceFileName(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_name_ = name != nullptr ? name : "";
  return 0;
}

const char* Traceit::getTraceFileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_name_.c_str();
}

bool Traceit::appendLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_name_.empty()) return false;
  int fd = ::open(file_name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  return n == static_cast<ssize_t>(line.size());
}

int Traceit::Trace(int type, int level, const char* /*label*/, const loc_id_t& loc,
                   const char* hostname, long /*time_of_day*/, const struct timeval& now,
                   int /*flags*/, int /*data_len*/, const void* /*data*/, const char* fmt, ...) {
  char message[2048];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof message, fmt != nullptr ? fmt : "", args);
  va_end(args);
  char head[512];
  snprintf(head, sizeof head, "%ld.%06ld type=%d level=%d appl=%s file=%s:%d host=%s ",
           static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec), type, level,
           loc.appl_name != nullptr ? loc.appl_name : "",
           loc.file_name != nullptr ? loc.file_name : "", loc.line,
           hostname != nullptr ? hostname : "");
  std::string line = std::string(head) + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // A caller that relies on its record being kept must hear when it was not.
  return appendLine(line) ? 0 : -1;
}

int Traceit::localSendFile(const char* local_path, const char* remote_path, trace_rec_t*) {
  std::string line = "SENDFILE ";
  line += local_path != nullptr ? local_path : "";
  line += " ";
  line += remote_path != nullptr ? remote_path : "";
  appendLine(line + "\n");
  return 0;
}
