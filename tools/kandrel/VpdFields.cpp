// VpdFields: decoding and printing of the VPD field types.
#include "VpdFields.h"

#include <cstring>

// Turns fixed-width VPD fields into host values, bounded copies and printable text. The decode
// methods consume a shared ByteReader in file order and stop at the first failed read, so a record
// decoder can chain them. Copies go through copyText, which leaves the target's last byte alone,
// and stream output goes through printablePrefix, so a field without a terminator is never read
// past its limit.
unsigned EndianConvert(unsigned in) {
  return ((in & 0xFFu) << 24) | ((in & 0xFF00u) << 8) | ((in >> 8) & 0xFF00u) | (in >> 24);
}

namespace vpdloc {
loc_id_t fromWord(uint32_t w) {
  loc_id_t id;
  id.id = static_cast<int>(w);
  id.version = 0;
  return id;
}

// A value too wide for its field loses its high bits and cannot spill into the next one. Network
// 1, type 5, frame 2, cage 3, chip 4 give 0x15002034.
uint32_t makeWord(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip) {
  return ((network & 0xFu) << 28) | ((type & 0xFu) << 24) | ((frame & 0xFFFu) << 12) |
         ((cage & 0xFFu) << 4) | (chip & 0xFu);
}

std::string text(const loc_id_t& id) {
  return " nwk " + std::to_string(network(id)) + " type " + std::to_string(type(id)) + " frame " +
         std::to_string(frame(id)) + " cage " + std::to_string(cage(id)) + " chip " +
         std::to_string(chip(id)) + " version " +
         std::to_string(static_cast<unsigned>(id.version)) + " " + "(B) ";
}
}  // namespace vpdloc

mtms::mtms() {
  std::memset(tm, 0, sizeof tm);
  std::memset(se, 0, sizeof se);
}

bool mtms::decode(quorl::ByteReader& in) {
  return in.bytes(tm, sizeof tm) && in.bytes(se, sizeof se);
}

fru_stanza::fru_stanza() {
  std::memset(ds, 0, sizeof ds);
  std::memset(pn, 0, sizeof pn);
  std::memset(ec, 0, sizeof ec);
  std::memset(fn, 0, sizeof fn);
  std::memset(sn, 0, sizeof sn);
  std::memset(cc, 0, sizeof cc);
  std::memset(yl, 0, sizeof yl);
}

bool fru_stanza::decode(quorl::ByteReader& in) {
  return in.bytes(ds, sizeof ds) && in.bytes(pn, sizeof pn) && in.bytes(ec, sizeof ec) &&
         in.bytes(fn, sizeof fn) && in.bytes(sn, sizeof sn) && in.bytes(cc, sizeof cc) &&
         in.bytes(yl, sizeof yl);
}

bool riser_vpd_t::decode(quorl::ByteReader& in) {
  using quorl::ByteOrder;
  // Two words and two ports take 16 bytes and the stanza 119; the skipped byte completes the 136
  // of SIZE.
  return in.u32(nbr1, ByteOrder::Big) && in.i32(port1, ByteOrder::Big) &&
         in.u32(nbr2, ByteOrder::Big) && in.i32(port2, ByteOrder::Big) && riser_fru.decode(in) &&
         in.skip(1);
}

// With width 9 and the source "AB", bytes 0-1 take the text, 2-7 become NUL and byte 8 is not
// written. A width of 0 or 1 writes nothing.
void copyText(char* to, const char* from, size_t width) {
  size_t i = 0;
  for (; i + 1 < width && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i + 1 < width; ++i) to[i] = '\0';
}

void copyFru(fru_stanza& to, const fru_stanza& from) {
  copyText(to.ds, from.ds, sizeof to.ds);
  copyText(to.pn, from.pn, sizeof to.pn);
  copyText(to.ec, from.ec, sizeof to.ec);
  copyText(to.fn, from.fn, sizeof to.fn);
  copyText(to.sn, from.sn, sizeof to.sn);
  copyText(to.cc, from.cc, sizeof to.cc);
  copyText(to.yl, from.yl, sizeof to.yl);
}

void copyMtms(mtms& to, const mtms& from) {
  copyText(to.tm, from.tm, sizeof to.tm);
  copyText(to.se, from.se, sizeof to.se);
}

std::string boundedText(const char* field, size_t max) {
  size_t n = 0;
  while (n < max && field[n] != '\0') ++n;
  return std::string(field, n);
}

static bool printable(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 32 && u <= 126;
}

std::string printablePrefix(const char* field, size_t max) {
  size_t n = 0;
  while (n < max && printable(field[n])) ++n;
  return std::string(field, n);
}

std::string printableNoBlanks(const char* field, size_t max) {
  std::string out;
  // A blank is dropped without ending the text, while an unprintable byte ends it: "A B" and a NUL
  // give "AB".
  for (size_t i = 0; i < max && printable(field[i]); ++i) {
    if (field[i] != ' ') out.push_back(field[i]);
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const mtms& m) {
  return out << printablePrefix(m.tm, 8) << '*' << printablePrefix(m.se, 7);
}

// Each limit is the array size less one, so a field's last byte is never looked at.
std::ostream& operator<<(std::ostream& out, const fru_stanza& f) {
  return out << printablePrefix(f.ds, 30) << ' ' << printablePrefix(f.pn, 12) << ' '
             << printablePrefix(f.ec, 12) << ' ' << printablePrefix(f.fn, 12) << ' '
             << printablePrefix(f.sn, 12) << ' ' << printablePrefix(f.cc, 4) << ' '
             << printablePrefix(f.yl, 30);
}
