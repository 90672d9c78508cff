// Mervold: the relay sender. Error-log entries and files go to the master
// console, or to the backup when the master does not take them, through the
// hardware-server connection that the input loop reads. The sender never
// reads that connection: the loop hands it the answers to its relays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "ByteCodec.h"
#include "Clock.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "OutsideText.h"
#include "Settings.h"
#include "hs_constants.h"

namespace {

constexpr int RESENDS = 2;
constexpr size_t CHUNK_SIZE = 2048;
constexpr uint64_t MAX_CHUNKS = 2000;
constexpr size_t LOCAL_PATH_MAX = 127;
constexpr size_t REMOTE_PATH_MAX = 252;

std::string hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string dotted(uint32_t net) {
  struct in_addr a = {};
  a.s_addr = net;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string primaryText(const tracerec::ErrlogView& v) {
  const char* p = reinterpret_cast<const char*>(v.primaryData);
  return std::string(p, strnlen(p, sizeof v.primaryData));
}

bool underFolder(const std::string& path, const char* folder) {
  return path.compare(0, strlen(folder), folder) == 0 && path.size() > strlen(folder);
}

}  // namespace

std::string Mervold::acceptedSendPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.size() > LOCAL_PATH_MAX) return "";
  // No step out of the folder the path names.
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at + 1);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at + 1, end - at - 1);
    if (part == ".." || part == ".") return "";
    at = end;
  }
  const std::string root = quorl::settings::path("/");
  // A path that already carries the root is taken as it is.
  std::string console = path;
  if (root.size() > 1 && path.compare(0, root.size() - 1, root, 0, root.size() - 1) == 0 &&
      path.size() > root.size() - 1 && path[root.size() - 1] == '/')
    console = path.substr(root.size() - 1);
  const bool allowed = underFolder(console, "/var/qwt/log/") ||
                       underFolder(console, quorl::settings::DATA_DIR) ||
                       console == quorl::settings::ELA_MASTER_CONFIG_FILE;
  if (!allowed) return "";
  return quorl::settings::path(console);
}

void Mervold::replyArrived(uint8_t minor) {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    const std::string which = minor == REG_SEND_TO_CLIENT_RESPONSE ? "4d" : "4e";
    if (late_taken_ < late_sent_) {
      // Answers carry nothing that names their relay, but they come in
      // order: this one belongs to a relay whose wait already ended. A file
      // chunk's is kept: it confirms the chunk, or refuses it.
      const uint64_t tag = ++late_taken_;
      const auto stopped = stopped_answers_.find(tag);
      if (stopped != stopped_answers_.end()) {
        // A chunk of a relay stopped at its console: handled by now.
        stopped->second = quorl::clock().monotonicMillis();
        debugLine("relay answer (minor 0x" + which +
                  ") came late, for a chunk of a relay stopped at its console");
      } else if (late_wanted_.erase(tag) == 0) {
        debugLine("relay answer (minor 0x" + which + ") dropped: it came late, after its wait");
        return;
      } else {
        late_answers_[tag] = minor;
        debugLine("relay answer (minor 0x" + which + ") came late, after its wait");
      }
    } else if (!awaiting_reply_) {
      // For no relay of this console: it answers nothing now.
      debugLine("relay answer (minor 0x" + which + ") dropped: no relay waits for it");
      return;
    } else {
      replies_.push_back(minor);
    }
  }
  reply_cv_.notify_all();
}

uint64_t Mervold::connectionGeneration() {
  std::lock_guard<std::mutex> lock(reply_mutex_);
  return hws_generation_;
}

bool Mervold::retireLostConnection() {
  if (!hws_lost_.load()) return false;
  debugLine("hardware-server connection lost by the relay sender: reconnecting");
  // Only the loop closes the connection it watches; the sender connects
  // anew once it has, so a new socket never shares the old one's number
  // while the loop still polls it.
  const int fd = sk_to_hdwrsvr.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  hws_in_ = HwsStreamFramer();
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    hws_retired_ = true;
    // What went over it unanswered gets no answer now.
    const int64_t now = quorl::clock().monotonicMillis();
    for (auto& a : stopped_answers_)
      if (a.second < 0) a.second = now;
  }
  reply_cv_.notify_all();
  return true;
}

