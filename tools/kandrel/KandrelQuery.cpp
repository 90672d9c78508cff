// Kandrel: the short identity and FRU query reports.
#include <cstring>
#include <iterator>
#include <list>
#include <vector>

#include "Kandrel.h"

// Answers the short queries: each report looks up records by the option values and writes a line
// per box or FRU through outputmtms or outputpnsn. A location of frame 0 and cage 0 counts as no
// record. Both helpers return 0 even when they print nothing, so the lookup status in rc_ is
// overwritten by the output after it, and an empty result shows only in prc_, which they set to 1.
// Option combinations a report does not handle return with rc_ still at -1, which processFlags
// turns into exit status 2.
int Kandrel::outputmtms(const mtms& m, const loc_id_t& id) {
  const unsigned frame = vpdloc::frame(id);
  const unsigned cage = vpdloc::cage(id);
  if (frame == 0 && cage == 0) {
    prc_ = 1;
    return 0;
  }
  out_ << frame << " " << cage << " " << m << "\n";
  return 0;
}

// A line is left out only when part number and serial are both empty; one of them is enough to
// print it. The texts are streamed as C strings, so each must end in a null character.
int Kandrel::outputpnsn(const mtms& m, const char* pn, const char* sn, const char* cc) {
  if (pn[0] == '\0' && sn[0] == '\0') {
    prc_ = 1;
    return 0;
  }
  out_ << m << " " << pn << " " << sn << " " << cc << "\n";
  return 0;
}

// The part line of one FRU, copied out field by field so each text ends
// within its field.
int Kandrel::outputfru(const fru_stanza& f, const mtms& m) {
  fru_stanza copy;
  copyFru(copy, f);
  return outputpnsn(m, copy.pn, copy.sn, copy.cc);
}

