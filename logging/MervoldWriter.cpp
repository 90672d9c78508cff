// Mervold: the trace writer and the configuration watcher.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteCodec.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "OutsideText.h"
#include "Settings.h"
#include "TraceMgr.h"

void Mervold::applyConfigLine(const std::string& raw, Config& cfg) {
  std::string line = raw.substr(0, 127);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq + 1 >= line.size()) return;
  const std::string key = line.substr(0, eq);
  const std::string value = line.substr(eq + 1);
  if (key == "detail_level") {
    static const struct {
      const char* name;
      int level;
    } levels[] = {{"TRACE_NOTIFY", 1},  {"STATUS_REPORT", 2}, {"COMMENTS", 4},
                  {"WARNING", 8},       {"USER_ERR", 16},     {"CONFIG_ERR", 32},
                  {"SOFTWARE_ERR", 64}, {"HARDWARE_ERR", 128}};
    for (const auto& l : levels)
      if (value == l.name) cfg.level = l.level;
  } else if (key == "appl_name") {
    cfg.appl = value;
  } else if (key == "byte_limit") {
    // Only a positive decimal number replaces the limit: a limit of 0 would
    // rotate the file at every check and empty the saved generation with it.
    if (value.find_first_not_of("0123456789") != std::string::npos) return;
    errno = 0;
    long v = strtol(value.c_str(), nullptr, 10);
    if (errno == 0 && v > 0 && v <= INT_MAX) cfg.byte_limit = static_cast<int>(v);
  }
}

bool Mervold::passesFilter(const trace_rec_t& rec, const std::string& appl, int level) {
  // The two fields the filter needs, read where they lie.
  const char* name = reinterpret_cast<const char*>(rec.body + tracerec::trace_off::appl_name);
  const size_t n = strnlen(name, tracerec::MAX_APP_NAME);
  if (appl.size() == n && appl.compare(0, n, name, n) == 0) return true;
  uint32_t detail = 0;
  quorl::ByteReader(rec.body, sizeof rec.body)
      .u32At(tracerec::trace_off::detail_level, detail, quorl::ByteOrder::Little);
  return detail >= static_cast<uint32_t>(level);
}

void Mervold::trace_writer_thr() {
  if (srvTraceDebug >= 2) debugLine("in trace_writer_thr() ");
  // The records waiting are taken together; each is still written and
  // flushed on its own, in order.
  std::vector<trace_rec_t> batch;
  TraceMgr* mgr = nullptr;
  std::string file;
  uint64_t file_generation = 0;
  bool have_file = false;
  while (eventq.popAll(batch)) {
    for (const trace_rec_t& rec : batch) writeOne(rec, mgr, file, file_generation, have_file);
  }
  writer_end_.mark();
}

void Mervold::writeOne(const trace_rec_t& rec, TraceMgr*& mgr, std::string& file,
                       uint64_t& file_generation, bool& have_file) {
  if (srvTraceDebug >= 2) {
    debugLine("Mervold::trace_write_thr - received trace ");
    debugLine("pop out from event q ");
  }
  if (rec.remote_cmd == tracerec::SET_FILENAME) {
    changeTraceFileName(rec);
    return;
  }
  std::string appl;
  int level;
  {
    std::lock_guard<std::mutex> lock(mutex);
    appl = filtered_appl;
    level = filtered_level;
  }
  // The name is copied again only when it changed (or at level 2, which
  // shows every look-up).
  const uint64_t generation = name_generation_.load();
  if (!have_file || generation != file_generation || srvTraceDebug >= 2) {
    file = getTraceFileName();
    file_generation = generation;
    have_file = true;
  }
  if (srvTraceDebug >= 2) {
    debugLine("$$$$$$$$$ TEMPTRACEFILENAME " + file);
    printMesg(rec);
  }
  if (!passesFilter(rec, appl, level)) return;
  if (mgr == nullptr) mgr = TraceMgr::instance();
  mgr->writeTrace(file, rec);
}

void Mervold::config_check_thr() {
  TraceMgr* mgr = TraceMgr::instance();
  const std::string path = quorl::settings::path(quorl::settings::MERVOLD_CONFIG_FILE);
  // The modification time to the nanosecond: two changes within one second
  // are both seen.
  struct timespec remembered = {0, 0};
  // Until the file is first read, no application passes unconditionally.
  Config cfg;
  cfg.appl.clear();
  while (!stopping_.load()) {
    errno = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      cfg = Config();
      remembered = {0, 0};
      if (srvTraceDebug >= 2) debugLine("Config_check_thr -  " + path + " does not exist");
    } else {
      if (srvTraceDebug >= 2)
        debugLine("Config_check_thr - now: " + std::to_string(st.st_mtim.tv_sec) +
                  " save: " + std::to_string(remembered.tv_sec));
      if (st.st_mtim.tv_sec != remembered.tv_sec || st.st_mtim.tv_nsec != remembered.tv_nsec) {
        remembered = st.st_mtim;
        FILE* f = fopen(path.c_str(), "r");
        if (f == nullptr) {
          cfg = Config();
        } else {
          char line[128];
          while (fgets(line, sizeof line, f) != nullptr) {
            // The rest of an over-long line is not a line of its own.
            size_t n = strlen(line);
            bool whole = n > 0 && line[n - 1] == '\n';
            applyConfigLine(line, cfg);
            if (!whole) {
              int c;
              while ((c = fgetc(f)) != EOF && c != '\n') {
              }
            }
          }
          if (fclose(f) != 0) {
            if (srvTraceDebug >= 2)
              debugLine("config_check_thr - fclose() ERROR. errno: " + std::to_string(errno));
          } else if (srvTraceDebug >= 2) {
            debugLine("config_check_thr - fclose() successful ");
          }
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      filtered_level = cfg.level;
      filtered_appl = cfg.appl;
      mgr->setByteLimit(cfg.byte_limit);
    }
    if (mgr->isByteLimitSet && mgr->checkLog() != 0)
      debugLine("ERROR. checking the log file size or wrap it");
    // Each count names the file that lost the lines, which need not be the
    // one written now; a client chose the name, so it is shown blanked.
    for (const auto& loss : mgr->lostLinesByFile())
      debugLine("trace file " + quorl::blankControls(loss.first) +
                " could not be written: " + std::to_string(loss.second) + " lines lost");
    checkDebugLog();
    if (mgr->flushTrace() != 0) debugLine("ERROR flushing the trace file. ");
    std::unique_lock<std::mutex> lock(watch_mutex_);
    watch_wake_.wait_for(lock,
                         std::chrono::milliseconds(
                             quorl::settings::scaledMillis(mervold_times::CONFIG_CHECK_PERIOD)),
                         [this] { return stopping_.load(); });
  }
}
