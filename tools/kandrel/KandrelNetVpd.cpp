// Kandrel: the network switch scan and the network VPD report.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "Kandrel.h"
#include "Settings.h"
#include "Spawn.h"
#include "TrellList.h"
#include "VpdConstants.h"

namespace {

// "U", the type-model with its hyphen made ".", ".", the serial; each part
// its printable beginning.
std::string unitText(const mtms& m) {
  char tm[9];
  std::memcpy(tm, m.tm, sizeof tm);
  if (boundedText(tm, 8).size() > 4) tm[4] = '.';
  return "U" + printablePrefix(tm, 8) + "." + printablePrefix(m.se, 7);
}

bool cardCodeIs(const fru_stanza& f, const char* code) {
  return boundedText(f.cc, 4) == code;
}

std::vector<std::string> words(const char* line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

bool Kandrel::chassisRecordOf(const char* line, int network, int& frame, int& cage) {
  // Every text of the dump (a FRU's, the 28-byte timestamp that begins a
  // line of its own) is outside text; "location id: x 2 x 5 x 1 x 1" in a
  // timestamp has a record line's words at a record line's places. So the
  // line is read as its six numbers and taken only when the dump would have
  // written exactly it for them: the fixed words, the blanks and the
  // numbers' forms all at their places.
  static const char kHead[] = "location id: ";
  if (std::strncmp(line, kHead, sizeof kHead - 1) != 0) return false;
  std::vector<std::string> w = words(line);
  // location id: nwk N type T frame F cage C chip H version V (B)
  if (w.size() != 15) return false;
  unsigned long n[6];
  for (int i = 0; i < 6; ++i) {
    const std::string& digits = w[3 + 2 * i];
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    n[i] = std::strtoul(digits.c_str(), nullptr, 10);
  }
  loc_id_t id = vpdloc::fromWord(vpdloc::makeWord(
      static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]), static_cast<unsigned>(n[2]),
      static_cast<unsigned>(n[3]), static_cast<unsigned>(n[4])));
  id.version = static_cast<int>(static_cast<unsigned>(n[5]));
  if (std::string(line) != kHead + vpdloc::text(id) + "\n") return false;
  if (vpdloc::type(id) != CHASSIS || static_cast<int>(vpdloc::network(id)) != network) return false;
  frame = static_cast<int>(vpdloc::frame(id));
  cage = static_cast<int>(vpdloc::cage(id));
  return true;
}

int Kandrel::getSwitchList(int network, int* frames, int* cages) {
  for (int i = 0; i < MAX_SWITCHES; ++i) frames[i] = cages[i] = 0;

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) finish(4);
  out_.flush();
  std::cout.flush();
  const std::string program = quorl::settings::path(quorl::settings::KANDREL_PROGRAM);
  pid_t child = spawn::start(program, {program, "-y", "all"}, pipefd[1]);
  ::close(pipefd[1]);
  if (child < 0) {
    ::close(pipefd[0]);
    finish(4);
  }
  FILE* in = ::fdopen(pipefd[0], "r");
  if (in == nullptr) {
    ::close(pipefd[0]);
    spawn::waitSuccess(child);
    finish(4);
  }

  int stored = 0;
  bool overflow = false;
  char line[128];
  // A line longer than one read is never a record line (a record line is
  // far shorter), nor is the rest of it: only whole lines are looked at.
  bool at_line_start = true;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    const bool line_start = at_line_start;
    at_line_start = std::strchr(line, '\n') != nullptr;
    int frame = 0, cage = 0;
    if (!line_start || !chassisRecordOf(line, network, frame, cage)) continue;
    if (stored >= MAX_SWITCHES) {
      if (!overflow) {
        std::fprintf(stderr,
                     "kandrel: more than %d switch chassis in network %d; the rest are "
                     "not reported\n",
                     MAX_SWITCHES, network);
        overflow = true;
      }
      continue;
    }
    frames[stored] = frame;
    cages[stored] = cage;
    ++stored;
  }
  std::fclose(in);
  spawn::waitSuccess(child);

  // Each frame and cage once, at its first place.
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < stored; ++i) {
    if (frames[i] == 0 && cages[i] == 0) continue;
    if (!seen.insert({frames[i], cages[i]}).second) frames[i] = cages[i] = 0;
  }
  return 0;
}

void Kandrel::netvpdReport(vpdDB& db) {
  std::vector<int> frames(MAX_SWITCHES, 0), cages(MAX_SWITCHES, 0);
  getSwitchList(opt.network, frames.data(), cages.data());
  prc_ = 1;
  for (int i = 0; i < MAX_SWITCHES; ++i) {
    if (frames[i] == 0 || cages[i] == 0) continue;
    // Fresh records for each entry: a frame without a BPA record must not
    // show the BPA of the frame before it.
    chassisVPD sw;
    bpaVPD bpa;
    db.getSwitchvpd(static_cast<unsigned>(frames[i]), static_cast<unsigned>(cages[i]), sw);
    db.getBPAvpd(static_cast<unsigned>(frames[i]), 255, bpa);
    rc_ = outputnetvpdSW(sw, bpa);
    prc_ = 0;
  }
  for (int i = 0; i < MAX_SWITCHES; ++i) {
    if (frames[i] == 0) continue;
    for (int j = 0; j < i; ++j) {
      if (frames[j] == frames[i]) {
        frames[i] = cages[i] = 0;
        break;
      }
    }
  }
  for (int i = 0; i < MAX_SWITCHES; ++i) {
    if (frames[i] == 0 || cages[i] == 0) continue;
    bpaVPD bpa;
    db.getBPAvpd(static_cast<unsigned>(frames[i]), 255, bpa);
    rc_ = outputnetvpdBPA(bpa);
    prc_ = 0;
  }
}

