// Shared pieces of the fuzzers: the failure report that stops a run, a reader over the input
// bytes, and one entry per record type, found by the type name that an input's first line holds
// ("VornUserCore.App\n..."). A seed names the type it tests, so adding a record type changes
// what no seed tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vornix/records/all_record_types.h"

namespace vornix::fuzz {

// Prints which property broke and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nfuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 4096)),
               detail.data());
  std::abort();
}

inline void require(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) {
    fail(what, detail);
  }
}

// Reads an input front to back; past its end every read gives zeros or nothing.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool atEnd() const noexcept { return position_ == size_; }

  std::uint8_t byte() noexcept { return atEnd() ? 0 : data_[position_++]; }

  // Up to `count` bytes, fewer at the end of the input.
  std::string_view bytes(std::size_t count) noexcept {
    const std::size_t taken = std::min(count, size_ - position_);
    const std::string_view view(reinterpret_cast<const char*>(data_ + position_), taken);
    position_ += taken;
    return view;
  }

  std::string_view rest() noexcept { return bytes(size_ - position_); }

  // The bytes up to the next line break, which is read too; at the end of the input, the rest.
  std::string_view line() noexcept {
    const std::string_view left(reinterpret_cast<const char*>(data_ + position_), size_ - position_);
    const std::size_t end = std::min(left.find('\n'), left.size());
    position_ += std::min(end + 1, left.size());
    return left.substr(0, end);
  }

  // sizeof(T) bytes in little-endian order, zero-filled at the end of the input.
  template <class T>
  T word() noexcept {
    std::uint8_t raw[sizeof(T)] = {};
    const std::string_view taken = bytes(sizeof(T));
    std::memcpy(raw, taken.data(), taken.size());
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

template <class Record>
struct TypeTag {
  using type = Record;
};

namespace internal {
template <class Entry, class Make, class... Records>
void appendEntries(std::vector<Entry>& entries, Make& make, std::tuple<Records...>*) {
  (entries.push_back(make(TypeTag<Records>{})), ...);
}
}  // namespace internal

// `make(TypeTag<R>{})` for each of the library's record types, ordered by the entries'
// `typeName` (the qualified name, as the record registry orders them).
template <class Entry, class Make>
std::vector<Entry> recordEntries(Make make) {
  std::vector<Entry> entries;
  internal::appendEntries(entries, make, static_cast<vornix::AllRecordTypes*>(nullptr));
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.typeName < b.typeName; });
  return entries;
}

// The entry whose record type the input's first line names (its qualified name), read from the
// input; nullptr when the line names none, an input the fuzzer passes over.
template <class Entry>
const Entry* entryNamed(const std::vector<Entry>& entries, ByteReader& input) {
  const std::string_view name = input.line();
  const auto found = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const Entry& entry, std::string_view wanted) { return entry.typeName < wanted; });
  return found != entries.end() && found->typeName == name ? &*found : nullptr;
}

}  // namespace vornix::fuzz
