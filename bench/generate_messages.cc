// Writes N messages as JSON lines to standard output, for the end-to-end runs of
// bench/end_to_end.sh (see writeMessageLines in bench/bench_data.h).
//
//   generate_messages 1000000 > messages.jsonl
#include <cstdio>
#include <cstdlib>

#include "bench/bench_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_messages COUNT\n");
    return 2;
  }
  const unsigned long long count = std::strtoull(argv[1], nullptr, 10);
  return vornix::bench::writeMessageLines(count, stdout) ? 0 : 1;
}
