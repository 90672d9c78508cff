// QuorltopodExplore: the topology database writer. See Quorltopod.h.
//
// TopoDB is replaced whole: the text is written to TopoDB.tmp (0644, never
// through a link), synced, and renamed over TopoDB; the directory is synced
// after the rename. Any failed step leaves TopoDB as it was, so a reader
// sees the previous file or the complete new one, never a part.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "Clock.h"
#include "MutexLock.h"
#include "OutsideText.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"
#include "Settings.h"
#include "TopoLine.h"

namespace {

// The highest byte comes first: 0x01020304 gives the numbers 1, 2, 3 and 4 joined by dots. Zero
// counts as no address and gives a dash, so that the label in the line still has a value.
std::string dottedMsbFirst(uint32_t a) {
  if (a == 0) return "-";
  return std::to_string((a >> 24) & 255) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// An unlisted type gives empty text and not a null pointer, because renderSections builds a
// std::string from the result.
const char* portTypeText(eNodeType t) {
  switch (t) {
    case HCA:
      return "HCA";
    case SW:
      return "SW";
    case PHCA:
      return "PHCA";
    case PSW:
      return "PSW";
    case LSW:
      return "LSW";
    case LHCA:
      return "LHCA";
    default:
      return "";
  }
}

// Finds the directory that has to be synced after the rename. "/a/b/TopoDB" gives "/a/b",
// "/TopoDB" gives "/", and a bare "TopoDB" gives ".".
std::string dirOf(const std::string& path) {
  std::string::size_type p = path.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return path.substr(0, p);
}

}  // namespace

// Local time as hour:minute:second:month/day/year. tm_mon counts from 0 and tm_year from 1900, so
// 2 is printed as 03 and 121 as 2021. The struct is zeroed first, so no field is read
// uninitialised if the conversion fails.
std::string Quorltopod::stampText(time_t when) {
  struct tm t;
  memset(&t, 0, sizeof t);
  localtime_r(&when, &t);
  char buf[64];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d/%02d/%04d", t.tm_hour, t.tm_min, t.tm_sec,
           t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return buf;
}

std::string Quorltopod::showTrell(const TrellInfo& trell) {
  using topo_line::orDash;
  std::string line = "Name: " + orDash(trell.getName());
  line += " Mtms: " + orDash(trell.getMtms());
  line += " IpAddressA: " + dottedMsbFirst(trell.getIpAddr());
  line += " IpAddressB: " + dottedMsbFirst(trell.getIpAddrReserved());
  // The value is printed as a point in time, not as a duration, since its seconds go through
  // stampText.
  line += " Uptime: " + stampText(static_cast<time_t>(trell.getUpTime().tv_sec));
  line += " QuorlVersion: " + orDash(trell.getQuorlVersion());
  line += " ElaVersion: " + orDash(trell.getElaVersion());
  line += " Master: ";
  line += trell.isMaster() ? "Yes" : "No";
  line += "\n";
  return line;
}

// sibling_trells and dev_list are read under devs_map_mutex, and their text is built in memory so
// that no file is written while it is held. The time kept in devs_map_hold_ns starts before the
// lock is requested, so it includes the wait for it.
void Quorltopod::renderDeviceSections(std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  quorl::MutexLock lock(&devs_map_mutex);
  if (!lock.locked()) TOPO_TRACE(appl_name, "Failed to lock devs_map_mutex. rc=%d", lock.lockRc());
  std::string text;
  for (const auto& t : sibling_trells) text += showTrell(t.second);
  out += "TRELLs:\n" + text + "\n";
  TOPO_TRACE(appl_name, "TRELLs: lines=%d  %s", static_cast<int>(sibling_trells.size()),
             text.c_str());

  text.clear();
  std::string traced;
  // The section lists the devices of dev_list, not the boxes of topo_devices. A device whose box
  // has been explored is shown from the box record, with address and up state from the device;
  // otherwise the device shows itself.
  for (const auto& d : dev_list) {
    const NmDevice& dev = d.second;
    auto box = topo_devices.find(dev.getLocationCode());
    std::string line =
        box != topo_devices.end() ? box->second.show(dev.getIpAddr(), dev.isUp()) : dev.show();
    // The device id and MTMS go to the trace only. TopoDB gets the line without them.
    traced += "dev-id=" + std::to_string(d.first) + " mtms=" + quorl::blankControls(dev.getMtms()) +
              " " + line;
    text += line;
  }
  out += "Chassis:\n" + text + "\n";
  TOPO_TRACE(appl_name, "Chassis: lines=%d  %s", static_cast<int>(dev_list.size()), traced.c_str());
  // Released by hand so that the time taken below already includes the release.
  if (lock.locked()) lock.unlock();
  devs_map_hold_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
}

// Each section is a heading, its lines and a blank line, and an empty one keeps its heading. The
// text buffer is shared, so it must be cleared before each section or the earlier lines would
// appear again.
void Quorltopod::renderSections(std::string& out) {
  std::string text;
  for (const auto& s : sm_subnets) text += s.second.show();
  out += "ClusterNetwork:\n" + text + "\n";
  TOPO_TRACE(appl_name, "ClusterNetwork: lines=%d  %s", static_cast<int>(sm_subnets.size()),
             text.c_str());

  renderDeviceSections(out);

  text.clear();
  for (const auto& b : topo_devices) text += b.second.showFrus();
  out += "Frus:\n" + text + "\n";
  TOPO_TRACE(appl_name, "Frus: dev-lines=%d  %s", static_cast<int>(topo_devices.size()),
             text.c_str());

  text.clear();
  for (const auto& b : topo_devices) text += b.second.showLpars(b.second.box_loc_code);
  out += "LPAR:\n" + text + "\n";
  TOPO_TRACE(appl_name, "LPAR: dev-lines=%d  %s", static_cast<int>(topo_devices.size()),
             text.c_str());

  text.clear();
  int node_lines = 0;
  for (const auto& b : topo_devices) {
    const TopoDevice& box = b.second;
    // The set is new for each box. In a CEC several nodes can share a card's location code, and
    // the card gets one PHCA line before its first node: two nodes on one card give three lines.
    std::set<std::string> seen;
    for (const auto& n : box.box_nodes) {
      const NodeTopo& node = n.second;
      ++node_lines;
      if (node.isDirectIo()) {
        TOPO_TRACE(appl_name, "Nodes: skip miswire=%s", node.location_code.c_str());
        continue;
      }
      if (box.box_type == "CEC" && seen.insert(node.location_code).second) {
        text += node.showPHCA();
        ++node_lines;
        TOPO_TRACE(appl_name, "Nodes: add PHCA=%s", node.location_code.c_str());
      }
      text += node.show();
    }
  }
  out += "Nodes:\n" + text + "\n";
  TOPO_TRACE(appl_name, "Nodes: lines=%d  %s", node_lines, text.c_str());

  text.clear();
  int port_lines = 0;
  for (const auto& b : topo_devices) {
    for (const auto& n : b.second.box_nodes) {
      const NodeTopo& node = n.second;
      // The same nodes are skipped as in the Nodes section, so no port is listed whose node is
      // missing there.
      if (node.isDirectIo()) {
        TOPO_TRACE(appl_name, "Ports: skip miswire=%s", node.location_code.c_str());
        continue;
      }
      const std::string type = portTypeText(node.node_type);
      for (const auto& p : node.ports) {
        text += p.second.show(type);
        ++port_lines;
      }
    }
  }
  out += "Ports:\n" + text + "\n";
  TOPO_TRACE(appl_name, "Ports: lines=%d  %s", port_lines, text.c_str());
}

std::string Quorltopod::renderTopoDB() {
  // Room for the first line, filled in once the rest is complete. The time stamp head has 12
  // characters of label and 19 of stamp; DB_FIRST_LINE_LEN must be at least these 31, or the
  // replacement would overwrite the line breaks that follow.
  std::string out(DB_FIRST_LINE_LEN, ' ');
  out += "\n\n";
  char host[257];
  memset(host, 0, sizeof host);
  // One byte less than the zeroed buffer is offered, so the name is terminated even if it fills
  // that space. When the call fails, the whole ServiceNetwork section is left out.
  int rc = db_files->gethostname(host, sizeof host - 1);
  if (rc == 0) {
    std::string name(host);
    std::string::size_type dot = name.find('.');
    // The suffix is what follows the first dot: "node1.lab.example" gives "lab.example". A name
    // without a dot is used whole.
    std::string suffix = quorl::blankControls(dot == std::string::npos ? name : name.substr(dot + 1));
    out += "ServiceNetwork:\nSuffix: " + suffix + "\n\n";
    TOPO_TRACE(appl_name, "ServiceNetwork: Suffix=%s", suffix.c_str());
  } else {
    TOPO_TRACE(appl_name, "Failed gethostname. rc=%d", rc);
  }
  renderSections(out);
  // Stamped last: the time at which the text is complete.
  const std::string stamp = stampText(quorl::clock().wallSeconds());
  const std::string head = "TRELL Time: " + stamp;
  out.replace(0, head.size(), head);
  TOPO_TRACE(appl_name, "TRELL Time: %s ", stamp.c_str());
  return out;
}

// Returns 0 or an errno value. A short write continues where it stopped: if 6 of 10 bytes were
// taken, the next call offers the last 4. A write of 0 bytes is reported as EIO, since repeating
// it could loop forever.
int Quorltopod::writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = db_files->write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Returns -1 if TopoDB was not replaced and 0 once the rename has succeeded. The table name is
// only traced. A temporary file left by a failed run is truncated by the next one.
int Quorltopod::writeTopoDB(const std::string& table) {
  TOPO_TRACE(appl_name, "target table=%s.", table.c_str());
  TOPO_TRACE(appl_name, "%s", std::string(76, '*').c_str());
  const std::string tmp_path = quorl::settings::path(TOPO_DB_TMP_FILE);
  const std::string db_path = quorl::settings::path(TOPO_DB_FILE);

  // The mode given here applies only to a newly created file and is reduced by the process umask,
  // so the fchmod below sets the exact rights.
  int fd =
      db_files->open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    TOPO_TRACE(appl_name, "Failed opening output topo file=%s.", tmp_path.c_str());
    return -1;
  }
  // A file left from an earlier run may carry other rights.
  if (db_files->fchmod(fd, 0644) != 0) {
    // errno is saved at once, because the trace and the close that follow may change it.
    int e = errno;
    TOPO_TRACE(appl_name, "Failed fchmod of topo file=%s. errno=%d errstr=%s", tmp_path.c_str(), e,
               strerror(e));
    db_files->close(fd);
    return -1;
  }
  const std::string text = renderTopoDB();
  int werr = writeAll(fd, text);
  if (werr != 0) {
    TOPO_TRACE(appl_name, "Failed writing topo file=%s. errno=%d errstr=%s", tmp_path.c_str(), werr,
               strerror(werr));
    db_files->close(fd);
    return -1;
  }
  // The data must be on disk before the rename. Otherwise a crash could leave TopoDB naming a file
  // whose contents were never written.
  if (db_files->fsync(fd) != 0) {
    int e = errno;
    TOPO_TRACE(appl_name, "Failed fsync of topo file=%s. errno=%d errstr=%s", tmp_path.c_str(), e,
               strerror(e));
    db_files->close(fd);
    return -1;
  }
  // A close can still report a write error, so it is checked before the rename. The descriptor is
  // not closed a second time after a failure.
  if (db_files->close(fd) != 0) {
    int e = errno;
    TOPO_TRACE(appl_name, "Failed closing topo file=%s. errno=%d errstr=%s", tmp_path.c_str(), e,
               strerror(e));
    return -1;
  }

