// JsonRecordReader: the three text forms (one value, one array, JSON lines) read element by
// element from a JsonTextSource. Each element is read in one pass where it is flat (straight
// into the record for nextRecord, into a ParsedObject for next()), otherwise from the parser's
// events, and then decoded by the parsed-object decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/system_error.hpp>

#include "vornix/containers/internal/flat_object_reader.h"
#include "vornix/containers/internal/json_decoding.h"
#include "vornix/containers/internal/json_event_handler.h"
#include "vornix/containers/internal/json_text_source.h"
#include "vornix/containers/internal/parsed_object_decoder.h"
#include "vornix/containers/internal/record_target.h"
#include "vornix/containers/json_container.h"

namespace vornix {

using internal::isJsonBlank;

// The text, the element being read and its decoders, and how far the form has been read.
struct JsonRecordReader::State {
  State(ReadSome read, std::string_view whole, const RecordKeys& recordKeys, JsonTextForm f,
        JsonDecodingOptions decodingOptions)
      : source(std::move(read), whole, decodingOptions.maxRecordBytes),
        keys(recordKeys),
        form(f),
        target(recordKeys, decodingOptions.unknownKeys),
        decoder(element.element(), decodingOptions) {}

  // Marks the source's position as the start of the next value.
  void startValue() noexcept;
  // Reads the element at the start of `view`: a flat object into the target record when there
  // is one, else into the element parser, in one pass (then true), else from the parser's
  // events. Sets `used` and `error`.
  bool readElement(std::string_view view, std::size_t& used, boost::json::error_code& error);
  // Reads the record value at the source's position, reading more of the source for a value cut
  // off by the end of the view.
  void parseRecord(std::size_t& used, boost::json::error_code& error);
  // Moves past the `used` characters of the element just read and gives its decoder; throws the
  // parser's error, or a type mismatch for an element that is no object.
  const KeyedDecodingContainer* record(std::size_t used, const boost::json::error_code& error);
  const KeyedDecodingContainer* nextInArray();
  const KeyedDecodingContainer* nextLine();
  const KeyedDecodingContainer* nextValue();
  [[noreturn]] void fail(const boost::system::error_code& error);

  internal::JsonTextSource source;
  const RecordKeys& keys;
  JsonTextForm form;
  internal::RecordTarget target;
  internal::JsonElementParser element;
  internal::ParsedObjectDecoder decoder;
  bool started = false;   // the array's '[' is read
  bool finished = false;  // no more values
  std::size_t count = 0;
  // A syntax error of an array or a single value, which ends the input, and where it is.
  boost::system::error_code failure;
  std::size_t failureLine = 1;
};

void JsonRecordReader::State::startValue() noexcept {
  target.newElement();
  ++count;
  source.markValue();
}

bool JsonRecordReader::State::readElement(std::string_view view, std::size_t& used,
                                          boost::json::error_code& error) {
  element.start(view);
  error = {};
  if (target.read(view, used) || element.readFlat(view, keys, used)) {
    return true;
  }
  used = element.parse(view, error);
  return false;
}

void JsonRecordReader::State::parseRecord(std::size_t& used, boost::json::error_code& error) {
  while (true) {
    const std::string_view rest = source.rest();
    if (readElement(rest, used, error)) {
      return;
    }
    // A value cut off by the end of the view, or one that ends there (a number might go on), is
    // read again with more text.
    if ((error == boost::json::error::incomplete || used == rest.size()) && !source.done()) {
      source.refill();
      continue;
    }
    return;
  }
}

void JsonRecordReader::State::fail(const boost::system::error_code& error) {
  failure = error;
  failureLine = source.lineAt(source.position());
  throw boost::system::system_error(error);
}

const KeyedDecodingContainer* JsonRecordReader::State::record(
    std::size_t used, const boost::json::error_code& error) {
  if (error) {
    // Where the parser stopped.
    source.advance(used);
    fail(error);
  }
  source.advance(used);
  decoder.reset();
  if (target.holdsElement()) {
    return &decoder;  // the record is read; the decoder stays unused
  }
  const boost::json::kind kind = element.element().kind;
  if (kind != boost::json::kind::object) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(keys.recordType),
                        std::string(),
                        internal::expectedFound("an object", internal::jsonKindName(kind)));
  }
  return &decoder;
}

const KeyedDecodingContainer* JsonRecordReader::State::nextInArray() {
  if (!started) {
    started = true;
    source.skipBlanks();
    if (!source.available() || source.current() != '[') {
      fail(boost::json::make_error_code(boost::json::error::syntax));
    }
    source.advance(1);
  }
  source.skipBlanks();
  if (!source.available()) {
    fail(boost::json::make_error_code(boost::json::error::incomplete));
  }
  if (source.current() == ']') {
    source.advance(1);
    source.skipBlanks();
    finished = true;
    if (source.available()) {
      fail(boost::json::make_error_code(boost::json::error::extra_data));
    }
    return nullptr;
  }
  if (count > 0) {
    if (source.current() != ',') {
      fail(boost::json::make_error_code(boost::json::error::syntax));
    }
    source.advance(1);
    source.skipBlanks();
  }
  startValue();
  std::size_t used = 0;
  boost::json::error_code error;
  parseRecord(used, error);
  return record(used, error);
}

