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
#include "OutsideText.h"
#include "Settings.h"
#include "SocketIo.h"
#include "Traceit.h"

// Turns trace records into text lines and appends them, unbuffered, to one current file, so that a
// line is either whole or cut off again. The writing path formats a record, first moving to
// another file when the record's name asks for it. The checking path, meant to run from time to
// time, reopens a missing file, retries a name refused for a passing shortage, and renames a full
// file to .old before starting a fresh one. Both paths hold iomutex, which guards the descriptor,
// the file names and the loss counts; the private helpers rely on their caller holding it.
std::mutex iomutex;
TraceMgr* TraceMgr::my_tracemgr = nullptr;

namespace {

// Separate from iomutex because the constructor takes iomutex while instance() holds this one. The
// order is this mutex first, then iomutex, so code that holds iomutex must not call instance() or
// destroy().
std::mutex g_instance_mutex;

// A trace file's name comes from a client: every line here that shows one
// shows it through quorl::blankControls, so that it cannot end a line or
// forge one.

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
    // Compared unsigned: where char is signed, a byte from 0x80 up would be negative, pass as
    // below 0x20 and be blanked, which would ruin UTF-8 text.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

// The lowest set bit among the first eight names the level: 6 has bits 1 and 2 set and gives
// "status_report". A level of 0, or one with only higher bits, gives the unknown word.
const char* detailWord(uint32_t level) {
  static const char* const words[] = {"trace_notify",   "status_report", "comments",
                                      "warning",        "user_error",    "config_error",
                                      "software_error", "hardware_error"};
  for (int bit = 0; bit < 8; ++bit)
    if (level & (1u << bit)) return words[bit];
  return "unknown_detail_level";
}

}  // namespace

// The lock is held through the construction, which opens the file and pauses, so a second caller
// at start-up waits for that rather than building another manager.
TraceMgr* TraceMgr::instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (my_tracemgr == nullptr) my_tracemgr = new TraceMgr();
  return my_tracemgr;
}

// A later instance() builds a new manager. Pointers handed out before are dangling after this, so
// a thread that keeps one must have finished with it.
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
  // A failed open does not fail the construction: outfd is then negative, lines are counted as
  // lost, and checkLog() tries to open the file again.
  openTraceFile();
}

TraceMgr::~TraceMgr() {
  if (TraceMgrDebug) std::cout << "inside trace manager destructor" << std::endl;
  std::lock_guard<std::mutex> lock(iomutex);
  if (outfd >= 0) ::close(outfd);
  outfd = -1;
}

int TraceMgr::openFile() {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_APPEND puts each write at
  // the end of the file, which writeWhole() relies on when it cuts off a torn line.
  int fd = ::open(traceFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    openErrno = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close(), which may change errno. Callers read the reason from errno or, later,
    // from openErrno.
    errno = openErrno = EINVAL;
    return -1;
  }
  // The mode given to open() is narrowed by the umask and does not touch a file that already
  // exists, so it is set here. A failure is only reported; the file is still used.
  if (fchmod(fd, 0644) != 0) {
    int e = errno;
    std::cerr << "chmod(" << quorl::blankControls(traceFile) << ") failed, errno: " << e << " - "
              << strerror(e) << std::endl;
  }
  return fd;
}

// Needs an open outfd. A short write is continued; on an error the part already written is
// removed. If 300 of 500 bytes went out and the disk is then full, the offset might be 10300, and
// the file is cut back to 10000. Returns false with errno telling the write's error.
bool TraceMgr::writeWhole(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(outfd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int e = n < 0 ? errno : EIO;
    if (done > 0) {
      // The file is opened for appending: its offset is the end of the part
      // just written, which is cut off again.
      off_t end = lseek(outfd, 0, SEEK_CUR);
      if (end < static_cast<off_t>(done) || ftruncate(outfd, end - static_cast<off_t>(done)) != 0) {
        int te = errno;
        std::cerr << "trace file " << quorl::blankControls(traceFile)
                  << ": a torn line could not be cut off, errno " << te << " - " << strerror(te)
                  << std::endl;
      }
    }
    // The clean-up calls and the message may have changed errno, and writeTrace() hands it on to
    // lineLost().
    errno = e;
    return false;
  }
  return true;
}

// Keeps two counts: one per file until lostLinesByFile() collects it, and one for the current run
// of losses. Only the first loss of a run is printed, so a full disk does not flood stderr. After
// three losses in one file, a loss in another prints the 3 and starts a new run at 1.
void TraceMgr::lineLost(int error) {
  ++lostSinceReport[traceFile];
  if (lostInEpisode > 0 && lostFile != traceFile) {
    // The lines lost so far were lost in the file before: its count is
    // told now, and this file's loss is an episode of its own.
    std::cerr << "trace file " << quorl::blankControls(lostFile) << ": " << lostInEpisode
              << " trace lines lost" << std::endl;
    lostInEpisode = 0;
  }
  if (lostInEpisode++ == 0) {
    lostFile = traceFile;
    std::cerr << "trace file " << quorl::blankControls(traceFile)
              << ": trace lines are being lost, errno " << error << " - " << strerror(error)
              << std::endl;
  }
}

