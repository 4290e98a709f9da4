// The journal file: its format and version, what it takes from a crash, what makes it
// unusable, the identity of its sales, and reading a large one.
#include "payflow/journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diag/log.h"
#include "support/file_bytes.h"

namespace corvane {
namespace {

using namespace std::string_literals;

constexpr char kCode[] = "130000000000000001";

std::string Utf16Le(std::string_view ascii) {
  std::string wide = "\xFF\xFE";
  for (const char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

class Journals : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("corvane_journal_") + info->name() + ".journal";
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = (std::filesystem::temp_directory_path() / name).string();
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // The journal, or null with *unusable saying why.
  std::unique_ptr<FileJournal> Take(std::string* unusable = nullptr) {
    port::FileLock lock = port::FileLock::kBusy;
    std::string why;
    std::unique_ptr<FileJournal> journal = FileJournal::Take(path_, &lock, &why);
    EXPECT_EQ(lock, journal ? port::FileLock::kTaken : port::FileLock::kFailed);
    EXPECT_EQ(why.empty(), journal != nullptr) << why;
    if (unusable) *unusable = why;
    return journal;
  }
  void Write(const std::string& bytes) { test::AppendBytes(path_, bytes); }
  std::string Bytes() const { return test::FileBytes(path_); }

  std::string path_;
};

std::vector<std::string> TradeNos(const std::vector<PayOrder>& orders) {
  std::vector<std::string> trade_nos;
  for (const PayOrder& order : orders) trade_nos.push_back(order.tradeNo);
  return trade_nos;
}

// --- reading: what is taken, what makes the journal unusable ------------------------------

const std::string kHeader = "corvane-journal\t2\t" + std::string(64, 'A') + "\n";
const std::string kHash(40, 'B');

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> open;  // usable: the orders it holds open
  std::vector<std::pair<size_t, std::string_view>> notes;
  size_t bad_line = 0;       // unusable at this line
  std::string refusal = "";  // unusable, the reason holding this
};

std::vector<ReadCase> ReadCases() {
  return {
      // Taken.
      {"notepad_utf8_bom", "\xEF\xBB\xBFopen\tT1\tWXPAY\t0.01\n", {"T1"}},
      {"windows_line_ends", "open\tT1\tWXPAY\t0.01\r\nopen\tT2\tWXPAY\t1\r\n", {"T1", "T2"}},
      {"torn_last_line_counts_for_nothing", "open\tT1\tWXPAY\t0.01\nfinal\tT1", {"T1"}},
      {"torn_record_before_the_next",
       "open\tT1\tWX\nopen\tT2\tWXPAY\t0.02\n",
       {"T2"},
       {{1, "torn-record"}}},
      {"nuls_before_a_record",
       "open\tT0\tWXPAY\t0.01\n" + std::string(512, '\0') + "open\tT1\tWXPAY\t0.01\n",
       {"T0", "T1"},
       {{2, "nul-bytes"}}},
      {"a_line_of_nuls",
       "open\tT0\tWXPAY\t0.01\n" + std::string(4096, '\0') + "\nopen\tT1\tWXPAY\t0.01\n",
       {"T0", "T1"},
       {{2, "nul-bytes"}}},
      {"a_failed_append_left_an_empty_line",
       "open\tT0\tWXPAY\t0.01\n\nfinal\tT0\tpaid\n",
       {},
       {{2, "torn-record"}}},
      {"version_2",
       kHeader + "open\tT1\tWXPAY\t0.01\t1\t" + kHash + "\nopen\tT2\t\t\t-\t-\n",
       {"T1", "T2"}},
      {"version_2_torn_before_its_identity",
       kHeader + "open\tT1\tWXPAY\t0.01\nopen\tT2\tWXPAY\t0.02\t2\t" + kHash + "\n",
       {"T2"},
       {{2, "torn-record"}}},
      {"version_2_header_after_a_torn_one",
       "corvane-jour\n" + kHeader + "open\tT1\tWXPAY\t0.01\t1\t-\n",
       {"T1"},
       {{1, "torn-record"}}},
      // Unusable, naming the line.
      {"utf16", Utf16Le("open\tT1\tWXPAY\t0.01\r\n"), {}, {}, 1},
      {"spaces_for_tabs", "open\tT0\tWXPAY\t0.01\nopen T1 WXPAY 0.01\n", {}, {}, 2},
      {"trailing_tab", "open\tT1\tWXPAY\t0.01\t\n", {}, {}, 1},
      {"trailing_tab_after_a_verdict", "open\tT1\tWXPAY\t0.01\nfinal\tT1\tpaid\t\n", {}, {}, 2},
      {"version_2_trailing_tab_after_the_hash",
       kHeader + "open\tT1\tWXPAY\t0.01\t1\t" + kHash + "\t\n",
       {},
       {},
       2},
      {"upper_case_word", "OPEN\tT1\tWXPAY\t0.01\n", {}, {}, 1},
      {"upper_case_verdict", "open\tT1\tWXPAY\t0.01\nfinal\tT1\tPAID\n", {}, {}, 2},
      {"unknown_word", "open\tT1\tWXPAY\t0.01\nrefund\tT1\t0.01\n", {}, {}, 2},
      {"unresolved_is_no_final_verdict",
       "open\tT1\tWXPAY\t0.01\nfinal\tT1\tunresolved\n",
       {},
       {},
       2},
      {"nuls_inside_a_record", "open\tT1\0\0\tWXPAY\t0.01\n"s, {}, {}, 1},
      {"no_trade_no", "open\t\tWXPAY\t0.01\n", {}, {}, 1},
      {"version_2_record_in_a_version_1_journal",
       "open\tT0\tWXPAY\t0.01\nopen\tT1\tWXPAY\t0.01\t1\t-\n",
       {},
       {},
       2},
      {"version_2_final_with_a_field_too_many",
       kHeader + "open\tT1\tWXPAY\t0.01\nfinal\tT1\tpaid\tx\n",
       {},
       {},
       3},
      {"header_not_first", "open\tT0\tWXPAY\t0.01\n" + kHeader, {}, {}, 2},
      {"header_of_version_1", "corvane-journal\t1\t" + std::string(64, 'A') + "\n", {}, {}, 1},
      {"lower_case_key", "corvane-journal\t2\t" + std::string(64, 'a') + "\n", {}, {}, 1},
      {"lower_case_hash",
       kHeader + "open\tT1\tWXPAY\t0.01\t1\t" + std::string(40, 'b') + "\n",
       {},
       {},
       2},
      {"fen_with_a_leading_zero", kHeader + "open\tT1\tWXPAY\t0.01\t01\t-\n", {}, {}, 2},
      // A newer version, named.
      {"newer_version",
       "corvane-journal\t3\tsomething new\nopen\tT1\n",
       {},
       {},
       0,
       "is of format version 3, newer than this library reads (2)"},
      {"much_newer_version",
       "\xEF\xBB\xBF"
       "corvane-journal\t10\n",
       {},
       {},
       0,
       "format version 10,"},
  };
}

class JournalReading : public Journals, public testing::WithParamInterface<ReadCase> {};

TEST_P(JournalReading, TakesWhatIsARecordOrACrashsLeftoverAndNothingElse) {
  const ReadCase& c = GetParam();
  Write(c.bytes);
  std::string unusable;
  std::unique_ptr<FileJournal> journal = Take(&unusable);
  if (c.bad_line == 0 && c.refusal.empty()) {
    ASSERT_TRUE(journal) << unusable;
    EXPECT_EQ(TradeNos(journal->Unfinished()), c.open);
    std::vector<std::pair<size_t, std::string_view>> notes;
    for (const JournalNote& note : journal->notes()) notes.emplace_back(note.line, note.what);
    EXPECT_EQ(notes, c.notes);
    return;
  }
  ASSERT_FALSE(journal);
  EXPECT_NE(unusable.find(path_), std::string::npos) << unusable;
  if (c.bad_line != 0) {
    EXPECT_EQ(unusable.find("line " + std::to_string(c.bad_line) + " of the journal '" + path_ +
                            "' is no journal record"),
              0u)
        << unusable;
  } else {
    EXPECT_NE(unusable.find(c.refusal), std::string::npos) << unusable;
  }
  // Left as it was, for a person to look at.
  EXPECT_EQ(Bytes(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalReading, testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the format written -----------------------------------------------------------------

TEST_F(Journals, ANewJournalStartsWithItsVersionAndKeyAndKeepsEachSalesIdentity) {
  std::string hash;
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->version(), 2);
    hash = journal->CodeHash(kCode);
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_NE(hash, journal->CodeHash("130000000000000003"));
    // Nothing on file until the first record.
    EXPECT_EQ(Bytes(), "");
    ASSERT_TRUE(journal->Open({"T1", "WXPAY", "12,5", 1250, hash}));
    ASSERT_TRUE(journal->Open({"T2", "ALIPAY", "abc", -1, ""}));
    ASSERT_TRUE(journal->Close("T1", Verdict::kPaid));
  }
  const std::string bytes = Bytes();
  const size_t header_end = bytes.find('\n');
  ASSERT_NE(header_end, std::string::npos);
  const std::string header = bytes.substr(0, header_end);
  EXPECT_TRUE(header.starts_with("corvane-journal\t2\t")) << header;
  EXPECT_EQ(header.size(), std::string("corvane-journal\t2\t").size() + 64);
  EXPECT_EQ(bytes.substr(header_end + 1), "open\tT1\tWXPAY\t12,5\t1250\t" + hash +
                                              "\nopen\tT2\tALIPAY\tabc\t-\t-\nfinal\tT1\tpaid\n");
  EXPECT_EQ(bytes.find(kCode), std::string::npos);

  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->notes().empty());
  // The key is the file's: the same code hashes the same after reopening.
  EXPECT_EQ(reopened->CodeHash(kCode), hash);
  const std::optional<JournalEntry> t1 = reopened->Find("T1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->order.channel, "WXPAY");
  EXPECT_EQ(t1->order.totalFee, "12,5");
  EXPECT_EQ(t1->order.fen, 1250);
  EXPECT_EQ(t1->order.code_hash, hash);
  EXPECT_EQ(t1->final, Verdict::kPaid);
  const std::optional<JournalEntry> t2 = reopened->Find("T2");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->order.fen, -1);
  EXPECT_EQ(t2->order.code_hash, "");
  EXPECT_EQ(t2->final, std::nullopt);
  EXPECT_EQ(reopened->Find("T3"), std::nullopt);
  EXPECT_EQ(TradeNos(reopened->Unfinished()), std::vector<std::string>{"T2"});
}

// A journal a till made empty with Notepad is a new one; its first record follows the mark.
TEST_F(Journals, AnEmptyFileWithAByteOrderMarkIsANewJournal) {
  Write("\xEF\xBB\xBF");
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->version(), 2);
    ASSERT_TRUE(journal->Open({"T1", "WXPAY", "0.01", 1, ""}));
  }
  EXPECT_TRUE(
      Bytes().starts_with("\xEF\xBB\xBF"
                          "corvane-journal\t2\t"))
      << Bytes();
  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->notes().empty());
  EXPECT_EQ(TradeNos(reopened->Unfinished()), std::vector<std::string>{"T1"});
}