void Mervold::hardwareServerUnavailable() {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    hws_unavailable_.store(true);
  }
  reply_cv_.notify_all();
}

void Mervold::connectionReady() {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    hws_unavailable_.store(false);
    hws_lost_.store(false);
    hws_retired_ = false;
    ++hws_generation_;
    replies_.clear();
    // Answers of the old connection never come.
    late_taken_ = late_sent_;
    const int64_t now = quorl::clock().monotonicMillis();
    for (auto& a : stopped_answers_)
      if (a.second < 0) a.second = now;
  }
  reply_cv_.notify_all();
  // A zero byte in the self-pipe serves no signal; it wakes the input loop,
  // which then watches the new connection.
  signalArrived(0);
}

bool Mervold::awaitReconnect() {
  // Nothing is sent before the first connection is registered either.
  std::unique_lock<std::mutex> lock(reply_mutex_);
  reply_cv_.wait(lock, [this] {
    return (!hws_lost_.load() && hws_generation_ > 0) || hws_retired_ || stopping_.load() ||
           hws_unavailable_.load();
  });
  if (stopping_.load() || hws_unavailable_.load()) return false;
  if (!hws_retired_) return true;
  hws_retired_ = false;
  lock.unlock();
  // The connect tries and the registration run here, on the sender's
  // thread: the input loop goes on taking the clients' records meanwhile.
  // A name that does not resolve for a moment, or no descriptor free for the
  // socket, passes: it is tried again at the pace of a refused connect until
  // the connection is made (refused connects end the daemon in there) or the
  // daemon ends.
  for (;;) {
    if (ConnectToHardwareServer() == 0) return true;
    if (stopping_.load()) return false;
    stampedLine("ConnectToHardwareServer - no connection to hdwr_svr made now.  Will retry.");
    quorl::clock().sleepSeconds(mervold_times::HWS_CONNECT_PAUSE);
    if (stopping_.load()) return false;
  }
}

std::vector<uint8_t> Mervold::relayRequest(const std::vector<uint8_t>& payload, uint32_t target) {
  quorl::ByteWriter w;
  w.u32(HS_BOP);
  w.u8(HS_REGISTER);
  w.u8(REG_SEND_TO_CLIENT_REQUEST);
  w.u16(static_cast<uint16_t>(payload.size() + 8));
  w.u32(0);
  w.u8(0);
  w.u8(0);
  w.zeros(16);
  w.u32(HS_TLOG_LISTEN);
  // The hardware server takes the target as a host-order number.
  w.u32(ntohl(target));
  w.bytes(payload.data(), payload.size());
  return w.take();
}

bool Mervold::sendRelay(const std::vector<uint8_t>& payload, uint32_t target, int64_t latest_ms,
                        bool* too_late) {
  const std::vector<uint8_t> msg = relayRequest(payload, target);
  if (srvTraceDebug >= 2) {
    debugLine("Mervold::remote_send - before hws header ");
    debugLine("Mervold::remote_send_handler_thr - payload size=" + std::to_string(payload.size()));
  }
  if (too_late != nullptr) *too_late = false;
  if (!awaitReconnect()) return false;
  if (latest_ms >= 0 && quorl::clock().monotonicMillis() > latest_ms) {
    if (too_late != nullptr) *too_late = true;
    return false;
  }
  std::lock_guard<std::mutex> lock(hws_write_mutex_);
  {
    // The answer may come before the write returns: the wait is marked
    // first. An answer that is still held came for no relay now.
    std::lock_guard<std::mutex> rl(reply_mutex_);
    replies_.clear();
    awaiting_reply_ = true;
  }
  const int fd = sk_to_hdwrsvr.load();
  const int64_t deadline = quorl::clock().monotonicMillis() +
                           quorl::settings::scaledMillis(mervold_times::RELAY_WRITE_WAIT);
  size_t sent = 0;
  while (fd >= 0 && sent < msg.size()) {
    ssize_t n = send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      int64_t left = deadline - quorl::clock().monotonicMillis();
      if (left <= 0) break;
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
      continue;
    }
    break;
  }
  if (sent == msg.size()) return true;
  const int e = errno;
  {
    std::lock_guard<std::mutex> rl(reply_mutex_);
    awaiting_reply_ = false;
    replies_.clear();
  }
  // A message cut short leaves the stream unusable: the loop lets the
  // connection go instead of ending the daemon, and the next relay connects
  // anew. The loop alone shuts the socket down and closes it: by the time
  // the sender acted on its number, the loop might have given that number to
  // a new client.
  hws_lost_.store(true);
  if (fd >= 0) {
    // A zero byte in the self-pipe serves no signal; it wakes the loop.
    signalArrived(0);
  } else {
    // Nothing for the loop to close.
    std::lock_guard<std::mutex> rl(reply_mutex_);
    hws_retired_ = true;
  }
  errno = e;
  return false;
}

