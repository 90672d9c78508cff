// HwsDevice: the per-CEC record and its request lock. See HwsDevice.h.
#include "HwsDevice.h"

#include "Clock.h"
#include "Settings.h"

// Keeps one device's lookup tables, keyed by location code, and its request lock. Lookups by code
// use the map's key, while lookups by handle or index scan the values. The visited tables and the
// CCINs build up until clearVisitedHCAs empties them, which leaves the lock and the handle tables
// as they were.
HwsDevice::HwsDevice(int dev_id) : device_id(dev_id) {}

HwsDevice::~HwsDevice() {
  fsp_hcas.clear();
  valmor_hcas.clear();
  hca_ccin.clear();
  visited_lhcas.clear();
  visited_lsws.clear();
}

// A caller with a hold time polls with the same seq: with delay 5 the first call takes the lock
// yet returns false, and later calls return true once 5 s have passed since that first call. The
// value -1 marks a free lock, so it cannot serve as a seq.
bool HwsDevice::tryLock(int seq, long delay_sec) {
  int64_t now = quorl::clock().monotonicMillis();
  if (locked_seq == -1) {
    locked_seq = seq;
    locked_time = now;
    return delay_sec == 0;
  }
  if (locked_seq != seq) return false;
  if (delay_sec == 0) return true;
  // The hold is a wait of this daemon: the time scale shortens it. Whole
  // seconds are compared, as the hold is given in seconds.
  double held = static_cast<double>(now - locked_time) / 1000.0 / quorl::settings::timeScale();
  // The small addend keeps a quotient such as 4.9999999999 from being truncated to 4.
  return static_cast<long>(held + 1e-9) >= delay_sec;
}

void HwsDevice::releaseLock(int seq) {
  if (locked_seq == seq) locked_seq = -1;
}

void HwsDevice::addFspHca(std::string loc_code, int handle) {
  fsp_hcas[loc_code] = handle;
}

void HwsDevice::addValmorHca(std::string loc_code, int drc_index) {
  valmor_hcas[loc_code] = drc_index;
}

int HwsDevice::mapFspHcaHandle(std::string loc_code) const {
  auto it = fsp_hcas.find(loc_code);
  return it == fsp_hcas.end() ? -1 : it->second;
}

int HwsDevice::mapValmorDrcIndex(std::string loc_code) const {
  auto it = valmor_hcas.find(loc_code);
  return it == valmor_hcas.end() ? -1 : it->second;
}

// If two codes share a handle, the one that sorts first is returned.
std::string HwsDevice::mapFspHcaLocCode(int handle) const {
  for (const auto& e : fsp_hcas) {
    if (e.second == handle) return e.first;
  }
  return "";
}

std::string HwsDevice::mapValmorLocCode(int drc_index) const {
  for (const auto& e : valmor_hcas) {
    if (e.second == drc_index) return e.first;
  }
  return "";
}

void HwsDevice::addHcaCcin(std::string loc_code, unsigned short ccin) {
  if (hca_ccin.find(loc_code) == hca_ccin.end()) hca_ccin.emplace(loc_code, ccin);
}

unsigned short HwsDevice::mapHcaCcin(std::string loc_code) const {
  auto it = hca_ccin.find(loc_code);
  return it == hca_ccin.end() ? 0 : it->second;
}

void HwsDevice::addVisitedLHCA(std::string loc_code, std::string node_guid) {
  auto it = visited_lhcas.find(loc_code);
  if (it == visited_lhcas.end() || it->second != node_guid) {
    visited_lhcas.emplace(loc_code, node_guid);
  }
}

// With entries (A, g1) and (B, g2), asking for A and g2 returns B; a code with no entry gives ""
// at once.
std::string HwsDevice::mapVisitedLHCALocCode(std::string loc_code, std::string node_guid) const {
  // The walk goes on past the location code's own entries to the end of the
  // map, as the topology builder expects.
  for (auto it = visited_lhcas.find(loc_code); it != visited_lhcas.end(); ++it) {
    if (it->second == node_guid) return it->first;
  }
  return "";
}

void HwsDevice::addVisitedLSW(std::string loc_code, std::string node_guid) {
  if (visited_lsws.find(loc_code) != visited_lsws.end()) return;
  // Depends on setNumHCAs having been called: with numHCAs 2, a third code is still stored and a
  // fourth is dropped.
  if (visited_lsws.size() > numHCAs) return;
  visited_lsws.emplace(loc_code, node_guid);
}

// Returns the code only when it is recorded with a different GUID; an unknown code and a matching
// GUID both give "".
std::string HwsDevice::mapVisitedLSWLocCode(std::string loc_code, std::string node_guid) const {
  auto it = visited_lsws.find(loc_code);
  if (it == visited_lsws.end() || it->second == node_guid) return "";
  return loc_code;
}

void HwsDevice::clearVisitedHCAs() {
  visited_lhcas.clear();
  visited_lsws.clear();
  hca_ccin.clear();
}
