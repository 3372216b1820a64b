// Equality and hashing of projects: the records' canonical text equality and hashing against a
// byte-wise compare and hash of the same fields. The byte-wise hash feeds the same hasher the same
// bytes the records feed for texts that need no normalisation (tag byte, bytes, length), so for
// ASCII and NFC texts the two hashes agree and only the canonical checks differ.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "vornix/platform/hasher.h"
#include "vornix/platform/text.h"

namespace vornix::bench {
namespace {

using VornErpCore::Project;

constexpr std::uint64_t kSeed = 0x5eed'0002;

void hashBytes(Hasher& hasher, const std::string& text) noexcept {
  hasher.combineBytes(text.data(), text.size());
  hasher.combineUInt64(text.size());
}

void hashBytes(Hasher& hasher, const std::optional<std::string>& text) noexcept {
  hasher.combineByte(text.has_value() ? 1 : 0);
  if (text.has_value()) {
    hashBytes(hasher, *text);
  }
}

void hashBytes(Hasher& hasher, const std::optional<Date>& date) noexcept {
  hasher.combineByte(date.has_value() ? 1 : 0);
  if (date.has_value()) {
    hasher.combineInt64(date->microsecondsSinceEpoch());
  }
}

void hashBytes(Hasher& hasher, const std::optional<bool>& flag) noexcept {
  hasher.combineByte(flag.has_value() ? 1 : 0);
  if (flag.has_value()) {
    hasher.combineBool(*flag);
  }
}

// bytewiseHash(project): hashBytes of every compared field in field order, written from the
// schema by tools/recordgen/emit_baselines.py (bench/CMakeLists.txt).
#include "bench/project_bytewise_hash.inc"

std::uint64_t recordHash(const Project& p) noexcept {
  Hasher hasher;
  p.hashInto(hasher);
  return hasher.finalize();
}

// Two equal lists of each form, the second a deep copy of the first, so equality compares every
// field's bytes.
struct EqualityFixture {
  TextStyle style;
  std::vector<Project> records;
  std::vector<Project> recordCopies;
  std::vector<PlainProject> plain;
  std::vector<PlainProject> plainCopies;
  std::string parityError;
};

bool anyText(const std::vector<PlainProject>& projects, bool (*test)(std::string_view)) {
  for (const PlainProject& p : projects) {
    if (p.name.has_value() && test(*p.name)) {
      return true;
    }
  }
  return false;
}

std::string checkParity(const EqualityFixture& f) {
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    if (!(f.records[i] == f.recordCopies[i]) || !(f.plain[i] == f.plainCopies[i])) {
      return "a copy compares unequal";
    }
    // Texts that need no normalisation are hashed from their bytes by both sides.
    if (f.style != TextStyle::decomposed && recordHash(f.records[i]) != bytewiseHash(f.plain[i])) {
      return "the byte-wise hash feeds other bytes than the record";
    }
  }
  const auto notAscii = [](std::string_view t) { return !text::isAscii(t); };
  const auto notNfc = [](std::string_view t) { return !text::isNfcQuickCheck(t); };
  switch (f.style) {
    case TextStyle::ascii:
      if (anyText(f.plain, notAscii)) return "the ASCII data has non-ASCII names";
      break;
    case TextStyle::precomposed:
      if (!anyText(f.plain, notAscii) || anyText(f.plain, notNfc)) {
        return "the NFC data is ASCII or not in NFC";
      }
      break;
    case TextStyle::decomposed:
      if (!anyText(f.plain, notNfc)) return "the NFD data has no decomposed names";
      break;
  }
  return {};
}

EqualityFixture buildFixture(TextStyle style) {
  EqualityFixture f{style, {}, {}, makeProjects(kEqualityProjectCount, style, kSeed), {}, {}};
  f.plainCopies = f.plain;
  for (const PlainProject& p : f.plain) {
    f.records.push_back(toRecord(p));
  }
  f.recordCopies = f.records;
  f.parityError = checkParity(f);
  return f;
}

const EqualityFixture& fixture(TextStyle style) {
  static const std::array<EqualityFixture, 3> fixtures = {
      buildFixture(TextStyle::ascii), buildFixture(TextStyle::precomposed),
      buildFixture(TextStyle::decomposed)};
  return fixtures[static_cast<std::size_t>(style)];
}

enum class Operation { equal, hash, equalAndHash };

template <Operation kOperation>
void ours(benchmark::State& state, TextStyle style) {
  const EqualityFixture& f = fixture(style);
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::size_t equal = 0;
    std::uint64_t hashes = 0;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
      if constexpr (kOperation != Operation::hash) {
        equal += f.records[i] == f.recordCopies[i] ? 1U : 0U;
      }
      if constexpr (kOperation != Operation::equal) {
        hashes ^= recordHash(f.records[i]);
      }
    }
    benchmark::DoNotOptimize(equal);
    benchmark::DoNotOptimize(hashes);
  }
  countRecords(state, f.records.size());
}

template <Operation kOperation>
void bytewise(benchmark::State& state, TextStyle style) {
  const EqualityFixture& f = fixture(style);
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::size_t equal = 0;
    std::uint64_t hashes = 0;
    for (std::size_t i = 0; i < f.plain.size(); ++i) {
      if constexpr (kOperation != Operation::hash) {
        equal += f.plain[i] == f.plainCopies[i] ? 1U : 0U;
      }
      if constexpr (kOperation != Operation::equal) {
        hashes ^= bytewiseHash(f.plain[i]);
      }
    }
    benchmark::DoNotOptimize(equal);
    benchmark::DoNotOptimize(hashes);
  }
  countRecords(state, f.plain.size());
}

// The costly path of canonical equality, with no byte-wise counterpart: each NFC record against
// its NFD twin, which a byte-wise compare would call unequal.
void canonicalPairs(benchmark::State& state) {
  const EqualityFixture& nfc = fixture(TextStyle::precomposed);
  const EqualityFixture& nfd = fixture(TextStyle::decomposed);
  if (!parityHolds(state, nfc.parityError) || !parityHolds(state, nfd.parityError)) return;
  for (std::size_t i = 0; i < nfc.records.size(); ++i) {
    if (!(nfc.records[i] == nfd.records[i])) {
      state.SkipWithError("an NFC record and its NFD twin compare unequal");
      return;
    }
  }
  for (auto _ : state) {
    std::size_t equal = 0;
    for (std::size_t i = 0; i < nfc.records.size(); ++i) {
      equal += nfc.records[i] == nfd.records[i] ? 1U : 0U;
    }
    benchmark::DoNotOptimize(equal);
  }
  countRecords(state, nfc.records.size());
}

template <Operation kOperation>
void addPair(const char* operation, TextStyle style) {
  const std::string base = std::string(operation) + "_" + textStyleName(style) + "/";
  benchmark::RegisterBenchmark((base + "ours").c_str(), ours<kOperation>, style)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((base + "bytewise").c_str(), bytewise<kOperation>, style)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace

void registerEqualityBenchmarks() {
  for (const TextStyle style : {TextStyle::ascii, TextStyle::precomposed, TextStyle::decomposed}) {
    addPair<Operation::equalAndHash>("equal_and_hash", style);
    addPair<Operation::equal>("equal", style);
    addPair<Operation::hash>("hash", style);
  }
  benchmark::RegisterBenchmark("equal_nfc_vs_nfd/ours", canonicalPairs)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace vornix::bench