const KeyedDecodingContainer* JsonRecordReader::State::nextLine() {
  while (source.available()) {
    // The whole line in view, or the rest of the input.
    std::size_t end = source.view().find('\n', source.position());
    while (end == std::string_view::npos && source.refill()) {
      end = source.view().find('\n', source.position());
    }
    const std::string_view text = source.view();
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view content = text.substr(source.position(), end - source.position());
    // The next call starts on the next line, also after an error.
    const auto toNextLine = [&] { source.moveTo(std::min(end + 1, text.size())); };
    if (std::all_of(content.begin(), content.end(), isJsonBlank)) {
      toNextLine();
      continue;
    }
    startValue();
    boost::json::error_code error;
    std::size_t used = 0;
    readElement(content, used, error);
    if (!error && !std::all_of(content.begin() + static_cast<std::ptrdiff_t>(used), content.end(),
                               isJsonBlank)) {
      error = boost::json::error::extra_data;
    }
    toNextLine();
    if (error) {
      throw boost::system::system_error(error);
    }
    return record(0, error);
  }
  finished = true;
  return nullptr;
}

const KeyedDecodingContainer* JsonRecordReader::State::nextValue() {
  // One value is the whole input: all of it in view first, so that nothing moves once parsed.
  while (source.refill()) {
  }
  finished = true;
  source.skipBlanks();
  startValue();
  std::size_t used = 0;
  boost::json::error_code error;
  parseRecord(used, error);
  const std::string_view after = source.view().substr(source.position() + used);
  if (!error && !std::all_of(after.begin(), after.end(), isJsonBlank)) {
    error = boost::json::error::extra_data;
  }
  return record(used, error);
}

JsonRecordTooLongError::JsonRecordTooLongError(std::size_t line, std::size_t limit)
    : std::runtime_error("line " + std::to_string(line) + ": the record is longer than the limit of " +
                         std::to_string(limit) + " bytes"),
      line_(line),
      limit_(limit) {}

JsonRecordReader::JsonRecordReader(std::string_view text, const RecordKeys& keys,
                                   JsonTextForm form, JsonDecodingOptions options)
    : state_(std::make_unique<State>(ReadSome(), text, keys, form, options)) {}

JsonRecordReader::JsonRecordReader(ReadSome read, const RecordKeys& keys, JsonTextForm form,
                                   JsonDecodingOptions options)
    : state_(std::make_unique<State>(std::move(read), std::string_view(), keys, form, options)) {}

JsonRecordReader::~JsonRecordReader() = default;

const KeyedDecodingContainer* JsonRecordReader::nextInto(const RecordKeys& recordKeys,
                                                         void* record, ReadMember readMember,
                                                         bool& read) {
  State& s = *state_;
  s.target.aim(&recordKeys == &s.keys ? record : nullptr, readMember);
  struct Release {
    internal::RecordTarget& target;
    ~Release() { target.release(); }
  } release{s.target};
  const KeyedDecodingContainer* object = next();
  read = object != nullptr && s.target.holdsElement();
  return object;
}

const KeyedDecodingContainer* JsonRecordReader::next() {
  State& s = *state_;
  if (s.failure) {
    throw boost::system::system_error(s.failure);
  }
  if (s.source.tooLongLine()) {
    throw JsonRecordTooLongError(*s.source.tooLongLine(), s.source.maxRecordBytes());
  }
  if (s.finished) {
    return nullptr;
  }
  if (s.form == JsonTextForm::detect) {
    s.source.skipBlanks();
    s.form = s.source.available() && s.source.current() == '[' ? JsonTextForm::array
                                                               : JsonTextForm::lines;
  }
  switch (s.form) {
    case JsonTextForm::array: return s.nextInArray();
    case JsonTextForm::lines: return s.nextLine();
    case JsonTextForm::value:
    case JsonTextForm::detect: break;
  }
  return s.nextValue();
}

JsonTextForm JsonRecordReader::form() const noexcept { return state_->form; }
std::size_t JsonRecordReader::count() const noexcept { return state_->count; }
std::size_t JsonRecordReader::line() const noexcept {
  State& s = *state_;
  if (s.failure) {
    return s.failureLine;
  }
  if (s.source.tooLongLine()) {
    return *s.source.tooLongLine();
  }
  return s.source.valueLine();
}
std::span<const std::string_view> JsonRecordReader::unknownKeys() const noexcept {
  return state_->target.holdsElement() ? state_->target.unknownKeys()
                                       : state_->decoder.unknownKeys();
}
std::size_t JsonRecordReader::knownKeyCount() const noexcept {
  return state_->target.holdsElement() ? state_->target.knownKeyCount()
                                       : state_->decoder.knownKeyCount();
}
std::size_t JsonRecordReader::offset() const noexcept { return state_->source.position(); }
std::uint64_t JsonRecordReader::keysReadIntoRecord() const noexcept {
  return state_->target.keysRead();
}

}  // namespace vornix