// Each journal draws its own key: a hash says nothing outside its journal.
TEST_F(Journals, KeysAreDrawnPerJournal) {
  std::unique_ptr<FileJournal> journal = Take();
  ASSERT_TRUE(journal);
  const std::string other_path = path_ + ".other";
  std::remove(other_path.c_str());
  port::FileLock lock;
  std::unique_ptr<FileJournal> other = FileJournal::Take(other_path, &lock);
  ASSERT_TRUE(other);
  EXPECT_NE(journal->CodeHash(kCode), other->CodeHash(kCode));
  other.reset();
  std::remove(other_path.c_str());
}

// A journal of version 1 stays one: its records keep the old form (so a library of that
// version still reads it), and hold no hash, so none matches a code's hash.
TEST_F(Journals, AVersion1JournalIsAppendedInItsOwnFormat) {
  Write("open\tT0\tWXPAY\t0.01\nfinal\tT0\tpaid\n");
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->version(), 1);
    const std::string hash = journal->CodeHash(kCode);
    EXPECT_EQ(hash.size(), 40u);
    ASSERT_TRUE(journal->Open({"T1", "WXPAY", "12.50", 1250, hash}));
    // What it holds is what a reader of the file will find.
    EXPECT_EQ(journal->Find("T1")->order.code_hash, "");
  }
  EXPECT_EQ(Bytes(), "open\tT0\tWXPAY\t0.01\nfinal\tT0\tpaid\nopen\tT1\tWXPAY\t12.50\n");
  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  const std::optional<JournalEntry> t0 = reopened->Find("T0");
  ASSERT_TRUE(t0);
  EXPECT_EQ(t0->order.fen, 1);  // FenOf
  EXPECT_EQ(t0->order.code_hash, "");
  EXPECT_EQ(t0->final, Verdict::kPaid);
  const std::optional<JournalEntry> t1 = reopened->Find("T1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->order.fen, 1250);
  EXPECT_EQ(t1->order.code_hash, "");
  EXPECT_NE(reopened->CodeHash(kCode), "");
  EXPECT_EQ(TradeNos(reopened->Unfinished()), std::vector<std::string>{"T1"});
}

