// Prints the sanitizer runtime's stack trace of a named function. The test around it passes only
// when that frame carries the function's name and source line, which reports and name-based
// suppressions need (without llvm-symbolizer every frame is `<null>` or a bare address).
#include <sanitizer/common_interface_defs.h>

#include <cstdio>

namespace {

[[gnu::noinline]] void vornixSymbolizerProbe() {
  __sanitizer_print_stack_trace();
  // Keeps the call from becoming a tail call, which would drop this frame.
  std::fflush(stderr);
}

}  // namespace

int main() {
  std::fputs("The frame below must read vornixSymbolizerProbe() with its file and line; `<null>` or "
             "a bare address means the sanitizer runtime found no llvm-symbolizer (Debian: "
             "package llvm-14, which scripts/deps.sh installs).\n",
             stderr);
  vornixSymbolizerProbe();
  return 0;
}
