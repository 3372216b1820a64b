// Writes N messages as JSON lines to standard output, for the end-to-end runs of
// bench/end_to_end.sh: the suite's 100 000 messages as their sources hold them (dates in four
// forms, some attributes null), repeated as often as needed with the first eight digits of each
// id replaced by the repetition's number, so every id stays unique.
//
//   generate_messages 1000000 > messages.jsonl
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "vornix/containers/json_container.h"
#include "vornix/platform/any_value.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_messages COUNT\n");
    return 2;
  }
  const unsigned long long count = std::strtoull(argv[1], nullptr, 10);
  const boost::json::value sources = vornix::parseJson(vornix::bench::messageData().json);
  std::vector<std::string> lines;
  for (const boost::json::value& source : sources.as_array()) {
    std::string line = VornModels::compactJson(source);
    if (line.rfind("{\"id\":\"", 0) != 0) {
      std::fprintf(stderr, "generate_messages: a message does not start with its id\n");
      return 1;
    }
    lines.push_back(std::move(line) + "\n");
  }
  constexpr std::size_t kIdStart = 7;  // after {"id":"
  std::string out;
  for (unsigned long long i = 0; i < count; ++i) {
    std::string& line = lines[i % lines.size()];
    char digits[17];
    std::snprintf(digits, sizeof digits, "%08llx", (i / lines.size()) & 0xffffffffULL);
    line.replace(kIdStart, 8, digits, 8);
    out += line;
    if (out.size() >= (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
