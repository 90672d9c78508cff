// SnmpCommunity: see SnmpCommunity.h.
#include "SnmpCommunity.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "Settings.h"

// Parses the settings file into the two communities and keeps the result for the whole process.
// current() compares a stamp of the file with the cached one and calls read() only when they
// differ, all under one mutex. read() itself touches no shared state and can be called alone.
bool SnmpCommunity::read(std::string& read_community, std::string& write_community,
                         std::string* too_long) {
  read_community.clear();
  write_community.clear();
  if (too_long != nullptr) too_long->clear();
  std::ifstream in(quorl::settings::path(quorl::settings::SNMP_COMMUNITY_FILE));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    std::string value;
    if (!(words >> key) || key[0] == '#') continue;
    // A keyword without a value is skipped and leaves an earlier value in place. Words after the
    // value are ignored.
    if (!(words >> value)) continue;
    std::string* slot = key == "READ_COMMUNITY"    ? &read_community
                        : key == "WRITE_COMMUNITY" ? &write_community
                                                   : nullptr;
    if (slot == nullptr) continue;
    // 255 bytes pass and 256 are refused. Refusal also clears a value from an earlier line, while
    // a later acceptable line fills the slot again, though the keyword stays listed in too_long.
    if (value.size() > MAX_COMMUNITY_BYTES) {
      slot->clear();
      if (too_long != nullptr && too_long->find(key) == std::string::npos) {
        if (!too_long->empty()) *too_long += " and ";
        *too_long += key;
      }
      continue;
    }
    *slot = value;
  }
  return true;
}

namespace {

// What identifies one version of the file: a rewrite changes at least one.
struct FileStamp {
  std::string path;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtime_sec = 0;
  long mtime_nsec = 0;
  long ctime_nsec = 0;
  bool operator==(const FileStamp& o) const {
    return path == o.path && exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec && ctime_nsec == o.ctime_nsec;
  }
};

// A failed stat leaves exists false and the rest zero, so two looks at a missing file compare
// equal and it is not reported as new each time.
FileStamp stampOf(const std::string& path) {
  FileStamp s;
  s.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_sec = static_cast<long>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<long>(st.st_mtim.tv_nsec);
  s.ctime_nsec = static_cast<long>(st.st_ctim.tv_nsec);
  return s;
}

struct Cache {
  std::mutex mutex;
  bool loaded = false;
  FileStamp stamp;
  SnmpCommunity::Loaded values;
};

// The local static is built on first use, and C++ makes that safe when several threads arrive
// together.
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

SnmpCommunity::Loaded SnmpCommunity::current() {
  const std::string path = quorl::settings::path(quorl::settings::SNMP_COMMUNITY_FILE);
  Cache& c = cache();
  // Held through the file read, so concurrent callers wait and just one of them gets fresh for a
  // given version.
  std::lock_guard<std::mutex> lock(c.mutex);
  // The stamp must be taken before reading. If the file changes in between, the older stamp is
  // stored with the newer text and the next call reads again; the other order could keep old
  // values under a new stamp.
  FileStamp now = stampOf(path);
  bool fresh = !c.loaded || !(now == c.stamp);
  if (fresh) {
    Loaded& v = c.values;
    // A failed read is cached as well, with empty communities, until the stamp changes.
    v.file_read = read(v.read_community, v.write_community, &v.too_long);
    v.path = path;
    c.stamp = now;
    c.loaded = true;
  }
  Loaded out = c.values;
  // Set on the copy only, so the cached values never carry it to a later caller.
  out.fresh = fresh;
  return out;
}