int Mervold::awaitReply(uint64_t* late_tag) {
  std::unique_lock<std::mutex> lock(reply_mutex_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(mervold_times::RELAY_REPLY_TRIES *
                                                  mervold_times::RELAY_REPLY_TRY_MS);
  reply_cv_.wait_until(
      lock, deadline, [this] { return !replies_.empty() || hws_lost_.load() || stopping_.load(); });
  int minor = -1;
  if (late_tag != nullptr) *late_tag = 0;
  if (!replies_.empty()) {
    minor = replies_.front();
  } else if (!hws_lost_.load()) {
    // Its answer may still come; it must not be taken for the next relay's.
    const uint64_t tag = ++late_sent_;
    if (late_tag != nullptr) {
      late_wanted_.insert(tag);
      *late_tag = tag;
    }
  }
  replies_.clear();
  awaiting_reply_ = false;
  if (minor < 0) debugLine("remote_send_handler_thr - no answer from hdwr_svr in time");
  return minor;
}

void Mervold::remote_send_handler_thr() {
  trace_rec_t job;
  for (;;) {
    // A job that lost the connection (a file stopped with it, a write that
    // failed) has it made and registered again now, as after any failed
    // write, not when the next job comes: until then this console is not
    // registered, and what other consoles relay to it is refused or lost.
    if (hws_lost_.load() && !stopping_.load()) awaitReconnect();
    if (srvTraceDebug >= 2) debugLine("Mervold::remote_send_handler_thr - inside while loop ");
    if (!remote_send_eventq.pop(job)) return;
    if (srvTraceDebug >= 2)
      debugLine("remote_send_handler_thr - received something on remote_send_eventq ");
    tracerec::ErrlogView v = tracerec::errlogView(job);
    if (srvTraceDebug >= 2) {
      const std::string p = "Mervold::remote_send_handler - ";
      debugLine(p + "logType         = 0x" + hex(v.logType));
      debugLine(p + "errorId         = 0x" + hex(v.errorId));
      debugLine(p + "logOption       = 0x" + hex(v.logOption));
      debugLine(p + "refcodeExt      = 0x" + hex(v.refcodeExt));
      debugLine(p + "eventName       = " + quorl::blankControls(tracerec::textOf(v.eventName)));
      debugLine(p + "primaryData     = " + quorl::blankControls(primaryText(v)));
      debugLine(p + "primaryDataLen  = " + std::to_string(v.primaryDataLen));
      debugLine(p + "hasSecondary    = " + std::to_string(v.hasSecondaryDataBlk));
      debugLine(p + "location_code   = " + quorl::blankControls(tracerec::textOf(v.location_code)));
      debugLine(p + "SRC             = " + std::to_string(v.SRC));
      debugLine(p + "whichLog        = " + std::to_string(v.whichLog));
      debugLine("Mervold::remote_send_handler - after popping job off remote_send_eventq ");
      debugLine("Mervold::remote_send_handler_thr - masterTRELL = " + dotted(getMasterTRELL()));
      debugLine("Mervold::remote_send_handler_thr - backupTRELL = " + dotted(getBackupTRELL()));
    }
    if (hws_unavailable_.load() &&
        (job.remote_cmd == tracerec::SEND_ERRLOG || job.remote_cmd == tracerec::SEND_FILE)) {
      debugLine(std::string("ERROR. remote_send_handler_thr - no connection to hdwr_svr; ") +
                (job.remote_cmd == tracerec::SEND_FILE ? "file job" : "error-log entry") +
                " dropped");
      continue;
    }
    if (job.remote_cmd == tracerec::SEND_ERRLOG) {
      uint32_t target = getMasterTRELL();
      if (target == 0) target = getBackupTRELL();
      if (target == 0) {
        char buf[96];
        snprintf(buf, sizeof buf, "errorId: 0x%x%x eventName: %.12s", v.logType, v.errorId,
                 quorl::blankControls(tracerec::textOf(v.eventName)).c_str());
        debugLine(std::string("ERROR. remote_send_handler_thr - no master or backup console "
                              "known; error-log entry dropped: ") +
                  buf);
        continue;
      }
      // Only file chunks carry a mark, whatever a client left in its record.
      v.chunkNumber = 0;
      tracerec::setErrlogView(job, v);
      const std::vector<uint8_t> payload = tracerec::recordToRelay(job);
      // A message not written whole costs the connection; it goes again on
      // the new one, a few times at most.
      bool sent = false;
      for (int t = 0; t < 3 && !sent && !stopping_.load(); ++t) {
        sent = sendRelay(payload, target);
        if (!sent)
          debugLine("ERROR. remote_send_handler_thr - writev() failed. reconnecting to hdwr_svr.");
      }
      if (!sent) {
        debugLine("ERROR. remote_send_handler_thr - error-log entry not written; dropped");
        continue;
      }
      int minor = awaitReply();
      if (minor == REG_SEND_TO_CLIENT_FAILURE) {
        debugLine("ERROR. remote_send_handler_thr - Bad return code from hdwr_svr. Resending.");
        if (sendRelay(payload, target)) minor = awaitReply();
      }
      for (int pass = 0; pass < RESENDS && minor == REG_SEND_TO_CLIENT_FAILURE; ++pass) {
        if (switch_master_backup() < 0)
          debugLine("ERROR. remote_send_handler_thr - switch_master_backup() failed");
        readMasterConfigFile();
        target = getMasterTRELL();
        if (target == 0) continue;
        if (!sendRelay(payload, target)) {
          debugLine("ERROR. remote_send_handler_thr - writev() failed. reconnecting to hdwr_svr.");
          continue;
        }
        minor = awaitReply();
        debugLine("remote_send_handler_thr - rc2.minor: 0x" + hex(minor < 0 ? 0 : minor) +
                  " loop: " + std::to_string(pass));
      }
      if (minor == REG_SEND_TO_CLIENT_FAILURE)
        debugLine("ERROR. remote_send_handler_thr - error-log entry refused; dropped");
      if (srvTraceDebug >= 2) debugLine("remote_send_handler_thr - end of function ");
    } else if (job.remote_cmd == tracerec::SEND_FILE) {
      const std::string input = primaryText(v);
      if (srvTraceDebug >= 2) debugLine("Mervold::SEND_FILE - inputFile " + input);
      size_t dollar = input.find('$');
      std::string local = input.substr(0, dollar);
      std::string remote = dollar == std::string::npos ? "" : input.substr(dollar + 1);
      if (local.size() > LOCAL_PATH_MAX) local.resize(LOCAL_PATH_MAX);
      if (remote.size() > REMOTE_PATH_MAX - 1) remote.resize(REMOTE_PATH_MAX - 1);
      if (srvTraceDebug >= 2) debugLine("Mervold::SEND_FILE - tempPtr = " + local);
      if (srvTraceDebug >= 1) {
        debugLine("dovrVpdPath = " + local + " len: " + std::to_string(local.size()));
        debugLine("qwtVpdPath = " + remote + " len: " + std::to_string(remote.size()));
      }
      std::memset(v.primaryData, 0, sizeof v.primaryData);
      std::memcpy(v.primaryData, remote.data(), remote.size());
      tracerec::setErrlogView(job, v);
      unsigned char primary[sizeof v.primaryData];
      std::memcpy(primary, v.primaryData, sizeof primary);
      sendFileToTrell(local.c_str(), primary, &job);
    } else if (srvTraceDebug >= 2) {
      debugLine("Mervold::remote_send_handler. Unknown remote_cmd: " +
                std::to_string(job.remote_cmd));
    }
  }
}

void Mervold::sendFileToTrell(const char* local_path, unsigned char* primaryData,
                              trace_rec_t* job) {
  const std::string local = local_path != nullptr ? local_path : "";
  if (srvTraceDebug >= 1) stampedLine(" sendFileToTrell. opening: " + local);
  uint32_t master_t = getMasterTRELL();
  const uint32_t backup_t = getBackupTRELL();
  if (master_t == 0) {
    if (backup_t == 0) {
      debugLine("ERROR. sendFileToTrell - both TRELL's are set to 0; " + local + " not sent");
      return;
    }
    debugLine("ERROR. sendFileToTrell - Master TRELL is 0, Backup is: " + dotted(backup_t));
    debugLine("  - Setting Master from Backup");
    master_t = backup_t;
  }
  debugLine("Mervold::sendFileToTrell - masterTRELL = " + dotted(master_t));
  debugLine("Mervold::sendFileToTrell - backupTRELL = " + dotted(backup_t));
  if (srvTraceDebug >= 1)
    debugLine("sendFileToTrell::SEND_FILE masterTRELL after byte swap: " + hex(ntohl(master_t)));

  // The daemon runs as root and ships the file to another console: only
  // regular files of the log and data folders, never through a link.
  const std::string path = acceptedSendPath(local);
  if (path.empty()) {
    debugLine("ERROR. sendFileToTrell - " + local + " is not a file that may be sent; dropped");
    return;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    if (srvTraceDebug >= 1) debugLine("ERROR. sendFileToTrell open file. Returning");
    debugLine("ERROR. sendFileToTrell - cannot open " + local + " as a regular file, errno " +
              std::to_string(errno));
    return;
  }
  debugLine("original size of file = " + std::to_string(st.st_size));
  // The receiver takes a short chunk as the file's end: a file that needs
  // more chunks than are sent would arrive cut without its end.
  const uint64_t chunks_needed = static_cast<uint64_t>(st.st_size) / CHUNK_SIZE + 1;
  if (chunks_needed > MAX_CHUNKS) {
    debugLine("ERROR. sendFileToTrell - " + local + " of " + std::to_string(st.st_size) +
              " bytes needs more than " + std::to_string(MAX_CHUNKS) + " chunks; not sent");
    close(fd);
    return;
  }

  const char* remote_text = reinterpret_cast<const char*>(primaryData);
  const std::string remote(remote_text, strnlen(remote_text, REMOTE_PATH_MAX));
  trace_rec_t rec = *job;
  tracerec::ErrlogView v = tracerec::errlogView(rec);
  std::memcpy(v.primaryData, primaryData, REMOTE_PATH_MAX);
  int sends = 0;
  // A console that did not get a chunk gets no more of the file, so that its
  // receiver never takes a file with a gap as whole.
  bool to_master = true;
  bool to_backup = backup_t != 0 && backup_t != master_t;
  awaitStoppedRelay(master_t, remote, local);
  if (to_backup) awaitStoppedRelay(backup_t, remote, local);
  // What went to each console, and when a chunk last went there.
  ChunkTrack master_track, backup_track;
  {
    // Late answers of earlier files confirm nothing of this one.
    std::lock_guard<std::mutex> lock(reply_mutex_);
    late_wanted_.clear();
    late_answers_.clear();
  }
  bool finished = false;
  while (!stopping_.load()) {
    uint8_t chunk[CHUNK_SIZE] = {};
    size_t have = 0;
    while (have < CHUNK_SIZE) {
      ssize_t n = read(fd, chunk + have, CHUNK_SIZE - have);
      if (n > 0) {
        have += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    quorl::ByteWriter len;
    len.u32(static_cast<uint32_t>(have), quorl::ByteOrder::Big);
    std::memcpy(v.primaryData + REMOTE_PATH_MAX, len.data().data(), 4);
    if (srvTraceDebug >= 2) debugLine("adding buffer size = " + std::to_string(have));
    std::memcpy(v.errorlog_payload, chunk, sizeof chunk);
    // The chunk's place in the file: a receiver that reads it begins a file
    // only at its first chunk and takes no chunk but the next, so chunks of
    // an earlier relay that reach it late never join this one.
    v.chunkNumber = static_cast<uint16_t>(sends + 1);
    tracerec::setErrlogView(rec, v);
    const std::vector<uint8_t> payload = tracerec::recordToRelay(rec);
    if (srvTraceDebug >= 2) debugLine("buf.size() = " + std::to_string(payload.size()));

    const bool last = have < CHUNK_SIZE;
    if (to_master)
      to_master = sendChunk(payload, master_t, true, sends + 1, local, master_track, last);
    if (to_backup && !hws_unavailable_.load() && !stopping_.load())
      to_backup = sendChunk(payload, backup_t, false, sends + 1, local, backup_track, last);
    if (stopping_.load()) break;
    if (hws_unavailable_.load()) {
      debugLine("ERROR. sendFileToTrell - no connection to hdwr_svr; rest of " + local +
                " dropped");
      break;
    }
    if (!to_master && !to_backup) break;
    ++sends;
    if (last) {
      finished = true;
      break;
    }
  }
  close(fd);
  if (stopping_.load()) {
    // The daemon ends: the file was not sent, and is not reported closed.
    return;
  }
  // Where the file did not arrive whole, the receiver may hold its first
  // chunks as a file in progress; a new relay of the path must not go on
  // with them.
  const struct {
    uint32_t target;
    bool whole;
    const ChunkTrack& track;
  } ends[] = {{master_t, to_master && finished, master_track},
              {backup_t, to_backup && finished, backup_track}};
  for (const auto& e : ends) {
    // Nothing of it went there: what is known of an earlier relay stays.
    if (!e.whole && e.track.last_ms < 0) continue;
    const auto old = stopped_relays_.find({e.target, remote});
    if (old != stopped_relays_.end()) forgetStoppedRelay(old);
    if (e.whole) continue;
    StoppedRelay& stopped = stopped_relays_[{e.target, remote}];
    stopped.last_ms = e.track.last_ms;
    // Chunks still without their answer may yet reach the receiver: the
    // answer tells when.
    std::lock_guard<std::mutex> lock(reply_mutex_);
    const bool open = !hws_lost_.load() && hws_generation_ == e.track.generation;
    const int64_t now = quorl::clock().monotonicMillis();
    for (const auto& u : e.track.unconfirmed) {
      const bool came = late_answers_.erase(u.first) > 0;
      late_wanted_.erase(u.first);
      stopped.unanswered.push_back(u.first);
      stopped_answers_[u.first] = came || !open ? now : -1;
    }
  }
  stampedLine(" sendFileToTrell. closing: " + local + " sends: " + std::to_string(sends));
}

int64_t Mervold::stoppedRelayReached(const StoppedRelay& relay) const {
  int64_t at = relay.last_ms;
  for (uint64_t tag : relay.unanswered) {
    const auto a = stopped_answers_.find(tag);
    if (a == stopped_answers_.end()) continue;
    if (a->second < 0) return -1;
    at = std::max(at, a->second);
  }
  return at;
}

void Mervold::forgetStoppedRelay(
    std::map<std::pair<uint32_t, std::string>, StoppedRelay>::iterator it) {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    for (uint64_t tag : it->second.unanswered) stopped_answers_.erase(tag);
  }
  stopped_relays_.erase(it);
}

void Mervold::awaitStoppedRelay(uint32_t target, const std::string& remote,
                                const std::string& local) {
  const int64_t wait = quorl::settings::scaledMillis(mervold_times::RELAY_RESTART_WAIT);
  {
    const int64_t now = quorl::clock().monotonicMillis();
    for (auto it = stopped_relays_.begin(); it != stopped_relays_.end();) {
      int64_t reached;
      {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        reached = stoppedRelayReached(it->second);
      }
      const auto next = std::next(it);
      if (reached >= 0 && now - reached >= wait) forgetStoppedRelay(it);
      it = next;
    }
  }
  auto it = stopped_relays_.find({target, remote});
  if (it == stopped_relays_.end()) return;
  int64_t reached;
  {
    // Chunks of the stopped relay that the hardware server still holds
    // reach the receiver when it handles them, which its answers tell: the
    // wait counts from the last one (or the end of their connection).
    std::unique_lock<std::mutex> lock(reply_mutex_);
    reached = stoppedRelayReached(it->second);
    if (reached < 0) {
      const size_t n = it->second.unanswered.size();
      lock.unlock();
      debugLine("sendFileToTrell - " + local + " waits for hdwr_svr to answer " +
                std::to_string(n) + " chunks of an earlier relay of " +
                quorl::blankControls(remote) + " stopped at " + dotted(target));
      lock.lock();
      reply_cv_.wait_for(lock,
                         std::chrono::milliseconds(quorl::settings::scaledMillis(
                             mervold_times::RELAY_STOPPED_ANSWER_WAIT)),
                         [&] { return stoppedRelayReached(it->second) >= 0 || stopping_.load(); });
      // Held longer than that: taken as handled now.
      const int64_t now = quorl::clock().monotonicMillis();
      for (uint64_t tag : it->second.unanswered) {
        auto a = stopped_answers_.find(tag);
        if (a != stopped_answers_.end() && a->second < 0) a->second = now;
      }
      reached = stoppedRelayReached(it->second);
    }
  }
  if (stopping_.load()) return;
  const int64_t now = quorl::clock().monotonicMillis();
  if (now - reached >= wait) {
    forgetStoppedRelay(it);
    return;
  }
  // The receiver cannot tell this relay's first chunk from the rest of the
  // stopped one until it has dropped that one for its idle limit.
  const double left = static_cast<double>(reached + wait - now) / 1000.0;
  const double scale = quorl::settings::timeScale();
  debugLine("sendFileToTrell - " + local + " waits " +
            std::to_string(static_cast<int>(left / scale + 0.999)) + " s before it goes to " +
            dotted(target) + ": an earlier relay of " + quorl::blankControls(remote) +
            " was stopped there");
  quorl::clock().sleepSeconds(left / scale);
  forgetStoppedRelay(it);
}

bool Mervold::settleLateAnswers(ChunkTrack& track, int64_t wait_ms, const std::string& local,
                                const std::string& console) {
  std::unique_lock<std::mutex> lock(reply_mutex_);
  const auto allCame = [&] {
    for (const auto& u : track.unconfirmed)
      if (late_answers_.count(u.first) == 0) return false;
    return true;
  };
  if (wait_ms > 0 && !track.unconfirmed.empty())
    reply_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
      return allCame() || stopping_.load() || hws_lost_.load() ||
             hws_generation_ != track.generation;
    });
  for (auto it = track.unconfirmed.begin(); it != track.unconfirmed.end();) {
    const auto answer = late_answers_.find(it->first);
    if (answer == late_answers_.end()) {
      ++it;
      continue;
    }
    const uint8_t minor = answer->second;
    const int chunk = it->second;
    late_answers_.erase(answer);
    it = track.unconfirmed.erase(it);
    if (minor == REG_SEND_TO_CLIENT_FAILURE) {
      lock.unlock();
      // The receiver there misses that chunk: the rest would make a file
      // with a hole of it.
      debugLine("ERROR. sendFileToTrell - chunk " + std::to_string(chunk) + " of " + local +
                " refused by hdwr_svr after its answer wait; rest of the file not sent to " +
                console);
      return false;
    }
  }
  return true;
}

