// A terminal sends Ctrl+C, and its hang-up, to every process in its job's
// process group. Had WebKit's helpers been in it, they would end at once,
// the network process with the page's last writes to local storage unwritten,
// while the program was still closing its window. So the program runs in a
// process group of its own, and the process that was started stays in the
// job to pass those signals on to it.
#pragma once

namespace quillet::platform {

// Forks. The child, in a process group of its own, returns and goes on with
// the start; it is sent SIGTERM should this process die before it. This
// process hands SIGTERM, SIGINT and SIGHUP on to the child, waits for it, and
// ends as it ended: it never returns. A fork that fails returns in this
// process, which then goes on with the start itself.
void continue_in_own_process_group();

}  // namespace quillet::platform
