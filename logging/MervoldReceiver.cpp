// Mervold: the relay receiver. Error-log entries from other consoles become
// entries of the console's error log; file chunks become local files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "OutsideText.h"
#include "SNHWErrLog.h"
#include "SNSwtHWErrLog.h"
#include "Settings.h"

namespace {

constexpr uint32_t MAX_CHUNK = 2048;
constexpr uint32_t MAX_BLOCKS = 10;
constexpr size_t MAX_BLOCK_TEXT = 2000;
constexpr size_t MAX_NAME = 255;

// The block text of the secondary data blocks: per block its size (4 bytes),
// ",", its id (4 bytes), ",", its data, ",". False when the list is garbled.
bool blockText(const uint8_t* payload, size_t size, uint32_t& count, std::string& text) {
  quorl::ByteReader r(payload, size);
  if (!r.u32(count) || count > MAX_BLOCKS) return false;
  text.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bsize = 0, id = 0;
    if (!r.u32(bsize) || !r.u32(id) || !r.fits(bsize)) return false;
    std::string block(reinterpret_cast<const char*>(&bsize), 4);
    block += ',';
    block.append(reinterpret_cast<const char*>(&id), 4);
    block += ',';
    block.append(reinterpret_cast<const char*>(r.cursor()), bsize);
    block += ',';
    r.skip(bsize);
    text += block;
  }
  if (text.size() > MAX_BLOCK_TEXT) text.resize(MAX_BLOCK_TEXT);
  return true;
}

}  // namespace

std::string Mervold::acceptedRelayPath(const std::string& path) {
  const std::string dir = quorl::settings::RELAY_FILE_DIR;
  if (path.compare(0, dir.size(), dir) != 0) return "";
  const std::string name = path.substr(dir.size());
  if (name.empty() || name.size() > MAX_NAME || name[0] == '.' ||
      name.find('/') != std::string::npos)
    return "";
  // Another console may not replace what this daemon itself reads.
  const std::string target = quorl::settings::path(path);
  if (isDaemonFile(target)) return "";
  return target;
}

void Mervold::removeLeftRelayParts() {
  const std::string dir = quorl::settings::path(quorl::settings::RELAY_FILE_DIR);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return;
  }
  const std::string suffix = ".relay";
  std::vector<std::string> left;
  while (struct dirent* e = readdir(d)) {
    // Only the receiver's own form: ".", a name that may be relayed, ".relay".
    const std::string name = e->d_name;
    if (name.size() < 2 + suffix.size() || name[0] != '.' || name[1] == '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    struct stat st;
    // Never through a symbolic link, and only a plain file.
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    left.push_back(name);
  }
  for (const std::string& name : left) {
    if (unlinkat(dfd, name.c_str(), 0) == 0)
      debugLine("part of a relayed file left by an earlier run removed: " + dir +
                quorl::blankControls(name));
  }
  closedir(d);
}

bool Mervold::dropRelayPartAtEnd(bool wait) {
  std::unique_lock<std::mutex> lock(relay_part_mutex_, std::defer_lock);
  if (wait)
    lock.lock();
  else if (!lock.try_lock())
    return false;
  relay_parts_ended_ = true;
  if (file_fd_ >= 0) dropUnfinishedFile("the daemon ends");
  return true;
}

int64_t Mervold::dropIdleRelay() {
  if (file_path_.empty()) return -1;
  const int64_t limit = quorl::settings::scaledMillis(mervold_times::RELAY_FILE_IDLE_LIMIT);
  const int64_t idle = quorl::clock().monotonicMillis() - file_last_chunk_ms_;
  if (idle <= limit) return limit - idle + 1;
  // Its sender stopped or went away: no chunk may come for it at all, and
  // its part must not wait for one.
  dropUnfinishedFile("no chunk came for " +
                     std::to_string(static_cast<int>(mervold_times::RELAY_FILE_IDLE_LIMIT)) + " s");
  return -1;
}

void Mervold::remote_receiver_thr() {
  if (srvTraceDebug >= 2) debugLine("Mervold::remote_receiver_thr - inside ");
  // No relay of this run has begun: a part there now is a killed run's.
  removeLeftRelayParts();
  trace_rec_t rec;
  for (;;) {
    // While a relayed file is in progress the wait ends at its idle limit.
    int64_t idle_in;
    {
      std::lock_guard<std::mutex> lock(relay_part_mutex_);
      if (relay_parts_ended_) break;
      idle_in = dropIdleRelay();
    }
    RecordQueue::Take took;
    if (idle_in < 0)
      took =
          remote_receiver_eventq.pop(rec) ? RecordQueue::Take::Taken : RecordQueue::Take::Stopped;
    else
      took = remote_receiver_eventq.popFor(rec, idle_in);
    if (took == RecordQueue::Take::Stopped) break;
    if (took == RecordQueue::Take::TimedOut) continue;
    if (srvTraceDebug >= 2) debugLine("Mervold::remote_receiver_thr - after popping job off ");
    std::lock_guard<std::mutex> lock(relay_part_mutex_);
    if (relay_parts_ended_) break;
    handleRelayed(rec);
  }
  // Stopped, every record queued before the stop handled (at a SIGTERM, the
  // entries the other console's hardware server was told were delivered).
  dropRelayPartAtEnd();
  receiver_end_.mark();
}

