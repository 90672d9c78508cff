// vpdDB: opening, walking, dumping and writing the three VPD tables.
#include "vpdDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Settings.h"

namespace {

// The last message, shared by every object, and whether messages are shown.
char trace_msg[256];
// message() fills trace_msg whatever this flag says; the flag decides only whether the text is
// printed as well. The writing constructor sets it and nothing here clears it, so it then holds
// for later objects of the process too.
bool vpd_trace_on = false;

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// arguments against fmt.
void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void message(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(trace_msg, sizeof trace_msg, fmt, ap);
  va_end(ap);
  if (!vpd_trace_on) return;
  time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // Flushing cout before the printf and stdout after it keeps the output of both in the order it
  // was made.
  std::cout.flush();
  std::printf("%02d/%02d/%02d %02d:%02d:%02d %s\n", t.tm_mon + 1, t.tm_mday, t.tm_year % 100,
              t.tm_hour, t.tm_min, t.tm_sec, trace_msg);
  std::fflush(stdout);
}

// Rewinds the table and hands each whole record to `visit` (its bytes and its
// start), until `visit` returns false or a read yields no whole record.
// Returns the number of whole records read.
template <typename Visit>
size_t walkTable(std::fstream& f, size_t size, Visit visit) {
  // A walk that reached the end leaves eof and fail set, and seekg would not move the stream until
  // they are cleared.
  f.clear();
  f.seekg(0);
  std::vector<uint8_t> buf(size);
  size_t count = 0;
  for (;;) {
    std::streampos start = f.tellg();
    f.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(size));
    // A short read ends the walk and leaves the stream in a failed state, which putVPD has to
    // clear before it writes.
    if (static_cast<size_t>(f.gcount()) != size) break;
    // Counted before the visit, so a lookup that stops at the very first record still returns 1
    // and the table is not taken for empty.
    ++count;
    if (!visit(buf.data(), start)) break;
  }
  return count;
}

// Frame and cage of a location word: bits 4 to 23.
bool sameFrameCage(uint32_t a, uint32_t b) {
  // XOR leaves a 1 wherever the words differ, and the mask drops network, type and chip.
  // 0x15002034 and 0x24002031 match: both hold frame 2, cage 3.
  return ((a ^ b) & 0x00FFFFF0u) == 0;
}
bool sameFrame(uint32_t a, uint32_t b) {
  // The cage bits are masked out too, so a key built with cage 0 matches every cage of the frame.
  return ((a ^ b) & 0x00FFF000u) == 0;
}
bool sameNetwork(uint32_t a, uint32_t b) {
  return ((a ^ b) & 0xF0000000u) == 0;
}
uint32_t frameCageWord(unsigned frame, unsigned cage) {
  // Network, type and chip can be 0 because the comparisons using this key mask them out. makeWord
  // cuts the frame to 12 bits, so 4097 searches for frame 1.
  return vpdloc::makeWord(0, 0, frame, cage, 0);
}

bool sameMtms(const mtms& a, const mtms& b) {
  // The limits are the usable lengths, so no terminator is needed, and bytes behind a NUL do not
  // count.
  return std::strncmp(a.tm, b.tm, 8) == 0 && std::strncmp(a.se, b.se, 7) == 0;
}

std::string timestampText(const char* ts) {
  // The time stamp may fill all 28 bytes, unlike the texts whose last byte is left out.
  return printablePrefix(ts, 28);
}

}  // namespace

// Points into the shared buffer, so the text changes with the next message of any object; copy it
// to keep it.
const char* vpdDB::lastMessage() {
  return trace_msg;
}

// Opens all three tables or none: one failure closes the others, leaves its text as the last
// message and throws 1. It runs inside the constructors, so after the throw there is no object and
// ~vpdDB does not run.
void vpdDB::openAll(std::ios::openmode mode) {
  struct Table {
    std::fstream* stream;
    const char* path;
    const char* failure;
  };
  const Table tables[] = {
      {&chassisTbl, quorl::settings::CHASSIS_VPD_FILE, "Failed to open the chassisTbl"},
      {&bpaTbl, quorl::settings::BPA_VPD_FILE, "Failed to open the bpaTbl"},
      {&smaTbl, quorl::settings::SMA_VPD_FILE, "Failed to open the smaTbl"},
  };
  for (const Table& t : tables) {
    t.stream->open(quorl::settings::path(t.path), mode);
    if (!t.stream->is_open()) {
      message("%s", t.failure);
      chassisTbl.close();
      bpaTbl.close();
      smaTbl.close();
      throw 1;
    }
  }
}

