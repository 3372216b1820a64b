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

// One pass over each object's members, dispatching on the key, as hand-written on-demand code
// does (looking each key up would search the object once per key). A key given twice keeps its
// last value, as in the other decoders. Over a message that holds an earlier one (`Reuse`),
// texts are assigned into the ones it has, and what the object leaves out is made absent after.
template <bool Reuse>
void readMessage(ondemand::object& object, PlainMessage& m) {
  std::uint32_t seen = 0;  // bits of the optional attributes the object sets, in key order
  const auto set = [&](int bit) {
    if constexpr (Reuse) {
      seen |= std::uint32_t{1} << bit;
    }
  };
  const auto text = [&](ondemand::value& v, std::string_view key, std::optional<std::string>& to) {
    if constexpr (Reuse) {
      onDemandTextInto(v, key, to);
    } else {
      to = onDemandText(v, key);
    }
  };
  bool hasId = false;
  for (auto member : object) {
    ondemand::field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      throw std::runtime_error("VornErpCore.Message: not valid JSON");
    }
    ondemand::value v = field.value();
    if (key == "id") {
      const std::optional<std::string_view> id = onDemandString(v, key, "expected text");
      if (!id.has_value()) {
        fail(key, "null");
      }
      // Required<> reads only as const; the message is not, so its id is assigned into in
      // place, keeping its storage as ours keeps the record's.
      const_cast<std::string&>(static_cast<const std::string&>(m.id)).assign(*id);
      hasId = true;
    } else if (key == "thread_id") {
      text(v, key, m.threadId), set(0);
    } else if (key == "feature_action_id") {
      text(v, key, m.featureActionId), set(1);
    } else if (key == "engine_id") {
      text(v, key, m.engineId), set(2);
    } else if (key == "engine_configuration_id") {
      text(v, key, m.engineConfigurationId), set(3);
    } else if (key == "is_feedback_positive") {
      m.isFeedbackPositive = onDemandBool(v, key), set(4);
    } else if (key == "user_id") {
      text(v, key, m.userId), set(5);
    } else if (key == "device_id") {
      text(v, key, m.deviceId), set(6);
    } else if (key == "organization_id") {
      text(v, key, m.organizationId), set(7);
    } else if (key == "project_id") {
      text(v, key, m.projectId), set(8);
    } else if (key == "widget_id") {
      text(v, key, m.widgetId), set(9);
    } else if (key == "widget_key") {
      text(v, key, m.widgetKey), set(10);
    } else if (key == "widget_state_id") {
      text(v, key, m.widgetStateId), set(11);
    } else if (key == "widget_state_key") {
      text(v, key, m.widgetStateKey), set(12);
    } else if (key == "last_feature_action_id") {
      text(v, key, m.lastFeatureActionId), set(13);
    } else if (key == "created_at") {
      m.createdAt = onDemandDate(v, key), set(14);
    } else if (key == "updated_at") {
      m.updatedAt = onDemandDate(v, key), set(15);
    } else if (key == "is_virtual") {
      m.isVirtual = onDemandBool(v, key), set(16);
    } else if (key == "msg_specific_id") {
      text(v, key, m.msgSpecificId), set(17);
    } else if (key == "schema_name") {
      text(v, key, m.schemaName), set(18);
    } else if (key == "table_name") {
      text(v, key, m.tableNameAttribute), set(19);
    } else if (key == "workflow_id") {
      text(v, key, m.workflowId), set(20);
    } else if (key == "content_embedding") {
      text(v, key, m.contentEmbedding), set(21);
    }
  }
  if (!hasId) {
    fail("id", "missing");
  }
  if constexpr (Reuse) {
    const auto clear = [&](int bit, auto& attribute) {
      if ((seen >> bit & 1) == 0) {
        attribute.reset();
      }
    };
    clear(0, m.threadId), clear(1, m.featureActionId), clear(2, m.engineId);
    clear(3, m.engineConfigurationId), clear(4, m.isFeedbackPositive), clear(5, m.userId);
    clear(6, m.deviceId), clear(7, m.organizationId), clear(8, m.projectId);
    clear(9, m.widgetId), clear(10, m.widgetKey), clear(11, m.widgetStateId);
    clear(12, m.widgetStateKey), clear(13, m.lastFeatureActionId), clear(14, m.createdAt);
    clear(15, m.updatedAt), clear(16, m.isVirtual), clear(17, m.msgSpecificId);
    clear(18, m.schemaName), clear(19, m.tableNameAttribute), clear(20, m.workflowId);
    clear(21, m.contentEmbedding);
  }
}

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