void Mervold::handleRelayed(const trace_rec_t& rec) {
  tracerec::ErrlogView v = tracerec::errlogView(rec);
  if (rec.remote_cmd == tracerec::SEND_ERRLOG) {
    debugLine("Mervold::remote_receiver_handler - remote_cmd is SEND_ERRLOG");
    relayEntry(v);
  } else {
    if (srvTraceDebug >= 2) debugLine("Mervold::remote_receiver_handler - remote_cmd is SEND_FILE");
    relayChunk(v);
  }
}

void Mervold::relayEntry(const tracerec::ErrlogView& v) {
  if (v.primaryDataLen > tracerec::MAX_DATABLK_SIZE) {
    debugLine("relayed error-log entry refused: primaryDataLen " +
              std::to_string(v.primaryDataLen) + " above 256");
    return;
  }
  uint32_t count = 0;
  std::string blocks;
  if (v.hasSecondaryDataBlk) {
    if (srvTraceDebug >= 2)
      debugLine("Mervold::remote_receiver_thr - job has secondary data block ");
    if (!blockText(v.errorlog_payload, sizeof v.errorlog_payload, count, blocks)) {
      debugLine(
          "relayed error-log entry refused: its secondary data blocks are garbled "
          "(more than 10, or a block that does not fit)");
      return;
    }
  }
  // The location code and the event name as the library takes them: the
  // code ends at its field, the name is passed with its 12 bytes.
  const std::string loc = tracerec::textOf(v.location_code);
  const bool has_loc = v.location_code[0] != ' ';
  const int32_t src = static_cast<int32_t>(static_cast<uint32_t>(v.SRC & 0xFFFFFFFFu));
  const int n = static_cast<int>(count);
  if (v.whichLog != 2) {
    if (has_loc && v.hasSecondaryDataBlk)
      SNSwtHWErrLog(loc.c_str(), v.logType, v.errorId, v.logOption, v.refcodeExt, v.eventName,
                    v.primaryData, v.primaryDataLen, n, blocks);
    else if (has_loc)
      SNSwtHWErrLog(loc.c_str(), v.logType, v.errorId, v.logOption, v.refcodeExt, v.eventName,
                    v.primaryData, v.primaryDataLen);
    else if (v.hasSecondaryDataBlk)
      SNSwtHWErrLog(v.logType, v.errorId, v.logOption, v.refcodeExt, v.eventName, v.primaryData,
                    v.primaryDataLen, n, blocks);
    else
      SNSwtHWErrLog(v.logType, v.errorId, v.logOption, v.refcodeExt, v.eventName, v.primaryData,
                    v.primaryDataLen);
  } else {
    if (has_loc && v.hasSecondaryDataBlk)
      SNHWErrLog(loc.c_str(), v.logType, v.errorId, v.logOption, src, v.refcodeExt, v.eventName,
                 v.primaryData, v.primaryDataLen, n, blocks);
    else if (has_loc)
      SNHWErrLog(loc.c_str(), v.logType, v.errorId, v.logOption, src, v.refcodeExt, v.eventName,
                 v.primaryData, v.primaryDataLen);
    else if (v.hasSecondaryDataBlk)
      SNHWErrLog(v.logType, v.errorId, v.logOption, src, v.refcodeExt, v.eventName, v.primaryData,
                 v.primaryDataLen, n, blocks);
    else
      SNHWErrLog(v.logType, v.errorId, v.logOption, src, v.refcodeExt, v.eventName, v.primaryData,
                 v.primaryDataLen);
  }
}

void Mervold::dropUnfinishedFile(const std::string& why) {
  if (file_fd_ >= 0) {
    close(file_fd_);
    unlink(file_temp_.c_str());
    debugLine("relayed file " + quorl::blankControls(file_path_) + " left unfinished (" + why +
              "): dropped, the old file stays");
  }
  file_fd_ = -1;
  file_path_.clear();
  file_target_.clear();
  file_temp_.clear();
  file_dropping_ = false;
}

