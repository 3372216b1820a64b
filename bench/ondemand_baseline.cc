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

}  // namespace

// One pass over each object's members, dispatching on the key, as hand-written on-demand code
// does (looking each key up would search the object once per key). A key given twice keeps its
// last value, as in the other decoders.
std::vector<PlainMessage> decodeMessagesOnDemand(const simdjson::padded_string& text) {
  // Kept between calls, as simdjson intends.
  static ondemand::parser parser;
  ondemand::document document;
  ondemand::array array;
  if (parser.iterate(text).get(document) != simdjson::SUCCESS ||
      document.get_array().get(array) != simdjson::SUCCESS) {
    throw std::runtime_error("expected an array of messages");
  }
  std::vector<PlainMessage> messages;
  for (auto element : array) {
    ondemand::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
      throw std::runtime_error("VornErpCore.Message: expected an object");
    }
    PlainMessage m{.id = std::string()};  // set from the "id" member, which must be there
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
        std::optional<std::string> id = onDemandText(v, key);
        if (!id.has_value()) {
          fail(key, "null");
        }
        m.id = std::move(*id);
        hasId = true;
      } else if (key == "thread_id") {
        m.threadId = onDemandText(v, key);
      } else if (key == "feature_action_id") {
        m.featureActionId = onDemandText(v, key);
      } else if (key == "engine_id") {
        m.engineId = onDemandText(v, key);
      } else if (key == "engine_configuration_id") {
        m.engineConfigurationId = onDemandText(v, key);
      } else if (key == "is_feedback_positive") {
        m.isFeedbackPositive = onDemandBool(v, key);
      } else if (key == "user_id") {
        m.userId = onDemandText(v, key);
      } else if (key == "device_id") {
        m.deviceId = onDemandText(v, key);
      } else if (key == "organization_id") {
        m.organizationId = onDemandText(v, key);
      } else if (key == "project_id") {
        m.projectId = onDemandText(v, key);
      } else if (key == "widget_id") {
        m.widgetId = onDemandText(v, key);
      } else if (key == "widget_key") {
        m.widgetKey = onDemandText(v, key);
      } else if (key == "widget_state_id") {
        m.widgetStateId = onDemandText(v, key);
      } else if (key == "widget_state_key") {
        m.widgetStateKey = onDemandText(v, key);
      } else if (key == "last_feature_action_id") {
        m.lastFeatureActionId = onDemandText(v, key);
      } else if (key == "created_at") {
        m.createdAt = onDemandDate(v, key);
      } else if (key == "updated_at") {
        m.updatedAt = onDemandDate(v, key);
      } else if (key == "is_virtual") {
        m.isVirtual = onDemandBool(v, key);
      } else if (key == "msg_specific_id") {
        m.msgSpecificId = onDemandText(v, key);
      } else if (key == "schema_name") {
        m.schemaName = onDemandText(v, key);
      } else if (key == "table_name") {
        m.tableNameAttribute = onDemandText(v, key);
      } else if (key == "workflow_id") {
        m.workflowId = onDemandText(v, key);
      } else if (key == "content_embedding") {
        m.contentEmbedding = onDemandText(v, key);
      }
    }
    if (!hasId) {
      fail("id", "missing");
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace vornix::bench
