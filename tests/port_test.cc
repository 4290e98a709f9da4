// The port layer, the same expectations on every platform. Known answers come from sha1sum
// and openssl (tools/make_crypto_vectors.sh).
#include "port/port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "port/port_internal.h"
#include "support/aes_decrypt.h"
#include "support/code_page.h"
#include "support/counting_listener.h"
#include "support/gbk_conversions.h"
#include "support/listener.h"
#include "support/returns.h"
#include "support/vectors.h"

namespace corvane::port {
namespace {

// The Windows runner (cmake/wine-run.sh.in) gives the process code page 936; a Linux test
// process stays in the C locale, which counts as UTF-8.
// Suites are named port_*: ctest selects Linux tests by these names (ctest -R port).
const bool kWindows = std::filesystem::path::preferred_separator == '\\';

using corvane::test::AesCbcDecrypt;
using corvane::test::ListenLoopback;
using corvane::test::ReadVectors;

template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// --- Sha1 --------------------------------------------------------------------------------

TEST(port_Sha1, MatchesSha1sum) {
  const auto expected = ReadVectors("sha1_digests.txt");
  const std::map<std::string, std::string> inputs = {
      {"empty", ""},
      {"abc", "abc"},
      {"chinese", "中文"},
      {"embedded_nul", std::string("a\0b", 3)},
      {"million_a", std::string(1000000, 'a')},
  };
  ASSERT_EQ(expected.size(), inputs.size());
  for (const auto& [name, data] : inputs) {
    ASSERT_EQ(expected.count(name), 1u) << name;
    EXPECT_EQ(Hex(Sha1(data)), expected.at(name)) << name;
  }
}

// --- AES-CBC -----------------------------------------------------------------------------

std::string Bytes(int first, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

TEST(port_AesCbc, MatchesOpenssl) {
  std::string cipher;
  ASSERT_TRUE(AesCbcEncrypt(Bytes(0x00, 32), Bytes(0xF0, 16), "abc", &cipher));
  EXPECT_EQ(Hex(cipher), ReadVectors("aes_cbc_raw.txt").at("raw_256_abc"));
}

// A thread keeps its cipher keyed between requests; a new key, a new IV or a failed
// decryption in between must leave nothing behind.
TEST(port_AesCbc, KeysAndIvsInTurnEachGiveTheirOwnAnswer) {
  const std::string expected = ReadVectors("aes_cbc_raw.txt").at("raw_256_abc");
  const std::string key = Bytes(0x00, 32), iv = Bytes(0xF0, 16);
  const std::string other_key = Bytes(0x10, 32), other_iv = Bytes(0x20, 16);
  std::string cipher, back;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(AesCbcEncrypt(key, iv, "abc", &cipher));
    EXPECT_EQ(Hex(cipher), expected);
    ASSERT_TRUE(AesCbcEncrypt(key, other_iv, "abc", &cipher));
    EXPECT_NE(Hex(cipher), expected);
    ASSERT_TRUE(AesCbcEncrypt(other_key, iv, "abc", &cipher));
    EXPECT_NE(Hex(cipher), expected);
    EXPECT_FALSE(AesCbcDecrypt(other_key, iv, std::string(16, 'x'), &back));
    ASSERT_TRUE(AesCbcEncrypt(key, iv, "abc", &cipher));
    ASSERT_TRUE(AesCbcDecrypt(key, iv, cipher, &back));
    EXPECT_EQ(back, "abc");
    ASSERT_TRUE(AesCbcDecrypt(key, iv, cipher, &back));  // the same key twice in a row
    EXPECT_EQ(back, "abc");
  }
}

TEST(port_AesCbc, RoundTripsEveryKeySizeAndLength) {
  const std::string iv = Bytes(0x40, 16);
  for (int key_size : {16, 24, 32}) {
    const std::string key = Bytes(0x80, key_size);
    for (size_t length : {0, 1, 15, 16, 17, 1000, 65536}) {
      std::string plain(length, '\0');
      for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 7);
      std::string cipher, back;
      ASSERT_TRUE(AesCbcEncrypt(key, iv, plain, &cipher)) << key_size << "/" << length;
      EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16);  // PKCS#7 always pads
      ASSERT_TRUE(AesCbcDecrypt(key, iv, cipher, &back)) << key_size << "/" << length;
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(port_AesCbc, RefusesBadArguments) {
  std::string out;
  EXPECT_FALSE(AesCbcEncrypt(Bytes(0, 15), Bytes(0, 16), "x", &out));
  EXPECT_FALSE(AesCbcEncrypt(Bytes(0, 33), Bytes(0, 16), "x", &out));
  EXPECT_FALSE(AesCbcEncrypt(Bytes(0, 16), Bytes(0, 8), "x", &out));
}

// The port's own decryption (the sandbox's) against the written-out one of the tests: the
// same plaintext back, and the same refusals of what is not a whole, well-padded ciphertext.
TEST(port_AesCbc, DecryptsAsTheIndependentInverse) {
  const std::string iv = Bytes(0x40, 16);
  for (int key_size : {16, 24, 32}) {
    const std::string key = Bytes(0x80, key_size);
    std::string cipher;
    ASSERT_TRUE(AesCbcEncrypt(key, iv, std::string(40, 'p'), &cipher));
    std::string broken_padding = cipher;
    broken_padding.back() ^= 1;
    const struct {
      const char* name;
      std::string key, iv, cipher;
    } kCases[] = {
        {"whole", key, iv, cipher},
        {"broken padding", key, iv, broken_padding},
        {"a block short of a byte", key, iv, cipher.substr(0, cipher.size() - 1)},
        {"empty", key, iv, ""},
        {"key of 15 bytes", Bytes(0x80, 15), iv, cipher},
        {"iv of 8 bytes", key, Bytes(0x40, 8), cipher},
    };
    for (const auto& c : kCases) {
      std::string mine, theirs;
      bool ok = corvane::port::AesCbcDecrypt(c.key, c.iv, c.cipher, &mine);
      ASSERT_EQ(ok, AesCbcDecrypt(c.key, c.iv, c.cipher, &theirs)) << key_size << " " << c.name;
      if (ok) {
        EXPECT_EQ(mine, theirs) << key_size << " " << c.name;
      }
    }
    std::string back;
    ASSERT_TRUE(corvane::port::AesCbcDecrypt(key, iv, cipher, &back));
    EXPECT_EQ(back, std::string(40, 'p'));
  }
}

// --- Identity, time, chance ----------------------------------------------------------------

TEST(port_NewGuid, RegistryFormUpperCaseVersion4) {
  const std::regex form(
      R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = NewGuid();
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(port_RandomBelow, StaysInRangeAndCoversIt) {
  EXPECT_EQ(RandomBelow(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t r = RandomBelow(10);
    ASSERT_LT(r, 10u);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 10u);
  for (uint32_t bound : {2u, 3u, 0x80000001u, 0xFFFFFFFFu}) {
    for (int i = 0; i < 200; ++i) ASSERT_LT(RandomBelow(bound), bound);
  }
}

TEST(port_LocalNow, AgreesWithTheCLibraryClock) {
  const std::time_t before = std::time(nullptr);
  const LocalTime now = LocalNow();
  const std::time_t after = std::time(nullptr);
  std::tm t{};
  t.tm_year = now.year - 1900;
  t.tm_mon = now.month - 1;
  t.tm_mday = now.day;
  t.tm_hour = now.hour;
  t.tm_min = now.minute;
  t.tm_sec = now.second;
  t.tm_isdst = -1;
  const std::time_t seen = std::mktime(&t);
  EXPECT_GE(seen, before - 2);
  EXPECT_LE(seen, after + 2);
}

// --- Code pages --------------------------------------------------------------------------

TEST(port_LocalNow, WithMsAgreesWithLocalNow) {
  for (int i = 0; i < 3; ++i) {
    const LocalStamp stamp = LocalNowWithMs();
    const LocalTime now = LocalNow();
    EXPECT_GE(stamp.millisecond, 0);
    EXPECT_LE(stamp.millisecond, 999);
    // The same day and minute, unless a minute turned in between: then the next try agrees.
    if (stamp.time.minute == now.minute) {
      EXPECT_EQ(stamp.time.year, now.year);
      EXPECT_EQ(stamp.time.day, now.day);
      EXPECT_EQ(stamp.time.hour, now.hour);
      return;
    }
  }
  ADD_FAILURE() << "LocalNowWithMs and LocalNow never agreed on the minute";
}

TEST(port_CurrentThreadId, DiffersBetweenThreads) {
  const uint64_t mine = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), mine);
  uint64_t other = mine;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, mine);
}

TEST(port_PlainFiles, AppendSizeAndRenameReplacing) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string a = dir + "/corvane_port_plain_a.txt";
  const std::string b = dir + "/corvane_port_plain_b.txt";
  std::remove(a.c_str());
  std::remove(b.c_str());
  EXPECT_EQ(FileSize(a), -1);
  EXPECT_TRUE(AppendToFile(a, "one\n"));
  EXPECT_TRUE(AppendToFile(a, "two\n"));
  EXPECT_EQ(FileSize(a), 8);
  EXPECT_TRUE(AppendToFile(b, "older"));
  EXPECT_TRUE(RenameReplacing(a, b));  // replaces what b held
  EXPECT_EQ(FileSize(a), -1);
  EXPECT_EQ(FileSize(b), 8);
  EXPECT_FALSE(RenameReplacing(a, b));  // nothing to move
  EXPECT_EQ(FileSize(b), 8);
  // Nothing to open: a missing folder, an empty name, a NUL inside.
  EXPECT_FALSE(AppendToFile(dir + "/corvane-no-such-folder/x.txt", "x"));
  EXPECT_FALSE(AppendToFile("", "x"));
  EXPECT_FALSE(AppendToFile(std::string("x\0y", 3), "x"));
  std::remove(b.c_str());
}

// --- The files the library opens ---------------------------------------------------------

TEST(port_Files, ReadsAWholeRegularFileUpToItsBound) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string file = (folder / "corvane_port_bounded.txt").string();
  std::remove(file.c_str());
  std::string text = "untouched";
  EXPECT_EQ(ReadWholeFile(file, 10, &text), FileRead::kMissing);
  ASSERT_TRUE(AppendToFile(file, "0123456789"));
  EXPECT_EQ(ReadWholeFile(file, 9, &text), FileRead::kTooLarge);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(ReadWholeFile(file, 10, &text), FileRead::kRead);
  EXPECT_EQ(text, "0123456789");
  {
    FileLock lock = FileLock::kFailed;
    std::unique_ptr<LockedFile> locked = OpenLockedFile(file, &lock);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->ReadAll(9, &text), FileRead::kTooLarge);
    ASSERT_TRUE(locked->AppendDurably("A"));
    EXPECT_EQ(locked->ReadAll(11, &text), FileRead::kRead);
    EXPECT_EQ(text, "0123456789A");
    EXPECT_EQ(locked->ReadAll(10, &text), FileRead::kTooLarge) << "grown past it";
  }
  std::remove(file.c_str());
}

