// TraceMgr: trace file lines, header, rotation and flush.
#include "TraceMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "Clock.h"
#include "MervoldTimes.h"
#include "Settings.h"
#include "Traceit.h"

std::mutex iomutex;
TraceMgr* TraceMgr::my_tracemgr = nullptr;

namespace {

std::mutex g_instance_mutex;

const char* const HEADER_COLUMNS =
    "# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms | network (part "
    "of Location_ID) | type (part of Location_ID) | frame (part of Location_ID) | slot (part of "
    "Location_ID) | chip (part of Location_ID) | host_name | port | appl_name | file_name | "
    "file_version | line | switch_tod | bpa_time | formatted_message | data_type | data_len | data";

// A text field up to its first NUL, with control characters made blanks so
// that a client's text can neither end the line nor forge a following one.
std::string cleanText(const char* field, size_t width) {
  std::string s = tracerec::textOf(field, width);
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

const char* detailWord(uint32_t level) {
  static const char* const words[] = {"trace_notify",   "status_report", "comments",
                                      "warning",        "user_error",    "config_error",
                                      "software_error", "hardware_error"};
  for (int bit = 0; bit < 8; ++bit)
    if (level & (1u << bit)) return words[bit];
  return "unknown_detail_level";
}

}  // namespace

TraceMgr* TraceMgr::instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (my_tracemgr == nullptr) my_tracemgr = new TraceMgr();
  return my_tracemgr;
}

void TraceMgr::destroy() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  delete my_tracemgr;
  my_tracemgr = nullptr;
}

TraceMgr::TraceMgr() {
  const char* name = Traceit::instance()->getTraceFileName();
  traceFile = name != nullptr && name[0] != '\0'
                  ? std::string(name)
                  : quorl::settings::path(quorl::settings::DEFAULT_TRACE_FILE);
  oldTraceFile = traceFile + ".old";
  std::lock_guard<std::mutex> lock(iomutex);
  openTraceFile();
}

TraceMgr::~TraceMgr() {
  if (TraceMgrDebug) std::cout << "inside trace manager destructor" << std::endl;
  std::lock_guard<std::mutex> lock(iomutex);
  if (outfile != nullptr) fclose(outfile);
  outfile = nullptr;
}

