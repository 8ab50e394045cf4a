/*
 * Gathers the system calls the shell makes outside its windows. It reads kernel random bytes, runs
 * a body on a named thread and waits for it, decodes the embedded PNG icon into packed BGRA, and
 * waits with a deadline for child processes while the default GLib main context keeps running.
 */
#include "platform.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quillet::platform {

std::array<std::uint8_t, 16> random_key_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom can fill fewer bytes than asked or be cut short by a signal, so the loop asks again
  // for the rest until all 16 are set; any other error throws.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source: ") + std::strerror(errno));
    }
    got += std::size_t(n);
  }
  return bytes;
}

namespace {
struct ThreadStart {
  const std::function<void()>* body;
  std::string name;
};

// start points into run_on_thread's stack frame, which stays alive because that call joins this
// thread before returning.
void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}
}  // namespace

bool run_on_thread(std::size_t stack_size, std::string_view name, const std::function<void()>& body,
                   std::string& error) {
  // Linux thread names hold at most 15 bytes plus the terminator, so a longer name is cut here
  // rather than making pthread_setname_np fail.
  ThreadStart start{&body, std::string(name.substr(0, 15))};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc == 0) rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

std::optional<shell::IconBitmaps> load_program_icon(std::span<const std::uint8_t> png, int width, int height) {
  if (png.empty()) return std::nullopt;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
  // Aspect ratio is not kept, so the result is exactly width by height.
  GdkPixbuf* loaded = gdk_pixbuf_new_from_stream_at_scale(stream, width, height, FALSE, nullptr, nullptr);
  g_object_unref(stream);
  if (!loaded) return std::nullopt;
  // Alpha is added where absent so that every source pixel is four bytes wide.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded) : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  shell::IconBitmaps out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.bgra.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Source rows are addressed by rowstride, which may exceed width times four, while the
      // output is packed; each pixel is swapped, so R 10, G 20, B 30, A 255 becomes 30, 20, 10,
      // 255.
      const guint8* s = pixels + y * stride + x * 4;
      std::uint8_t* d = &out.bgra[(std::size_t(y) * out.width + x) * 4];
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }
  g_object_unref(pixbuf);
  return out;
}

bool wait_for_child_processes(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Reaps an ended child without blocking: a pid loops at once to reap the next, 0 means some
    // still run, ECHILD means none are left, and any other error ends the wait with false.
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return errno == ECHILD;
    // Signals heard on the main context are answered while waiting, one round
    // at a time: draining all could go on for ever where a timer is due again
    // after every round, as on a busy machine.
    g_main_context_iteration(nullptr, FALSE);
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quillet::platform
