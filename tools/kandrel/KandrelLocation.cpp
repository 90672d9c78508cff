// Kandrel: physical location codes of switch riser jacks, CEC adapters and
// frame cages, and the physical location code report.
#include <cstring>
#include <iterator>
#include <list>
#include <memory>

#include "Kandrel.h"
#include "VpdConstants.h"

namespace {

// The riser index of each chip of a switch chassis; chips 8 to 15 have none.
const int kChipRiser[8] = {8, 4, 12, 0, 14, 2, 10, 6};

// Logical to physical cage of the two frame types; -1: no such cage.
const int kCagesA[] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
const int kCagesB[] = {-1, 1, 1,  5, 6,  9, 10, 13, 14, 19, 20, 23, 24, 27, 28, 31,
                       32, 1, -1, 5, -1, 9, -1, 13, -1, 19, -1, 23, -1, 27, -1, 3};

enum FrameKind { FRAME_OTHER, FRAME_A, FRAME_B };

FrameKind frameKind(const bpaVPD& bpa) {
  if (std::strncmp(bpa.frame_mtms.tm, vpdconst::FRAME_TYPE_A, 8) == 0) return FRAME_A;
  if (std::strncmp(bpa.frame_mtms.tm, vpdconst::FRAME_TYPE_B, 8) == 0) return FRAME_B;
  return FRAME_OTHER;
}

// The H and Q digits of a CEC adapter by chip ("" where there is none).
std::string adapterHDigit(unsigned chip) {
  if (chip > 7) return "";
  return (chip & 2u) ? "4" : "1";
}

std::string adapterQDigit(unsigned chip, FrameKind kind) {
  static const char* const kQA[8] = {"3", "4", "3", "4", "1", "2", "1", "2"};
  if (chip > 7) return "";
  if (kind == FRAME_A) return kQA[chip];
  if (kind == FRAME_B && chip <= 1) return chip == 0 ? "1" : "2";
  return "";
}

// The type-model with its fifth character (the hyphen) made a "."; a shorter
// type-model keeps its text.
std::string dottedTypeModel(const mtms& m) {
  std::string tm = boundedText(m.tm, 8);
  if (tm.size() > 4) tm[4] = '.';
  return tm;
}

vpdDB* openDatabase() {
  try {
    return new vpdDB(1);
  } catch (int) {
    std::cout.flush();
    std::exit(3);
  }
}

}  // namespace

std::string Kandrel::riseritoa(int n) {
  if (n < 1 || n > 16) return "";
  return std::to_string(n);
}

int Kandrel::cageTranslation(int frame, int logicalcage, int& physicalcage) {
  std::unique_ptr<vpdDB> db(openDatabase());
  bpaVPD bpa;
  db->getBPAvpd(static_cast<unsigned>(frame), 255, bpa);
  physicalcage = -1;
  switch (frameKind(bpa)) {
    case FRAME_A:
      if (logicalcage >= 0 && logicalcage < static_cast<int>(std::size(kCagesA))) {
        physicalcage = kCagesA[logicalcage];
      }
      break;
    case FRAME_B:
      if (logicalcage >= 0 && logicalcage < static_cast<int>(std::size(kCagesB))) {
        physicalcage = kCagesB[logicalcage];
      }
      break;
    case FRAME_OTHER:
      break;
  }
  return 0;
}

std::string Kandrel::createLocCode(loc_id_t locid, int port, int format) {
  const unsigned frame = vpdloc::frame(locid);
  const unsigned cage = vpdloc::cage(locid);
  const unsigned chip = vpdloc::chip(locid);
  std::unique_ptr<vpdDB> db(openDatabase());
  bpaVPD bpa;
  db->getBPAvpd(frame, 255, bpa);
  const FrameKind kind = frameKind(bpa);

  auto frameCageUnit = [&]() {
    int physical = -1;
    cageTranslation(static_cast<int>(frame), static_cast<int>(cage), physical);
    return std::to_string(frame) + "." + std::to_string(physical);
  };

  switch (vpdloc::type(locid)) {
    case NSB:
    case ISB: {
      chassisVPD sw;
      db->getSwitchvpd(frame, cage, sw);
      // A chip outside the map has no riser, so neither port moves it.
      int riser = chip < 8 ? kChipRiser[chip] : -1;
      int jack = 0;
      switch (port) {
        case 0:
          jack = 1;
          break;
        case 1:
          jack = 2;
          break;
        case 2:
          jack = 1;
          if (riser >= 0) ++riser;
          break;
        case 3:
          jack = 2;
          if (riser >= 0) ++riser;
          break;
        default:
          jack = 0;
          break;
      }
      if (boundedText(sw.sw_mtms.tm, 8).size() <= 2) return vpdconst::PLACEHOLDER_LOC;
      if (frame == 0 && cage == 0) return "";
      std::string unit = format == FORMAT_MTMS
                             ? dottedTypeModel(sw.sw_mtms) + "." + boundedText(sw.sw_mtms.se, 7)
                             : frameCageUnit();
      return "U" + unit + "-P1-C" + (riser >= 0 ? riseritoa(riser + 1) : "") + "-T" +
             riseritoa(jack);
    }
    case SMA: {
      std::list<smaVPD> adapters;
      mtms cec;
      if (db->getSMAvpd(frame, cage, 1, adapters) == 0 && !adapters.empty()) {
        cec = adapters.front().cec_mtms;
      }
      std::string unit = format == FORMAT_MTMS
                             ? boundedText(cec.tm, 8) + "." + boundedText(cec.se, 7)
                             : frameCageUnit();
      return "U" + unit + "-P1-H" + adapterHDigit(chip) + "-Q" + adapterQDigit(chip, kind);
    }
    default:
      // Only the physical report asks for a frame and cage alone.
      if (opt.frame == -1 || opt.cage == -1 || opt.chip != -1 || opt.devtype != -1 || port != -1) {
        return "error";
      }
      return "U" + frameCageUnit();
  }
}

void Kandrel::physicalReport() {
  if (opt.frame == -1 || opt.cage == -1) {
    prc_ = 1;
    return;
  }
  loc_id_t id;
  if (opt.chip != -1 && opt.devtype != -1 && opt.port != -1) {
    id = vpdloc::fromWord(
        vpdloc::makeWord(0, static_cast<unsigned>(opt.devtype), static_cast<unsigned>(opt.frame),
                         static_cast<unsigned>(opt.cage), static_cast<unsigned>(opt.chip)));
  } else {
    id = vpdloc::fromWord(vpdloc::makeWord(0, 15, static_cast<unsigned>(opt.frame),
                                           static_cast<unsigned>(opt.cage), 15));
  }
  out_ << createLocCode(id, opt.port, FORMAT_FRAME_CAGE) << "\n";
  rc_ = 0;
}