// The unnamed argument only selects this overload, which opens existing tables for reading and
// renames or truncates nothing.
vpdDB::vpdDB(int /*read*/) {
  openAll(std::ios::in | std::ios::binary);
}

// Starts an empty database for writing. The old tables must be renamed first, since the steps
// below truncate whatever stands under the table names. Throws 1 through openAll when a table
// cannot be opened.
vpdDB::vpdDB() {
  renameFiles(quorl::settings::CHASSIS_VPD_FILE);
  renameFiles(quorl::settings::BPA_VPD_FILE);
  renameFiles(quorl::settings::SMA_VPD_FILE);
  // Only the variable's presence counts; an empty value turns tracing on as well.
  if (std::getenv("VPD_TRACE_ON") != nullptr) {
    vpd_trace_on = true;
    // Never follow a link someone else left at the fixed name.
    std::string out = quorl::settings::path(quorl::settings::VPD_TRACE_OUT_FILE);
    // Both buffers are emptied before descriptor 1 is replaced, so earlier output still goes to
    // its old destination.
    std::cout.flush();
    std::fflush(stdout);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Without the trace file, messages go on to the current standard output.
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }
  // Made here with their mode named, as every file the system writes.
  for (const char* table : {quorl::settings::CHASSIS_VPD_FILE, quorl::settings::BPA_VPD_FILE,
                            quorl::settings::SMA_VPD_FILE}) {
    int fd = ::open(quorl::settings::path(table).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    0644);
    // A failure is passed over here, because openAll tries the same file again and throws if it
    // cannot open it.
    if (fd >= 0) ::close(fd);
  }
  // Input is needed beside output because putVPD walks a table for an existing record before it
  // writes.
  openAll(std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary | std::ios::ate);
}

vpdDB::~vpdDB() {
  chassisTbl.close();
  bpaTbl.close();
  smaTbl.close();
  if (vpd_trace_on) {
    std::cout.flush();
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
  }
}

namespace {

// How far a lookup walks: to the first match, or through the whole table.
enum class Take { first, all };

// One lookup over a table of `Rec` records: each record that decodes and that
// `match` accepts goes to `keep`. Returns 0 when one was kept; otherwise 4,
// with `emptyText` as the last message when the table holds no record, or
// whatever `missing` says when none matched.
template <typename Rec, typename Match, typename Keep, typename Missing>
int lookUp(std::fstream& table, Take take, const char* emptyText, Match match, Keep keep,
           Missing missing) {
  bool found = false;
  size_t n = walkTable(table, Rec::SIZE, [&](const uint8_t* rec, std::streampos) {
    Rec r;
    // Returning true moves on to the next record. One that does not decode is skipped but still
    // counted, so a table of such records ends in missing(), not in emptyText.
    if (!r.decode(rec, Rec::SIZE) || !match(r)) return true;
    keep(r);
    found = true;
    // For Take::first this is false, which ends the walk at the record just kept.
    return take == Take::all;
  });
  if (n == 0) {
    message("%s", emptyText);
    return 4;
  }
  if (!found) {
    missing();
    return 4;
  }
  return 0;
}

// Whether a chip belongs to an adapter group: group 1 holds chips 0, 1, 4
// and 5, group 2 chips 2, 3, 6 and 7; no other group holds any.
bool chipInAdapter(unsigned chip, unsigned adapter) {
  // Chips 8 to 15 fit the field and must be refused first, as bit 1 alone would admit them. Below
  // that, bit 1 makes the split: 5 (101) has it clear and is in group 1, 6 (110) has it set and is
  // in group 2.
  if (chip > 7) return false;
  bool second = (chip & 2u) != 0;
  return (adapter == 1 && !second) || (adapter == 2 && second);
}

}  // namespace

// The network is not compared, so of two chassis with the same frame and cage the earlier in the
// file is taken. switch_vpd is untouched when the result is 4.
int vpdDB::getSwitchvpd(unsigned frame, unsigned cage, chassisVPD& switch_vpd) {
  const uint32_t key = frameCageWord(frame, cage);
  return lookUp<chassisVPD>(
      chassisTbl, Take::first, "The switch chassis table is empty",
      [&](const chassisVPD& r) { return sameFrameCage(r.loc_id, key); },
      [&](const chassisVPD& r) { switch_vpd.copyFrom(r); },
      [&] {
        message("The specified frame %u, cage %u is not find in the chassisTable", frame, cage);
      });
}

