// JsonRecordArrayReader: record objects decoded straight from the parser's events. Building a tree
// of each element (an object with a string for every text) costs several times the parse itself;
// here the members of a record object go into a list that the next element reuses, texts without
// escapes stay views into the input, and only nested arrays and objects (the values of any-value
// attributes) become trees. The decoding rules are the JSON object decoder's own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/json_container.h"

namespace vornix {
namespace {

// A member's value as the parser reported it. `text` is a string's characters, `tree` the
// value of an array or object; the other fields hold the scalar of their kind.
struct ParsedValue {
  boost::json::kind kind = boost::json::kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double real = 0;
  std::string_view text;
  const boost::json::value* tree = nullptr;

  static ParsedValue of(boost::json::kind kind) noexcept {
    ParsedValue value;
    value.kind = kind;
    return value;
  }
};

// The accessors the decoding rules use (found by argument-dependent lookup).
boost::json::kind kindOf(const ParsedValue& value) noexcept { return value.kind; }
std::string_view textOf(const ParsedValue& value) noexcept { return value.text; }
bool boolOf(const ParsedValue& value) noexcept { return value.boolean; }
std::int64_t int64Of(const ParsedValue& value) noexcept { return value.integer; }
double realOf(const ParsedValue& value) noexcept { return value.real; }
boost::json::value treeOf(const ParsedValue& value) {
  switch (value.kind) {
    case boost::json::kind::null: return nullptr;
    case boost::json::kind::bool_: return value.boolean;
    case boost::json::kind::int64: return value.integer;
    case boost::json::kind::uint64: return value.unsignedInteger;
    case boost::json::kind::double_: return value.real;
    case boost::json::kind::string: return boost::json::string(value.text);
    case boost::json::kind::array:
    case boost::json::kind::object: return *value.tree;
  }
  return nullptr;
}

struct ParsedMember {
  std::string_view key;
  ParsedValue value;
};

// Collects the members of one record object from the parser's events. Depth counts the open
// arrays and objects: the element's own object is depth 1, where members are collected; an array
// or object opened there is built as a tree from the events below it. An element that is no
// object is only noted by its kind, for the decoder's type mismatch.
class RecordObjectHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // Before each element: `input` is the text the parser reads (views into it may be kept),
  // `memory` takes whatever must be copied.
  void start(std::string_view input, boost::json::monotonic_resource& memory) {
    input_ = input;
    memory_ = &memory;
    depth_ = 0;
    ignoring_ = false;
    elementKind_ = boost::json::kind::null;
  }
  // Drops the last element's members and trees, before their memory is released.
  void clear() noexcept {
    members_.clear();
    trees_.clear();
  }

  boost::json::kind elementKind() const noexcept { return elementKind_; }
  const std::vector<ParsedMember>& members() const noexcept { return members_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    if (!ignoring_) {
      if (depth_ == 0) {
        elementKind_ = boost::json::kind::object;
      } else if (depth_ == 1) {
        tree_.reset(boost::json::storage_ptr(memory_));
      }
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t size, boost::json::error_code&) {
    --depth_;
    if (!ignoring_ && depth_ > 0) {
      tree_.push_object(size);
      finishTree(boost::json::kind::object);
    }
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    if (!ignoring_) {
      if (depth_ == 0) {
        elementKind_ = boost::json::kind::array;
        ignoring_ = true;
      } else if (depth_ == 1) {
        tree_.reset(boost::json::storage_ptr(memory_));
      }
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t size, boost::json::error_code&) {
    --depth_;
    if (!ignoring_ && depth_ > 0) {
      tree_.push_array(size);
      finishTree(boost::json::kind::array);
    }
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) {
      pending_.append(s.data(), s.size());
    } else if (inTree()) {
      tree_.push_chars(s);
    }
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) {
      key_ = keep(s);
    } else if (inTree()) {
      tree_.push_key(s);
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) {
      pending_.append(s.data(), s.size());
    } else if (inTree()) {
      tree_.push_chars(s);
    }
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_string(s);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::string);
      if (depth_ == 1) {
        value.text = keep(s);
      }
      scalar(value);
    }
    return true;
  }

  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    if (inTree()) {
      tree_.push_int64(i);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::int64);
      value.integer = i;
      scalar(value);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    number_.clear();
    if (inTree()) {
      tree_.push_uint64(u);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::uint64);
      value.unsignedInteger = u;
      scalar(value);
    }
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    const double real = internal::preciseReal(d, std::string_view(s.data(), s.size()), number_);
    if (inTree()) {
      tree_.push_double(real);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::double_);
      value.real = real;
      scalar(value);
    }
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_bool(b);
    } else {
      ParsedValue value = ParsedValue::of(boost::json::kind::bool_);
      value.boolean = b;
      scalar(value);
    }
    return true;
  }
  bool on_null(boost::json::error_code&) {
    if (inTree()) {
      tree_.push_null();
    } else {
      scalar(ParsedValue{});
    }
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool inTree() const noexcept { return depth_ > 1 && !ignoring_; }

  // A scalar that is the element itself or a member of the record object.
  void scalar(const ParsedValue& value) {
    if (ignoring_) {
      return;
    }
    if (depth_ == 0) {
      elementKind_ = value.kind;
    } else {
      members_.push_back(ParsedMember{key_, value});
    }
  }

  // A tree that is complete once the parser is back in the record object.
  void finishTree(boost::json::kind kind) {
    if (depth_ != 1) {
      return;
    }
    trees_.push_back(tree_.release());
    ParsedValue value = ParsedValue::of(kind);
    value.tree = &trees_.back();
    members_.push_back(ParsedMember{key_, value});
  }

  // The text of a key or string whose last part is `last`: a view into the input when it came in
  // one piece from there (no escapes), otherwise a copy in the element's memory.
  std::string_view keep(boost::json::string_view last) {
    const std::string_view piece(last.data(), last.size());
    const std::less_equal<const char*> notAfter;
    if (pending_.empty() && notAfter(input_.data(), piece.data()) &&
        notAfter(piece.data() + piece.size(), input_.data() + input_.size())) {
      return piece;
    }
    pending_.append(piece);
    char* copy = static_cast<char*>(memory_->allocate(pending_.size(), 1));
    std::copy(pending_.begin(), pending_.end(), copy);
    const std::string_view kept(copy, pending_.size());
    pending_.clear();
    return kept;
  }

  std::string_view input_;
  boost::json::monotonic_resource* memory_ = nullptr;
  std::size_t depth_ = 0;
  bool ignoring_ = false;  // inside an element that is no object
  boost::json::kind elementKind_ = boost::json::kind::null;
  std::string_view key_;
  std::string pending_;  // earlier parts of a key or string that arrived in pieces
  std::string number_;   // earlier parts of a number
  std::vector<ParsedMember> members_;
  boost::json::value_stack tree_;
  std::deque<boost::json::value> trees_;  // a deque keeps the members' pointers valid
};

