/*
 * Converts integers, strings, name lists and big integers to and from their SSH byte form. The
 * writers of longer values build on Uint32 and Raw, and the readers on String, so length handling
 * stays in one place. Views returned by the reader point into its input and last only as long as
 * that does.
 */
#include "ssh/wire.h"

namespace dz::ssh {

void WireWriter::Uint32(std::uint32_t v) {
  std::uint8_t b[4];
  StoreBe32(b, v);
  out_.insert(out_.end(), b, b + 4);
}

void WireWriter::Uint64(std::uint64_t v) {
  Uint32(static_cast<std::uint32_t>(v >> 32));
  Uint32(static_cast<std::uint32_t>(v));
}

void WireWriter::String(ByteView v) {
  Uint32(static_cast<std::uint32_t>(v.size()));
  Raw(v);
}

void WireWriter::String(std::string_view v) { String(AsBytes(v)); }

// The view must not point into out_ itself, since inserting may move its storage.
void WireWriter::Raw(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }

void WireWriter::NameList(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& n : names) {
    if (!joined.empty()) joined += ',';
    joined += n;
  }
  String(joined);
}

// The top bit is the sign, hence the padding: 00 80 is stripped to 80 and written as length 2,
// then 00 80. Zero becomes length 0 with no bytes.
void WireWriter::MpintFromBytes(ByteView big_endian) {
  std::size_t skip = 0;
  while (skip < big_endian.size() && big_endian[skip] == 0) ++skip;
  ByteView magnitude = big_endian.subspan(skip);
  bool pad = !magnitude.empty() && (magnitude[0] & 0x80) != 0;
  Uint32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) Byte(0);
  Raw(magnitude);
}

std::optional<std::uint8_t> WireReader::Byte() {
  if (Remaining() < 1) return std::nullopt;
  return in_[pos_++];
}

std::optional<bool> WireReader::Bool() {
  auto b = Byte();
  if (!b) return std::nullopt;
  return *b != 0;
}

std::optional<std::uint32_t> WireReader::Uint32() {
  if (Remaining() < 4) return std::nullopt;
  std::uint32_t v = LoadBe32(in_.data() + pos_);
  pos_ += 4;
  return v;
}

std::optional<std::uint64_t> WireReader::Uint64() {
  if (Remaining() < 8) return std::nullopt;
  std::uint64_t hi = LoadBe32(in_.data() + pos_);
  std::uint64_t lo = LoadBe32(in_.data() + pos_ + 4);
  pos_ += 8;
  return (hi << 32) | lo;
}

std::optional<ByteView> WireReader::Raw(std::size_t n) {
  if (Remaining() < n) return std::nullopt;
  ByteView v = in_.subspan(pos_, n);
  pos_ += n;
  return v;
}

std::optional<ByteView> WireReader::String() {
  std::size_t start = pos_;
  auto len = Uint32();
  if (!len) return std::nullopt;
  auto v = Raw(*len);
  // Uint32 has already moved past the length, so a short body needs the position put back: length
  // 5 with 3 bytes left returns to the length's first byte.
  if (!v) pos_ = start;
  return v;
}

std::optional<std::string> WireReader::Text() {
  auto v = String();
  if (!v) return std::nullopt;
  return std::string(v->begin(), v->end());
}

std::optional<std::vector<std::string>> WireReader::NameList() {
  auto text = Text();
  if (!text) return std::nullopt;
  std::vector<std::string> names;
  if (text->empty()) return names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text->find(',', start);
    // For the last name comma is npos, and substr cuts the huge count to what is left. Empty
    // pieces are kept, so "a,,b" gives three names.
    names.push_back(text->substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

std::optional<ByteView> WireReader::MpintPositive() {
  std::size_t start = pos_;
  auto v = String();
  if (!v) return std::nullopt;
  if (!v->empty() && ((*v)[0] & 0x80) != 0) {
    pos_ = start;
    return std::nullopt;
  }
  std::size_t skip = 0;
  while (skip < v->size() && (*v)[skip] == 0) ++skip;
  return v->subspan(skip);
}

}  // namespace dz::ssh
