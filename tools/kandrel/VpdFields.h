// VpdFields: the field types the VPD database records are made of (MTMS, FRU
// stanza, riser), the location identifier helpers and the printable-text
// rules every report of the VPD database uses.
//
// Texts are fixed-width byte arrays holding a text padded with NULs; the usable
// length is the width less one. A text read from a file may fill its whole
// width without a terminator, so nothing here relies on one: every reader is
// bounded by the usable length.
#ifndef QUORL_VPD_FIELDS_H
#define QUORL_VPD_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "ByteCodec.h"
#include "Traceit.h"  // loc_id_t

// The device types of a location word.
enum dev_type_t { NSB = 0, SMA = 1, ISB = 2, JSB = 3, BPA = 4, CHASSIS = 5 };

// The tables of the database, as showVPD names them.
enum table_t { SMA_TABLE = 1, CHASSIS_TABLE = 2, BPA_TABLE = 3 };

// The four bytes of a word in reverse order.
unsigned EndianConvert(unsigned in);

// The fields of a location word: chip bits 0-3, cage 4-11, frame 12-23, type
// 24-27, network 28-31. The word travels in loc_id_t::id as an int; these read
// it as the unsigned word it is.
namespace vpdloc {
inline uint32_t word(const loc_id_t& id) {
  return static_cast<uint32_t>(id.id);
}
inline unsigned chip(const loc_id_t& id) {
  return word(id) & 0xFu;
}
inline unsigned cage(const loc_id_t& id) {
  return (word(id) >> 4) & 0xFFu;
}
inline unsigned frame(const loc_id_t& id) {
  return (word(id) >> 12) & 0xFFFu;
}
inline unsigned type(const loc_id_t& id) {
  return (word(id) >> 24) & 0xFu;
}
inline unsigned network(const loc_id_t& id) {
  return (word(id) >> 28) & 0xFu;
}
// A location id with version 0 for a word as the files hold it (host order).
loc_id_t fromWord(uint32_t word);
// A word built from its fields, each cut to its field width.
uint32_t makeWord(unsigned network, unsigned type, unsigned frame, unsigned cage, unsigned chip);
// The location text of the table dump: " nwk N type T frame F cage C chip H
// version V (B) ", every number unsigned decimal. The network scan reads the
// dump's record lines back by this very form.
std::string text(const loc_id_t& id);
}  // namespace vpdloc

// Machine type-model and serial number.
struct mtms {
  static constexpr size_t SIZE = 17;
  char tm[9];  // type and model, "TTTT-MMM"
  char se[8];  // serial number
  mtms();
  bool decode(quorl::ByteReader& in);
};

// The VPD of one field-replaceable unit.
struct fru_stanza {
  static constexpr size_t SIZE = 119;
  char ds[31];  // description
  char pn[13];  // part number
  char ec[13];  // engineering change level
  char fn[13];  // FRU number
  char sn[13];  // serial number
  char cc[5];   // card identifier (CCIN)
  char yl[31];  // location code
  fru_stanza();
  bool decode(quorl::ByteReader& in);
};

// One riser card of a switch chassis: the location words of the two
// neighbours it connects to, the ports on them, and its FRU.
struct riser_vpd_t {
  static constexpr size_t SIZE = 136;
  uint32_t nbr1 = 0;
  int32_t port1 = 0;
  uint32_t nbr2 = 0;
  int32_t port2 = 0;
  fru_stanza riser_fru;
  bool decode(quorl::ByteReader& in);
};

// The padded transfer layout of one riser (chassisVPD::getRiser). The four
// integers keep the byte order of the file.
struct __attribute__((packed)) riser_fru_data {
  uint32_t nbr1;
  int32_t port1;
  uint32_t nbr2;
  int32_t port2;
  char ds[31];
  char pad1[1];
  char pn[13];
  char pad2[3];
  char ec[13];
  char pad3[3];
  char fn[13];
  char pad4[3];
  char sn[13];
  char pad5[3];
  char cc[5];
  char pad6[3];
  char yl[31];
};
static_assert(sizeof(riser_fru_data) == 151, "riser_fru_data keeps its transfer layout");

// Copies a text field up to its usable length, padding with NULs; the last
// byte of the target stays as it was, so a constructed target stays
// terminated whatever the source held.
void copyText(char* to, const char* from, size_t width);
void copyFru(fru_stanza& to, const fru_stanza& from);
void copyMtms(mtms& to, const mtms& from);

// The text of a field up to its first NUL, at most `max` bytes.
std::string boundedText(const char* field, size_t max);
// The printable beginning of a field: at most `max` bytes, ending at the first
// byte outside 32 to 126 (a NUL included).
std::string printablePrefix(const char* field, size_t max);
// The same with blanks skipped instead of kept.
std::string printableNoBlanks(const char* field, size_t max);

// type-model "*" serial, each its printable beginning.
std::ostream& operator<<(std::ostream& out, const mtms& m);
// The printable beginnings of the seven texts, single blanks between them.
std::ostream& operator<<(std::ostream& out, const fru_stanza& f);

#endif
