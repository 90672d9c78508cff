// Mervold: the master and backup consoles, as the master-console file names
// them, and the watcher that follows the file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Mervold.h"
#include "MervoldTimes.h"
#include "Settings.h"
#include "SocketIo.h"
#include "Traceit.h"

namespace {

constexpr size_t MASTER_LINE_MAX = 127;
constexpr size_t MASTER_TRELL_SIZE = 15;

std::string masterConfigPath() {
  return quorl::settings::path(quorl::settings::ELA_MASTER_CONFIG_FILE);
}

// The line without its line end (a CR before the LF too).
std::string cutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

uint32_t dottedAddress(const std::string& text) {
  struct in_addr a = {};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

}  // namespace

void Mervold::setSnapMasterTRELL(const std::string& line) {
  const std::string path = quorl::settings::path(quorl::settings::MASTER_TRELL_FILE);
  char bytes[MASTER_TRELL_SIZE] = {};
  std::memcpy(bytes, line.data(), std::min(line.size(), MASTER_TRELL_SIZE));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    debugLine("ERROR. could not create " + path + " errno: " + std::to_string(errno));
    throw -12;
  }
  ssize_t n = write(fd, bytes, sizeof bytes);
  int e = errno;
  close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    debugLine("ERROR. could not write " + path + " errno: " + std::to_string(e));
    throw -12;
  }
}

int Mervold::readMasterConfigFile(struct timespec* read_mtime) {
  const std::string path = masterConfigPath();
  // Without a VerifyMode line nothing is sent on: the file stays local.
  int result = 0;
  uint32_t m = 0, b = 0;
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    const int e = errno;
    debugLine("ERROR. open failure on elaMasterConfig. errno: " + std::to_string(e));
    if (quorl::shortagePasses(e)) {
      // No descriptor or memory was free: that says nothing of the file,
      // and forgetting the consoles would drop every relay until the file
      // changes again.
      debugLine("elaMasterConfig not read for now; keeping master_trell: " +
                std::to_string(getMasterTRELL()) +
                " backup_trell: " + std::to_string(getBackupTRELL()));
      return 0;
    }
  } else {
    // The time of what is read, taken before the reading: a change made
    // meanwhile gives the file a later time, which the watcher sees.
    struct stat st;
    const bool have_time = fstat(fileno(f), &st) == 0;
    int count = 0;
    char buf[MASTER_LINE_MAX + 1];
    while (fgets(buf, sizeof buf, f) != nullptr) {
      std::string line = buf;
      // The rest of an over-long line is not a line of its own.
      if (line.empty() || line.back() != '\n') {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
      }
      if (srvTraceDebug >= 2) debugLine("TRELL IP addrs from file: " + line);
      line = cutLineEnd(line);
      if (count == 0) {
        // A copy that cannot be written must not cost the addresses.
        try {
          setSnapMasterTRELL(line);
        } catch (int) {
          debugLine("ERROR. masterTRELL.txt not written; reading elaMasterConfig goes on");
        }
      }
      if (line.compare(0, 10, "VerifyMode") == 0) {
        size_t eq = line.find('=');
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (value.compare(0, 3, "Yes") == 0) {
          result = 1;
          if (srvTraceDebug >= 2) debugLine(" VerifyMode = Yes ");
        } else if (value.compare(0, 2, "No") == 0) {
          result = 0;
          if (srvTraceDebug >= 2) debugLine(" VerifyMode = No ");
        } else {
          debugLine("did not compare to Yes or No ");
          if (srvTraceDebug >= 2) debugLine("tmp = " + value);
        }
      } else if (count == 0) {
        m = line == "none" ? 0 : dottedAddress(line);
      } else if (count == 1) {
        b = line == "none" ? 0 : dottedAddress(line);
      }
      ++count;
    }
    if (read_mtime != nullptr && have_time && !ferror(f)) *read_mtime = st.st_mtim;
    if (fclose(f) != 0)
      debugLine("ERROR. readMasterConfigFile - fclose() errno: " + std::to_string(errno));
    else if (srvTraceDebug >= 2)
      debugLine("readMasterConfigFile - fclose() successful ");
  }
  debugLine("SETTING MASTER AND BACKUP ");
  debugLine("master_trell: " + std::to_string(m));
  debugLine("backup_trell: " + std::to_string(b));
  {
    std::lock_guard<std::mutex> lock(mutex);
    setMasterTRELL(m);
    setBackupTRELL(b);
  }
  return result;
}

