/*
 * Hands each JSON value in a text to a visitor, together with its line. readJsonInput looks at the
 * first character that is not blank and picks a reader. readArray moves a Cursor through the text,
 * so its line count follows every character passed, while readLines cuts the text at newlines and
 * counts them itself. In both, a syntax error reaches the visitor as an item without a value.
 */
#include "cli/json_input.h"

#include <algorithm>
#include <boost/system/system_error.hpp>

#include "vornix/containers/json_container.h"

namespace vornix::cli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks a text, keeping the line of the current position.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::size_t line() const noexcept { return line_; }
  bool atEnd() const noexcept { return position_ == text_.size(); }
  char peek() const noexcept { return text_[position_]; }
  std::string_view rest() const noexcept { return text_.substr(position_); }

  // Counts the newlines in the skipped span, so one jump over a value that covers several lines
  // keeps line_ right. A count past the end stops at the end.
  void advance(std::size_t count) noexcept {
    const std::size_t end = std::min(text_.size(), position_ + count);
    line_ += static_cast<std::size_t>(
        std::count(text_.begin() + static_cast<std::ptrdiff_t>(position_),
                   text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    position_ = end;
  }
  void skipBlanks() noexcept {
    while (!atEnd() && isBlank(peek())) {
      advance(1);
    }
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
};

std::string syntaxError(const boost::json::error_code& error) {
  return "not valid JSON: " + error.message();
}

// Elements of one top-level array: parseJsonPrefix reads each one and says where it ends; only
// the punctuation between them is read here.
void readArray(Cursor& cursor, const std::function<bool(const JsonInputItem&)>& visit) {
  cursor.advance(1);  // '['
  cursor.skipBlanks();
  if (!cursor.atEnd() && cursor.peek() == ']') {
    cursor.advance(1);
  } else {
    while (true) {
      const std::size_t line = cursor.line();
      boost::json::error_code error;
      std::size_t used = 0;
      boost::json::value value = parseJsonPrefix(cursor.rest(), used, error);
      if (error) {
        // Moving by `used` first makes the reported line the one where the parser stopped, not the
        // one where the element began.
        cursor.advance(used);
        visit(JsonInputItem{cursor.line(), std::nullopt, syntaxError(error)});
        return;
      }
      const JsonInputItem item{line, std::move(value), {}};
      cursor.advance(used);
      if (!visit(item)) {
        return;
      }
      cursor.skipBlanks();
      if (!cursor.atEnd() && cursor.peek() == ',') {
        // After a comma the loop expects another element, so in "[1,]" the ']' goes to the parser
        // instead of closing the array.
        cursor.advance(1);
        cursor.skipBlanks();
        continue;
      }
      if (!cursor.atEnd() && cursor.peek() == ']') {
        cursor.advance(1);
        break;
      }
      visit(JsonInputItem{cursor.line(), std::nullopt, "not valid JSON: expected ',' or ']'"});
      return;
    }
  }
  // Reached only through a closing ']'; the other ways out of the loop return.
  cursor.skipBlanks();
  if (!cursor.atEnd()) {
    visit(JsonInputItem{cursor.line(), std::nullopt, "not valid JSON: text after the array"});
  }
}

void readLines(std::string_view text, const std::function<bool(const JsonInputItem&)>& visit) {
  std::size_t line = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    ++line;
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view content = text.substr(start, end - start);
    // For a last line without a newline this gives text.size() + 1, which ends the loop.
    start = end + 1;
    if (std::all_of(content.begin(), content.end(), isBlank)) {
      continue;
    }
    JsonInputItem item{line, std::nullopt, {}};
    try {
      item.value = parseJson(content);
    } catch (const boost::system::system_error& e) {
      item.error = syntaxError(e.code());
    }
    if (!visit(item)) {
      return;
    }
  }
}

}  // namespace

void readJsonInput(std::string_view text, const std::function<bool(const JsonInputItem&)>& visit) {
  Cursor cursor(text);
  cursor.skipBlanks();
  if (!cursor.atEnd() && cursor.peek() == '[') {
    readArray(cursor, visit);
  } else {
    // Gets the whole text, not the cursor's rest, so that leading blank lines are counted.
    readLines(text, visit);
  }
}

}  // namespace vornix::cli
