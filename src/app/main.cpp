// The composition root: the real platform, the commands library's plug-ins
// and groups, and the shell's start-up order over them.
#include <cstdlib>

#include "commands/shell_commands.h"
#include "platform/gtk_shell.h"
#include "shell/run.h"

int main() {
  using namespace quillet;
  shell::ShellExtensions extensions = shell::default_extensions();
  commands::install(extensions);
  int code = 0;
  {
    platform::GtkEnvironment env;
    code = shell::run_with(env, std::move(extensions));
  }
  std::exit(code);
}
