// The fuzzers' seeds say what they test: every seed of the fuzzers that take a record type names
// one on its first line, as the fuzzers read it, and a seed filed under a table's name names that
// table's type. A seed naming no type would be passed over by its fuzzer without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

struct Entry {
  std::string_view typeName;
  std::string tableName;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = vornix::fuzz::recordEntries<Entry>([](auto tag) {
    using Record = typename decltype(tag)::type;
    return Entry{Record::kTypeName, Record::tableName()};
  });
  return all;
}

TEST(FuzzSeeds, EverySeedNamesTheRecordTypeItTests) {
  for (const char* fuzzer : {"json_record", "sqlite_row"}) {
    const std::filesystem::path folder = std::filesystem::path(VORNIX_FUZZ_CORPUS) / fuzzer;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(file.path().string());
      std::ifstream in(file.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      vornix::fuzz::ByteReader input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
      const Entry* entry = vornix::fuzz::entryNamed(entries(), input);
      ASSERT_NE(entry, nullptr) << "the first line names no record type";
      const std::string stem = file.path().filename().string();
      for (const Entry& other : entries()) {
        if (other.tableName == stem) {
          EXPECT_EQ(entry->typeName, other.typeName) << "filed under the table of another type";
        }
      }
    }
  }
}

}  // namespace
