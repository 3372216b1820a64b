// The simdjson on-demand baseline, in a file of its own. On-demand code picks simdjson's kernel
// when it is compiled, not when it runs: built for plain x86-64 it would run the fallback kernel
// and understate the baseline. So this file is compiled for Haswell (AVX2), and only where the
// building machine has AVX2 (bench/CMakeLists.txt); the suite then runs on such a machine.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bench/internal/baseline_checks.h"
#include "bench/json_baselines.h"

namespace vornix::bench {

#ifndef __AVX2__
#error "compile with -march=haswell (see bench/CMakeLists.txt)"
#endif

bool onDemandKernelRuns() noexcept {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("pclmul");
}

namespace ondemand = simdjson::ondemand;

namespace {

using internal::fail;
using internal::parseDate;

// A member's value, read as the type its key asks for; null is absent. The text lives in the
// parser's buffer, so it is copied right away.
bool isNull(ondemand::value& value, std::string_view key) {
  bool null = false;
  if (value.is_null().get(null) != simdjson::SUCCESS) {
    fail(key, "not valid JSON");
  }
  return null;
}

std::optional<std::string_view> onDemandString(ondemand::value& value, std::string_view key,
                                               std::string_view expected) {
  if (isNull(value, key)) {
    return std::nullopt;
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    fail(key, expected);
  }
  return text;
}

std::optional<std::string> onDemandText(ondemand::value value, std::string_view key) {
  const std::optional<std::string_view> text = onDemandString(value, key, "expected text");
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The text into an attribute that may hold one already, keeping its storage.
void onDemandTextInto(ondemand::value value, std::string_view key,
                      std::optional<std::string>& into) {
  const std::optional<std::string_view> text = onDemandString(value, key, "expected text");
  if (!text) {
    into.reset();
  } else if (into) {
    into->assign(*text);
  } else {
    into.emplace(*text);
  }
}

std::optional<Date> onDemandDate(ondemand::value value, std::string_view key) {
  const std::optional<std::string_view> text = onDemandString(value, key, "expected a date text");
  return text ? std::optional<Date>(parseDate(key, *text)) : std::nullopt;
}

std::optional<bool> onDemandBool(ondemand::value value, std::string_view key) {
  if (isNull(value, key)) {
    return std::nullopt;
  }
  bool flag = false;
  if (value.get_bool().get(flag) != simdjson::SUCCESS) {
    fail(key, "expected a boolean");
  }
  return flag;
}

// readMessage<Reuse>(object, message): the one pass over an object's members, one branch per
// attribute, written from the schema by tools/recordgen/emit_baselines.py (bench/CMakeLists.txt).
#include "bench/message_ondemand_baseline.inc"

// Each object of the array, given to `each(object)`.
template <class Each>
void forEachObject(const simdjson::padded_string& text, Each&& each) {
  // Kept between calls, as simdjson intends.
  static ondemand::parser parser;
  ondemand::document document;
  ondemand::array array;
  if (parser.iterate(text).get(document) != simdjson::SUCCESS ||
      document.get_array().get(array) != simdjson::SUCCESS) {
    throw std::runtime_error("expected an array of messages");
  }
  for (auto element : array) {
    ondemand::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
      throw std::runtime_error("VornErpCore.Message: expected an object");
    }
    each(object);
  }
}

void appendMessage(ondemand::object& object, std::vector<PlainMessage>& messages) {
  PlainMessage m{.id = std::string()};  // set from the "id" member, which must be there
  readMessage<false>(object, m);
  messages.push_back(std::move(m));
}

}  // namespace

std::vector<PlainMessage> decodeMessagesOnDemand(const simdjson::padded_string& text) {
  std::vector<PlainMessage> messages;
  forEachObject(text, [&](ondemand::object& object) { appendMessage(object, messages); });
  return messages;
}

void decodeMessagesOnDemand(const simdjson::padded_string& text,
                            std::vector<PlainMessage>& messages) {
  std::size_t count = 0;
  forEachObject(text, [&](ondemand::object& object) {
    if (count < messages.size()) {
      readMessage<true>(object, messages[count]);
    } else {
      appendMessage(object, messages);
    }
    ++count;
  });
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(count), messages.end());
}

}  // namespace vornix::bench