// What a torn write leaves never makes the journal unusable, in whichever form: the retry
// starts on a line of its own, and a header written again says nothing new.
TEST_F(Journals, AHeaderWrittenAgainAfterAFailedAppendIsTaken) {
  std::string header;
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->Open({"T1", "WXPAY", "0.01", 1, ""}));
    header = Bytes().substr(0, Bytes().find('\n') + 1);
  }
  // As if the first append had failed after its bytes reached the file: the library wrote
  // its header again with the next record.
  Write(header + "open\tT2\tWXPAY\t0.02\t2\t-\n");
  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(TradeNos(reopened->Unfinished()), (std::vector<std::string>{"T1", "T2"}));
}

// Records that would not read back are never written: they would make the journal unusable.
TEST_F(Journals, RefusesToWriteWhatItCouldNotRead) {
  std::unique_ptr<FileJournal> journal = Take();
  ASSERT_TRUE(journal);
  EXPECT_FALSE(journal->Open({"", "WXPAY", "0.01", 1, ""}));
  EXPECT_FALSE(journal->Open({"T1", "WXPAY", "0.01", 1, "not a hash"}));
  EXPECT_FALSE(journal->Close("T1", Verdict::kUnresolved));
  EXPECT_EQ(Bytes(), "");
  EXPECT_EQ(journal->Find("T1"), std::nullopt);
}

