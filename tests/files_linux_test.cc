// The files a host names to the library (the settings file, ca_file, the diagnostic log, the
// journal) when they are no regular file, or too large: each call fails at once, naming the
// file, and sends nothing; and the files the library makes are the user's own (0600).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "corvane.h"
#include "diag/log.h"
#include "support/environment.h"
#include "support/fixture.h"
#include "support/returns.h"

namespace corvane {
namespace {

using test::Buffer;

constexpr char kLogin[] = R"({"phone":"1","psw":"2"})";

enum class Role { kSettings, kCaFile, kLog, kJournal };
enum class Kind { kFifo, kEndless, kFolder, kTooLarge };

const char* RoleName(Role role) {
  constexpr const char* kNames[] = {"SettingsFile", "CaFile", "LogFile", "Journal"};
  return kNames[static_cast<int>(role)];
}
const char* KindName(Kind kind) {
  constexpr const char* kNames[] = {"Fifo", "DevZero", "Folder", "TooLarge"};
  return kNames[static_cast<int>(kind)];
}

// The bound each reader keeps (src/abi/library.cc, src/payflow/journal.cc); the log is only
// appended to, so it has none.
uint64_t BoundOf(Role role) {
  switch (role) {
    case Role::kSettings:
      return uint64_t{1} << 20;
    case Role::kCaFile:
      return uint64_t{16} << 20;
    case Role::kJournal:
      return uint64_t{64} << 20;
    case Role::kLog:
      break;
  }
  return 0;
}

struct FileCase {
  Role role;
  Kind kind;
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  for (Role role : {Role::kSettings, Role::kCaFile, Role::kLog, Role::kJournal}) {
    for (Kind kind : {Kind::kFifo, Kind::kEndless, Kind::kFolder, Kind::kTooLarge}) {
      if (kind == Kind::kTooLarge && BoundOf(role) == 0) continue;
      cases.push_back({role, kind});
    }
  }
  return cases;
}

class Files : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = std::filesystem::temp_directory_path() / ("corvane_files_" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ConfigureLog({});
    test::UnsetEnvironment("CORVANE_CONFIG");
    testing::ResetLibrary(server.Url());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ClientTest::TearDown();
  }

  std::string Path(const char* name) const { return (folder_ / name).string(); }

  // A file of the kind asked for, for a reader whose bound is bound.
  std::string Make(Kind kind, uint64_t bound) const {
    switch (kind) {
      case Kind::kFifo: {
        const std::string fifo = Path("fifo");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        return fifo;
      }
      case Kind::kEndless:
        return "/dev/zero";
      case Kind::kFolder:
        return folder_.string();
      case Kind::kTooLarge: {
        // One byte past the bound, and sparse: nothing is written to the disk.
        const std::string large = Path("large");
        std::ofstream(large).put('x');
        std::filesystem::resize_file(large, bound + 1);
        return large;
      }
    }
    return {};
  }

  std::filesystem::path folder_;
};

class NoRegularFile : public Files, public ::testing::WithParamInterface<FileCase> {};

// Nothing hangs, the refusal names the file, and nothing is sent but the call a log that
// cannot be written leaves as it was.
TEST_P(NoRegularFile, FailsAtOnceNamingTheFile) {
  const FileCase& c = GetParam();
  const std::string file = Make(c.kind, BoundOf(c.role));
  const std::string what = std::string(RoleName(c.role)) + " as " + KindName(c.kind);
  size_t sent = 0;
  switch (c.role) {
    case Role::kSettings:
    case Role::kCaFile: {
      std::string settings = file;
      if (c.role == Role::kCaFile) {
        settings = Path("corvane.ini");
        std::ofstream(settings) << "[service]\nendpoint=http://127.0.0.1:" << server.port()
                                << "\n[tls]\nca_file=" << file << "\n";
      }
      test::SetEnvironment("CORVANE_CONFIG", settings);
      test::MustReturn(what, [] { testing::ReloadLibrary(); });
      const std::string expected =
          c.role == Role::kSettings
              ? "settings file " + file + ": the file cannot be read"
              : "settings file " + settings + ", line 4: ca_file " + file + " cannot be read";
      EXPECT_EQ(Library().refusal, expected);
      break;
    }
    case Role::kLog: {
      LoggedIn();
      // The smallest cap, which a folder's own size passes: nothing is moved aside.
      ConfigureLog({file, LogLevel::kCalls, 1});
      server.Script(test::Json(R"({"status":"0","errMsg":"","openId":"o1"})"));
      Buffer out, kind, code, detail;
      CorvaneBool result = 0, outcome = 0;
      // The outcome is the calling thread's.
      test::MustReturn(what, [&] {
        result = GetMemberInfo("o1", out);
        outcome = GetLastOutcome(kind, code, detail);
      });
      EXPECT_EQ(result, 1) << "a log that cannot be written fails no call";
      sent = 1;
      EXPECT_TRUE(std::filesystem::exists(file));
      EXPECT_FALSE(std::filesystem::exists(file + ".1"));
      ASSERT_EQ(outcome, 1);
      EXPECT_EQ(detail.text(), "the diagnostic log " + file + " cannot be written");
      break;
    }
    case Role::kJournal: {
      LoggedIn();
      Buffer verdict, out, kind, code, detail;
      CorvaneBool result = 1, outcome = 0;
      test::MustReturn(what, [&] {
        result = TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "s", "001", "", kLogin,
                              file.c_str(), 5, 10, verdict, out);
        outcome = GetLastOutcome(kind, code, detail);
      });
      EXPECT_EQ(result, 0);
      // Whether an earlier call sent T1 only a readable journal could say.
      EXPECT_EQ(verdict.text(), "unresolved");
      EXPECT_EQ(out.text(),
                "the journal '" + file + "' cannot be opened or read; nothing was sent");
      ASSERT_EQ(outcome, 1);
      EXPECT_EQ(code.text(), "journal-unusable");
      test::MustReturn(what, [&] { result = ResolvePendingPays(file.c_str(), kLogin, out); });
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out.text(),
                "the journal '" + file + "' cannot be opened or read; nothing was sent");
      break;
    }
  }
  EXPECT_EQ(server.RequestCount(), sent);
}

INSTANTIATE_TEST_SUITE_P(RoleAndKind, NoRegularFile, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) {
                           return std::string(RoleName(info.param.role)) +
                                  KindName(info.param.kind);
                         });

// The journal and the log hold what a till sells and does: for the user alone, whatever the
// host's umask lets others have.
TEST_F(Files, TheJournalAndTheLogAreMadeForTheUserAlone) {
  const mode_t before = umask(022);
  const std::string journal = Path("sales.journal");
  const std::string log = Path("corvane.log");
  LoggedIn();
  ConfigureLog({log, LogLevel::kCalls, 1024});
  Buffer out;
  EXPECT_EQ(ResolvePendingPays(journal.c_str(), kLogin, out), 1) << out.text();
  umask(before);
  for (const std::string& made : {journal, log}) {
    struct stat status {};
    ASSERT_EQ(stat(made.c_str(), &status), 0) << made;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << made;
  }
}

}  // namespace
}  // namespace corvane
