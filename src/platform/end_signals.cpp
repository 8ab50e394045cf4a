/*
 * Turns SIGTERM, SIGINT and SIGHUP into GLib main-loop sources that call on_signal_ with the
 * signal number on each arrival, and removes them when destroyed.
 */
#include "end_signals.h"

#include <glib-unix.h>
#include <signal.h>

namespace quillet::platform {

// Freed by its source's destroy notify; it points at on_signal_, so the sources are removed in the
// destructor before that member goes.
struct EndSignals::Watch {
  std::function<void(int)>* on_signal;
  int signal;
};

EndSignals::EndSignals(std::function<void(int signal)> on_signal) : on_signal_(std::move(on_signal)) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          (*watch->on_signal)(watch->signal);
          return G_SOURCE_CONTINUE;
        },
        new Watch{&on_signal_, signal}, [](gpointer data) { delete static_cast<Watch*>(data); }));
}

EndSignals::~EndSignals() {
  for (unsigned source : sources_) g_source_remove(source);
}

}  // namespace quillet::platform