// What is no regular file is refused at once by every way the library opens a file. Linux's
// FIFOs are in files_linux_test; Windows refuses device names before it opens anything.
TEST(port_Files, RefuseWhatIsNoRegularFile) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::vector<std::string> names =
      kWindows ? std::vector<std::string>{"NUL",
                                          "COM1",
                                          "con.txt",
                                          folder + "\\LPT1.log",
                                          "\\\\.\\pipe\\corvane-no-pipe",
                                          folder}
               : std::vector<std::string>{"/dev/zero", "/dev/null", folder};
  for (const std::string& name : names) {
    FileRead read = FileRead::kRead;
    FileLock lock = FileLock::kTaken;
    bool appended = true;
    std::string text = "untouched";
    test::MustReturn(name, [&] {
      read = ReadWholeFile(name, 1 << 20, &text);
      const std::unique_ptr<LockedFile> locked = OpenLockedFile(name, &lock);
      appended = AppendToFile(name, "x");
    });
    EXPECT_EQ(FileSize(name), -1) << name;
    EXPECT_EQ(read, FileRead::kNotRegular) << name;
    EXPECT_EQ(text, "untouched") << name;
    EXPECT_EQ(lock, FileLock::kFailed) << name;
    EXPECT_FALSE(appended) << name;
  }
}

