// The process entry: everything happens in run(), which never returns.
#include "lib/run.h"

namespace quillet {
[[noreturn]] void program_entry() { shell::run(); }
}  // namespace quillet

int main() { quillet::program_entry(); }
