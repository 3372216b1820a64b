// JSON text to messages and messages to JSON text: the library's JSON reader and writer against
// hand-written Boost.JSON code, nlohmann::json, simdjson's DOM and on-demand APIs and a
// hand-written text writer, all on the same 100 000 messages in the same process.
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include "bench/bench_data.h"
#include "bench/benchmarks.h"
#include "bench/json_baselines.h"
#include "vornix/containers/json_container.h"

namespace vornix::bench {
namespace {

using VornErpCore::Message;

// The input shared by all benchmarks here, in each form a decoder or writer starts from. fixture()
// fills it by position, so the order of the fields must match the initializer there.
struct JsonFixture {
  // A reference, not a copy: the data must outlive the fixture, which itself lives until the
  // program exits.
  const MessageData& data;
  simdjson::padded_string padded;  // simdjson's input form: the text plus padding
  boost::json::value parsed;       // for the decode-only comparison
  std::string parityError;         // empty when every decoder and writer agrees with ours
};

// Starts from a parsed document, so that the cost of parsing stays out of the decode-only figures.
// as_array throws when the document is not an array.
std::vector<Message> decodeOurs(const boost::json::value& document) {
  const boost::json::array& array = document.as_array();
  std::vector<Message> messages;
  messages.reserve(array.size());
  for (const boost::json::value& element : array) {
    messages.push_back(decodeJson<Message>(element));
  }
  return messages;
}

// The same loop as decodeOurs, reservation included, so the two decode-only benchmarks differ in
// the decoder called per element and the record type it fills. Keep the two in step.
std::vector<PlainMessage> decodeBoostHand(const boost::json::value& document) {
  const boost::json::array& array = document.as_array();
  std::vector<PlainMessage> messages;
  messages.reserve(array.size());
  for (const boost::json::value& element : array) {
    messages.push_back(decodeMessageBoost(element));
  }
  return messages;
}

std::vector<PlainMessage> decodeNlohmann(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text);
  // Needed because nlohmann also iterates over an object, giving its values, so a top-level object
  // would otherwise be read as a list of messages.
  if (!document.is_array()) {
    throw std::runtime_error("expected an array of messages");
  }
  std::vector<PlainMessage> messages;
  messages.reserve(document.size());
  for (const nlohmann::json& element : document) {
    messages.push_back(decodeMessageNlohmann(element));
  }
  return messages;
}

// One array text, each record written straight into it.
template <class Record, class Append>
std::string arrayText(const std::vector<Record>& records, Append append) {
  std::string text;
  // 512 bytes per record is an estimate that saves regrowth: 100 000 records reserve 51 200 000
  // bytes. A longer text still fits, at the cost of reallocating.
  text.reserve(records.size() * 512);
  text.push_back('[');
  for (const Record& record : records) {
    // A size of 1 means only the bracket is there, so the first record gets no comma and each
    // later one does. No records at all give "[]".
    if (text.size() > 1) {
      text.push_back(',');
    }
    append(text, record);
  }
  text.push_back(']');
  return text;
}

std::string encodeOurs(const std::vector<Message>& messages) {
  return encodeJsonArrayText(messages);
}

std::string encodeHandText(const std::vector<PlainMessage>& messages) {
  return arrayText(messages, appendMessageText);
}

// Builds the whole tree before any text exists; both Boost.JSON writers use it, so their times
// include building and freeing it.
boost::json::array boostArray(const std::vector<PlainMessage>& messages) {
  boost::json::array array;
  array.reserve(messages.size());
  for (const PlainMessage& message : messages) {
    array.emplace_back(encodeMessageBoost(message));
  }
  return array;
}

std::string encodeBoostHand(const std::vector<PlainMessage>& messages) {
  return boost::json::serialize(boostArray(messages));
}

// The writers into a string the caller keeps, cleared first: ours appends; the text writer by
// hand appends each piece; Boost.JSON's serializer writes into the string's room, grown as it
// fills (its tree is built anew, in default storage, as the fresh writer builds it).
void encodeOursInto(const std::vector<Message>& messages, std::string& out) {
  // Clearing drops the old text but keeps the capacity, which is what the reused benchmarks
  // measure. Without it the new array would follow the old one, since the call below appends.
  out.clear();
  appendJsonArrayText(out, messages);
}

// Repeats the loop of arrayText on the caller's string. The comma test relies on the bracket being
// the first character, so the string must be emptied before it is pushed.
void encodeHandTextInto(const std::vector<PlainMessage>& messages, std::string& out) {
  out.clear();
  out.push_back('[');
  for (const PlainMessage& message : messages) {
    if (out.size() > 1) {
      out.push_back(',');
    }
    appendMessageText(out, message);
  }
  out.push_back(']');
}

void encodeBoostHandInto(const std::vector<PlainMessage>& messages, std::string& out) {
  // The serializer keeps a pointer to this value, so it must stay alive and unchanged until done()
  // is true.
  const boost::json::value array = boostArray(messages);
  boost::json::serializer serializer;
  serializer.reset(&array);
  out.clear();
  while (!serializer.done()) {
    const std::size_t size = out.size();
    // Offers the serializer all the room the string has, and at least 4096 bytes more than the
    // text so far. An empty string of small capacity grows to 4096, and if that fills up, to at
    // least 8192; a kept string already large enough takes the whole text without reallocating.
    out.resize(std::max(out.capacity(), size + 4096));
    // data() is taken after the resize, which may have moved the buffer. The piece returned lies
    // in that same buffer, starting at `size`, so nothing needs copying.
    const std::string_view piece = serializer.read(out.data() + size, out.size() - size);
    // Cuts off the part that was not written; otherwise filler bytes would stay in the text and
    // the next piece would land after them.
    out.resize(size + piece.size());
  }
}

std::string encodeNlohmann(const std::vector<PlainMessage>& messages) {
  // Starts as an explicit array: a default-constructed value is null, and no messages would then
  // be written as "null" instead of "[]".
  nlohmann::json array = nlohmann::json::array();
  for (const PlainMessage& message : messages) {
    array.push_back(encodeMessageNlohmann(message));
  }
  return array.dump();
}

// Brings the library's records into the struct the baselines fill, so that one comparison serves
// every decoder. Used only by the parity check, so its cost is in no figure.
std::vector<PlainMessage> plain(const std::vector<Message>& messages) {
  std::vector<PlainMessage> out;
  out.reserve(messages.size());
  for (const Message& message : messages) {
    out.push_back(toPlain(message));
  }
  return out;
}

// Every decoder must give the generated values, and every writer the text ours writes (nlohmann
// orders keys by name, so its text is compared as a JSON value).
std::string checkParity(const JsonFixture& f) {
  const std::vector<PlainMessage>& expected = f.data.plain;
  // Without a null in the input, the decoders' handling of null would go unchecked, so such data
  // is rejected before any comparison.
  if (f.data.jsonNulls == 0) {
    return "the data has no attribute written as null";
  }
  if (plain(decodeOurs(f.parsed)) != expected) return "ours decodes other values";
  if (plain(decodeJsonArray<Message>(f.data.json)) != expected) {
    return "ours decodes other values from text";
  }
  if (decodeBoostHand(f.parsed) != expected) return "the Boost.JSON decoder decodes other values";
  if (decodeNlohmann(f.data.json) != expected) return "the nlohmann decoder decodes other values";
  simdjson::dom::parser parser;
  if (decodeMessagesSimdjson(parser, f.padded) != expected) {
    return "the simdjson decoder decodes other values";
  }
  if (onDemandKernelRuns() && decodeMessagesOnDemand(f.padded) != expected) {
    return "the simdjson on-demand decoder decodes other values";
  }
  // Decoded twice on purpose: the second call reads into filled records, where a value not reset
  // or a record appended twice would show up.
  std::vector<Message> reused;
  decodeJsonArray(f.data.json, reused);
  decodeJsonArray(f.data.json, reused);
  if (plain(reused) != expected) return "ours decodes other values into records it read before";
  if (onDemandKernelRuns()) {
    std::vector<PlainMessage> reusedPlain;
    decodeMessagesOnDemand(f.padded, reusedPlain);
    decodeMessagesOnDemand(f.padded, reusedPlain);
    if (reusedPlain != expected) {
      return "the simdjson on-demand decoder decodes other values into messages it read before";
    }
  }
  // Our text is the reference for the writers below. The Boost.JSON and hand-written ones must
  // match it byte for byte, so they have to put the keys in the same order as the library.
  const std::string ours = encodeOurs(f.data.records);
  if (encodeBoostHand(expected) != ours) return "the Boost.JSON writer writes another text";
  if (encodeHandText(expected) != ours) return "the hand-written text writer writes another text";
  // Starts with other content so that a writer that forgets to clear fails at once. The three
  // writers then take turns on the same string, so each begins with the text another left, and the
  // second pass repeats this with the capacity already grown.
  std::string into = "left over";
  for (int pass = 0; pass < 2; ++pass) {
    encodeOursInto(f.data.records, into);
    if (into != ours) return "ours writes another text into a kept string";
    encodeBoostHandInto(expected, into);
    if (into != ours) return "the Boost.JSON writer writes another text into a kept string";
    encodeHandTextInto(expected, into);
    if (into != ours) return "the text writer by hand writes another text into a kept string";
  }
  // Boost.JSON compares objects without regard to key order, so only keys and values count here.
  if (boost::json::parse(encodeNlohmann(expected)) != boost::json::parse(ours)) {
    return "the nlohmann writer writes other values";
  }
  return {};
}

// Built once, on the first call, and then shared. Every benchmark calls it before its timed loop,
// so generating, parsing and checking the data is never timed.
const JsonFixture& fixture() {
  static const JsonFixture f = [] {
    const MessageData& data = messageData();
    // The members are filled in declaration order: the reference, a padded copy of the text, the
    // parsed document and an empty error, which the next line sets once the rest can be used.
    JsonFixture built{data, simdjson::padded_string(data.json), boost::json::parse(data.json), {}};
    // A mismatch is kept as text for each benchmark to report. An exception instead leaves the
    // static uninitialized, and the next call to fixture() builds everything again.
    built.parityError = checkParity(built);
    return built;
  }();
  return f;
}

// Times the whole way from text to records. The vector is created and destroyed inside the loop,
// so allocating and freeing the records counts too, as in the other benchmarks that keep nothing
// between rounds.
void jsonToRecordsOurs(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<Message> messages = decodeJsonArray<Message>(f.data.json);
    // Passing the pointer on and clobbering memory makes the compiler treat the records as read,
    // so it cannot drop the work that fills them.
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void jsonToRecordsBoostHand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // Parsed inside the loop, unlike in decodeOnlyBoostHand, so the figure covers building and
    // freeing the tree as well as decoding it.
    const boost::json::value document = boost::json::parse(f.data.json);
    std::vector<PlainMessage> messages = decodeBoostHand(document);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void jsonToRecordsNlohmann(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<PlainMessage> messages = decodeNlohmann(f.data.json);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void jsonToRecordsSimdjson(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  // Declared outside the loop so that its buffers are allocated in the first round and reused
  // later; only the message vector is new each time.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    std::vector<PlainMessage> messages = decodeMessagesSimdjson(parser, f.padded);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void jsonToRecordsOnDemand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  // Must come before any decoding, since the decoder may run only where its kernel does. Returning
  // before the loop leaves the benchmark with an error in place of a time.
  if (!onDemandKernelRuns()) {
    state.SkipWithError("this processor lacks AVX2, for which the on-demand baseline is built");
    return;
  }
  for (auto _ : state) {
    std::vector<PlainMessage> messages = decodeMessagesOnDemand(f.padded);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

// Decoding into the records of the round before, as a caller that keeps its vector does; the
// first round fills it, untimed.
void jsonToRecordsReusedOurs(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  std::vector<Message> messages;
  // This first decode allocates the records, so the loop measures reading into ones that already
  // exist.
  decodeJsonArray(f.data.json, messages);
  for (auto _ : state) {
    decodeJsonArray(f.data.json, messages);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void jsonToRecordsReusedOnDemand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  if (!onDemandKernelRuns()) {
    state.SkipWithError("this processor lacks AVX2, for which the on-demand baseline is built");
    return;
  }
  // Kept across rounds as in jsonToRecordsReusedOurs, so the strings inside the messages can reuse
  // the room they hold.
  std::vector<PlainMessage> messages;
  decodeMessagesOnDemand(f.padded, messages);
  for (auto _ : state) {
    decodeMessagesOnDemand(f.padded, messages);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void decodeOnlyOurs(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // Reads the document parsed once in the fixture; the difference from a full text-to-records
    // run shows what parsing adds.
    std::vector<Message> messages = decodeOurs(f.parsed);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void decodeOnlyBoostHand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::vector<PlainMessage> messages = decodeBoostHand(f.parsed);
    benchmark::DoNotOptimize(messages.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void recordsToJsonOurs(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // A new string every round, so its allocation is timed; recordsToJsonReusedOurs is the
    // counterpart without it.
    std::string text = encodeOurs(f.data.records);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.records.size());
}

void recordsToJsonBoostHand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // Covers three steps: building the tree from the messages, serializing it, and freeing it.
    std::string text = encodeBoostHand(f.data.plain);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void recordsToJsonHandText(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    std::string text = encodeHandText(f.data.plain);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

void recordsToJsonNlohmann(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  for (auto _ : state) {
    // As with Boost.JSON, a full tree is built and freed around the dump, so this does not time
    // the text output alone.
    std::string text = encodeNlohmann(f.data.plain);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, f.data.plain.size());
}

// Writing into a string kept from the round before, cleared by each writer; the first round
// gives it its capacity, untimed.
template <class Records, void (*Encode)(const Records&, std::string&)>
void recordsToJsonReused(benchmark::State& state, const Records& records) {
  // Encode is a template argument, so each instance calls its writer directly and not through a
  // pointer held at run time. The writer must clear the string itself, as nothing here does.
  std::string text;
  Encode(records, text);
  for (auto _ : state) {
    Encode(records, text);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  countRecords(state, records.size());
}

void recordsToJsonReusedOurs(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  // Records has to be named, as Encode's type depends on it and comes before the function
  // arguments could settle it.
  recordsToJsonReused<std::vector<Message>, encodeOursInto>(state, f.data.records);
}

void recordsToJsonReusedBoostHand(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  recordsToJsonReused<std::vector<PlainMessage>, encodeBoostHandInto>(state, f.data.plain);
}

void recordsToJsonReusedHandText(benchmark::State& state) {
  const JsonFixture& f = fixture();
  if (!parityHolds(state, f.parityError)) return;
  recordsToJsonReused<std::vector<PlainMessage>, encodeHandTextInto>(state, f.data.plain);
}

}  // namespace

// Only registers names and functions; the fixture is built when the first of these benchmarks
// runs, so leaving them all out by a filter costs nothing.
void registerJsonBenchmarks() {
  const auto add = [](const char* name, void (*function)(benchmark::State&)) {
    // Times are wall-clock and shown in milliseconds for a pass over all messages, not for one
    // message.
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  // The part before the slash names the task and the part after it the implementation, so entries
  // with the same first part are the ones to compare. A filter on that part runs one such group.
  add("json_to_records/ours", jsonToRecordsOurs);
  add("json_to_records/boost_json_hand", jsonToRecordsBoostHand);
  add("json_to_records/nlohmann", jsonToRecordsNlohmann);
  add("json_to_records/simdjson_dom", jsonToRecordsSimdjson);
  add("json_to_records/simdjson_ondemand", jsonToRecordsOnDemand);
  add("json_to_records_reused/ours", jsonToRecordsReusedOurs);
  add("json_to_records_reused/simdjson_ondemand", jsonToRecordsReusedOnDemand);
  // These two start from the parsed document; compare them with each other, not with the
  // json_to_records entries, which parse as well.
  add("json_decode_only/ours", decodeOnlyOurs);
  add("json_decode_only/boost_json_hand", decodeOnlyBoostHand);
  add("records_to_json/ours", recordsToJsonOurs);
  add("records_to_json/boost_json_hand", recordsToJsonBoostHand);
  add("records_to_json/nlohmann", recordsToJsonNlohmann);
  add("records_to_json/hand_text", recordsToJsonHandText);
  add("records_to_json_reused/ours", recordsToJsonReusedOurs);
  add("records_to_json_reused/boost_json_hand", recordsToJsonReusedBoostHand);
  add("records_to_json_reused/hand_text", recordsToJsonReusedHandText);
}

}  // namespace vornix::bench