TEST(port_Files, KnowsTheNamesWindowsGivesDevices) {
  for (const char* device : {"NUL",
                             "nul",
                             "CON",
                             "PRN",
                             "AUX",
                             "CONIN$",
                             "conout$",
                             "COM1",
                             "com9",
                             "COM0",
                             "LPT1",
                             "lpt\xC2\xB9",
                             "COM\xC2\xB2",
                             "LPT\xC2\xB3",
                             "nul.txt",
                             "NUL.tar.gz",
                             "COM1:",
                             "COM1 ",
                             "com1 .log",
                             "C:NUL",
                             "C:\\till\\COM1",
                             "C:/till/nul.journal",
                             "..\\aux",
                             "\\\\.\\pipe\\x",
                             "//./COM1",
                             "\\\\.\\C:\\till\\x.ini",
                             "\\??\\C:\\x",
                             "\\\\?\\GLOBALROOT\\Device\\Null",
                             "\\\\?\\COM1",
                             "\\\\?\\pipe\\x",
                             "\\\\?\\C:\\till\\con"}) {
    EXPECT_TRUE(internal::NamesWindowsDevice(device)) << device;
  }
  for (const char* file :
       {"journal", "C:\\till\\payments.journal", "COM10", "COM", "LPT", "NULL", "CONSOLE", "com1x",
        "console.log", "C:\\NUL\\journal", "NUL\\journal", "COM\xC2\xB9x",
        "\\\\?\\C:\\till\\payments.journal", "\\\\?\\UNC\\server\\share\\j",
        "\\\\server\\share\\COM1x", "/tmp/corvane.log", "收银.journal", ""}) {
    EXPECT_FALSE(internal::NamesWindowsDevice(file)) << file;
  }
}

