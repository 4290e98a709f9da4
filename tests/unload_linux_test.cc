// A host that loads the library and simply exits: the library's unload hook runs after
// the C++ exit handlers, and must find nothing of its own destroyed by them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using SetTokenEx = int (*)(const char*, const char*, const char*, const char*);

// Runs in a child: loads the library, uses its state, then leaves through exit().
[[noreturn]] void LoadUseAndExit() {
  void* library = dlopen(CORVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) _exit(2);
  auto set_token = reinterpret_cast<SetTokenEx>(dlsym(library, "SetTokenEx"));
  if (!set_token) _exit(3);
  set_token("TOKEN", "REFRESH", "{}", "{}");
  std::exit(0);
}

TEST(Unload, ExitingWithTheLibraryLoadedIsClean) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) LoadUseAndExit();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