bool Mervold::sendChunk(const std::vector<uint8_t>& payload, uint32_t target, bool to_master,
                        int chunk, const std::string& local, ChunkTrack& track, bool last) {
  const std::string console = dotted(target);
  const std::string of = "chunk " + std::to_string(chunk) + " of " + local;
  // Past the resume limit the receiver there may have dropped the file and
  // would take this chunk as the first of a new one.
  const int64_t latest =
      track.last_ms < 0
          ? -1
          : track.last_ms + quorl::settings::scaledMillis(mervold_times::RELAY_FILE_RESUME_LIMIT);
  bool late = false;
  const auto givenUp = [&] {
    debugLine("ERROR. sendFileToTrell - " + of + " given up for " + console + ": more than " +
              std::to_string(static_cast<int>(mervold_times::RELAY_FILE_RESUME_LIMIT)) +
              " s after the last chunk that went there; rest of the file not sent to " + console);
    return false;
  };
  const auto firstUnconfirmed = [&] {
    return "chunk " + std::to_string(track.unconfirmed.begin()->second) + " of " + local;
  };
  // A chunk without its answer may have been lost with the connection:
  // what follows it would make a file with a hole, or without its head.
  const auto lostUnconfirmed = [&] {
    debugLine("ERROR. sendFileToTrell - " + firstUnconfirmed() +
              " had no answer from hdwr_svr when the connection was lost; rest of the file "
              "not sent to " +
              console);
    return false;
  };
  // The answer to a chunk that went: it is confirmed, or unconfirmed until
  // its late answer comes. False when the file stops there.
  const auto answered = [&](int minor, uint64_t tag, int64_t went) {
    track.last_ms = went;
    if (minor >= 0) return true;
    if (tag == 0) return false;  // the daemon ends
    track.unconfirmed[tag] = chunk;
    track.generation = connectionGeneration();
    if (!last) return true;
    // The receiver has taken the file as whole, or holds it unfinished
    // and drops it: only the answer tells which.
    if (!settleLateAnswers(track,
                           quorl::settings::scaledMillis(mervold_times::RELAY_LATE_ANSWER_WAIT),
                           local, console))
      return false;
    if (track.unconfirmed.empty()) return true;
    debugLine("ERROR. sendFileToTrell - " + of +
              ", its last, has no answer from hdwr_svr; the file is whole at " + console +
              " or not there at all");
    return false;
  };
  // The last chunk makes the receiver take the file as whole: it goes only
  // once every chunk before it is confirmed there.
  if (!settleLateAnswers(
          track, last ? quorl::settings::scaledMillis(mervold_times::RELAY_LATE_ANSWER_WAIT) : 0,
          local, console))
    return false;
  if (!track.unconfirmed.empty()) {
    if (hws_lost_.load() || connectionGeneration() != track.generation) return lostUnconfirmed();
    if (last) {
      debugLine("ERROR. sendFileToTrell - " + firstUnconfirmed() +
                " has no answer from hdwr_svr; rest of the file not sent to " + console);
      return false;
    }
  }
  bool ok = sendRelay(payload, target, latest, &late);
  if (!ok && !late && !hws_unavailable_.load()) {
    int e = errno;
    debugLine("ERROR. Write()s to hdwr_svr failed. errno: " + std::to_string(e) + " " +
              strerror(e));
    if (!track.unconfirmed.empty()) return lostUnconfirmed();
    debugLine("ERROR. writes failed. Reconnecting to hdwr_svr");
    const char* which[] = {"second", "third"};
    for (int retry = 0; retry < 2 && !ok; ++retry) {
      quorl::clock().sleepSeconds(mervold_times::CHUNK_RESEND_PAUSE);
      if (stopping_.load() || hws_unavailable_.load()) break;
      ok = sendRelay(payload, target, latest, &late);
      if (late) break;
      debugLine(std::string(to_master ? "MASTER" : "BACKUP") + " Mervold::SEND_FILE - " +
                which[retry] + " time - " + (to_master ? "masterTRELL" : "backupTRELL") + " = " +
                console + (ok ? " sent" : " not sent"));
    }
  }
  if (late) return givenUp();
  if (!ok) {
    if (!hws_unavailable_.load() && !stopping_.load())
      debugLine("ERROR. sendFileToTrell - " + of + " could not be written for " + console +
                "; rest of the file not sent to " + console);
    return false;
  }
  int64_t went = quorl::clock().monotonicMillis();
  uint64_t tag = 0;
  int minor = awaitReply(&tag);
  if (srvTraceDebug >= 1) {
    if (to_master)
      debugLine("Return status from hdwr_svr: " + std::to_string(minor));
    else
      debugLine("SEND_FILE backupTRELL = " + console + " reply " + std::to_string(minor));
  }
  if (minor != REG_SEND_TO_CLIENT_FAILURE) return answered(minor, tag, went);
  // A chunk the hardware server could not deliver goes once more; refused
  // again, or not written, the rest of the file is not sent to that console.
  debugLine("ERROR. sendFileToTrell - Bad return code from hdwr_svr. Resending " + of + " to " +
            console);
  if (!sendRelay(payload, target, latest, &late)) {
    if (late) return givenUp();
    if (!hws_unavailable_.load() && !stopping_.load())
      debugLine("ERROR. sendFileToTrell - " + of + " could not be written again for " + console +
                "; rest of the file not sent to " + console);
    return false;
  }
  went = quorl::clock().monotonicMillis();
  minor = awaitReply(&tag);
  if (minor == REG_SEND_TO_CLIENT_FAILURE) {
    debugLine("ERROR. sendFileToTrell - " + of + " refused again; rest of the file not sent to " +
              console);
    return false;
  }
  return answered(minor, tag, went);
}
