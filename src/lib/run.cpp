/*
 * Builds the extension set, adds the commands when QUILLET_HAVE_COMMANDS is defined, runs the
 * shell in a GTK environment and exits with its code.
 */
#include <cstdlib>

#include "platform/gtk_shell.h"
#include "run.h"

namespace quillet::shell {

void run() {
  ShellExtensions extensions = default_extensions();
#ifdef QUILLET_HAVE_COMMANDS
  commands::install(extensions);
#endif
  int code = 0;
  {
    // std::exit skips destructors of locals, so this scope ends env first.
    platform::GtkEnvironment env;
    code = run_with(env, std::move(extensions));
  }
  std::exit(code);
}

}  // namespace quillet::shell