// What -h means depends on the type and FRU: an index from 0 within a BPA side, 1 or 2 for a DCA,
// a slot from 0 for a riser, an adapter group for a switch query, and 0 to 7 for a CEC adapter.
void Kandrel::fruPartReport(vpdDB& db) {
  const unsigned frame = static_cast<unsigned>(opt.frame);
  const unsigned cage = static_cast<unsigned>(opt.cage);
  const int part = opt.partnum;
  if (opt.type == BPA_KIND) {
    if ((opt.bpanum != 1 && opt.bpanum != 2) ||
        (opt.fruid != BPD && opt.fruid != BPR && opt.fruid != IBF)) {
      return;
    }
    bpaVPD bpa;
    rc_ = db.getBPAvpd(frame, cage, bpa);
    if (opt.fruid == IBF) return;
    // Each side holds three regulators and three distributors.
    if (part < 0 || part > 2) {
      prc_ = 1;
      return;
    }
    const bool side1 = opt.bpanum == 1;
    // With -a 2 -r bpd -h 1 this picks bpd2_fru[1]. The range test above must come first, as part
    // indexes the arrays directly.
    const fru_stanza& fru = opt.fruid == BPD ? (side1 ? bpa.bpd1_fru[part] : bpa.bpd2_fru[part])
                                             : (side1 ? bpa.bpr1_fru[part] : bpa.bpr2_fru[part]);
    rc_ = outputfru(fru, bpa.frame_mtms);
  } else if (opt.type == SWITCH) {
    if (opt.fruid == DCA || opt.fruid == RISER) {
      chassisVPD sw;
      rc_ = db.getSwitchvpd(frame, cage, sw);
      if (opt.fruid == DCA) {
        if (part == 1) rc_ = outputfru(sw.dca1_fru, sw.sw_mtms);
        if (part == 2) rc_ = outputfru(sw.dca2_fru, sw.sw_mtms);
      } else if (part >= 0 && part < chassisVPD::RISERS) {
        rc_ = outputfru(sw.riser[part].riser_fru, sw.sw_mtms);
      } else {
        prc_ = 1;
      }
    } else if (opt.fruid == ADAPTER) {
      std::list<smaVPD> adapters;
      rc_ = db.getSMAvpd(frame, cage, static_cast<unsigned>(part), adapters);
      for (const smaVPD& a : adapters) {
        // The line printed is that of the switch chassis at the adapter's neighbor location, not
        // of the adapter. sw is new on each turn, so a failed lookup cannot show the chassis of
        // the adapter before.
        loc_id_t nbr = a.getNeighborid();
        chassisVPD sw;
        rc_ = db.getSwitchvpd(vpdloc::frame(nbr), vpdloc::cage(nbr), sw);
        rc_ = outputmtms(sw.sw_mtms, sw.getLocid());
      }
      if (adapters.empty()) prc_ = 1;
    }
  } else if (opt.type == CEC) {
    if (opt.fruid != ADAPTER) return;
    // Part number -> adapter group and position in the group's list.
    static const int kGroup[8] = {1, 1, 2, 2, 1, 1, 2, 2};
    // Parts 0, 1, 4 and 5 are positions 0 to 3 of group 1, and parts 2, 3, 6 and 7 those of group
    // 2. Part 5, for example, is the fourth adapter of group 1, so the result rests on the order
    // in which getSMAvpd fills the list.
    static const int kPosition[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    if (part < 0 || part > 7) {
      prc_ = 1;
      return;
    }
    std::list<smaVPD> adapters;
    rc_ = db.getSMAvpd(frame, cage, static_cast<unsigned>(kGroup[part]), adapters);
    // Stepping past the end of the list would be undefined. This test also covers a lookup that
    // found no adapters, since position 0 already needs one entry.
    if (static_cast<size_t>(kPosition[part]) >= adapters.size()) {
      prc_ = 1;
      return;
    }
    const smaVPD& a = *std::next(adapters.begin(), kPosition[part]);
    rc_ = outputfru(a.sma_fru, a.cec_mtms);
  }
}

// Handles FRUs that need no part number: one bpc on each BPA side, chosen by -a, and one planar in
// a switch chassis. A FRU that needs -h, such as a riser, returns before any lookup and ends with
// status 2.
void Kandrel::fruReport(vpdDB& db) {
  const unsigned frame = static_cast<unsigned>(opt.frame);
  const unsigned cage = static_cast<unsigned>(opt.cage);
  if (opt.type == BPA_KIND) {
    if ((opt.bpanum != 1 && opt.bpanum != 2) || (opt.fruid != BPC && opt.fruid != EPO_SW)) return;
    bpaVPD bpa;
    rc_ = db.getBPAvpd(frame, cage, bpa);
    if (opt.fruid == BPC) {
      rc_ = outputfru(opt.bpanum == 1 ? bpa.bpc1_fru : bpa.bpc2_fru, bpa.frame_mtms);
    }
  } else if (opt.type == SWITCH) {
    if (opt.fruid != PLANAR) return;
    chassisVPD sw;
    rc_ = db.getSwitchvpd(frame, cage, sw);
    rc_ = outputfru(sw.sw_fru, sw.sw_mtms);
  }
}

void Kandrel::boxReport(vpdDB& db) {
  const unsigned frame = static_cast<unsigned>(opt.frame);
  const unsigned cage = static_cast<unsigned>(opt.cage);
  if (opt.type == BPA_KIND) {
    bpaVPD bpa;
    rc_ = db.getBPAvpd(frame, cage, bpa);
    rc_ = outputmtms(bpa.frame_mtms, bpa.getLocid());
  } else if (opt.type == SWITCH) {
    chassisVPD sw;
    rc_ = db.getSwitchvpd(frame, cage, sw);
    rc_ = outputmtms(sw.sw_mtms, sw.getLocid());
  } else if (opt.type == CEC) {
    std::list<smaVPD> adapters;
    // The CEC's type-model and serial are read from its adapters' records, here the first adapter
    // of group 1. The list must be checked before front() is used on it.
    rc_ = db.getSMAvpd(frame, cage, 1, adapters);
    if (rc_ != 0 || adapters.empty()) return;
    rc_ = outputmtms(adapters.front().cec_mtms, adapters.front().getLocid());
  }
}

void Kandrel::cecChangeReport(vpdDB& db) {
  if (opt.type != CEC) return;
  time_t changed = 0;
  if (db.getCECtimestamp(changed) != 0) {
    // No time to compare with: nothing is reported, but the report ran.
    prc_ = 1;
    rc_ = 1;
    return;
  }
  // Set before the comparison so that "NoChange" counts as a report that ran and does not end with
  // status 2.
  rc_ = 0;
  // Only a strictly later time is a change: with 1000 stored, -t 999 prints 1000 and the boxes,
  // while -t 1000 prints "NoChange".
  if (static_cast<long long>(changed) > static_cast<long long>(opt.mtime)) {
    out_ << static_cast<long long>(changed) << "\n";
    std::list<loc_id_t> ids;
    std::list<mtms> boxes;
    rc_ = db.getCECmtms(ids, boxes);
    auto id = ids.begin();
    // The two lists are paired by position alone, and the walk stops at the end of the shorter
    // one.
    for (auto box = boxes.begin(); box != boxes.end() && id != ids.end(); ++box, ++id) {
      rc_ = outputmtms(*box, *id);
    }
    if (ids.empty() || boxes.empty()) prc_ = 1;
  } else {
    out_ << "NoChange\n";
  }
}

void Kandrel::frameSwitchList(vpdDB& db) {
  if (opt.type != SWITCH) return;
  std::list<chassisVPD> chassis;
  rc_ = db.getSwitchvpd(static_cast<unsigned>(opt.frame), chassis);
  for (const chassisVPD& sw : chassis) rc_ = outputmtms(sw.sw_mtms, sw.getLocid());
  if (chassis.empty()) prc_ = 1;
}

void Kandrel::mtmsLookup(vpdDB& db) {
  // Type-model, one separator and the serial: 16 characters at least.
  if (std::strlen(opt.mtmsid) < 16) return;
  mtms wanted;
  // Takes characters 0 to 7 as the type-model, skips character 8 whatever it is, and takes 9 to 15
  // as the serial: "1234-567*ABCDEFG" gives "1234-567" and "ABCDEFG". Anything after that is
  // ignored.
  std::memcpy(wanted.tm, opt.mtmsid, 8);
  std::memcpy(wanted.se, opt.mtmsid + 9, 7);
  if (opt.type == BPA_KIND) {
    bpaVPD bpa;
    rc_ = db.getBPAvpd(wanted, bpa);
    rc_ = outputmtms(bpa.frame_mtms, bpa.getLocid());
  } else if (opt.type == SWITCH) {
    chassisVPD sw;
    rc_ = db.getSwitchvpd(wanted, sw);
    rc_ = outputmtms(sw.sw_mtms, sw.getLocid());
  }
}

void Kandrel::networkReports(vpdDB& db) {
  if (opt.type == NETVPD) {
    netvpdReport(db);
  } else if (opt.type == SWITCH || opt.type == BPA_KIND) {
    networkMtmsLists(db);
  }
}

void Kandrel::networkMtmsLists(vpdDB& db) {
  // getSwitchList writes MAX_SWITCHES entries into both arrays, so they need that size. It clears
  // repeated places to 0 where they stand, so zeros can lie between used entries and the loops
  // below must skip them, not stop there.
  std::vector<int> frames(MAX_SWITCHES, 0), cages(MAX_SWITCHES, 0);
  getSwitchList(opt.network, frames.data(), cages.data());
  if (opt.type == BPA_KIND) {
    // Each frame once: its BPA serves all its switch chassis.
    for (int i = 0; i < MAX_SWITCHES; ++i) {
      if (frames[i] == 0) continue;
      // getSwitchList drops only repeats of the same frame and cage, so two chassis in one frame
      // both arrive here. Frames 3, 3, 5 become 3, 0, 5, which keeps the first place of each.
      for (int j = 0; j < i; ++j) {
        if (frames[j] == frames[i]) {
          frames[i] = 0;
          cages[i] = 0;
          break;
        }
      }
    }
  }
  // Falls to 0 once an entry has been handled. When the scan finds nothing, rc_ also stays at -1
  // and processFlags makes the final status 2.
  prc_ = 1;
  for (int i = 0; i < MAX_SWITCHES; ++i) {
    if (opt.type == SWITCH) {
      if (frames[i] == 0 || cages[i] == 0) continue;
      chassisVPD sw;
      rc_ = db.getSwitchvpd(static_cast<unsigned>(frames[i]), static_cast<unsigned>(cages[i]), sw);
      rc_ = outputmtms(sw.sw_mtms, sw.getLocid());
    } else {
      if (frames[i] == 0) continue;
      bpaVPD bpa;
      rc_ = db.getBPAvpd(static_cast<unsigned>(frames[i]), 255, bpa);
      rc_ = outputmtms(bpa.frame_mtms, bpa.getLocid());
    }
    prc_ = 0;
  }
}
