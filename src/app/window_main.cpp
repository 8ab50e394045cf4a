// The window program, started by the launcher (launcher.cpp) as a first
// instance: the composition root of the real platform, the commands
// library's plug-ins and groups, and the shell's start-up order over them.
#include <cstdlib>
#include <exception>
#include <string>

#include "commands/capability.h"
#include "commands/desktop.h"
#include "commands/shell_commands.h"
#include "commands/single_instance.h"
#include "platform/end_signals.h"
#include "platform/gtk_shell.h"
#include "platform/platform.h"
#include "shell/run.h"
#include "window_handoff.h"

int main() {
  using namespace quillet;
  std::unique_ptr<commands::InstanceLock> instance;
  const std::string variable(app::kHandoffVariable);
  if (const char* handed = std::getenv(variable.c_str())) {
    instance = commands::InstanceLock::adopt(handed);
    // Not for the web view's own processes.
    unsetenv(variable.c_str());
  }
  if (!instance) {
    // Started directly: the same checks as the launcher's.
    instance = app::claim_first_instance(commands::process_arguments());
    if (!instance) return 0;
  }

  // From here on, a signal to end the program closes it as its window's
  // close button does, down to the lock handed over below.
  shell::EndRequests ends(platform::end_with_signal);
  platform::EndSignals signals([&ends](int signal) { ends.request(signal); });

  shell::ShellExtensions extensions = shell::default_extensions();
  commands::install(extensions, instance.get());
  int code = 0;
  {
    platform::GtkEnvironment env;
    env.may_hand_out = [](const shell::AppContext& context, std::string_view url) {
      return context.capabilities && commands::opener_may_open(*context.capabilities, url);
    };
    env.hand_out = commands::open_with_default_handler;
    code = shell::run_with(env, std::move(extensions), &ends);
  }
  // WebKit's helper processes end after the shell has let go of them, the
  // network process writing the page's local storage as it goes; the next
  // start may only read it after that. A helper that hangs keeps no one out
  // for long. Further starts meanwhile take over once the lock is free: the
  // single-instance plug-in closed the endpoint as the loop ended.
  platform::wait_for_child_processes(app::kHelpersLimit);
  // The lock goes before the process does: the next start is the first.
  instance.reset();
  return code;
}