bool TraceMgr::openStream(FILE*& out) {
  out = nullptr;
  int fd = ::open(traceFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  if (fchmod(fd, 0644) != 0) {
    int e = errno;
    std::cerr << "chmod(" << traceFile << ") failed, errno: " << e << " - " << strerror(e)
              << std::endl;
  }
  out = fdopen(fd, "a");
  if (out == nullptr) {
    ::close(fd);
    return false;
  }
  return true;
}

// Runs with iomutex held.
void TraceMgr::openTraceFile() {
  if (TraceMgrDebug) std::cout << "inside openTraceFile - count = " << count << std::endl;
  if (outfile != nullptr) {
    fclose(outfile);
    outfile = nullptr;
  }
  if (TraceMgrDebug) std::cout << " *** before opening file: " << traceFile << " *** " << std::endl;
  FILE* out = nullptr;
  bool ok = openStream(out);
  int e = errno;
  quorl::clock().sleepSeconds(mervold_times::TRACE_OPEN_PAUSE);
  if (!ok) {
    std::cerr << "Error opening log file " << traceFile << ", errno " << e << " - " << strerror(e)
              << std::endl;
    std::cerr << "caught exception opening trace file" << std::endl;
    return;
  }
  outfile = out;
  streamFailed = false;
  printHeader();
  fflush(outfile);
  if (TraceMgrDebug && count == 0) std::cout << "  count == 0 here " << std::endl;
  ++count;
}

void TraceMgr::printHeader() {
  if (outfile == nullptr) return;
  fputs("#__TRACELOG__\n", outfile);
  fputs(HEADER_COLUMNS, outfile);
  fputs("\n\n", outfile);
  clearerr(outfile);
  streamFailed = false;
}

std::string TraceMgr::formatLine(const trace_rec_t& rec, const struct timeval& log_time) {
  tracerec::TraceView v = tracerec::traceView(rec);
  const uint32_t loc = v.location_id;
  char buf[512];
  std::memset(buf, 0, sizeof buf);
  snprintf(buf, sizeof buf, "%ld.%ld %ld.%ld %s %s %d %d %d %d %d %s %d %s %s %s %d %llx %llx ",
           static_cast<long>(v.appl_ts_sec), static_cast<long>(v.appl_ts_usec),
           static_cast<long>(log_time.tv_sec), static_cast<long>(log_time.tv_usec),
           detailWord(v.detail_level), cleanText(v.entity_id, sizeof v.entity_id).c_str(),
           static_cast<int>(loc >> 28), static_cast<int>((loc >> 24) & 0xF),
           static_cast<int>((loc >> 12) & 0xFFF), static_cast<int>((loc >> 4) & 0xFF),
           static_cast<int>(loc & 0xF), cleanText(v.hostname, sizeof v.hostname).c_str(),
           static_cast<int>(v.port_number), cleanText(v.appl_name, sizeof v.appl_name).c_str(),
           cleanText(v.file_name, sizeof v.file_name).c_str(),
           cleanText(v.file_version, sizeof v.file_version).c_str(), v.line_number,
           static_cast<unsigned long long>(v.TOD), static_cast<unsigned long long>(v.BPA_ts));
  std::string line(buf);
  if (v.trace_msg[0] == '\0') {
    line += "(NULL) ";
  } else {
    line += '"';
    line += cleanText(v.trace_msg, sizeof v.trace_msg);
    line += "\" ";
  }
  line += (rec.trace_type & tracerec::LOG_HS_PACKET) ? "hs_packet " : "unknown_format ";
  if (v.data[0] == 0) {
    line += "0 (NULL) ";
  } else {
    static const char digits[] = "0123456789abcdef";
    line += std::to_string(v.data_len);
    line += " 0x";
    const uint32_t n = v.data_len < 256 ? v.data_len : 256;
    for (uint32_t i = 0; i < n; ++i) {
      line += digits[v.data[i] >> 4];
      line += digits[v.data[i] & 0xF];
      if (i % 4 == 3) line += ' ';
    }
  }
  line += "\n \n";
  return line;
}

void TraceMgr::writeTrace(std::string filename, trace_rec_t rec) {
  if (TraceMgrDebug) std::cout << "Start writeTrace. filename" << filename << std::endl;
  std::lock_guard<std::mutex> lock(iomutex);
  if (!filename.empty() && filename != traceFile && filename != refusedFile) {
    std::cout << "before calling openTraceFile " << std::endl;
    std::string previous = traceFile;
    FILE* previous_out = outfile;
    traceFile = filename;
    oldTraceFile = filename + ".old";
    outfile = nullptr;
    openTraceFile();
    if (outfile == nullptr && previous_out != nullptr) {
      // The new name cannot be opened: the current file stays, and the name
      // is not tried again with every record.
      refusedFile = filename;
      traceFile = previous;
      oldTraceFile = previous + ".old";
      outfile = previous_out;
      std::cout << "trace file " << filename << " refused; staying with " << previous << std::endl;
    } else if (previous_out != nullptr) {
      fclose(previous_out);
      refusedFile.clear();
    }
  }
  struct timeval log_time = quorl::clock().wallTime();
  std::string line = formatLine(rec, log_time);
  if (outfile == nullptr) {
    ++lost;
    return;
  }
  clearerr(outfile);
  if (fwrite(line.data(), 1, line.size(), outfile) != line.size() || fflush(outfile) != 0) {
    ++lost;
    streamFailed = true;
  }
  clearerr(outfile);
}

int TraceMgr::checkLog() {
  errno = 0;
  std::lock_guard<std::mutex> lock(iomutex);
  if (outfile == nullptr) {
    // Nothing could be opened so far: try again now.
    openTraceFile();
    if (outfile == nullptr) return -1;
  }
  if (streamFailed || ferror(outfile)) {
    std::cerr << "CheckLog: trace file is not good for i/o" << std::endl;
    std::cerr << "CheckLog: fail bit is on." << std::endl;
    clearerr(outfile);
    streamFailed = false;
    return -1;
  }
  if (TraceMgrDebug) std::cout << "** inside checkLog - trace file = " << traceFile << std::endl;
  struct stat st;
  off_t size = 0;
  if (stat(traceFile.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) {
      std::cerr << "stat(" << traceFile << ") failed, errno: " << e << " - " << strerror(e)
                << std::endl;
      return -1;
    }
  } else {
    size = st.st_size;
  }
  if (TraceMgrDebug)
    std::cout << "\n buf.st_size = " << size << " byte_limit = " << byte_limit << std::endl;
  if (size < byte_limit.load()) return 0;
  int rc = 0;
  if (fclose(outfile) != 0) {
    int e = errno;
    std::cerr << "fclose(" << traceFile << ") failed, errno: " << e << " - " << strerror(e)
              << std::endl;
    rc = -1;
  }
  outfile = nullptr;
  if (rename(traceFile.c_str(), oldTraceFile.c_str()) != 0) {
    int e = errno;
    std::cerr << "rename(" << traceFile << ") to .old failed, errno: " << e << " - " << strerror(e)
              << std::endl;
    rc = -1;
  }
  FILE* out = nullptr;
  if (!openStream(out)) {
    int e = errno;
    std::cerr << "Error opening " << traceFile << ", errno: " << e << " - " << strerror(e)
              << std::endl;
    return -1;
  }
  outfile = out;
  std::cout << "In checkLog, before printHeader" << std::endl;
  printHeader();
  fflush(outfile);
  return rc;
}

int TraceMgr::flushTrace() {
  std::lock_guard<std::mutex> lock(iomutex);
  if (outfile == nullptr || streamFailed || ferror(outfile)) return -1;
  return fflush(outfile) == 0 ? 0 : -1;
}

void TraceMgr::setByteLimit(int limit) {
  byte_limit.store(limit);
  isByteLimitSet.store(true);
}

int TraceMgr::checkVerifyMode() {
  FILE* f = fopen(quorl::settings::path(quorl::settings::ELA_MASTER_CONFIG_FILE).c_str(), "r");
  if (f == nullptr) {
    if (TraceMgrDebug) std::cout << "Could not open elaMasterConfig file" << std::endl;
    return 0;
  }
  int result = 0;
  char line[500];
  while (fgets(line, sizeof line, f) != nullptr) {
    char* eq = strchr(line, '=');
    if (eq == nullptr) continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (strncmp(line, "VerifyMode", 10) == 0) {
      if (strncmp(value, "Yes", 3) == 0)
        result = 1;
      else if (strncmp(value, "No", 2) == 0)
        result = 0;
    }
  }
  fclose(f);
  return result;
}

std::string TraceMgr::currentFile() {
  std::lock_guard<std::mutex> lock(iomutex);
  return traceFile;
}

bool TraceMgr::isOpen() {
  std::lock_guard<std::mutex> lock(iomutex);
  return outfile != nullptr;
}

uint64_t TraceMgr::lostLines() {
  std::lock_guard<std::mutex> lock(iomutex);
  uint64_t n = lost;
  lost = 0;
  return n;
}