// Runs with iomutex held.
void TraceMgr::openTraceFile() {
  if (TraceMgrDebug) std::cout << "inside openTraceFile - count = " << count << std::endl;
  // switchTo() sets outfd to -1 before it calls this, so the descriptor it may need to return to
  // is not closed here.
  if (outfd >= 0) {
    ::close(outfd);
    outfd = -1;
  }
  if (TraceMgrDebug)
    std::cout << " *** before opening file: " << quorl::blankControls(traceFile) << " *** "
              << std::endl;
  int fd = openFile();
  int e = errno;
  // Runs after a failed open too, and with iomutex held, so other users of the file wait as well.
  // The error was saved above because the sleep may change errno.
  quorl::clock().sleepSeconds(mervold_times::TRACE_OPEN_PAUSE);
  if (fd < 0) {
    std::cerr << "Error opening log file " << quorl::blankControls(traceFile) << ", errno " << e
              << " - " << strerror(e) << std::endl;
    std::cerr << "caught exception opening trace file" << std::endl;
    return;
  }
  outfd = fd;
  streamFailed = false;
  // Goes out at each successful open, so a file that already had lines gets another header after
  // them.
  printHeader();
  if (TraceMgrDebug && count == 0) std::cout << "  count == 0 here " << std::endl;
  ++count;
}

void TraceMgr::printHeader() {
  if (outfd < 0) return;
  // Written whole like a record line; a header that does not fit is left
  // out, and the state is clear again for the next line.
  (void)writeWhole(std::string("#__TRACELOG__\n") + HEADER_COLUMNS + "\n\n");
  streamFailed = false;
}

// The fixed columns go through buf and are cut at its size; message and data are appended to the
// string afterwards and are not bound by it. The location splits by bits: 0x12345678 gives 1, 2,
// 837 (0x345), 103 (0x67) and 8.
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
    // The printed length is the record's own, but at most 256 bytes are dumped: a data_len of 300
    // prints 300 and then 256 bytes. A blank follows every fourth byte, as in "deadbeef 01".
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

// Runs with iomutex held.
void TraceMgr::switchTo(const std::string& filename) {
  std::cout << "before calling openTraceFile " << std::endl;
  std::string previous = traceFile;
  int previous_fd = outfd;
  traceFile = filename;
  oldTraceFile = filename + ".old";
  outfd = -1;
  openTraceFile();
  // When no file was open before, there is nothing to return to: a name that fails stays the
  // current one, and checkLog() tries it again.
  if (outfd < 0 && previous_fd >= 0) {
    // The new name cannot be opened: the current file stays, and the name
    // is not tried again with every record.
    refusedFile = filename;
    refusalPasses = quorl::shortagePasses(openErrno);
    traceFile = previous;
    oldTraceFile = previous + ".old";
    outfd = previous_fd;
    if (refusalPasses)
      std::cout << "trace file " << quorl::blankControls(filename)
                << " cannot be opened now, errno " << openErrno << " - " << strerror(openErrno)
                << "; staying with " << quorl::blankControls(previous) << " until the next check"
                << std::endl;
    else
      std::cout << "trace file " << quorl::blankControls(filename) << " refused; staying with "
                << quorl::blankControls(previous) << std::endl;
  } else if (previous_fd >= 0) {
    ::close(previous_fd);
    refusedFile.clear();
    refusalPasses = false;
  }
}

// An empty filename means the current file. While a name is refused, its records go to the file
// that stayed open rather than being dropped.
void TraceMgr::writeTrace(const std::string& filename, const trace_rec_t& rec) {
  if (TraceMgrDebug)
    std::cout << "Start writeTrace. filename" << quorl::blankControls(filename) << std::endl;
  std::lock_guard<std::mutex> lock(iomutex);
  // Remembered even when refused, so that checkLog() retries a refused name only while the latest
  // named record still asks for it.
  if (!filename.empty()) wantedFile = filename;
  // Without the test against refusedFile, each record with that name would cost a failed open and
  // its pause.
  if (!filename.empty() && filename != traceFile && filename != refusedFile) switchTo(filename);
  struct timeval log_time = quorl::clock().wallTime();
  std::string line = formatLine(rec, log_time);
  if (outfd < 0) {
    lineLost(openErrno);
    return;
  }
  if (!writeWhole(line)) {
    lineLost(errno);
    // Stays set even if later lines succeed, so that the next checkLog() still learns of the
    // failure.
    streamFailed = true;
    return;
  }
  if (lostInEpisode > 0) {
    if (lostFile == traceFile)
      std::cerr << "trace file " << quorl::blankControls(traceFile)
                << " is written again: " << lostInEpisode << " trace lines lost" << std::endl;
    else
      std::cerr << "trace file " << quorl::blankControls(lostFile) << ": " << lostInEpisode
                << " trace lines lost; the trace goes on in " << quorl::blankControls(traceFile)
                << std::endl;
    lostInEpisode = 0;
  }
}

