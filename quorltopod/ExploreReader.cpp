// ExploreReader: see ExploreReader.h.
#include "ExploreReader.h"

#include "ByteCodec.h"

// Walks the payload with one cursor, pos_, which the reads only move forward. word() stops right
// behind its text and leaves the white space there, and raw() relies on that: it skips a single
// separating blank, so a following value byte that looks like white space is still read as data.
const char* const TOPO_NO_GUID = "No:Such:Instance:currently:exists:at:this:OID";

namespace {
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::string ExploreReader::word() {
  while (pos_ < p_.size() && isSpace(p_[pos_])) ++pos_;
  size_t start = pos_;
  while (pos_ < p_.size() && !isSpace(p_[pos_])) ++pos_;
  return p_.substr(start, pos_ - start);
}

// Looks ahead with a copy of the cursor, so asking does not consume the white space.
bool ExploreReader::atEnd() {
  size_t at = pos_;
  while (at < p_.size() && isSpace(p_[at])) ++at;
  return at >= p_.size();
}

// With the cursor behind a tag, a blank and the bytes 05 00, width 2 yields 5 and moves the cursor
// by 3. A width other than 2 or 4 is read as 8 bytes.
bool ExploreReader::raw(size_t width, uint64_t& v) {
  size_t at = pos_;
  if (at < p_.size() && p_[at] == ' ') ++at;
  quorl::ByteReader r(p_.data() + at, p_.size() - at);
  bool ok = false;
  if (width == 2) {
    uint16_t x = 0;
    ok = r.u16(x, quorl::ByteOrder::Little);
    if (ok) v = x;
  } else if (width == 4) {
    uint32_t x = 0;
    ok = r.u32(x, quorl::ByteOrder::Little);
    if (ok) v = x;
  } else {
    uint64_t x = 0;
    ok = r.u64(x, quorl::ByteOrder::Little);
    if (ok) v = x;
  }
  pos_ = ok ? at + width : p_.size();
  return ok;
}

bool ExploreReader::raw16(uint16_t& v) {
  uint64_t x = 0;
  if (!raw(2, x)) return false;
  v = static_cast<uint16_t>(x);
  return true;
}

bool ExploreReader::raw32(uint32_t& v) {
  uint64_t x = 0;
  if (!raw(4, x)) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

bool ExploreReader::raw64(uint64_t& v) {
  return raw(8, v);
}

std::string ExploreReader::quotedFrom(const std::string& first) {
  std::string value = first;
  if (first.empty() || first[0] != '"') return value;
  // A lone quote character, or one word that opens and closes, is complete.
  if (first.size() == 1 || first.back() == '"') return value;
  for (;;) {
    std::string next = word();
    // An empty word means the payload ended before a closing quote; what was joined so far is
    // returned.
    if (next.empty()) return value;
    value += ' ';
    value += next;
    if (next.back() == '"') return value;
  }
}

std::string ExploreReader::list() {
  std::string v = word();
  if (!v.empty() && v.back() == ',') v.pop_back();
  return v;
}

void ExploreReader::skipPast(const std::string& closing) {
  // The search starts at the cursor, so an earlier closing tag is not found again.
  size_t at = p_.find(closing, pos_);
  pos_ = at == std::string::npos ? p_.size() : at + closing.size();
}