void Mervold::relayChunk(const tracerec::ErrlogView& v) {
  const std::string path = tracerec::chunkPath(v);
  const uint32_t len = tracerec::chunkLength(v);
  const int64_t now = quorl::clock().monotonicMillis();
  if (!file_path_.empty() &&
      now - file_last_chunk_ms_ >
          quorl::settings::scaledMillis(mervold_times::RELAY_FILE_IDLE_LIMIT)) {
    // Its sender stopped or went away long ago: what comes now is a new
    // relay, never the rest of that one.
    dropUnfinishedFile("no chunk came for " +
                       std::to_string(static_cast<int>(mervold_times::RELAY_FILE_IDLE_LIMIT)) +
                       " s");
  }
  file_last_chunk_ms_ = now;
  if (len > MAX_CHUNK) {
    debugLine("relayed chunk of " + quorl::blankControls(path) + " refused: length " +
              std::to_string(len) + " above 2048");
    if (path == file_path_ && file_fd_ >= 0) {
      // The file would have a hole where the chunk belongs: it is dropped,
      // and its further chunks until its end.
      dropUnfinishedFile("a chunk of it was refused");
      file_path_ = path;
      file_dropping_ = true;
    }
    return;
  }
  // A marked chunk names its place: a file begins only at its first chunk,
  // and takes no chunk but its next, so chunks of an earlier relay of the
  // path that come late (kept by a hardware server that stalled, or left in
  // a connection that was lost) never join another relay. Unmarked chunks,
  // from senders that do not mark, go on as they always did.
  const uint16_t place = v.chunkNumber;
  if (place == 1 && path == file_path_) {
    if (file_fd_ >= 0) dropUnfinishedFile("a new relay of it began at its first chunk");
    file_path_.clear();
    file_dropping_ = false;
  } else if (place > 1 && (path != file_path_ || place != file_next_chunk_)) {
    // Another file in progress goes on: this chunk cannot begin one.
    const bool this_path = path == file_path_ || file_path_.empty();
    if (this_path && file_fd_ >= 0)
      dropUnfinishedFile("chunk " + std::to_string(place) + " came where chunk " +
                         std::to_string(file_next_chunk_) + " was due");
    else if (path != file_path_ || !file_dropping_ || file_next_chunk_ != 0)
      // (Already dropping the rest of a relay: no line for each chunk.)
      debugLine("relayed chunk " + std::to_string(place) + " of " + quorl::blankControls(path) +
                " dropped: not the next chunk of a relay begun here at its first chunk");
    if (this_path) {
      // The rest of that relay is dropped up to its last chunk.
      file_path_ = len < MAX_CHUNK ? "" : path;
      file_dropping_ = len >= MAX_CHUNK;
      file_next_chunk_ = 0;
    }
    return;
  }
  if (path != file_path_) {
    if (file_fd_ >= 0) dropUnfinishedFile("a chunk of another file came");
    file_dropping_ = false;
    file_path_ = path;
    debugLine("remote_receiver_thr = filename " + quorl::blankControls(path));
    debugLine("  Size: " + std::to_string(len));
    file_target_ = acceptedRelayPath(path);
    if (file_target_.empty()) {
      if (!path.empty() && path[0] == '/' && isDaemonFile(quorl::settings::path(path)))
        debugLine("relayed file " + quorl::blankControls(path) +
                  " refused: a file of the daemon's own");
      else
        debugLine("relayed file " + quorl::blankControls(path) +
                  " refused: not a plain file name in " + quorl::settings::RELAY_FILE_DIR);
      file_dropping_ = true;
    } else {
      // The chunks go to a temporary file that only the last one renames
      // over the name, so an unfinished relay never replaces the old file.
      const size_t slash = file_target_.rfind('/');
      file_temp_ =
          file_target_.substr(0, slash + 1) + "." + file_target_.substr(slash + 1) + ".relay";
      unlink(file_temp_.c_str());
      file_fd_ =
          open(file_temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (file_fd_ < 0) {
        int e = errno;
        debugLine("relayed file " + quorl::blankControls(path) + " cannot be opened, errno " +
                  std::to_string(e) + " - " + strerror(e) + ": its chunks are dropped");
        file_dropping_ = true;
      }
    }
  }
  if (!file_dropping_ && file_fd_ >= 0) {
    if (srvTraceDebug >= 2) debugLine("writing to file now - fileSize = " + std::to_string(len));
    size_t done = 0;
    while (done < len) {
      ssize_t n = write(file_fd_, v.errorlog_payload + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno;
        debugLine("relayed file " + quorl::blankControls(path) + " cannot be written, errno " +
                  std::to_string(e));
        dropUnfinishedFile("write failed");
        file_path_ = path;
        file_dropping_ = true;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  file_next_chunk_ = place != 0 ? static_cast<uint16_t>(place + 1) : 0;
  if (len < MAX_CHUNK) {
    // The last chunk: the file is complete.
    if (!file_dropping_ && file_fd_ >= 0) {
      fsync(file_fd_);
      close(file_fd_);
      file_fd_ = -1;
      if (rename(file_temp_.c_str(), file_target_.c_str()) != 0) {
        int e = errno;
        debugLine("relayed file " + quorl::blankControls(path) + " not renamed into place, errno " +
                  std::to_string(e));
        unlink(file_temp_.c_str());
      }
    }
    file_fd_ = -1;
    file_path_.clear();
    file_target_.clear();
    file_temp_.clear();
    file_dropping_ = false;
  }
}