// Returns 0 when all went well and -1 on trouble. A usable descriptor comes first, as the later
// steps need one, and a retried name comes before the size test, so that the size is that of the
// file now in use.
int TraceMgr::checkLog() {
  errno = 0;
  std::lock_guard<std::mutex> lock(iomutex);
  if (outfd < 0) {
    // Nothing could be opened so far: try again now.
    openTraceFile();
    if (outfd < 0) return -1;
  }
  if (refusalPasses && refusedFile == wantedFile) {
    // The name the records give could not be opened for want of a
    // descriptor or of memory; that may have passed.
    const std::string name = refusedFile;
    // switchTo() gets a copy of the name, since a reference to refusedFile would be emptied here.
    // If the open fails again, it fills refusedFile anew.
    refusedFile.clear();
    switchTo(name);
  }
  if (streamFailed) {
    std::cerr << "CheckLog: trace file is not good for i/o" << std::endl;
    std::cerr << "CheckLog: fail bit is on." << std::endl;
    streamFailed = false;
    return -1;
  }
  if (TraceMgrDebug)
    std::cout << "** inside checkLog - trace file = " << quorl::blankControls(traceFile)
              << std::endl;
  struct stat st;
  // Stays 0 when the path no longer exists, so a missing file is below a positive limit and is not
  // rotated.
  off_t size = 0;
  if (stat(traceFile.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) {
      std::cerr << "stat(" << quorl::blankControls(traceFile) << ") failed, errno: " << e << " - "
                << strerror(e) << std::endl;
      return -1;
    }
  } else {
    size = st.st_size;
  }
  if (TraceMgrDebug)
    std::cout << "\n buf.st_size = " << size << " byte_limit = " << byte_limit << std::endl;
  // Reaching the limit is enough: with a limit of 1000, a size of 1000 rotates and 999 does not.
  // The size is looked at only here, so a file can grow past the limit between checks.
  if (size < byte_limit.load()) return 0;
  int rc = 0;
  if (::close(outfd) != 0) {
    int e = errno;
    std::cerr << "fclose(" << quorl::blankControls(traceFile) << ") failed, errno: " << e << " - "
              << strerror(e) << std::endl;
    rc = -1;
  }
  // If the reopening below fails, this makes writeTrace() count its lines as lost and the next
  // checkLog() open the file again.
  outfd = -1;
  // Replaces an earlier .old file, so one saved generation is kept. If it fails, the same file is
  // reopened and appended to, and the next check tries again.
  if (rename(traceFile.c_str(), oldTraceFile.c_str()) != 0) {
    int e = errno;
    std::cerr << "rename(" << quorl::blankControls(traceFile) << ") to .old failed, errno: " << e
              << " - " << strerror(e) << std::endl;
    rc = -1;
  }
  int fd = openFile();
  if (fd < 0) {
    int e = errno;
    std::cerr << "Error opening " << quorl::blankControls(traceFile) << ", errno: " << e << " - "
              << strerror(e) << std::endl;
    return -1;
  }
  outfd = fd;
  std::cout << "In checkLog, before printHeader" << std::endl;
  printHeader();
  return rc;
}

int TraceMgr::flushTrace() {
  // streamFailed is only read here; checkLog() reports and clears it.
  std::lock_guard<std::mutex> lock(iomutex);
  // Every line went to the file when it was written; nothing waits in a
  // buffer of ours.
  if (outfd < 0 || streamFailed) return -1;
  return 0;
}

void TraceMgr::setByteLimit(int limit) {
  // Stored before the flag, so a thread that sees the flag set also finds a limit that was given.
  byte_limit.store(limit);
  isByteLimitSet.store(true);
}

// Returns 1 for Yes, and 0 for No, for no such line or for an unreadable file. The last matching
// line wins. Key and value are compared by their beginnings, so the newline after "Yes" does no
// harm, but a blank before the key prevents a match.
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
  return outfd >= 0;
}

// Collects through lostLinesByFile() and so resets the counts: losses summed here are not told
// again there.
uint64_t TraceMgr::lostLines() {
  uint64_t n = 0;
  for (const auto& loss : lostLinesByFile()) n += loss.second;
  return n;
}

std::map<std::string, uint64_t> TraceMgr::lostLinesByFile() {
  std::lock_guard<std::mutex> lock(iomutex);
  std::map<std::string, uint64_t> by_file;
  // The swap hands over the counts and leaves an empty map under one lock, so a loss is told once
  // and none slips in between.
  by_file.swap(lostSinceReport);
  return by_file;
}
