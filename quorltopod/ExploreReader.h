// ExploreReader: the cursor over one explore reply (or device event) payload
// that every topology reader walks. The payload is tags and text words
// separated by white space, with raw little-endian integers right after
// their tags. Every read is bounded by the payload: a raw value cut short by
// the end is not read, the cursor goes to the end and the caller's field
// keeps its value, so the open section ends there.
#ifndef QUORL_EXPLORE_READER_H
#define QUORL_EXPLORE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

class ExploreReader {
 public:
  // The payload must outlive the reader; it is never copied.
  explicit ExploreReader(const std::string& payload) : p_(payload) {}

  // The next run of bytes that are not white space; empty at the end.
  std::string word();
  // Nothing but white space is left.
  bool atEnd();
  // One blank is skipped if it comes next, then exactly 2, 4 or 8 bytes are
  // taken whatever they are. False (the cursor at the end, `v` untouched)
  // when the payload ends first.
  bool raw16(uint16_t& v);
  bool raw32(uint32_t& v);
  bool raw64(uint64_t& v);
  // A raw 4 value into a signed field or an enumeration (kept as it came,
  // out-of-range values too).
  template <typename E>
  bool rawEnum(E& v) {
    uint32_t u = 0;
    if (!raw32(u)) return false;
    v = static_cast<E>(static_cast<int32_t>(u));
    return true;
  }
  // A text value whose first word is `first`: when that word opens with a
  // double quote, the later words are joined to it, each after one blank,
  // up to the first that ends with a double quote (or the end). Quotes kept.
  std::string quotedFrom(const std::string& first);
  // A comma list in one word, one trailing comma dropped.
  std::string list();
  // Moves past the first occurrence of `closing` (or to the end).
  void skipPast(const std::string& closing);

  size_t pos() const { return pos_; }
  size_t size() const { return p_.size(); }

 private:
  bool raw(size_t width, uint64_t& v);
  const std::string& p_;
  size_t pos_ = 0;
};

// The word that stands for a missing GUID; a GUID tag with it is ignored.
extern const char* const TOPO_NO_GUID;

#endif