// Matches are appended in file order behind whatever vpd_list already holds.
int vpdDB::getSwitchvpd(unsigned frame, std::list<chassisVPD>& vpd_list) {
  const uint32_t key = frameCageWord(frame, 0);
  return lookUp<chassisVPD>(
      chassisTbl, Take::all, "The switch chassis table is empty",
      [&](const chassisVPD& r) { return sameFrame(r.loc_id, key); },
      [&](const chassisVPD& r) { vpd_list.push_back(r); },
      [&] { message("The specified frame %u is not find in the chassisTable", frame); });
}

int vpdDB::getSwitchvpdNW(unsigned network, std::list<chassisVPD>& vpd_list) {
  // makeWord keeps four bits of the network, so 18 searches for network 2.
  const uint32_t key = vpdloc::makeWord(network, 0, 0, 0, 0);
  return lookUp<chassisVPD>(
      chassisTbl, Take::all, "The switch chassis table is empty",
      [&](const chassisVPD& r) { return sameNetwork(r.loc_id, key); },
      [&](const chassisVPD& r) { vpd_list.push_back(r); },
      [&] { message("The specified network %u is not find in the chassisTable", network); });
}

// Searches by machine identity alone; the location word plays no part.
int vpdDB::getSwitchvpd(const mtms& sw_mtms, chassisVPD& switch_vpd) {
  return lookUp<chassisVPD>(
      chassisTbl, Take::first, "The switch chassis table is empty ",
      [&](const chassisVPD& r) { return sameMtms(r.sw_mtms, sw_mtms); },
      [&](const chassisVPD& r) { switch_vpd.copyFrom(r); },
      [] { message("The specified switch mtms not find in the chassisTable"); });
}

int vpdDB::getSwitchmtms(unsigned frame, std::list<mtms>& switch_mtms) {
  const uint32_t key = frameCageWord(frame, 0);
  return lookUp<chassisVPD>(
      chassisTbl, Take::all, "The switch chassis table is empty",
      [&](const chassisVPD& r) { return sameFrame(r.loc_id, key); },
      [&](const chassisVPD& r) { switch_mtms.push_back(r.sw_mtms); },
      [&] { message("The specified frame %u is not in the chassis table", frame); });
}

// The assignment is bpaVPD's own operator, so the last byte of each text in the caller's object
// stays. Nothing is assigned when the result is 4.
int vpdDB::getBPAvpd(unsigned frame, unsigned cage, bpaVPD& bpa_vpd) {
  const uint32_t key = frameCageWord(frame, cage);
  return lookUp<bpaVPD>(
      bpaTbl, Take::first, "The bpa table is empty",
      [&](const bpaVPD& r) { return sameFrameCage(r.loc_id, key); },
      [&](const bpaVPD& r) { bpa_vpd = r; },
      [&] { message("The specified frame %u, cage %u is not find in the bpaTbl", frame, cage); });
}

int vpdDB::getBPAvpd(const mtms& frame_mtms, bpaVPD& bpa_vpd) {
  return lookUp<bpaVPD>(
      bpaTbl, Take::first, "The bpa table is empty",
      [&](const bpaVPD& r) { return sameMtms(r.frame_mtms, frame_mtms); },
      [&](const bpaVPD& r) { bpa_vpd = r; },
      [] { message("The specified mtms is not find in the bpaTbl"); });
}

// push_back uses the defaulted copy constructor, so list entries carry each text whole, with the
// last byte that operator= leaves out.
int vpdDB::getBPAvpdNW(unsigned network, std::list<bpaVPD>& bpa_list) {
  const uint32_t key = vpdloc::makeWord(network, 0, 0, 0, 0);
  return lookUp<bpaVPD>(
      bpaTbl, Take::all, "The bpa table is empty ",
      [&](const bpaVPD& r) { return sameNetwork(r.loc_id, key); },
      [&](const bpaVPD& r) { bpa_list.push_back(r); },
      [&] { message("The specified network %u is not find in the bpaTbl", network); });
}

