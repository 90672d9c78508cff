// Traceit stand-in: records to the trace logging daemon, else one readable
// line per record.
#include "Traceit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Settings.h"
#include "TraceRec.h"

namespace {

// Reads the monotonic clock, so a change of the wall time can't stretch or cut short the send
// limit or the retry pause. 2 s and 345678901 ns give 2345.
long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// N is deduced from the array itself, so the bound follows the field: a 16-byte field takes at
// most 15 characters. Null text leaves the field all zero.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  // Cut to the field, always NUL-ended.
  if (text != nullptr) std::memcpy(field, text, strnlen(text, N - 1));
}

}  // namespace

Traceit::Traceit() = default;

Traceit::Traceit(const std::string& file_name) : file_name_(file_name) {}

Traceit* Traceit::instance() {
  static Traceit the_instance;
  return &the_instance;
}

void Traceit::useFileSink() {
  std::lock_guard<std::mutex> lock(mutex_);
  own_file_sink_ = true;
  // Drops a connection opened before the switch; later records go to files and would leave it
  // idle.
  closeLocked();
}

// Takes no lock itself; the callers here hold mutex_ while they ask.
bool Traceit::fileSink() const {
  return own_file_sink_ || quorl::settings::traceitFileSink();
}

int Traceit::setTraceFileName(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_name_ = name != nullptr ? name : "";
  if (!fileSink()) {
    trace_rec_t rec;
    rec.remote_cmd = tracerec::SET_FILENAME;
    tracerec::ErrlogView v;
    std::strncpy(reinterpret_cast<char*>(v.primaryData), file_name_.c_str(),
                 sizeof v.primaryData - 1);
    tracerec::setErrlogView(rec, v);
    // The result is ignored on purpose of the return value: 0 comes back even when the daemon is
    // away. Trace puts file_name_ into each record as well, so the name does not depend on this
    // one arriving.
    sendRecordLocked(rec);
  }
  return 0;
}

const char* Traceit::getTraceFileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer leads into file_name_, so it holds only until the next setTraceFileName.
  return file_name_.c_str();
}

bool Traceit::appendLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  return appendLineLocked(line, false);
}

// The caller holds mutex_. The file is opened and closed for each line, so one that was moved or
// removed is created anew by the next record.
bool Traceit::appendLineLocked(const std::string& line, bool fallback) {
  std::string file = file_name_;
  // A record the daemon did not take is kept in the event log when no file
  // was named.
  if (file.empty() && fallback) file = quorl::settings::path(quorl::settings::EVENT_LOG_FILE);
  if (file.empty()) return false;
  file = quorl::settings::path(file);
  // O_APPEND puts each write at the current end, so lines from several processes don't overwrite
  // one another.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A short write counts as failure, though part of the line may already be in the file.
  return n == static_cast<ssize_t>(line.size());
}

void Traceit::closeLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The caller holds mutex_. An open connection is reused untested; a dead one shows up when a send
// fails.
bool Traceit::connectLocked() {
  if (fd_ >= 0) return true;
  if (nowMs() < retry_after_ms_) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(quorl::settings::tracePort());
  int rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  // The socket is non-blocking, so a connect may still be under way. It turns writable on failure
  // too, which is why SO_ERROR decides; on a timeout rc stays non-zero.
  if (rc != 0 && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, SEND_LIMIT_MS) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    // After a failure at 5000 ms, calls before 6000 ms return false at once instead of waiting
    // again.
    retry_after_ms_ = nowMs() + RETRY_PAUSE_MS;
    return false;
  }
  fd_ = fd;
  return true;
}

bool Traceit::sendRecordLocked(const trace_rec_t& rec) {
  if (!connectLocked()) return false;
  std::vector<uint8_t> bytes = tracerec::encodeRecord(rec);
  // One deadline covers all partial sends of the record. It starts after connecting, so the wait
  // for the connection is not counted in it.
  const long long deadline = nowMs() + SEND_LIMIT_MS;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the daemon into an error return; otherwise SIGPIPE
    // could end the whole process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    long long left = deadline - nowMs();
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && left > 0) {
      // The poll result is not needed: the next send finds out whether there is room, and once the
      // time is used up the check above ends the loop.
      struct pollfd p = {fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    // Cut short: closing makes the daemon drop what it got of this record.
    closeLocked();
    retry_after_ms_ = nowMs() + RETRY_PAUSE_MS;
    return false;
  }
  return true;
}

