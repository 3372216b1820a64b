// The one instance of Boost.JSON's parser over JsonEventHandler: the record reader's elements,
// and parseJson's trees.
#include "vornix/containers/internal/json_event_handler.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/system/system_error.hpp>

#include "vornix/containers/json_container.h"

namespace vornix {

namespace internal {

JsonElementParser::JsonElementParser() : parser_(recordParseOptions()) {}
JsonElementParser::~JsonElementParser() = default;

std::size_t JsonElementParser::parse(std::string_view input, boost::json::error_code& error) {
  // Drops the last parse's state but not the handler's, which start() must have set for this
  // element.
  parser_.reset();
  // False says no more input follows, so a value cut off is an error; text after a complete value
  // is not.
  return parser_.write_some(false, input.data(), input.size(), error);
}

}  // namespace internal

boost::json::value parseJsonPrefix(std::string_view text, std::size_t& used,
                                   boost::json::error_code& error) {
  boost::json::basic_parser<internal::JsonEventHandler> parser(internal::recordParseOptions());
  // Must come before the first event, since the handler's callbacks branch on the mode set here.
  parser.handler().startTree({});
  used = parser.write_some(false, text.data(), text.size(), error);
  // After an error the stack may hold an unfinished value, which cannot be released.
  return error ? boost::json::value() : parser.handler().releaseTree();
}

boost::json::value parseJson(std::string_view text) {
  std::size_t used = 0;
  boost::json::error_code error;
  boost::json::value value = parseJsonPrefix(text, used, error);
  // For "{}{}" `used` is 2 of 4, which becomes extra_data.
  if (!error && used < text.size()) {
    error = boost::json::error::extra_data;
  }
  if (error) {
    throw boost::system::system_error(error);
  }
  return value;
}

}  // namespace vornix
