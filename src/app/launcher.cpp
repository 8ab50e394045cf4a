// The program as started: it stays in the job that started it and passes the
// signals to end on, while a child in a process group of its own makes the
// profile private, then takes the profile's single-instance lock or hands its
// arguments to the instance that holds it. Only a first instance goes on to
// the window program, exec()ed in that child with the lock: a further start
// loads neither GTK, WebKit nor GL, so it needs no display and is over in
// milliseconds.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands/single_instance.h"
#include "platform/relay.h"
#include "shell/run.h"
#include "window_handoff.h"

namespace {

// The window program lies beside this one.
std::string window_program() {
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) throw std::runtime_error(std::string("cannot find this program: ") + std::strerror(errno));
  self.resize(static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + std::string(quillet::app::kWindowProgram);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillet;
  platform::continue_in_own_process_group();
  auto instance = app::claim_first_instance(std::vector<std::string>(argv, argv + argc));
  if (!instance) return 0;
  std::string handed, program;
  try {
    program = window_program();
    handed = instance->release_for_exec();
  } catch (const std::exception& e) {
    shell::fatal(std::string(shell::kShellFailure) + "single-instance: " + e.what());
  }
  setenv(std::string(app::kHandoffVariable).c_str(), handed.c_str(), 1);
  // The same arguments, the program path first as it was given.
  execv(program.c_str(), argv);
  shell::fatal(std::string(shell::kShellFailure) + "cannot start " + program + ": " + std::strerror(errno));
}
