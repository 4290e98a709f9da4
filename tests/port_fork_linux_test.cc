// Nonces come from the kernel's randomness: a forked child must not hand out what its
// parent hands out next, nor may many draws repeat one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "port/port.h"

namespace corvane::port {
namespace {

TEST(port_Random, AForkedChildDrawsItsOwn) {
  NewGuid();  // anything kept per process would now be shared with the child
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string guids = NewGuid() + NewGuid();
    const bool written =
        write(pipe_ends[1], guids.data(), guids.size()) == static_cast<ssize_t>(guids.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  const std::string parent = NewGuid() + NewGuid();
  std::string from_child(2 * 38, '\0');
  EXPECT_EQ(read(pipe_ends[0], from_child.data(), from_child.size()), 2 * 38);
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(from_child.substr(0, 38), parent.substr(0, 38));
  EXPECT_NE(from_child.substr(38), parent.substr(38));
}

TEST(port_Random, ManyDrawsNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(NewGuid());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace corvane::port