TEST_F(Journals, FindTellsOpenFinalAndNeverHeld) {
  Write("final\tT0\tnot-paid\nopen\tT1\tWXPAY\t0.01\nfinal\tT1\tpaid\nopen\tT1\tWXPAY\t0.02\n");
  std::unique_ptr<FileJournal> journal = Take();
  ASSERT_TRUE(journal);
  // A final whose open record is gone (the journal was started afresh before it).
  const std::optional<JournalEntry> t0 = journal->Find("T0");
  ASSERT_TRUE(t0);
  EXPECT_EQ(t0->order.tradeNo, "T0");
  EXPECT_EQ(t0->order.fen, -1);
  EXPECT_EQ(t0->final, Verdict::kNotPaid);
  // Opened again after its final: the last open record, open.
  const std::optional<JournalEntry> t1 = journal->Find("T1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->order.totalFee, "0.02");
  EXPECT_EQ(t1->final, std::nullopt);
  ASSERT_TRUE(journal->Close("T1", Verdict::kNotPaid));
  EXPECT_EQ(journal->Find("T1")->final, Verdict::kNotPaid);
  EXPECT_TRUE(journal->Unfinished().empty());
}

// 80,000 open orders, each looked up and some closed: read once, then kept up to
// date (a reader that went through the file for each look-up took hours here).
TEST_F(Journals, ALargeJournalIsReadOnce) {
  constexpr int kOrders = 80000;
  std::string bytes;
  for (int i = 0; i < kOrders; ++i) bytes += "open\tT" + std::to_string(i) + "\tWXPAY\t0.01\n";
  Write(bytes);
  std::unique_ptr<FileJournal> journal = Take();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->Unfinished().size(), static_cast<size_t>(kOrders));
  for (int i = 0; i < kOrders; ++i) {
    const std::string trade_no = "T" + std::to_string(i);
    ASSERT_TRUE(journal->Find(trade_no)) << trade_no;
    // Every thousandth closed (each close goes to the disk before it returns).
    if (i % 1000 == 0) {
      ASSERT_TRUE(journal->Close(trade_no, Verdict::kNotPaid));
    }
  }
  const std::vector<PayOrder> open = journal->Unfinished();
  ASSERT_EQ(open.size(), static_cast<size_t>(kOrders - kOrders / 1000));
  EXPECT_EQ(open.front().tradeNo, "T1");
  EXPECT_EQ(open[999].tradeNo, "T1001");
  EXPECT_EQ(open.back().tradeNo, "T" + std::to_string(kOrders - 1));
}

// What a crash left is written to the diagnostic log, naming the journal and the line.
TEST_F(Journals, ACrashsLeftoverIsLogged) {
  const std::string log = path_ + ".log";
  std::remove(log.c_str());
  ConfigureLog({log, LogLevel::kCalls, 0});
  Write("open\tT0\tWX\n" + std::string(8, '\0') + "open\tT1\tWXPAY\t0.01\n");
  BeginTracedCall("TakeMicroPay");
  EXPECT_TRUE(Take());
  EndTracedCall(Kind::kOk, "");
  ConfigureLog({});
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* note :
       {" line=1 crash-leftover=torn-record", " line=2 crash-leftover=nul-bytes"}) {
    EXPECT_NE(text.str().find(" TakeMicroPay journal=" + path_ + note + "\n"), std::string::npos)
        << text.str();
  }
  std::remove(log.c_str());
}

}  // namespace
}  // namespace corvane
