// Test support: JSON texts to objects and back, so cases can be written as readable JSON.
#pragma once

#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace vornix::testing {

inline boost::json::object jsonObject(std::string_view text) {
  return boost::json::parse(text).as_object();
}

inline std::string jsonText(const boost::json::object& object) {
  return boost::json::serialize(object);
}

}  // namespace vornix::testing