int Mervold::switch_master_backup() {
  debugLine("inside switch_master_backup ");
  const std::string path = masterConfigPath();
  std::ifstream in(path, std::ios::binary);
  struct stat st;
  if (!in || stat(path.c_str(), &st) != 0) {
    debugLine("switch_master_backup() could not open file: " + path);
    return -1;
  }
  // Whole lines, every one of them: the swap must not cut a long address
  // nor lose a line past the fifth.
  std::ostringstream all;
  all << in.rdbuf();
  in.close();
  const std::string text = all.str();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  const bool ends_with_newline = !text.empty() && text.back() == '\n';
  while (lines.size() < 2) lines.emplace_back();
  debugLine("masterTRELL " + lines[0]);
  debugLine("backupTRELL " + lines[1]);
  if (srvTraceDebug >= 2)
    for (size_t i = 2; i < lines.size(); ++i)
      debugLine("extraline" + std::to_string(i - 1) + " " + lines[i]);
  if (lines[1].compare(0, 4, "none") == 0) {
    debugLine("backupTRELL is set to NONE in ela master config file");
    return 0;
  }
  debugLine("backupTRELL is NOT set to NONE in ela master config file ");
  std::swap(lines[0], lines[1]);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || ends_with_newline || lines.size() <= 2) out += '\n';
  }
  // A temporary file beside the original, renamed over it: a crash leaves
  // the old file or the new one, never a part of either.
  const std::string temp = path + ".swap";
  int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
  if (fd < 0) {
    debugLine("ERROR. switch_master_backup() could not write " + temp +
              " errno: " + std::to_string(errno));
    return -1;
  }
  bool ok = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  ok = fchmod(fd, st.st_mode & 07777) == 0 && ok;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    debugLine("ERROR. switch_master_backup() could not replace " + path +
              " errno: " + std::to_string(errno));
    unlink(temp.c_str());
    return -1;
  }
  return 0;
}

void Mervold::mb_config_check_thr() {
  const std::string path = masterConfigPath();
  struct timespec remembered = {0, 0};
  while (!stopping_.load()) {
    errno = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      int e = errno;
      debugLine("ERROR. stat failure on elaMasterConfig. errno: " + std::to_string(e) + " " +
                strerror(e));
    } else {
      if (srvTraceDebug >= 2)
        debugLine("mb_config_check_thr - now: " + std::to_string(st.st_mtim.tv_sec) +
                  " save: " + std::to_string(remembered.tv_sec));
      if (st.st_mtim.tv_sec != remembered.tv_sec || st.st_mtim.tv_nsec != remembered.tv_nsec) {
        stampedLine(" " + path + " changed.");
        // Only a read that succeeded settles the change: one that found no
        // descriptor free is made again at the next pass.
        if (readMasterConfigFile(&remembered) == 1) {
          trace_rec_t job;
          // The console's own path: the sender puts the root in front.
          Traceit::instance()->localSendFile(quorl::settings::ELA_MASTER_CONFIG_FILE,
                                             quorl::settings::ELA_MASTER_CONFIG_COPY, &job);
          if (srvTraceDebug >= 1) {
            tracerec::ErrlogView v = tracerec::errlogView(job);
            debugLine("primaryData after localSendFile: " +
                      std::string(reinterpret_cast<const char*>(v.primaryData),
                                  strnlen(reinterpret_cast<const char*>(v.primaryData),
                                          sizeof v.primaryData)));
          }
          putOnQueue(&job);
        }
      }
    }
    std::unique_lock<std::mutex> lock(watch_mutex_);
    watch_wake_.wait_for(lock,
                         std::chrono::milliseconds(
                             quorl::settings::scaledMillis(mervold_times::MB_CONFIG_CHECK_PERIOD)),
                         [this] { return stopping_.load(); });
  }
}