// Several chips of one group can match, hence a list. An adapter other than 1 or 2 matches no
// chip, which gives 4 and the not-found message unless the table is empty.
int vpdDB::getSMAvpd(unsigned frame, unsigned cage, unsigned adapter, std::list<smaVPD>& vpd_list) {
  const uint32_t key = frameCageWord(frame, cage);
  return lookUp<smaVPD>(
      smaTbl, Take::all, "The sma table is empty",
      [&](const smaVPD& r) {
        return sameFrameCage(r.loc_id, key) && chipInAdapter(r.loc_id & 0xFu, adapter);
      },
      [&](const smaVPD& r) { vpd_list.push_back(r); },
      [&] { message("The specified frame %u, cage %u is not in the smaTbl", frame, cage); });
}

// Adapters with the same frame and cage count as one CEC, and the first of them supplies the id
// and MTMS. Chips 0 and 1 in cage 3 and chip 0 in cage 4 of one frame give two entries. Both lists
// grow together, so equal positions belong together if the lists came in equally long.
int vpdDB::getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list) {
  bool first = true;
  size_t n = walkTable(smaTbl, smaVPD::SIZE, [&](const uint8_t* rec, std::streampos) {
    smaVPD r;
    if (!r.decode(rec, smaVPD::SIZE)) return true;
    bool known = false;
    if (!first) {
      for (const loc_id_t& id : id_list) {
        if (sameFrameCage(vpdloc::word(id), r.loc_id)) {
          known = true;
          break;
        }
      }
    }
    first = false;
    if (!known) {
      id_list.push_back(r.getLocid());
      mtms_list.push_back(r.cec_mtms);
    }
    return true;
  });
  if (n == 0) {
    message("The sma table is empty");
    return 4;
  }
  return 0;
}

// Uses the modification time of the file, not the time stamps inside the records; cec_time is
// unchanged when the result is -1.
int vpdDB::getCECtimestamp(time_t& cec_time) {
  struct stat st;
  if (::stat(quorl::settings::path(quorl::settings::SMA_VPD_FILE).c_str(), &st) != 0) {
    message("the file status is not available");
    return -1;
  }
  cec_time = st.st_mtime;
  return 0;
}

// Dumps one table in file order. An empty table prints its heading alone and leaves a message; the
// result is 0 in every case, an unknown table included.
int vpdDB::showVPD(table_t table_name, std::ostream& out) {
  out << std::dec;
  switch (table_name) {
    case SMA_TABLE: {
      out << "show SMA table:\n";
      size_t n = walkTable(smaTbl, smaVPD::SIZE, [&](const uint8_t* rec, std::streampos) {
        smaVPD r;
        if (!r.decode(rec, smaVPD::SIZE)) return true;
        // The network scan parses this location text, so its form cannot change on this side
        // alone.
        out << "location id: " << vpdloc::text(r.getLocid()) << "\n";
        out << "sma fru:     " << r.sma_fru << "\n";
        out << "CEC_mtms:    " << r.cec_mtms << "\n";
        out << "neighbor_id: " << vpdloc::text(r.getNeighborid()) << "\n";
        out << "timestamp: " << timestampText(r.timestamp) << "\n";
        return true;
      });
      if (n == 0) message("The sma table is empty ");
      break;
    }
    case CHASSIS_TABLE: {
      out << "show chassis table:\n";
      size_t n = walkTable(chassisTbl, chassisVPD::SIZE, [&](const uint8_t* rec, std::streampos) {
        chassisVPD r;
        if (!r.decode(rec, chassisVPD::SIZE)) return true;
        out << "location id: " << vpdloc::text(r.getLocid()) << "\n";
        out << "switch mtms:\n " << r.sw_mtms << "\n";
        out << "switch fru: \n " << r.sw_fru << "\n";
        out << "dca1 fru: \n " << r.dca1_fru << "\n";
        out << "dca2 fru: \n " << r.dca2_fru << "\n";
        out << "riser card data include neighbor info:  "
            << "\n";
        for (int i = 0; i < chassisVPD::RISERS; ++i) {
          loc_id_t nbr1, nbr2;
          int port1 = 0, port2 = 0;
          fru_stanza fru;
          // The result needs no check, since i stays within the range getRiserVPD accepts.
          r.getRiserVPD(nbr1, port1, nbr2, port2, fru, i);
          out << "\nneighbor1: " << vpdloc::text(nbr1) << " port " << port1
              << "\nneighbor2: " << vpdloc::text(nbr2) << " port " << port2
              << "\nriser fru: " << fru << "\n";
        }
        out << timestampText(r.timestamp) << "\n";
        return true;
      });
      if (n == 0) message("The switch chassis table is empty ");
      break;
    }
    case BPA_TABLE: {
      out << "show BPA table:\n";
      size_t n = walkTable(bpaTbl, bpaVPD::SIZE, [&](const uint8_t* rec, std::streampos) {
        bpaVPD r;
        if (!r.decode(rec, bpaVPD::SIZE)) return true;
        out << "location id:   " << vpdloc::text(r.getLocid()) << "\n";
        out << "frame mtms:    " << r.frame_mtms << "\n";
        out << "bpa1: "
            << " \n";
        out << "bpc fru:       " << r.bpc1_fru << "\n";
        for (const auto& f : r.bpr1_fru) out << "bpr fru:       " << f << " \n";
        for (const auto& f : r.bpd1_fru) out << "bpd fru:       " << f << " \n";
        out << "bpa2: "
            << "\n";
        out << "bpc fru:      " << r.bpc2_fru << "\n";
        for (const auto& f : r.bpr2_fru) out << "bpr fru:       " << f << " \n";
        for (const auto& f : r.bpd2_fru) out << "bpd fru:       " << f << " \n";
        out << timestampText(r.timestamp) << "\n";
        return true;
      });
      if (n == 0) message("The bpa table is empty ");
      break;
    }
    default:
      message("unknown table name %d", static_cast<int>(table_name));
      break;
  }
  return 0;
}

