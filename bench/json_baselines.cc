#include "bench/json_baselines.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bench/internal/baseline_checks.h"
#include "vornix/platform/any_value.h"
#include "vornix/platform/text.h"

namespace vornix::bench {
namespace {

using internal::fail;
using internal::formatDate;
using internal::parseDate;

// --- Boost.JSON --------------------------------------------------------------------------------

const boost::json::value* boostPresent(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = o.if_contains(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::string boostRequiredText(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = o.if_contains(key);
  if (value == nullptr) {
    fail(key, "missing");
  }
  if (!value->is_string()) {
    fail(key, value->is_null() ? "null" : "expected text");
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<std::string> boostText(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected text");
  }
  const boost::json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

std::optional<bool> boostBool(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_bool()) {
    fail(key, "expected a boolean");
  }
  return value->get_bool();
}

std::optional<Date> boostDate(const boost::json::object& o, std::string_view key) {
  const boost::json::value* value = boostPresent(o, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected a date text");
  }
  const boost::json::string& text = value->get_string();
  return parseDate(key, std::string_view(text.data(), text.size()));
}

// Boost.JSON writes text bytes unchecked, so the writer checks them, as the library's does.
void boostPutText(boost::json::object& o, std::string_view key, std::string_view text) {
  if (!text::isValidUtf8(text)) {
    fail(key, "not UTF-8");
  }
  o.emplace(key, text);
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<std::string>& v) {
  if (v.has_value()) {
    boostPutText(o, key, *v);
  }
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<bool>& v) {
  if (v.has_value()) {
    o.emplace(key, *v);
  }
}

void boostPut(boost::json::object& o, std::string_view key, const std::optional<Date>& v) {
  if (v.has_value()) {
    o.emplace(key, formatDate(key, *v));
  }
}

// --- nlohmann::json ----------------------------------------------------------------------------

const nlohmann::json* nlohmannPresent(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> nlohmannText(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected text");
  }
  return value->get_ref<const std::string&>();
}

std::optional<bool> nlohmannBool(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    fail(key, "expected a boolean");
  }
  return value->get<bool>();
}

std::optional<Date> nlohmannDate(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = nlohmannPresent(j, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    fail(key, "expected a date text");
  }
  return parseDate(key, value->get_ref<const std::string&>());
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<std::string>& v) {
  if (v.has_value()) {
    j[key] = *v;
  }
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<bool>& v) {
  if (v.has_value()) {
    j[key] = *v;
  }
}

void nlohmannPut(nlohmann::json& j, const char* key, const std::optional<Date>& v) {
  if (v.has_value()) {
    j[key] = formatDate(key, *v);
  }
}

// --- simdjson ----------------------------------------------------------------------------------

// The value under the key, or std::nullopt when the key is missing or holds null.
std::optional<simdjson::dom::element> simdPresent(simdjson::dom::object o, std::string_view key) {
  simdjson::dom::element value;
  const simdjson::error_code error = o[key].get(value);
  if (error == simdjson::NO_SUCH_FIELD) {
    return std::nullopt;
  }
  if (error != simdjson::SUCCESS) {
    fail(key, simdjson::error_message(error));
  }
  if (value.is_null()) {
    return std::nullopt;
  }
  return value;
}

std::string simdRequiredText(simdjson::dom::object o, std::string_view key) {
  simdjson::dom::element value;
  if (o[key].get(value) != simdjson::SUCCESS) {
    fail(key, "missing");
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    fail(key, value.is_null() ? "null" : "expected text");
  }
  return std::string(text);
}

std::optional<std::string> simdText(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) {
    fail(key, "expected text");
  }
  return std::string(text);
}

std::optional<bool> simdBool(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  bool flag = false;
  if (value->get_bool().get(flag) != simdjson::SUCCESS) {
    fail(key, "expected a boolean");
  }
  return flag;
}

std::optional<Date> simdDate(simdjson::dom::object o, std::string_view key) {
  const std::optional<simdjson::dom::element> value = simdPresent(o, key);
  if (!value.has_value()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) {
    fail(key, "expected a date text");
  }
  return parseDate(key, text);
}

}  // namespace

PlainMessage decodeMessageBoost(const boost::json::value& value) {
  if (!value.is_object()) {
    throw std::runtime_error("VornErpCore.Message: expected an object");
  }
  const boost::json::object& o = value.get_object();
  // Braced initialisers run in order, so the first failure is that of the first key.
  return PlainMessage{
      .id = boostRequiredText(o, "id"),
      .threadId = boostText(o, "thread_id"),
      .featureActionId = boostText(o, "feature_action_id"),
      .engineId = boostText(o, "engine_id"),
      .engineConfigurationId = boostText(o, "engine_configuration_id"),
      .isFeedbackPositive = boostBool(o, "is_feedback_positive"),
      .userId = boostText(o, "user_id"),
      .deviceId = boostText(o, "device_id"),
      .organizationId = boostText(o, "organization_id"),
      .projectId = boostText(o, "project_id"),
      .widgetId = boostText(o, "widget_id"),
      .widgetKey = boostText(o, "widget_key"),
      .widgetStateId = boostText(o, "widget_state_id"),
      .widgetStateKey = boostText(o, "widget_state_key"),
      .lastFeatureActionId = boostText(o, "last_feature_action_id"),
      .createdAt = boostDate(o, "created_at"),
      .updatedAt = boostDate(o, "updated_at"),
      .isVirtual = boostBool(o, "is_virtual"),
      .msgSpecificId = boostText(o, "msg_specific_id"),
      .schemaName = boostText(o, "schema_name"),
      .tableNameAttribute = boostText(o, "table_name"),
      .workflowId = boostText(o, "workflow_id"),
      .contentEmbedding = boostText(o, "content_embedding"),
  };
}

boost::json::object encodeMessageBoost(const PlainMessage& m) {
  boost::json::object o;
  o.reserve(23);  // every key, as the library's encoder reserves
  boostPutText(o, "id", *m.id);
  boostPut(o, "thread_id", m.threadId);
  boostPut(o, "feature_action_id", m.featureActionId);
  boostPut(o, "engine_id", m.engineId);
  boostPut(o, "engine_configuration_id", m.engineConfigurationId);
  boostPut(o, "is_feedback_positive", m.isFeedbackPositive);
  boostPut(o, "user_id", m.userId);
  boostPut(o, "device_id", m.deviceId);
  boostPut(o, "organization_id", m.organizationId);
  boostPut(o, "project_id", m.projectId);
  boostPut(o, "widget_id", m.widgetId);
  boostPut(o, "widget_key", m.widgetKey);
  boostPut(o, "widget_state_id", m.widgetStateId);
  boostPut(o, "widget_state_key", m.widgetStateKey);
  boostPut(o, "last_feature_action_id", m.lastFeatureActionId);
  boostPut(o, "created_at", m.createdAt);
  boostPut(o, "updated_at", m.updatedAt);
  boostPut(o, "is_virtual", m.isVirtual);
  boostPut(o, "msg_specific_id", m.msgSpecificId);
  boostPut(o, "schema_name", m.schemaName);
  boostPut(o, "table_name", m.tableNameAttribute);
  boostPut(o, "workflow_id", m.workflowId);
  boostPut(o, "content_embedding", m.contentEmbedding);
  return o;
}

PlainMessage decodeMessageNlohmann(const nlohmann::json& j) {
  if (!j.is_object()) {
    throw std::runtime_error("VornErpCore.Message: expected an object");
  }
  const auto id = j.find("id");
  if (id == j.end()) {
    fail("id", "missing");
  }
  if (!id->is_string()) {
    fail("id", id->is_null() ? "null" : "expected text");
  }
  PlainMessage m{.id = id->get_ref<const std::string&>()};
  m.threadId = nlohmannText(j, "thread_id");
  m.featureActionId = nlohmannText(j, "feature_action_id");
  m.engineId = nlohmannText(j, "engine_id");
  m.engineConfigurationId = nlohmannText(j, "engine_configuration_id");
  m.isFeedbackPositive = nlohmannBool(j, "is_feedback_positive");
  m.userId = nlohmannText(j, "user_id");
  m.deviceId = nlohmannText(j, "device_id");
  m.organizationId = nlohmannText(j, "organization_id");
  m.projectId = nlohmannText(j, "project_id");
  m.widgetId = nlohmannText(j, "widget_id");
  m.widgetKey = nlohmannText(j, "widget_key");
  m.widgetStateId = nlohmannText(j, "widget_state_id");
  m.widgetStateKey = nlohmannText(j, "widget_state_key");
  m.lastFeatureActionId = nlohmannText(j, "last_feature_action_id");
  m.createdAt = nlohmannDate(j, "created_at");
  m.updatedAt = nlohmannDate(j, "updated_at");
  m.isVirtual = nlohmannBool(j, "is_virtual");
  m.msgSpecificId = nlohmannText(j, "msg_specific_id");
  m.schemaName = nlohmannText(j, "schema_name");
  m.tableNameAttribute = nlohmannText(j, "table_name");
  m.workflowId = nlohmannText(j, "workflow_id");
  m.contentEmbedding = nlohmannText(j, "content_embedding");
  return m;
}

nlohmann::json encodeMessageNlohmann(const PlainMessage& m) {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = *m.id;
  nlohmannPut(j, "thread_id", m.threadId);
  nlohmannPut(j, "feature_action_id", m.featureActionId);
  nlohmannPut(j, "engine_id", m.engineId);
  nlohmannPut(j, "engine_configuration_id", m.engineConfigurationId);
  nlohmannPut(j, "is_feedback_positive", m.isFeedbackPositive);
  nlohmannPut(j, "user_id", m.userId);
  nlohmannPut(j, "device_id", m.deviceId);
  nlohmannPut(j, "organization_id", m.organizationId);
  nlohmannPut(j, "project_id", m.projectId);
  nlohmannPut(j, "widget_id", m.widgetId);
  nlohmannPut(j, "widget_key", m.widgetKey);
  nlohmannPut(j, "widget_state_id", m.widgetStateId);
  nlohmannPut(j, "widget_state_key", m.widgetStateKey);
  nlohmannPut(j, "last_feature_action_id", m.lastFeatureActionId);
  nlohmannPut(j, "created_at", m.createdAt);
  nlohmannPut(j, "updated_at", m.updatedAt);
  nlohmannPut(j, "is_virtual", m.isVirtual);
  nlohmannPut(j, "msg_specific_id", m.msgSpecificId);
  nlohmannPut(j, "schema_name", m.schemaName);
  nlohmannPut(j, "table_name", m.tableNameAttribute);
  nlohmannPut(j, "workflow_id", m.workflowId);
  nlohmannPut(j, "content_embedding", m.contentEmbedding);
  return j;
}

PlainMessage decodeMessageSimdjson(simdjson::dom::element element) {
  simdjson::dom::object o;
  if (element.get_object().get(o) != simdjson::SUCCESS) {
    throw std::runtime_error("VornErpCore.Message: expected an object");
  }
  return PlainMessage{
      .id = simdRequiredText(o, "id"),
      .threadId = simdText(o, "thread_id"),
      .featureActionId = simdText(o, "feature_action_id"),
      .engineId = simdText(o, "engine_id"),
      .engineConfigurationId = simdText(o, "engine_configuration_id"),
      .isFeedbackPositive = simdBool(o, "is_feedback_positive"),
      .userId = simdText(o, "user_id"),
      .deviceId = simdText(o, "device_id"),
      .organizationId = simdText(o, "organization_id"),
      .projectId = simdText(o, "project_id"),
      .widgetId = simdText(o, "widget_id"),
      .widgetKey = simdText(o, "widget_key"),
      .widgetStateId = simdText(o, "widget_state_id"),
      .widgetStateKey = simdText(o, "widget_state_key"),
      .lastFeatureActionId = simdText(o, "last_feature_action_id"),
      .createdAt = simdDate(o, "created_at"),
      .updatedAt = simdDate(o, "updated_at"),
      .isVirtual = simdBool(o, "is_virtual"),
      .msgSpecificId = simdText(o, "msg_specific_id"),
      .schemaName = simdText(o, "schema_name"),
      .tableNameAttribute = simdText(o, "table_name"),
      .workflowId = simdText(o, "workflow_id"),
      .contentEmbedding = simdText(o, "content_embedding"),
  };
}

std::vector<PlainMessage> decodeMessagesSimdjson(simdjson::dom::parser& parser,
                                                 const simdjson::padded_string& text) {
  simdjson::dom::element document;
  if (const simdjson::error_code error = parser.parse(text).get(document);
      error != simdjson::SUCCESS) {
    throw std::runtime_error(simdjson::error_message(error));
  }
  simdjson::dom::array array;
  if (document.get_array().get(array) != simdjson::SUCCESS) {
    throw std::runtime_error("expected an array of messages");
  }
  std::vector<PlainMessage> messages;
  messages.reserve(array.size());
  for (const simdjson::dom::element element : array) {
    messages.push_back(decodeMessageSimdjson(element));
  }
  return messages;
}


// Hand-written text writer into one buffer: the fastest form a writer without a library takes.
// Texts are checked with simdjson's UTF-8 validator, as ours are.
namespace {

void handPutText(std::string& out, bool& first, std::string_view key, std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    fail(key, "not UTF-8");
  }
  out.append(first ? "\"" : ",\"").append(key).append("\":");
  first = false;
  VornModels::appendJsonString(out, text);
}

void handPut(std::string& out, bool& first, std::string_view key,
             const std::optional<std::string>& v) {
  if (v.has_value()) {
    handPutText(out, first, key, *v);
  }
}

void handPut(std::string& out, bool& first, std::string_view key, const std::optional<bool>& v) {
  if (v.has_value()) {
    out.append(first ? "\"" : ",\"").append(key).append(*v ? "\":true" : "\":false");
    first = false;
  }
}

void handPut(std::string& out, bool& first, std::string_view key, const std::optional<Date>& v) {
  if (v.has_value()) {
    handPutText(out, first, key, formatDate(key, *v));
  }
}

}  // namespace

void appendMessageText(std::string& out, const PlainMessage& m) {
  bool first = true;
  out.push_back('{');
  handPutText(out, first, "id", *m.id);
  handPut(out, first, "thread_id", m.threadId);
  handPut(out, first, "feature_action_id", m.featureActionId);
  handPut(out, first, "engine_id", m.engineId);
  handPut(out, first, "engine_configuration_id", m.engineConfigurationId);
  handPut(out, first, "is_feedback_positive", m.isFeedbackPositive);
  handPut(out, first, "user_id", m.userId);
  handPut(out, first, "device_id", m.deviceId);
  handPut(out, first, "organization_id", m.organizationId);
  handPut(out, first, "project_id", m.projectId);
  handPut(out, first, "widget_id", m.widgetId);
  handPut(out, first, "widget_key", m.widgetKey);
  handPut(out, first, "widget_state_id", m.widgetStateId);
  handPut(out, first, "widget_state_key", m.widgetStateKey);
  handPut(out, first, "last_feature_action_id", m.lastFeatureActionId);
  handPut(out, first, "created_at", m.createdAt);
  handPut(out, first, "updated_at", m.updatedAt);
  handPut(out, first, "is_virtual", m.isVirtual);
  handPut(out, first, "msg_specific_id", m.msgSpecificId);
  handPut(out, first, "schema_name", m.schemaName);
  handPut(out, first, "table_name", m.tableNameAttribute);
  handPut(out, first, "workflow_id", m.workflowId);
  handPut(out, first, "content_embedding", m.contentEmbedding);
  out.push_back('}');
}

#ifdef VORNIX_BENCH_WITHOUT_ONDEMAND
bool onDemandKernelRuns() noexcept { return false; }
std::vector<PlainMessage> decodeMessagesOnDemand(const simdjson::padded_string&) { return {}; }
#endif

namespace internal {

void fail(std::string_view key, std::string_view problem) {
  std::string message(key);
  message.append(": ").append(problem);
  throw std::runtime_error(message);
}

Date parseDate(std::string_view key, std::string_view text) {
  std::optional<Date> date = Date::parse(text);
  if (!date.has_value()) {
    fail(key, "not a date");
  }
  return *date;
}

std::string formatDate(std::string_view key, Date date) {
  std::optional<std::string> text = date.toRfc3339();
  if (!text.has_value()) {
    fail(key, "date outside the writable years");
  }
  return std::move(*text);
}

}  // namespace internal
}  // namespace vornix::bench