  int rc = -1;
  // Only EBUSY is worth another try, after a pause; any other error ends the loop at once. Busy on
  // the first try and success on the second costs one pause.
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = db_files->rename(tmp_path.c_str(), db_path.c_str());
    int e = rc == 0 ? 0 : errno;
    TOPO_TRACE(appl_name, "move file=%s to=%s (try=%d). rc=%d errno=%d errstr=%s", tmp_path.c_str(),
               db_path.c_str(), attempt, rc, e, rc == 0 ? "-" : strerror(e));
    if (rc == 0) break;
    if (e != EBUSY) break;
    quorl::clock().sleepSeconds(quorltopod_times::DB_RENAME_BUSY_PAUSE);
  }
  if (rc != 0) return -1;

  // The rename is only durable once the directory entry is on disk. TopoDB
  // is the new file already, whatever the sync says: a failure is traced,
  // and the write still counts.
  const std::string dir = dirOf(db_path);
  int dfd = db_files->open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0 || db_files->fsync(dfd) != 0) {
    int e = errno;
    TOPO_TRACE(appl_name, "Failed syncing directory=%s. errno=%d errstr=%s", dir.c_str(), e,
               strerror(e));
  }
  if (dfd >= 0) db_files->close(dfd);
  return 0;
}

// Writes at once, or, during a burst, notes that a write is owed and returns 0. After an attempted
// write the return value is that of queueing the notice; the write's own result is only traced.
int Quorltopod::topoDbChanged(const char* who, const std::string& table) {
  const int64_t now = quorl::clock().monotonicMillis();
  if (topodb_burst) {
    // The wait is counted from the first deferred event, so a steady stream can't put off the
    // write forever. With a limit of 5000 ms and events at 0, 2000 and 5000, the first two are
    // deferred and the third writes.
    if (!topodb_owed) {
      topodb_owed = true;
      topodb_owed_since_ms = now;
    }
    const int64_t limit_ms = quorl::settings::scaledMillis(quorltopod_times::TOPODB_BURST_LIMIT);
    if (now - topodb_owed_since_ms < limit_ms) {
      TOPO_TRACE(appl_name, "%s: more events wait; TopoDB rewrite owed.", who);
      return 0;
    }
  }
  topodb_owed = false;
  int rc = writeTopoDB(table);
  TOPO_TRACE(appl_name, "%s: writeTopoDB rc=%d.", who, rc);
  NmMsg refresh(in_nm_appl_name, &nm_trace);
  refresh.msgRefreshGui(0, REFRESH_TOPO);
  // The notice goes out after a failed write too: the console reads the
  // file it has.
  int qrc = out_nm_queue.addQueue(refresh, nm_trace, in_nm_appl_name);
  if (qrc != 0) TOPO_TRACE(appl_name, "%s: failed to queue REFRESH_TOPO. rc=%d.", who, qrc);
  return qrc;
}

// Writes what is owed regardless of the time limit. The burst flag is lowered for the call, since
// topoDbChanged might otherwise defer again, and then put back as it was.
int Quorltopod::flushTopoDb() {
  if (!topodb_owed) return 0;
  const bool burst = topodb_burst;
  topodb_burst = false;
  int rc = topoDbChanged("burst", "");
  topodb_burst = burst;
  return rc;
}

// Covers a burst in which no further change arrives to trigger the write. It uses the same limit
// and start time as topoDbChanged: owed since 1000 with a limit of 5000 means a write from 6000
// on.
void Quorltopod::flushTopoDbWhenDue() {
  if (!topodb_owed) return;
  const int64_t limit_ms = quorl::settings::scaledMillis(quorltopod_times::TOPODB_BURST_LIMIT);
  if (quorl::clock().monotonicMillis() - topodb_owed_since_ms >= limit_ms) flushTopoDb();
}
