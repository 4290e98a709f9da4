// Two processes on one journal: while another process holds its lock, TakeMicroPay and
// ResolvePendingPays fail at once and send nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

TEST(SafePayLock, AJournalLockedByAnotherProcessStopsTheCallAtOnce) {
  test::TestServer server;
  testing::ResetLibrary(server.Url());
  const std::string journal =
      (std::filesystem::temp_directory_path() / "corvane_safe_pay_lock.journal").string();
  std::remove(journal.c_str());
  int locked[2], done[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another till: takes the journal's lock, says so, and holds it until told to end.
    const int fd = open(journal.c_str(), O_RDWR | O_CREAT, 0644);
    const bool ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    char byte = ok ? 'y' : 'n';
    (void)!write(locked[1], &byte, 1);
    (void)!read(done[0], &byte, 1);
    _exit(ok ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  test::Buffer verdict, out, kind, code, detail;
  EXPECT_EQ(TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "x", "001", "",
                         R"({"phone":"1","psw":"2"})", journal.c_str(), 5, 60, verdict, out),
            0);
  // Whether an earlier call sent T1 only the journal says: unresolved, never not paid.
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_EQ(kind.text(), "invalid");
  EXPECT_EQ(code.text(), "journal-busy");
  EXPECT_EQ(ResolvePendingPays(journal.c_str(), "", out), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(std::filesystem::file_size(journal), 0u);

  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once the other process is gone the journal is free.
  EXPECT_EQ(ResolvePendingPays(journal.c_str(), "", out), 1);
  std::remove(journal.c_str());
}

}  // namespace
}  // namespace corvane