int Traceit::Trace(int type, int level, const char* label, const loc_id_t& loc,
                   const char* hostname, long time_of_day, const struct timeval& now, int flags,
                   int data_len, const void* data, const char* fmt, ...) {
  // Formatted before the mutex is taken, so other threads don't wait for it. Text beyond 2047
  // characters is cut.
  char message[2048] = "";
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked once, so the fallback choice at the end matches the sink that was tried.
  const bool to_file = fileSink();
  if (!to_file) {
    tracerec::TraceView v;
    copyText(v.trace_file_name, file_name_.c_str());
    copyText(v.file_version, loc.module_version);
    v.detail_level = static_cast<uint32_t>(level);
    copyText(v.entity_id, label);
    v.location_id = static_cast<uint32_t>(loc.id);
    copyText(v.file_name, loc.file_name);
    copyText(v.appl_name, loc.appl_name);
    v.line_number = loc.line;
    copyText(v.hostname, hostname);
    v.TOD = static_cast<uint64_t>(time_of_day);
    v.appl_ts_sec = static_cast<int32_t>(now.tv_sec);
    v.appl_ts_usec = static_cast<int32_t>(now.tv_usec);
    v.port_number = static_cast<uint8_t>(flags);
    // Null data or a negative length counts as no data; cast directly, -1 would become a huge
    // size. The cap below comes before data_len is set, so the record states the bytes really
    // copied.
    size_t n = data != nullptr && data_len > 0 ? static_cast<size_t>(data_len) : 0;
    if (n > sizeof v.data) n = sizeof v.data;
    if (n > 0) std::memcpy(v.data, data, n);
    v.data_len = static_cast<uint32_t>(n);
    copyText(v.trace_msg, message);
    trace_rec_t rec;
    tracerec::setTraceView(rec, v);
    rec.trace_type = type;
    rec.remote_cmd = tracerec::TRACE_RECORD;
    if (sendRecordLocked(rec)) return 0;
  }
  // The readable line leaves out label and data. Micros are padded to six digits: 5 s and 42 us
  // print as 5.000042. The message is joined separately, so a long head can't crowd it out.
  char head[512];
  snprintf(head, sizeof head, "%ld.%06ld type=%d level=%d appl=%s file=%s:%d host=%s ",
           static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec), type, level,
           loc.appl_name != nullptr ? loc.appl_name : "",
           loc.file_name != nullptr ? loc.file_name : "", loc.line,
           hostname != nullptr ? hostname : "");
  std::string line = std::string(head) + message;
  // A message that already ends in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  // A caller that relies on its record being kept must hear when it was not.
  return appendLineLocked(line, !to_file) ? 0 : -1;
}

int Traceit::localSendFile(const char* local_path, const char* remote_path, trace_rec_t* job) {
  const std::string local = local_path != nullptr ? local_path : "";
  const std::string remote = remote_path != nullptr ? remote_path : "";
  // Refused before anything is built, so job stays untouched.
  if (local.size() > 127) return -1;
  trace_rec_t rec;
  rec.trace_type = tracerec::REMOTE_SEND;
  rec.remote_cmd = tracerec::SEND_FILE;
  tracerec::ErrlogView v;
  // "/tmp/a" and "/b" give "/tmp/a$/b", cut to leave the field's last byte free.
  std::string name = (local + "$" + remote).substr(0, sizeof v.primaryData - 1);
  std::memcpy(v.primaryData, name.data(), name.size());
  v.primaryDataLen = static_cast<uint32_t>(name.size());
  tracerec::setErrlogView(rec, v);
  // Filled before any sending, so the caller has the job even when -1 follows.
  if (job != nullptr) *job = rec;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tests the member, not fileSink(): a file sink chosen by the settings still writes the SENDFILE
  // line below.
  if (own_file_sink_) return 0;
  if (!fileSink() && sendRecordLocked(rec)) return 0;
  return appendLineLocked("SENDFILE " + local + " " + remote + "\n", !fileSink()) ? 0 : -1;
}
