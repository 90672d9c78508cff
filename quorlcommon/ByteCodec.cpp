// ByteCodec: fixed-width encoding in the three byte orders, bounds-checked.
#include "ByteCodec.h"

#include <endian.h>

namespace quorl {
namespace {

// Gives a value whose bytes in memory lie in the wanted order, so the result is for copying, not
// for arithmetic. On a little-endian host, 0x1234 with Big becomes 0x3412, stored as 12 34, while
// Little leaves it unchanged. A type not 2, 4 or 8 bytes wide comes back as it was.
template <typename T>
T toOrder(T v, ByteOrder order) {
  switch (order) {
    case ByteOrder::Host:
      return v;
    case ByteOrder::Big:
      if constexpr (sizeof(T) == 2) return static_cast<T>(htobe16(v));
      if constexpr (sizeof(T) == 4) return static_cast<T>(htobe32(v));
      if constexpr (sizeof(T) == 8) return static_cast<T>(htobe64(v));
      return v;
    case ByteOrder::Little:
      if constexpr (sizeof(T) == 2) return static_cast<T>(htole16(v));
      if constexpr (sizeof(T) == 4) return static_cast<T>(htole32(v));
      if constexpr (sizeof(T) == 8) return static_cast<T>(htole64(v));
      return v;
  }
  // Reached only when `order` holds none of the three enumerators; the value then stays in host
  // order.
  return v;
}

// Byte swapping is its own inverse for the orders we support.
template <typename T>
T fromOrder(T v, ByteOrder order) {
  return toOrder(v, order);
}

}  // namespace

template <typename T>
void ByteWriter::put(T v, ByteOrder order) {
  T w = toOrder(v, order);
  bytes(&w, sizeof w);
}

// The header's inline integer writers call put() from other source files, where its body is not
// visible. These instantiations give the linker the code; a further width needs its own line.
template void ByteWriter::put<uint16_t>(uint16_t, ByteOrder);
template void ByteWriter::put<uint32_t>(uint32_t, ByteOrder);
template void ByteWriter::put<uint64_t>(uint64_t, ByteOrder);

// The offset counts from the start of the sink, including what it held before the writer was
// attached. In a sink of 10 bytes, offset 6 is the last that passes; 7 leaves 3 bytes and returns
// false with nothing written.
bool ByteWriter::patchU32(size_t offset, uint32_t v, ByteOrder order) {
  if (offset > size() || size() - offset < 4) return false;
  uint32_t w = toOrder(v, order);
  std::memcpy(at(offset), &w, 4);
  return true;
}

bool ByteWriter::patchU16(size_t offset, uint16_t v, ByteOrder order) {
  if (offset > size() || size() - offset < 2) return false;
  uint16_t w = toOrder(v, order);
  std::memcpy(at(offset), &w, 2);
  return true;
}

template <typename T>
bool ByteReader::get(T& v, ByteOrder order) {
  if (!fits(sizeof(T))) return fail();
  T raw;
  // Copied rather than read through a cast pointer, because a field may start at an address not
  // aligned for T.
  std::memcpy(&raw, data_ + pos_, sizeof raw);
  pos_ += sizeof raw;
  v = fromOrder(raw, order);
  return true;
}

template <typename T>
bool ByteReader::getAt(size_t offset, T& v, ByteOrder order) const {
  // The offset is tested first: the sizes are unsigned, so size_ - offset would wrap to a huge
  // number for an offset past the end.
  if (offset > size_ || size_ - offset < sizeof(T)) return false;
  T raw;
  std::memcpy(&raw, data_ + offset, sizeof raw);
  v = fromOrder(raw, order);
  return true;
}

bool ByteReader::u8(uint8_t& v) {
  if (!fits(1)) return fail();
  v = data_[pos_++];
  return true;
}
bool ByteReader::u16(uint16_t& v, ByteOrder order) {
  return get(v, order);
}
bool ByteReader::u32(uint32_t& v, ByteOrder order) {
  return get(v, order);
}
bool ByteReader::u64(uint64_t& v, ByteOrder order) {
  return get(v, order);
}
bool ByteReader::i16(int16_t& v, ByteOrder order) {
  // Read into a local first, so `v` keeps its value on failure. The cast restores the sign: 0xFFFE
  // becomes -2.
  uint16_t u;
  if (!get(u, order)) return false;
  v = static_cast<int16_t>(u);
  return true;
}
bool ByteReader::i32(int32_t& v, ByteOrder order) {
  uint32_t u;
  if (!get(u, order)) return false;
  v = static_cast<int32_t>(u);
  return true;
}
bool ByteReader::i64(int64_t& v, ByteOrder order) {
  uint64_t u;
  if (!get(u, order)) return false;
  v = static_cast<int64_t>(u);
  return true;
}

bool ByteReader::u16At(size_t offset, uint16_t& v, ByteOrder order) const {
  return getAt(offset, v, order);
}
bool ByteReader::u32At(size_t offset, uint32_t& v, ByteOrder order) const {
  return getAt(offset, v, order);
}
bool ByteReader::u64At(size_t offset, uint64_t& v, ByteOrder order) const {
  return getAt(offset, v, order);
}

// U must be the unsigned type of the same width as S. Through uint16_t, 0xFFFF becomes -1 as
// int16_t, but would become 65535 as int32_t.
template <typename S, typename U>
bool ByteReader::signedAt(size_t offset, S& v, ByteOrder order) const {
  U u = 0;
  if (!getAt(offset, u, order)) return false;
  v = static_cast<S>(u);
  return true;
}

bool ByteReader::i16At(size_t offset, int16_t& v, ByteOrder order) const {
  return signedAt<int16_t, uint16_t>(offset, v, order);
}
bool ByteReader::i32At(size_t offset, int32_t& v, ByteOrder order) const {
  return signedAt<int32_t, uint32_t>(offset, v, order);
}
bool ByteReader::i64At(size_t offset, int64_t& v, ByteOrder order) const {
  return signedAt<int64_t, uint64_t>(offset, v, order);
}

bool ByteReader::strAt(size_t offset, size_t n, std::string& s) const {
  if (offset > size_ || size_ - offset < n) return false;
  s.assign(reinterpret_cast<const char*>(data_ + offset), n);
  return true;
}

bool ByteReader::bytes(void* out, size_t n) {
  if (!fits(n)) return fail();
  // With n of 0 the copy is skipped, so `out` may then be null.
  if (n > 0) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}

bool ByteReader::cstr(std::string& s) {
  const void* nul = std::memchr(data_ + pos_, 0, remaining());
  if (nul == nullptr) return fail();
  size_t len = static_cast<const uint8_t*>(nul) - (data_ + pos_);
  s.assign(reinterpret_cast<const char*>(data_ + pos_), len);
  // Steps over the NUL too: "ab" read at position 4 leaves the reader at 7, and an empty string
  // still consumes one byte.
  pos_ += len + 1;
  return true;
}

void ByteReader::cstrOrRest(std::string& s, size_t max) {
  // The NUL is sought only within `max` bytes. With max 4, "abcd" and its NUL give "abcd" and move
  // 4, so the next read starts at the NUL.
  size_t limit = remaining() < max ? remaining() : max;
  const void* nul = std::memchr(data_ + pos_, 0, limit);
  size_t len = nul != nullptr ? static_cast<const uint8_t*>(nul) - (data_ + pos_) : limit;
  s.assign(reinterpret_cast<const char*>(data_ + pos_), len);
  pos_ += len + (nul != nullptr ? 1 : 0);
}

bool ByteReader::fixedStr(std::string& s, size_t width) {
  if (!fits(width)) return fail();
  const void* nul = std::memchr(data_ + pos_, 0, width);
  size_t len = nul != nullptr ? static_cast<const uint8_t*>(nul) - (data_ + pos_) : width;
  s.assign(reinterpret_cast<const char*>(data_ + pos_), len);
  // Moves by the whole width wherever the NUL was, which keeps the next field aligned with the
  // layout.
  pos_ += width;
  return true;
}

bool ByteReader::skip(size_t n) {
  if (!fits(n)) return fail();
  pos_ += n;
  return true;
}

bool ByteReader::seek(size_t offset) {
  // An offset equal to the size is allowed and leaves nothing to read. A larger one would make the
  // subtraction in fits() wrap. A successful seek does not clear an earlier failure.
  if (offset > size_) return fail();
  pos_ = offset;
  return true;
}

}  // namespace quorl
