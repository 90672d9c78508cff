// TraceMgr: the one writer of the trace logging daemon's trace file.
//
// Every open appends a three-line header; every record becomes one line of 21
// blank-separated fields followed by a line holding one blank, written to the
// file at once with one write. checkLog rotates the file to one ".old"
// generation at the byte limit. All use of the file runs under iomutex.
//
// A line is written whole or not at all: when the file cannot take all of it
// (a full disk, a file-size limit), what was written of it is cut off again,
// so the file ends with its last whole line. The lines lost are counted;
// standard error says once, with the reason, that lines are being lost, and
// once, with their number, when a line is written again. Each count names
// the file whose lines were lost, also when the next line goes to another.
//
// Files are opened without following a symbolic link, created 0644 and must
// be regular files. When a record names a new file that cannot be opened the
// current file stays (the name is remembered as refused, so the next records
// do not retry it); when the open failed only for want of a descriptor or of
// memory (EMFILE, ENFILE, ENOMEM, ENOBUFS), the next checkLog tries the name
// again. When no file is open at all, record lines are counted as lost and
// the open is retried at the next checkLog.
#ifndef QUORL_TRACE_MGR_H
#define QUORL_TRACE_MGR_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "TraceRec.h"

extern std::mutex iomutex;

class TraceMgr {
 public:
  static TraceMgr* instance();
  // Destroys the one manager (the daemon's exit paths).
  static void destroy();

  TraceMgr();
  ~TraceMgr();
  TraceMgr(const TraceMgr&) = delete;
  TraceMgr& operator=(const TraceMgr&) = delete;

  void openTraceFile();
  void printHeader();
  void writeTrace(const std::string& filename, const trace_rec_t& rec);
  int checkLog();
  int flushTrace();
  void setByteLimit(int limit);
  int getByteLimit() const { return byte_limit.load(); }
  void setTraceDebug(bool on) { TraceMgrDebug.store(on); }
  int checkVerifyMode();

  // The record line as writeTrace writes it (without the file), for the
  // given log time.
  static std::string formatLine(const trace_rec_t& rec, const struct timeval& log_time);

  std::atomic<bool> isByteLimitSet{false};
  std::string currentFile();
  bool isOpen();
  // Lines that could not be written since the last report.
  uint64_t lostLines();
  // The same, by the file each line was lost in.
  std::map<std::string, uint64_t> lostLinesByFile();

 private:
  // Opens traceFile; the descriptor, or -1 (errno set) when that fails.
  int openFile();
  // Writes `text` whole at the file's end, or leaves the file as it was;
  // false (errno set) when the file did not take it.
  bool writeWhole(const std::string& text);
  // One record line that could not be written, for the reason `error`.
  void lineLost(int error);
  // Moves the trace to `filename`; when it cannot be opened, the current
  // file stays and the name is remembered as refused.
  void switchTo(const std::string& filename);

  static TraceMgr* my_tracemgr;
  std::string traceFile;
  std::string oldTraceFile;
  std::atomic<int> byte_limit{6000000};
  int outfd = -1;
  bool streamFailed = false;
  int openErrno = 0;  // why the last open failed
  int count = 0;
  std::atomic<bool> TraceMgrDebug{false};
  std::string refusedFile;
  // The refusal passes (no descriptor or memory was free): checkLog tries
  // the name again while the records still name it.
  bool refusalPasses = false;
  std::string wantedFile;  // the name the last record gave
  // Lines that could not be written since the last report, by file.
  std::map<std::string, uint64_t> lostSinceReport;
  // Lines lost since the last one that was written, and the file they were
  // lost in.
  uint64_t lostInEpisode = 0;
  std::string lostFile;
};

#endif
