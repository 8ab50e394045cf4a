// The composition root: the real platform, the commands library's plug-ins
// and groups, and the shell's start-up order over them.
#include <exception>
#include <string>

#include "commands/shell_commands.h"
#include "commands/single_instance.h"
#include "platform/gtk_shell.h"
#include "platform/platform.h"
#include "shell/run.h"

int main() {
  using namespace quillet;
  // Before GTK, WebKit or GL start: the private profile, the drivers' caches
  // inside it, and the single-instance check, so that a further start hands
  // over in milliseconds and needs no display.
  std::unique_ptr<commands::InstanceLock> instance;
  try {
    const std::string profile = platform::prepare_data_directory();
    platform::keep_driver_caches_in(profile);
    instance = commands::claim_or_hand_over(profile, std::string(shell::kIdentifier));
  } catch (const std::exception& e) {
    shell::fatal(std::string(shell::kShellFailure) + "single-instance: " + e.what());
  }
  if (!instance) return 0;

  shell::ShellExtensions extensions = shell::default_extensions();
  commands::install(extensions, instance.get());
  int code = 0;
  {
    platform::GtkEnvironment env;
    code = shell::run_with(env, std::move(extensions));
  }
  // The lock goes before the process does: the next start is the first.
  instance.reset();
  return code;
}