TEST(port_CodePage, HostIsTheExpectedOne) {
  EXPECT_EQ(Utf8ToAnsi("中文"), kWindows ? "\xD6\xD0\xCE\xC4" : "中文");
}

// Both directions with GBK (code page 936) as the ANSI side.
TEST(port_CodePage, Gbk) {
  if (!kWindows) GTEST_SKIP() << "Linux checks GBK in port_locale_linux_test";
  test::ExpectGbkConversions();
}

// A cut at max bytes keeps whole characters only, in every code page the tests can take:
// "a中文b" is 1+3+3+1 bytes in UTF-8 and 1+2+2+1 in GBK.
TEST(port_CodePage, CutKeepsWholeCharacters) {
  const std::map<test::Charset, std::vector<size_t>> kept_at = {
      {test::Charset::kUtf8, {0, 1, 1, 1, 4, 4, 4, 7, 8, 8}},
      {test::Charset::kGbk, {0, 1, 1, 3, 3, 5, 6, 6}},
  };
  for (const test::HostCodePage& page : test::TestCodePages()) {
    SCOPED_TRACE(page.name);
    const test::CodePageScope scope(page);
    if (!scope || !kept_at.contains(page.charset)) continue;
    const std::string ansi = Utf8ToAnsi("a中文b");
    const std::vector<size_t>& expected = kept_at.at(page.charset);
    for (size_t max = 0; max < expected.size(); ++max) {
      EXPECT_EQ(AnsiCutLength(ansi, max), expected[max]) << max;
    }
  }
}

TEST(port_CodePage, LargeTextRoundTrips) {
  std::string utf8;
  while (utf8.size() < (4u << 20)) utf8 += "支付成功 payment 乗\\ 金额12.50\n";
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(utf8)), utf8);
}

// --- Sockets -----------------------------------------------------------------------------

