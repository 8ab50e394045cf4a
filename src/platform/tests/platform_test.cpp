#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>

#include "shell/run.h"
#include "platform/platform.h"

namespace quillet::platform {
namespace {

TEST(ContextThread, HasItsStackAndName) {
  std::size_t stack = 0;
  char name[32] = {};
  bool same_thread = true;
  pthread_t caller = pthread_self();
  std::string error;
  ASSERT_TRUE(run_on_thread(
      shell::kContextThreadStack, shell::kContextThreadName,
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        same_thread = pthread_equal(caller, pthread_self());
      },
      error))
      << error;
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "quillet-context");
  EXPECT_FALSE(same_thread);
}

TEST(ContextThread, ReportsTheSystemError) {
  std::string error;
  bool ran = false;
  // A stack larger than the address space cannot be had.
  EXPECT_FALSE(run_on_thread(
      std::size_t(1) << 62, "x", [&] { ran = true; }, error));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(error.empty());
}

TEST(RandomKeyBytes, DifferEachTime) { EXPECT_NE(random_key_bytes(), random_key_bytes()); }

TEST(DataDirectory, IsTheXdgDataFolderAndIdentifier) {
  // GLib reads XDG_DATA_HOME once; this process was started with it set by ctest.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (!xdg) GTEST_SKIP() << "XDG_DATA_HOME not set";
  EXPECT_EQ(data_directory(), std::string(xdg) + "/com.quillet.app");
}

TEST(ProgramIcon, DecodesAtTheAskedSize) {
  for (int size : {32, 48, 256}) {
    auto bitmaps = load_program_icon(program_icon_png(), size, size);
    ASSERT_TRUE(bitmaps) << size;
    EXPECT_EQ(bitmaps->width, size);
    auto image = shell::icon_rgba(*bitmaps);
    ASSERT_TRUE(image);
    // The corner is transparent, the middle opaque.
    EXPECT_EQ(image->rgba[3], 0);
    std::size_t mid = (std::size_t(size / 2) * size + size / 2) * 4;
    EXPECT_EQ(image->rgba[mid + 3], 255);
  }
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(load_program_icon(junk, 32, 32));
  EXPECT_FALSE(load_program_icon({}, 32, 32));
}

}  // namespace
}  // namespace quillet::platform
