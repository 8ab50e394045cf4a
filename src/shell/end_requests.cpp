#include "end_requests.h"

#include "run.h"

namespace quillet::shell {

void EndRequests::request(int signal) {
  if (++requests_ > 1) {
    end_now_(signal);
    return;
  }
  if (!shell_) return;
  // With no window left to close, nothing else would end the loop.
  if (shell_->window_labels().empty())
    shell_->exit(0);
  else
    shell_->close_windows();
}

}  // namespace quillet::shell
