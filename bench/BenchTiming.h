// Shared pieces of the benchmark programs that time by hand (their own main,
// no benchmark library): the clocks, the median of the runs, a process's CPU
// time and the temporary system root they run in.
#ifndef QUORL_BENCH_TIMING_H
#define QUORL_BENCH_TIMING_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Settings.h"

namespace quorl {
namespace bench {

inline double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double nowUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The middle run: one slow outlier (a page fault, a busy disk) moves it less
// than it moves the mean.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// User plus system CPU seconds of a process, from /proc; -1 when its stat
// line cannot be read.
inline double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Makes a fresh system root from the mkdtemp template `tmpl` with the folders
// the daemons write in, sends standard output to /dev/null as a daemon has it
// (the report goes to standard error) and points the settings at the root.
// Returns the root, or "" when it cannot be made.
inline std::string enterTempRoot(char* tmpl) {
  if (mkdtemp(tmpl) == nullptr) return "";
  const std::string root = tmpl;
  for (const char* sub : {"/opt", "/opt/qwt", "/opt/qwt/data", "/opt/qwt/data/quorl", "/var",
                          "/var/qwt", "/var/qwt/quorl"}) {
    mkdir((root + sub).c_str(), 0755);
  }
  if (freopen("/dev/null", "w", stdout) == nullptr) return "";
  setenv("QUORL_ROOT", tmpl, 1);
  quorl::settings::reload();
  return root;
}

// Removes the root again; the program's exit code.
inline int removeTempRoot(const std::string& root) {
  std::string cmd = "rm -rf " + root;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

// What a file's writer must at least do: `text` written to `tmp`, synced,
// and renamed over `path`. Ends the program when any step fails, as a figure
// without it would mean nothing.
inline void writeThroughRename(const std::string& text, const std::string& tmp,
                               const std::string& path) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    perror("baseline");
    exit(1);
  }
}

}  // namespace bench
}  // namespace quorl

#endif
