// ByteCodec: the one bounds-checked byte reader and writer behind every
// payload codec of the system (NmMsg payloads, HwsMsg headers and pass-through
// payloads, explore replies, trace records, VPD records).
//
// ByteWriter appends fixed-width integers in host, big-endian or little-endian
// order and strings with or without their NUL. ByteReader keeps the invariant
// pos <= size: every getter checks that the field fits before it reads, and on
// a short buffer it returns false, leaves its output untouched and marks the
// reader failed, so a decoder written as a list of calls can check once at the
// end (ok()). Nothing here reads past the end of its buffer.
#ifndef QUORL_BYTECODEC_H
#define QUORL_BYTECODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorl {

enum class ByteOrder { Host, Big, Little };

class ByteWriter {
 public:
  ByteWriter() = default;
  // Appends to *out (which keeps what it held).
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
  // Appends to *out (which keeps what it held): payloads kept as strings
  // are written in place, with no copy out of a vector.
  explicit ByteWriter(std::string* out) : str_(out) {}

  void u8(uint8_t v) {
    if (str_ != nullptr) {
      str_->push_back(static_cast<char>(v));
    } else {
      buf().push_back(v);
    }
  }
  void u16(uint16_t v, ByteOrder order = ByteOrder::Host) { put(v, order); }
  void u32(uint32_t v, ByteOrder order = ByteOrder::Host) { put(v, order); }
  void u64(uint64_t v, ByteOrder order = ByteOrder::Host) { put(v, order); }
  void i16(int16_t v, ByteOrder order = ByteOrder::Host) { put(static_cast<uint16_t>(v), order); }
  void i32(int32_t v, ByteOrder order = ByteOrder::Host) { put(static_cast<uint32_t>(v), order); }
  void i64(int64_t v, ByteOrder order = ByteOrder::Host) { put(static_cast<uint64_t>(v), order); }
  void bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (str_ != nullptr) {
      str_->append(reinterpret_cast<const char*>(p), n);
    } else {
      buf().insert(buf().end(), p, p + n);
    }
  }
  // The string's bytes and one NUL.
  void cstr(const std::string& s) {
    bytes(s.data(), s.size());
    u8(0);
  }
  // The string's bytes without a NUL.
  void str(const std::string& s) { bytes(s.data(), s.size()); }
  // Exactly `width` bytes: the string cut or padded with NULs.
  void fixedStr(const std::string& s, size_t width) {
    size_t n = s.size() < width ? s.size() : width;
    bytes(s.data(), n);
    zeros(width - n);
  }
  void zeros(size_t n) {
    if (str_ != nullptr) {
      str_->append(n, '\0');
    } else {
      buf().insert(buf().end(), n, 0);
    }
  }

  // The bytes in the sink (for a sink given to the constructor, with what
  // it held before).
  size_t size() const { return str_ != nullptr ? str_->size() : buf().size(); }
  // Overwrites a 32-bit field written earlier (a length known only at the end).
  bool patchU32(size_t offset, uint32_t v, ByteOrder order = ByteOrder::Host);
  bool patchU16(size_t offset, uint16_t v, ByteOrder order = ByteOrder::Host);

  // REQUIRES: the writer was not given a string sink.
  const std::vector<uint8_t>& data() const { return buf(); }
  std::vector<uint8_t> take() { return std::move(buf()); }

 private:
  std::vector<uint8_t>& buf() { return out_ != nullptr ? *out_ : own_; }
  const std::vector<uint8_t>& buf() const { return out_ != nullptr ? *out_ : own_; }
  uint8_t* at(size_t offset) {
    return str_ != nullptr ? reinterpret_cast<uint8_t*>(&(*str_)[0]) + offset
                           : buf().data() + offset;
  }
  template <typename T>
  void put(T v, ByteOrder order);

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = nullptr;
  std::string* str_ = nullptr;
};

class ByteReader {
 public:
  // A null buffer (an empty vector may have no storage) reads as empty; the
  // reader never hands a null pointer to the C library.
  ByteReader(const void* data, size_t size)
      : data_(data != nullptr ? static_cast<const uint8_t*>(data) : kNothing),
        size_(data == nullptr ? 0 : size) {}
  explicit ByteReader(const std::vector<uint8_t>& v) : ByteReader(v.data(), v.size()) {}
  explicit ByteReader(const std::string& s) : ByteReader(s.data(), s.size()) {}

  bool u8(uint8_t& v);
  bool u16(uint16_t& v, ByteOrder order = ByteOrder::Host);
  bool u32(uint32_t& v, ByteOrder order = ByteOrder::Host);
  bool u64(uint64_t& v, ByteOrder order = ByteOrder::Host);
  bool i16(int16_t& v, ByteOrder order = ByteOrder::Host);
  bool i32(int32_t& v, ByteOrder order = ByteOrder::Host);
  bool i64(int64_t& v, ByteOrder order = ByteOrder::Host);
  bool bytes(void* out, size_t n);
  // A NUL-terminated string; fails (and consumes nothing) when no NUL lies
  // within the buffer.
  bool cstr(std::string& s);
  // A string of at most `max` bytes ending at a NUL (consumed) or at the end
  // of the buffer; never fails.
  void cstrOrRest(std::string& s, size_t max = SIZE_MAX);
  // Exactly `width` bytes taken as a string up to its first NUL.
  bool fixedStr(std::string& s, size_t width);
  bool skip(size_t n);
  // Moves to an absolute offset (<= size).
  bool seek(size_t offset);

  // Reads at an absolute offset without moving; false (v untouched, the
  // reader not marked failed) when the field does not lie wholly inside.
  bool u8At(size_t offset, uint8_t& v) const {
    if (offset >= size_) return false;
    v = data_[offset];
    return true;
  }
  bool u16At(size_t offset, uint16_t& v, ByteOrder order = ByteOrder::Host) const;
  bool u32At(size_t offset, uint32_t& v, ByteOrder order = ByteOrder::Host) const;
  bool u64At(size_t offset, uint64_t& v, ByteOrder order = ByteOrder::Host) const;
  bool i16At(size_t offset, int16_t& v, ByteOrder order = ByteOrder::Host) const;
  bool i32At(size_t offset, int32_t& v, ByteOrder order = ByteOrder::Host) const;
  bool i64At(size_t offset, int64_t& v, ByteOrder order = ByteOrder::Host) const;
  // `n` bytes at an absolute offset as a string; false when they do not fit.
  bool strAt(size_t offset, size_t n, std::string& s) const;

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  const uint8_t* cursor() const { return data_ + pos_; }
  bool fits(size_t n) const { return n <= size_ - pos_; }
  bool ok() const { return ok_; }

 private:
  template <typename T>
  bool get(T& v, ByteOrder order);
  template <typename T>
  bool getAt(size_t offset, T& v, ByteOrder order) const;
  template <typename S, typename U>
  bool signedAt(size_t offset, S& v, ByteOrder order) const;
  bool fail() {
    ok_ = false;
    return false;
  }

  static constexpr uint8_t kNothing[1] = {0};

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quorl

#endif
