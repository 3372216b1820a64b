// Hand-written JSON decoders and writers for PlainMessage: the baselines that the library's JSON
// container is measured against. Every decoder reads every coding key of Message with the same
// checks as the library: "id" must be text; every other key may be missing or null (absent) and
// otherwise must hold its type (text, boolean, or a date text read by vornix::Date::parse).
// Writers write "id" and every present attribute, dates through Date::toRfc3339, and leave absent
// ones out; texts must be UTF-8 (checked with vornix::text::isValidUtf8 where the JSON library
// does not check). Bad input throws std::runtime_error naming the key. The lines per attribute
// are written from the schema (tools/recordgen/emit_baselines.py); the helpers they call are in
// json_baselines.cc and ondemand_baseline.cc. Free functions of no shared state, safe to call
// from any thread, except the on-demand decoder, whose parser is its own (one thread at a time).
//
//   boost::json::value doc = boost::json::parse(text);
//   for (const boost::json::value& v : doc.as_array()) out.push_back(decodeMessageBoost(v));
#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench/bench_data.h"

namespace vornix::bench {

// Boost.JSON, looking each key up with `if_contains`, as hand-written code usually does.
PlainMessage decodeMessageBoost(const boost::json::value& value);
boost::json::object encodeMessageBoost(const PlainMessage& message);

// nlohmann::json: one message object to the plain struct and back.
PlainMessage decodeMessageNlohmann(const nlohmann::json& json);
nlohmann::json encodeMessageNlohmann(const PlainMessage& message);

// simdjson's DOM API; the parser keeps its buffers between calls, as simdjson intends.
PlainMessage decodeMessageSimdjson(simdjson::dom::element element);
std::vector<PlainMessage> decodeMessagesSimdjson(simdjson::dom::parser& parser,
                                                 const simdjson::padded_string& text);

// simdjson's on-demand API: one pass over the members of each object, dispatching on the key.
// Built for the Haswell kernel: call only when onDemandKernelRuns().
bool onDemandKernelRuns() noexcept;
// The parser is the function's own (its type depends on the kernel), reused between calls.
std::vector<PlainMessage> decodeMessagesOnDemand(const simdjson::padded_string& text);
// The same into messages kept from an earlier call: the first ones are read into again, their
// texts assigned into the ones they hold, the rest appended or erased.
void decodeMessagesOnDemand(const simdjson::padded_string& text,
                            std::vector<PlainMessage>& messages);

// Hand-written JSON text into one buffer, without a JSON library (for the text writers).
void appendMessageText(std::string& out, const PlainMessage& message);

}  // namespace vornix::bench