// Reads one collected record object, by the JSON object decoder's rules.
class ParsedObjectDecoder final : public KeyedDecodingContainer {
 public:
  explicit ParsedObjectDecoder(const std::vector<ParsedMember>& members) noexcept
      : members_(members) {}

  // A new element: the index is built again on the first lookup.
  void reset() noexcept { indexed_ = nullptr; }

  std::string decodeText(CodingKeyRef key) const override {
    return internal::requiredText(key, find(key));
  }
  std::optional<std::string> decodeTextIfPresent(CodingKeyRef key) const override {
    return internal::optionalText(key, find(key));
  }
  std::optional<bool> decodeBoolIfPresent(CodingKeyRef key) const override {
    return internal::optionalBool(key, find(key));
  }
  std::optional<std::int64_t> decodeInt64IfPresent(CodingKeyRef key) const override {
    return internal::optionalInt64(key, find(key));
  }
  std::optional<double> decodeDoubleIfPresent(CodingKeyRef key) const override {
    return internal::optionalReal(key, find(key));
  }
  std::optional<Date> decodeDateIfPresent(CodingKeyRef key) const override {
    return internal::optionalDate(key, find(key));
  }
  std::optional<VornModels::AnyValue> decodeAnyIfPresent(CodingKeyRef key) const override {
    return internal::optionalAny(key, find(key));
  }

 private:
  static constexpr std::size_t kIndexedKeys = 64;

  const ParsedValue* find(CodingKeyRef key) const noexcept {
    if (key.record->keys.size() > kIndexedKeys) {
      // Of repeated keys the last one counts, as in a parsed object.
      for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        if (member->key == key.text()) {
          return &member->value;
        }
      }
      return nullptr;
    }
    if (indexed_ != key.record) {
      internal::indexMembers(
          *key.record, members_, [](const ParsedMember& member) { return member.key; },
          [](const ParsedMember& member) { return &member.value; }, slots_.data());
      indexed_ = key.record;
    }
    return slots_[key.index];
  }

  const std::vector<ParsedMember>& members_;
  mutable const RecordKeys* indexed_ = nullptr;
  mutable std::array<const ParsedValue*, kIndexedKeys> slots_;  // by coding-key index
};

}  // namespace

struct JsonRecordArrayReader::State {
  State(std::string_view text, std::string_view type) : cursor(text), recordType(type) {}

  internal::JsonArrayCursor cursor;
  std::string recordType;
  // Copied texts and trees of the current element; declared before the parser, whose handler
  // holds values in it, so that it outlives them.
  alignas(std::max_align_t) unsigned char buffer[32 * 1024];
  boost::json::monotonic_resource memory{buffer, sizeof buffer};
  boost::json::basic_parser<RecordObjectHandler> parser{internal::recordParseOptions()};
  ParsedObjectDecoder decoder{parser.handler().members()};
};

JsonRecordArrayReader::JsonRecordArrayReader(std::string_view text, std::string_view recordType)
    : state_(std::make_unique<State>(text, recordType)) {}

JsonRecordArrayReader::~JsonRecordArrayReader() = default;

std::size_t JsonRecordArrayReader::count() const noexcept { return state_->cursor.count(); }

const KeyedDecodingContainer* JsonRecordArrayReader::next() {
  State& s = *state_;
  if (!s.cursor.nextElement()) {
    return nullptr;
  }
  RecordObjectHandler& handler = s.parser.handler();
  handler.clear();
  s.memory.release();
  const std::string_view rest = s.cursor.rest();
  handler.start(rest, s.memory);
  s.parser.reset();
  boost::json::error_code error;
  const std::size_t used = s.parser.write_some(false, rest.data(), rest.size(), error);
  s.cursor.consumed(used, error);
  if (handler.elementKind() != boost::json::kind::object) {
    throw DecodingError(
        DecodingErrorKind::typeMismatch, s.recordType, std::string(),
        internal::expectedFound("an object", internal::jsonKindName(handler.elementKind())));
  }
  s.decoder.reset();
  return &s.decoder;
}

}  // namespace vornix