int vpdDB::renameFiles(const char* table_name) {
  std::string from = quorl::settings::path(table_name);
  std::ifstream probe(from, std::ios::in | std::ios::binary);
  if (!probe.is_open()) return 0;
  probe.close();
  std::string to = from + ".old";
  (void)std::rename(from.c_str(), to.c_str());
  return 0;
}

// Stores one record in the table its type selects, over the record with the same key or else at
// the end. vpd_data must hold the full SIZE bytes of that record in file form, big-endian words
// included, because they are written unconverted. Returns -1 when the write fails.
int vpdDB::putVPD(loc_id_t loc_id, const void* vpd_data) {
  const uint32_t word = vpdloc::word(loc_id);
  std::fstream* table = nullptr;
  size_t size = 0;
  uint32_t keyMask = 0;
  const char* name = nullptr;
  switch (vpdloc::type(loc_id)) {
    case BPA:
      table = &bpaTbl;
      size = bpaVPD::SIZE;
      // One BPA record per frame and cage: network, type and chip do not tell records apart.
      keyMask = 0x00FFFFF0u;
      name = "bpaTbl";
      break;
    case CHASSIS:
      table = &chassisTbl;
      size = chassisVPD::SIZE;
      keyMask = 0x00FFFFF0u;
      name = "chassisTbl";
      break;
    case SMA:
      table = &smaTbl;
      size = smaVPD::SIZE;
      // Adapters share a cage, so the chip joins the key. Words ending in 2030 and 2031 stay two
      // records here, while 0x00FFFFF0 would make the second overwrite the first.
      keyMask = 0x00FFFFFFu;
      name = "smaTbl";
      break;
    default:
      message("unknow type, %u\n", vpdloc::type(loc_id));
      return 0;
  }
  bool matched = false;
  std::streampos where = 0;
  walkTable(*table, size, [&](const uint8_t* rec, std::streampos start) {
    uint32_t stored = 0;
    // All three record layouts begin with the big-endian location word, so the key is read without
    // decoding the rest.
    quorl::ByteReader(rec, size).u32At(0, stored, quorl::ByteOrder::Big);
    if (((stored ^ word) & keyMask) != 0) return true;
    matched = true;
    where = start;
    return false;
  });
  if (table->fail()) message("Failed to read the %s", name);
  // After a walk to the end the stream is in a failed state, and seekp and write would do nothing.
  table->clear();
  // Both branches seek, which a file stream also needs when it turns from reading to writing.
  if (matched) {
    table->seekp(where);
  } else {
    table->seekp(0, std::ios::end);
  }
  table->write(static_cast<const char*>(vpd_data), static_cast<std::streamsize>(size));
  // Flushed before the check, so an error that appears only when the buffer goes out is caught
  // too.
  table->flush();
  if (table->bad() || table->fail()) {
    message("Failed to write to the %s", name);
    // Cleared so that this failure does not carry over to the next use of the stream.
    table->clear();
    return -1;
  }
  return 0;
}
