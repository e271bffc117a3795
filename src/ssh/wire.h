#pragma once

// SSH wire encoding (RFC 4251 section 5): writing appends to a byte vector,
// reading walks a span and reports running past its end as a failed read
// instead of touching bytes that are not there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::ssh {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Appends SSH-encoded values to a byte vector that it does not own.
class WireWriter {
 public:
  explicit WireWriter(Bytes& out) : out_(out) {}

  void Byte(std::uint8_t v) { out_.push_back(v); }
  void Bool(bool v) { out_.push_back(v ? 1 : 0); }
  void Uint32(std::uint32_t v);
  void Uint64(std::uint64_t v);
  // A uint32 length followed by the bytes.
  void String(ByteView v);
  void String(std::string_view v);
  // Bytes with no length prefix.
  void Raw(ByteView v);
  // Comma-separated names as one string.
  void NameList(const std::vector<std::string>& names);
  // A non-negative mpint from a big-endian magnitude: leading zero bytes are
  // dropped and a zero byte is added when the top bit is set.
  void MpintFromBytes(ByteView big_endian);

 private:
  Bytes& out_;
};

// Reads SSH-encoded values from a span. Every read checks the bounds and returns
// nothing (leaving the position unchanged) when the value does not fit.
class WireReader {
 public:
  explicit WireReader(ByteView in) : in_(in) {}

  std::optional<std::uint8_t> Byte();
  std::optional<bool> Bool();
  std::optional<std::uint32_t> Uint32();
  std::optional<std::uint64_t> Uint64();
  // A length-prefixed string as a view into the input.
  std::optional<ByteView> String();
  std::optional<std::string> Text();
  std::optional<std::vector<std::string>> NameList();
  // A non-negative mpint as its big-endian magnitude without leading zeros;
  // negative values are refused.
  std::optional<ByteView> MpintPositive();
  // `n` bytes with no length prefix.
  std::optional<ByteView> Raw(std::size_t n);

  std::size_t Remaining() const { return in_.size() - pos_; }
  bool Empty() const { return pos_ == in_.size(); }
  ByteView Rest() const { return in_.subspan(pos_); }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

// Big-endian helpers for fixed-size fields inside packet buffers.
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace dz::ssh
