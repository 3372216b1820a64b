// Reading a flat record object straight into the caller's record.
#include "vornix/containers/internal/record_target.h"

#include <optional>

#include "vornix/containers/internal/parsed_json.h"

namespace vornix::internal {

namespace {

// Bit i stands for the coding key at index i, so required keys at 0 and 2 give binary 101, which
// is 5. Stopping at kKeyBits keeps the shift below the width of the word; read() declines types
// with more keys.
std::uint64_t requiredKeyBits(const RecordKeys& keys) noexcept {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < keys.keys.size() && i < RecordTarget::kKeyBits; ++i) {
    if (keys.keys[i].required) {
      bits |= std::uint64_t{1} << i;
    }
  }
  return bits;
}

}  // namespace

RecordTarget::RecordTarget(const RecordKeys& keys, UnknownKeys unknownKeys) noexcept
    : keys_(keys), unknownKeys_(unknownKeys), requiredKeys_(requiredKeyBits(keys)) {}

bool RecordTarget::read(std::string_view view, std::size_t& used) {
  if (record_ == nullptr || keys_.keys.size() > kKeyBits) {
    return false;
  }
  FlatObjectReader reader(view, keys_);
  std::uint64_t seen = 0;
  unknown_.clear();
  known_ = 0;
  const std::optional<std::size_t> objectSize =
      reader.readObject([&](std::uint32_t codingKey, std::string_view key) {
        if (codingKey == kUnknownKey) {
          if (unknownKeys_ == UnknownKeys::reject) {
            return false;  // the general path names the key
          }
          unknown_.push_back(key);
          // The value is still read, though dropped, so that the reader gets past it to the next
          // member.
          ParsedValue ignored;
          return reader.read(ignored);
        }
        // A key that comes twice sets the same bit again but is counted twice in known_.
        seen |= std::uint64_t{1} << codingKey;
        ++known_;
        return readMember_(record_, reader, codingKey);
      });
  // A missing required key is the general path's error to report.
  if (!objectSize || (seen & requiredKeys_) != requiredKeys_) {
    return false;
  }
  // Set only on success: after a declined read keysRead() still tells of the earlier object, while
  // unknown_ and known_ have already been overwritten.
  used = *objectSize;
  seen_ = seen;
  holdsElement_ = true;
  return true;
}

}  // namespace vornix::internal
