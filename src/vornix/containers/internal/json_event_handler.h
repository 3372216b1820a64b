// Values built from Boost.JSON's parser events, and the parser that drives them for the JSON
// record reader. Building a tree of each element (an object with a string for every text) costs
// several times the parse itself; here the members of a record object go into a ParsedObject
// that the next element reuses, texts without escapes stay views into the input, and only nested
// arrays and objects (the values of any-value attributes) become trees. In tree mode (parseJson)
// the whole value is built as one tree instead, with the same reading of numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/basic_parser.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/parsed_object.h"

namespace vornix::internal {

// Collects one element from the parser's events. Depth counts the open arrays and objects: the
// element's own object is depth 1, where members are collected; an array or object opened there
// is built as a tree from the events below it. An element that is no object is only noted by its
// kind, for the decoder's type mismatch.
class JsonEventHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // Before each element: `input` is the text the parser reads (views into it may be kept),
  // `memory` takes whatever must be copied.
  void startRecord(std::string_view input, boost::json::monotonic_resource& memory) {
    input_ = input;
    memory_ = &memory;
    depth_ = 0;
    ignoring_ = false;
    wholeTree_ = false;
    element_.kind = boost::json::kind::null;
    pending_.clear();  // left over from a parse that the end of the text cut off
    number_.clear();
  }
  // Before a value that is built as one tree in `storage`, taken by releaseTree().
  void startTree(boost::json::storage_ptr storage) {
    depth_ = 0;
    ignoring_ = false;
    wholeTree_ = true;
    pending_.clear();
    number_.clear();
    tree_.reset(std::move(storage));
  }
  boost::json::value releaseTree() { return tree_.release(); }

  // The element collected since startRecord; the flat reader fills it too.
  ParsedObject& element() noexcept { return element_; }
  const ParsedObject& element() const noexcept { return element_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    if (!wholeTree_ && !ignoring_) {
      if (depth_ == 0) {
        element_.kind = boost::json::kind::object;
      } else if (depth_ == 1) {
        tree_.reset(boost::json::storage_ptr(memory_));
      }
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t size, boost::json::error_code&) {
    --depth_;
    if (wholeTree_ || (!ignoring_ && depth_ > 0)) {
      tree_.push_object(size);
      finishTree(boost::json::kind::object);
    }
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    if (!wholeTree_ && !ignoring_) {
      if (depth_ == 0) {
        element_.kind = boost::json::kind::array;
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
    if (wholeTree_ || (!ignoring_ && depth_ > 0)) {
      tree_.push_array(size);
      finishTree(boost::json::kind::array);
    }
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_chars(s);
    } else if (depth_ == 1) {
      pending_.append(s.data(), s.size());
    }
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_key(s);
    } else if (depth_ == 1) {
      key_ = keep(s);
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (inTree()) {
      tree_.push_chars(s);
    } else if (depth_ == 1) {
      pending_.append(s.data(), s.size());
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
  // Boost.JSON 1.81 reads some numbers with a fraction or an exponent one unit in the last place
  // off, so a real written in shortest form would not read back as itself: the text is read
  // again with correct rounding.
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    const double real = preciseReal(d, std::string_view(s.data(), s.size()), number_);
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
  bool inTree() const noexcept { return wholeTree_ || (depth_ > 1 && !ignoring_); }

  // A scalar that is the element itself or a member of the record object.
  void scalar(const ParsedValue& value) {
    if (ignoring_) {
      return;
    }
    if (depth_ == 0) {
      element_.kind = value.kind;
    } else {
      element_.members.push_back(ParsedMember{key_, value});
    }
  }

  // A member's tree, complete once the parser is back in the record object.
  void finishTree(boost::json::kind kind) {
    if (wholeTree_ || depth_ != 1) {
      return;
    }
    element_.trees.push_back(tree_.release());
    ParsedValue value = ParsedValue::of(kind);
    value.tree = &element_.trees.back();
    element_.members.push_back(ParsedMember{key_, value});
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
  bool ignoring_ = false;   // inside an element that is no object
  bool wholeTree_ = false;  // tree mode
  std::string_view key_;
  std::string pending_;  // earlier parts of a key or string that arrived in pieces
  std::string number_;   // earlier parts of a number
  ParsedObject element_;
  boost::json::value_stack tree_;
};

// Reads one element of a record text into a ParsedObject: in one pass by the flat reader where
// it can (flat_object_reader.h), else from the parser's events. Owns the memory that the
// element's copied texts and trees live in, until the next element starts.
class JsonElementParser {
 public:
  JsonElementParser();
  ~JsonElementParser();
  JsonElementParser(const JsonElementParser&) = delete;
  JsonElementParser& operator=(const JsonElementParser&) = delete;

  // Starts the next element, whose text begins `input` (views into it may be kept): the last
  // element's members, trees and copied texts go.
  void start(std::string_view input) {
    JsonEventHandler& handler = parser_.handler();
    handler.element().clear();
    memory_.release();
    handler.startRecord(input, memory_);
  }

  // Reads the flat record object at the start of `input` for the record type `keys`, without the
  // parser; false when that path declines it, leaving no members behind.
  bool readFlat(std::string_view input, const RecordKeys& keys, std::size_t& used) {
    ParsedObject& element = parser_.handler().element();
    FlatObjectReader reader(input, keys);
    const std::optional<std::size_t> read =
        reader.readObject([&](std::uint32_t codingKey, std::string_view key) {
          // Written in place: a member is larger than a few registers.
          ParsedMember& member = element.members.emplace_back();
          member.key = key;
          element.codingKeys.push_back(codingKey);
          return reader.read(member.value);
        });
    if (!read) {
      element.members.clear();
      element.codingKeys.clear();
      return false;
    }
    element.kind = boost::json::kind::object;
    element.flatKeys = &keys;
    used = *read;
    return true;
  }

  // Parses the value at the start of `input` from the parser's events; gives the characters it
  // took (on failure, those read before it) and sets `error`.
  std::size_t parse(std::string_view input, boost::json::error_code& error);

  const ParsedObject& element() const noexcept { return parser_.handler().element(); }

 private:
  // Copied texts and trees of the current element; declared before the parser, whose handler
  // holds values in it, so that it outlives them.
  alignas(std::max_align_t) unsigned char memoryBuffer_[32 * 1024];
  boost::json::monotonic_resource memory_{memoryBuffer_, sizeof memoryBuffer_};
  boost::json::basic_parser<JsonEventHandler> parser_;
};

}  // namespace vornix::internal