int Kandrel::outputnetvpdSW(const chassisVPD& sw, const bpaVPD& bpa) {
  const mtms& box = sw.sw_mtms;
  const mtms& frame = bpa.frame_mtms;
  out_ << "*FC N/A\n";
  out_ << "*DS " << vpdconst::SWITCH_DESCRIPTION << "\n";
  out_ << "*YL " << unitText(box) << "\n";
  out_ << "*SE " << printablePrefix(box.se, 7) << "\n";
  out_ << "*TM " << printablePrefix(box.tm, 8) << "\n";
  out_ << "*MN " << vpdconst::MANUFACTURER << "\n";
  out_ << "*N2 " << printablePrefix(sw.timestamp, 28) << "\n";
  for (const trell_info_t& t : trell) {
    for (const bpa_info_t& b : t.bpa) {
      if (std::strncmp(b.bpamtms.tm, frame.tm, 8) == 0 &&
          std::strncmp(b.bpamtms.se, frame.se, 7) == 0) {
        out_ << "*V1 \"" << printablePrefix(t.trellmtms.tm, 8) << "\" \""
             << printablePrefix(t.trellmtms.se, 7) << "\"\n";
      }
    }
  }
  out_ << "*RD " << frame << "\n";
  outputfruSW(sw.sw_fru, box);
  outputfruSW(sw.dca1_fru, box);
  outputfruSW(sw.dca2_fru, box);
  // Slot 15 of the record is not a cabled riser.
  for (int slot = 0; slot < 15; ++slot) {
    loc_id_t nbr1, nbr2;
    int port1 = 0, port2 = 0;
    fru_stanza fru;
    sw.getRiserVPD(nbr1, port1, nbr2, port2, fru, slot);
    if (outputfruSW(fru, box) == 0) {
      outputCBinfo(box, nbr1, port1, slot, 1);
      outputCBinfo(box, nbr2, port2, slot, 2);
    }
  }
  return 0;
}

int Kandrel::outputfruSW(const fru_stanza& fru, const mtms& m) {
  if (fru.pn[0] == '\0' || fru.fn[0] == '\0') return 1;
  out_ << "*FC N/A\n";
  out_ << "*DS "
       << (cardCodeIs(fru, vpdconst::CC_DIST_CONV) ? std::string(vpdconst::DS_DIST_CONV)
                                                   : printablePrefix(fru.ds, 30))
       << "\n";
  out_ << "*PN " << printableNoBlanks(fru.pn, 12) << "\n";
  out_ << "*EC " << printableNoBlanks(fru.ec, 12) << "\n";
  out_ << "*FN " << printableNoBlanks(fru.fn, 12) << "\n";
  out_ << "*SN " << printableNoBlanks(fru.sn, 12) << "\n";
  out_ << "*YL " << unitText(m) << "-" << printableNoBlanks(fru.yl, 30) << "\n";
  out_ << "*CC " << printableNoBlanks(fru.cc, 4) << "\n";
  return 0;
}

int Kandrel::outputCBinfo(const mtms& m, const loc_id_t& nbr, int port, int fromriser,
                          int fromjack) {
  std::string nearEnd =
      unitText(m) + "-P1-C" + riseritoa(fromriser + 1) + "-T" + riseritoa(fromjack);
  std::string farEnd = createLocCode(nbr, port, FORMAT_MTMS);
  out_ << "*CB \"" << nearEnd << "\" \"" << farEnd << "\"\n";
  return 0;
}

int Kandrel::outputnetvpdBPA(const bpaVPD& bpa) {
  const mtms& frame = bpa.frame_mtms;
  out_ << "*FC N/A\n";
  out_ << "*VC 5.0\n";
  out_ << "*DS MT/M Serial VPD\n";
  out_ << "*YK BPA\n";
  out_ << "*YL " << unitText(frame) << "\n";
  out_ << "*SE " << printablePrefix(frame.se, 7) << "\n";
  out_ << "*TM " << printablePrefix(frame.tm, 8) << "\n";
  out_ << "*VK " << vpdconst::VK_KEYWORD << "\n";
  outputfruBPA(bpa.bpc1_fru, frame);
  for (const auto& f : bpa.bpr1_fru) outputfruBPA(f, frame);
  for (const auto& f : bpa.bpd1_fru) outputfruBPA(f, frame);
  outputfruBPA(bpa.bpc2_fru, frame);
  for (const auto& f : bpa.bpr2_fru) outputfruBPA(f, frame);
  for (const auto& f : bpa.bpd2_fru) outputfruBPA(f, frame);
  return 0;
}

void Kandrel::outputfruBPA(const fru_stanza& fru, const mtms& /*m*/) {
  if (fru.pn[0] == '\0' || fru.fn[0] == '\0') return;
  std::string ds = printablePrefix(fru.ds, 30);
  if (cardCodeIs(fru, vpdconst::CC_BULK_CONT)) ds = vpdconst::DS_BULK_CONT;
  if (cardCodeIs(fru, vpdconst::CC_BULK_DIST)) ds = vpdconst::DS_BULK_DIST;
  if (cardCodeIs(fru, vpdconst::CC_BULK_REG)) ds = vpdconst::DS_BULK_REG;
  out_ << "*FC N/A\n";
  out_ << "*DS " << ds << "\n";
  out_ << "*YL " << printableNoBlanks(fru.yl, 30) << "\n";
  out_ << "*SN " << printableNoBlanks(fru.sn, 12) << "\n";
  out_ << "*CC " << printableNoBlanks(fru.cc, 4) << "\n";
  out_ << "*FN " << printableNoBlanks(fru.fn, 12) << "\n";
  out_ << "*VK " << vpdconst::VK_KEYWORD << "\n";
}
