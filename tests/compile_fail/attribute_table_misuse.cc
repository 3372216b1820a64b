// Attribute tables that disagree with their record's key table must not compile: the mechanics
// would read a key into the wrong member or skip one. A hand-written record with one table,
// right as it stands; each case makes one entry wrong (compile_fail/CMakeLists.txt).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "vornix/records/core/record.h"
#include "vornix/records/core/record_mechanics.h"

namespace {

class Note {
 public:
  static constexpr std::string_view kTypeName = "Sample.Note";
  enum class CodingKeys : std::uint8_t { id, title, pinned };
  static constexpr std::array<vornix::KeyInfo, 3> kCodingKeyTable = {{
      {"id", vornix::ColumnType::text, true, vornix::ValueType::text},
      {"title", vornix::ColumnType::text, false, vornix::ValueType::text},
      {"pinned", vornix::ColumnType::integer, false, vornix::ValueType::boolean},
  }};
  static constexpr vornix::RecordKeys kRecordKeys{kTypeName, kCodingKeyTable};
  friend constexpr const vornix::RecordKeys& codingKeyTable(CodingKeys) noexcept {
    return kRecordKeys;
  }

  static Note decode(const vornix::KeyedDecodingContainer& from) {
    return vornix::internal::decodeRecord<Note>(from);
  }

 private:
  friend struct vornix::internal::RecordAccess;
  Note() = default;

  std::string id_;
  std::optional<std::string> title_;
  std::optional<bool> pinned_;
  std::optional<std::string> seenBy_;

  static constexpr auto kAttributes = std::tuple{
      vornix::coded(CodingKeys::id, "id", &Note::id_),
#if defined(VORNIX_COMPILE_FAIL_attribute_type_unlike_its_key)
      vornix::coded(CodingKeys::title, "title", &Note::pinned_),
#elif defined(VORNIX_COMPILE_FAIL_attribute_key_twice)
      vornix::coded(CodingKeys::pinned, "title", &Note::title_),
#else
      vornix::coded(CodingKeys::title, "title", &Note::title_),
#endif
#if defined(VORNIX_COMPILE_FAIL_text_or_json_rule_on_a_boolean)
      vornix::coded(CodingKeys::pinned, "pinned", &Note::pinned_,
                    vornix::AttributeRule::textOrJson),
#elif !defined(VORNIX_COMPILE_FAIL_coded_key_left_out)
      vornix::coded(CodingKeys::pinned, "pinned", &Note::pinned_),
#endif
      vornix::uncoded<CodingKeys>("seenBy", &Note::seenBy_),
  };
};

}  // namespace

[[maybe_unused]] Note decodeNote(const vornix::KeyedDecodingContainer& from) {
  return Note::decode(from);
}
