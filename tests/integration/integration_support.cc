/*
 * Supports the integration tests by locating the engine core, opening databases in a chosen
 * storage mode, loading example records and making scratch folders. openDatabase takes the core's
 * path from availableEngineCore and throws the text of missingEngineCoreMessage when there is
 * none. exampleObjects gets its path from exampleFile and turns either JSON layout into one list
 * of objects.
 */
#include "integration/integration_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "vornix/containers/json_container.h"
#include "vornix/sync/engine_core.h"

namespace vornix::testing {

std::optional<std::string> availableEngineCore() {
  std::optional<std::string> path = engineCoreFromEnvironment();
  // A path that names nothing, or a folder, counts as no core at all.
  if (path && !std::filesystem::is_regular_file(*path)) {
    return std::nullopt;
  }
  return path;
}

bool engineCoreRequired() {
  const char* required = std::getenv("VORNIX_REQUIRE_ENGINE_CORE");
  // Only the exact text "1" counts, so "ON" or "true" gives false. The null check comes first
  // because a std::string cannot be built from a null pointer.
  return required != nullptr && std::string(required) == "1";
}

std::string missingEngineCoreMessage() {
  const char* path = std::getenv("VORNIX_ENGINE_CORE");
  return std::string("the engine core is missing (VORNIX_ENGINE_CORE=") +
         (path != nullptr ? path : "") +
         "): run `make engine-core` or scripts/fetch-engine-core.sh, or configure with "
         "-DVORNIX_REQUIRE_ENGINE_CORE=OFF to skip these tests";
}

std::string storageModeTestName(const ::testing::TestParamInfo<StorageMode>& info) {
  return info.param == StorageMode::engineCore ? "engineCore" : "plainTables";
}

std::unique_ptr<SyncDatabase> openDatabase(StorageMode mode, const std::string& path) {
  SyncDatabaseOptions options;
  if (mode == StorageMode::engineCore) {
    options.engineCore = availableEngineCore();
    if (!options.engineCore) {
      throw std::runtime_error(missingEngineCoreMessage());
    }
  }
  auto db = std::make_unique<SyncDatabase>(path, options);
  // Without this check a test could pass while running in the other mode.
  if (db->mode() != mode) {
    throw std::runtime_error("database opened as " + std::string(storageModeName(db->mode())));
  }
  return db;
}

std::string exampleFile(const std::string& table) {
  const std::string base = std::string(VORNIX_EXAMPLE_DATA_DIR) + "/" + table;
  // When neither file exists this still gives the .jsonl path, and exampleObjects then throws on
  // opening it.
  return std::filesystem::exists(base + ".json") ? base + ".json" : base + ".jsonl";
}

std::vector<boost::json::object> exampleObjects(const std::string& table) {
  const std::string file = exampleFile(table);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("no example data " + file);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One array, or one object per line.
  std::vector<boost::json::object> objects;
  const auto take = [&](const boost::json::value& value, std::size_t line) {
    if (!value.is_object()) {
      throw std::runtime_error(file + ":" + std::to_string(line) + ": not a JSON object");
    }
    objects.push_back(value.get_object());
  };
  // The first character that is not blank picks the layout. A blank file goes on to the line loop
  // and gives an empty list.
  if (text.find_first_not_of(" \t\r\n") != std::string::npos &&
      text[text.find_first_not_of(" \t\r\n")] == '[') {
    const boost::json::value document = parseJson(text);
    for (const boost::json::value& element : document.as_array()) {
      take(element, 0);
    }
    return objects;
  }
  std::istringstream lines(text);
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Blank lines are skipped but still counted, so the number in an error matches the file.
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      take(parseJson(line), number);
    }
  }
  return objects;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vornix-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  folder_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // With an error_code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace vornix::testing