TEST(port_Sockets, LoopbackRoundTrip) {
  auto listener = ListenLoopback();
  ASSERT_TRUE(listener);
  ASSERT_NE(listener->port(), 0);

  // The server echoes everything back upper-cased once the client half-closes.
  std::thread server([&] {
    auto peer = listener->Accept();
    ASSERT_TRUE(peer);
    std::string got;
    char buffer[4096];
    long n;
    while ((n = peer->Receive(buffer, sizeof buffer)) > 0) got.append(buffer, n);
    EXPECT_EQ(n, 0);
    for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(peer->SendAll(got));
  });

  auto client = Connect("127.0.0.1", listener->port(), DeadlineIn(10));
  ASSERT_TRUE(client);
  std::string request;
  while (request.size() < 300000) request += "hello over loopback ";
  ASSERT_TRUE(client->SendAll(request));
  client->ShutdownSend();
  std::string reply;
  char buffer[1000];
  long n;
  while ((n = client->Receive(buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  server.join();
  EXPECT_EQ(n, 0);
  ASSERT_EQ(reply.size(), request.size());
  EXPECT_EQ(reply.substr(0, 11), "HELLO OVER ");
}

TEST(port_Sockets, ConnectByName) {
  auto listener = ListenLoopback();
  ASSERT_TRUE(listener);
  std::thread server([&] { listener->Accept(); });
  EXPECT_TRUE(Connect("localhost", listener->port(), kNoDeadline));
  listener->Close();
  server.join();
}

TEST(port_Sockets, ConnectToClosedPortFails) {
  uint16_t port;
  {
    auto listener = ListenLoopback();
    ASSERT_TRUE(listener);
    port = listener->port();
  }
  NetFailure refused, unresolved;
  EXPECT_FALSE(Connect("127.0.0.1", port, DeadlineIn(5), &refused));
  EXPECT_EQ(refused.cause, NetCause::kConnect);
  EXPECT_NE(refused.detail.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << refused.detail;
  EXPECT_FALSE(Connect("no-such-host.invalid", 80, DeadlineIn(5), &unresolved));
  EXPECT_EQ(unresolved.cause, NetCause::kResolve) << unresolved.detail;
  EXPECT_NE(unresolved.detail.find("no-such-host.invalid"), std::string::npos);
}

// Numbers that some reader takes for 127.0.0.1 (inet_aton's octal, hex, short and 32-bit
// forms), a zone, and malformed IPv6: each is kResolve, and no connection is offered to the
// listener on 127.0.0.1 on any platform, whatever its resolver would make of it.
TEST(port_Sockets, HostsReadOnlyOneWay) {
  test::CountingListener listener;
  ASSERT_NE(listener.port(), 0);
  for (const char* host :
       {"127.0.0.01", "0177.0.0.1", "0x7f.0.0.1", "0x7F000001", "2130706433", "127.1", "127.0.1",
        "127.0.0.1.", "127.0.0.1.0", "127.000.000.001", "::ffff:127.0.0.01", "::1%1", "::1%lo",
        "[::1]", ":::1", "1::2::3", "", "local host"}) {
    NetFailure failure;
    EXPECT_FALSE(Connect(host, listener.port(), DeadlineIn(5), &failure)) << host;
    EXPECT_EQ(failure.cause, NetCause::kResolve) << host << ": " << failure.detail;
    EXPECT_NE(failure.detail.find(std::string("cannot resolve ") + host), std::string::npos)
        << failure.detail;
  }
  EXPECT_EQ(listener.CountSoFar(), 0);
  // The canonical forms do connect.
  for (const char* host : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    NetFailure failure;
    const bool connected = Connect(host, listener.port(), DeadlineIn(5), &failure) != nullptr;
    // A machine may keep IPv4-mapped addresses off IPv6 sockets; the v4 form must connect.
    if (std::string_view(host) == "127.0.0.1") {
      EXPECT_TRUE(connected) << failure.detail;
    }
    if (!connected) {
      EXPECT_NE(failure.cause, NetCause::kResolve) << host << ": " << failure.detail;
    }
  }
}

// A peer that never answers the handshake: connect ends at its deadline, on Windows too
// (the system alone would try for about 20 s).
TEST(port_Sockets, ConnectEndsAtItsDeadline) {
  const std::unique_ptr<test::SilentPort> silent = test::OpenSilentPort();
  ASSERT_TRUE(silent);
  NetFailure failure;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Connect("127.0.0.1", silent->port(), DeadlineIn(1), &failure));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(failure.cause, NetCause::kTimeout) << failure.detail;
}

TEST(port_Sockets, ReceiveTimesOut) {
  auto listener = ListenLoopback();
  ASSERT_TRUE(listener);
  std::unique_ptr<Connection> peer;
  std::thread server([&] { peer = listener->Accept(); });
  auto client = Connect("127.0.0.1", listener->port(), DeadlineIn(1));
  ASSERT_TRUE(client);
  server.join();
  char c;
  EXPECT_LT(client->Receive(&c, 1), 0);  // the peer stays silent
  EXPECT_EQ(client->LastFailure().cause, NetCause::kTimeout) << client->LastFailure().detail;
}

}  // namespace
}  // namespace corvane::port
