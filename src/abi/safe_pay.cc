#include "abi/safe_pay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "abi/boundary.h"
#include "abi/library.h"
#include "abi/testing.h"
#include "client/messages.h"
#include "payflow/flow.h"
#include "payflow/journal.h"

namespace corvane {
namespace {

// The reason a revoke gives the service.
constexpr char kRevokeReason[] = "未完成的支付";
constexpr unsigned kDefaultPollSeconds = 5;
constexpr unsigned kDefaultDeadlineSeconds = 60;
constexpr int kRevokeAttempts = 3;

std::atomic<FlowClock*> test_clock{nullptr};

class SteadyFlowClock final : public FlowClock {
 public:
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void WaitUntil(double when) override {
    const double left = when - Now();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class JumpingFlowClock final : public FlowClock {
 public:
  double Now() override { return now_; }
  void WaitUntil(double when) override { now_ = when > now_ ? when : now_; }

 private:
  double now_ = 0;
};

// The clock of one call: the tests' when they set one, else the steady one, or the jumping
// one under CORVANE_FLOW_CLOCK=jump.
class CallClock {
 public:
  FlowClock& get() {
    if (FlowClock* set = test_clock.load()) return *set;
    const char* mode = std::getenv(kFlowClockVariable);
    if (mode != nullptr && std::string_view(mode) == "jump") return jumping_;
    return steady_;
  }

 private:
  SteadyFlowClock steady_;
  JumpingFlowClock jumping_;
};

// What the sale's operations send besides the order.
struct SaleTexts {
  std::string authCode;
  std::string subject;
  std::string operatorText;
  std::string gateParams;
  std::string loginData;
};

// Each step is one export's work: the call guard, then one payment operation of the primary
// client, under the export lock. Nothing else holds the lock while the flow waits.
class LibraryOperations final : public PayOperations {
 public:
  explicit LibraryOperations(SaleTexts texts) : texts_(std::move(texts)) {}

  StepResult Request(const PayOrder& order) override {
    return Step<TRequestMicroPay>(SucceedsWhen::kPaid, {{"channel", order.channel},
                                                        {"tradeNo", order.tradeNo},
                                                        {"authCode", texts_.authCode},
                                                        {"totalFee", order.totalFee},
                                                        {"subject", texts_.subject},
                                                        {"operator", texts_.operatorText},
                                                        {"gateParams", texts_.gateParams}});
  }
  StepResult Query(const PayOrder& order) override {
    return Step<TQueryPayStatus>(SucceedsWhen::kPaid, {{"channel", order.channel},
                                                       {"tradeNo", order.tradeNo},
                                                       {"gateParams", texts_.gateParams}});
  }
  StepResult Revoke(const PayOrder& order) override {
    return Step<TRevokePayOrder>(SucceedsWhen::kAccepted, {{"channel", order.channel},
                                                           {"tradeNo", order.tradeNo},
                                                           {"reason", kRevokeReason},
                                                           {"operator", texts_.operatorText},
                                                           {"gateParams", texts_.gateParams}});
  }

 private:
  template <class Message>
  StepResult Step(SucceedsWhen succeeds_when, std::initializer_list<NamedInput<Message>> inputs) {
    const std::lock_guard lock(ExportLock());
    bool sent = false;
    Outcome outcome = GuardedPayment<Message>(succeeds_when, InputsByName<Message>(inputs), &sent);
    // A guard that failed without a refusal is no answer about the order.
    if (!sent && outcome.kind == Kind::kOk) outcome.kind = Kind::kUnknown;
    return {outcome.kind,
            std::move(outcome.code),
            std::move(outcome.text),
            sent,
            std::move(outcome.detail),
            std::move(outcome.total_fee),
            std::move(outcome.channel)};
  }

  SaleTexts texts_;
};

// How one export call ends: its verdict (TakeMicroPay), its texts and its outcome.
struct Ending {
  Verdict verdict = Verdict::kUnresolved;
  bool result = false;
  std::string text;
  Kind kind = Kind::kInvalid;
  std::string code;
  std::string detail;
  OutBound text_bound;  // of text: none for the service's; the library's own texts have theirs
};

// A call that sent nothing: a problem of its own inputs or of the journal.
Ending Refused(Verdict verdict, std::string code, std::string text) {
  Ending ending;
  ending.verdict = verdict;
  ending.code = std::move(code);
  ending.detail = text;
  ending.text = std::move(text);
  ending.text_bound = kOwnTextBound;
  return ending;
}

// The journal for the whole call; null, with how the call ends, when it cannot be had.
// Unresolved then: an earlier call may have sent the tradeNo, and only the journal says.
std::unique_ptr<FileJournal> TakeJournal(const std::string& path, Ending* ending) {
  port::FileLock lock = port::FileLock::kFailed;
  // A name with control characters is no journal a till meant to keep.
  const bool plain = std::none_of(path.begin(), path.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  std::string unusable;
  std::unique_ptr<FileJournal> journal =
      plain ? FileJournal::Take(path, &lock, &unusable) : nullptr;
  if (lock == port::FileLock::kBusy) {
    *ending = Refused(Verdict::kUnresolved, "journal-busy",
                      "the journal " + path +
                          " is in use by another call (another till or thread); nothing was sent");
  } else if (!unusable.empty()) {
    *ending = Refused(Verdict::kUnresolved, "journal-unusable", unusable + "; nothing was sent");
  } else if (!journal) {
    *ending = Refused(Verdict::kUnresolved, "journal-unusable",
                      "the journal '" + path + "' cannot be opened or read; nothing was sent");
  }
  return journal;
}

Ending FromStep(const FlowEnd& end) {
  Ending ending;
  ending.verdict = end.verdict;
  ending.result = end.verdict == Verdict::kPaid;
  ending.text = end.last.text;
  ending.kind = end.last.kind;
  ending.code = end.last.code;
  // A step whose discovery failed never went out: its detail is discovery's, and must not
  // read as the payment operation's own failure.
  ending.detail =
      std::string(StepName(end.last_step)) +
      (end.last.sent ? ": " : " was not sent, as GetCustServiceList before it failed: ") +
      end.last.detail;
  if (!end.code.empty()) {
    ending.code = end.code;
    ending.detail +=
        "; the order the service holds under this tradeNo is another sale's: "
        "nothing of it is this sale's, and it was not revoked";
  }
  return ending;
}

PayTimes TimesOf(unsigned poll_seconds, unsigned deadline_seconds) {
  PayTimes times;
  times.poll_seconds = poll_seconds != 0 ? poll_seconds : kDefaultPollSeconds;
  times.deadline_seconds = deadline_seconds != 0 ? deadline_seconds : kDefaultDeadlineSeconds;
  times.revoke_attempts = kRevokeAttempts;
  return times;
}

// Why the library did not start, the journal untouched; nothing when it did. Unresolved:
// without the journal nothing says whether an earlier call sent the tradeNo.
std::optional<Ending> NotStarted() {
  const std::lock_guard lock(ExportLock());
  if (StartRefusal().empty()) return std::nullopt;
  return Refused(Verdict::kUnresolved, "settings", StartRefusal());
}

Ending BadInput() {
  return Refused(Verdict::kNotPaid, "bad-input",
                 "tradeNo must be given, and tradeNo, channel and totalFee may hold no tab or "
                 "line break; nothing was sent");
}

// A tradeNo the journal already holds: nothing is sent again under it. The same sale, final,
// is a repeat (a host that crashed after the final line learns the verdict so, instead of
// charging again under a new tradeNo); the same sale still open is resolved first; any other
// sale under it is the host's fault, as a tradeNo serves one sale for ever.
Ending HeldSale(const JournalEntry& held, const PayOrder& order) {
  const bool same = SameSale(held.order, order);
  if (same && held.final) {
    Ending ending;
    ending.verdict = *held.final;
    ending.result = *held.final == Verdict::kPaid;
    ending.kind = Kind::kOk;
    ending.code = "repeat";
    ending.text = "the journal holds " + order.tradeNo +
                  " final for this sale: " + std::string(VerdictWord(*held.final)) +
                  "; nothing was sent";
    ending.detail = ending.text;
    return ending;
  }
  if (same) {
    return Refused(Verdict::kUnresolved, "order-unfinished",
                   "the journal holds " + order.tradeNo +
                       " unfinished: resolve it with ResolvePendingPays; nothing was sent");
  }
  return Refused(Verdict::kUnresolved, "trade-no-used",
                 "the journal holds " + order.tradeNo +
                     (held.final ? std::string(" for another sale")
                                 : std::string(" unfinished for another sale (resolve it with "
                                               "ResolvePendingPays)")) +
                     ": a tradeNo serves one sale (its channel, amount and payment code), for "
                     "ever; nothing was sent");
}

// *started: the order is in the journal and its flow under way.
Ending TakeSale(PayOrder order, SaleTexts texts, const std::string& journal_path,
                const PayTimes& times, bool* started) {
  if (std::optional<Ending> refused = NotStarted()) return *refused;
  // No journal can hold such a tradeNo, so no call ever sent it.
  if (order.tradeNo.empty() || !FileJournal::Recordable(order.tradeNo)) return BadInput();
  Ending ending;
  std::unique_ptr<FileJournal> journal = TakeJournal(journal_path, &ending);
  if (!journal) return ending;
  order.fen = FenOf(order.totalFee).value_or(-1);
  order.code_hash = journal->CodeHash(texts.authCode);
  if (std::optional<JournalEntry> held = journal->Find(order.tradeNo)) {
    return HeldSale(*held, order);
  }
  // The journal shows the tradeNo never sent: a sale it cannot record charged nothing.
  if (!FileJournal::Recordable(order.channel) || !FileJournal::Recordable(order.totalFee)) {
    return BadInput();
  }
  if (!journal->Open(order)) {
    return Refused(Verdict::kNotPaid, "journal-write",
                   "the journal " + journal_path + " cannot be written; nothing was sent");
  }
  CallClock clock;
  LibraryOperations operations(std::move(texts));
  *started = true;
  return FromStep(RunFlow(PayFlow::NewSale(times, MeaningsInForce(), order, clock.get().Now()),
                          order, operations, clock.get(), *journal));
}

Ending ResolveJournal(const std::string& journal_path, const std::string& login_data) {
  if (std::optional<Ending> refused = NotStarted()) return *refused;
  Ending ending;
  std::unique_ptr<FileJournal> journal = TakeJournal(journal_path, &ending);
  if (!journal) return ending;
  ending = Ending{Verdict::kPaid, true, "", Kind::kOk, "", "nothing unfinished in the journal"};
  CallClock clock;
  LibraryOperations operations(SaleTexts{{}, {}, {}, {}, login_data});
  const PayTimes times = TimesOf(0, 0);
  std::string lines;
  bool all_resolved = true;
  for (const PayOrder& order : journal->Unfinished()) {
    const FlowEnd end = RunFlow(PayFlow::Resume(times, MeaningsInForce(), order, clock.get().Now()),
                                order, operations, clock.get(), *journal);
    lines += order.tradeNo + " " + std::string(VerdictWord(end.verdict)) + "\n";
    all_resolved = all_resolved && end.verdict != Verdict::kUnresolved;
    ending = FromStep(end);
  }
  ending.result = all_resolved;
  ending.text = std::move(lines);
  ending.text_bound = kLinesBound;
  return ending;
}

// The outputs, each on its own: under an output limit an output that does not fit is not
// written (outText then gets kOutputTooLarge when that fits), and the others still are; the
// result and GetLastOutcome stay the flow's.
CorvaneBool Deliver(const Ending& ending, CorvaneOut verdictOut, CorvaneOut outText) {
  const std::lock_guard lock(ExportLock());
  StartCallOutcome();
  if (verdictOut != nullptr) {
    OutputScope scope(nullptr);
    OutText(verdictOut, VerdictWord(ending.verdict), kVerdictBound);
    scope.Finish(true);
  }
  {
    OutputScope scope(outText);
    OutText(outText, ending.text, ending.text_bound);
    scope.Finish(true);
  }
  NoteOutcome(ending.kind, ending.code, ending.detail);
  return ending.result ? 1 : 0;
}

// The verdict of a call that could not finish, written without allocating when it fits.
void WriteUnresolved(CorvaneOut verdictOut) noexcept {
  static constexpr char kUnresolved[] = "unresolved";
  const uint32_t limit = OutputLimit();
  if (verdictOut != nullptr && (limit == 0 || limit >= sizeof kUnresolved)) {
    std::memcpy(verdictOut, kUnresolved, sizeof kUnresolved);
  }
}

}  // namespace

CorvaneBool TakeMicroPayBody(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn authCode,
                             CorvaneIn totalFee, CorvaneIn subject, CorvaneIn operatorText,
                             CorvaneIn gateParams, CorvaneIn loginData, CorvaneIn journalFile,
                             unsigned int pollSeconds, unsigned int deadlineSeconds,
                             CorvaneOut verdictOut, CorvaneOut outText) noexcept {
  bool started = false;
  try {
    PayOrder order{InText(tradeNo), InText(channel), InText(totalFee)};
    SaleTexts texts{InText(authCode), InText(subject), InText(operatorText), InText(gateParams),
                    InText(loginData)};
    const Ending ending = TakeSale(std::move(order), std::move(texts), InText(journalFile),
                                   TimesOf(pollSeconds, deadlineSeconds), &started);
    return Deliver(ending, verdictOut, outText);
  } catch (...) {
    // What was sent stays open in the journal, for ResolvePendingPays: not known, so say
    // so, without allocating.
    NoteAbandonedCall(started);
    if (started) WriteUnresolved(verdictOut);
    return 0;
  }
}

CorvaneBool ResolvePendingPaysBody(CorvaneIn journalFile, CorvaneIn loginData,
                                   CorvaneOut outText) noexcept {
  try {
    return Deliver(ResolveJournal(InText(journalFile), InText(loginData)), nullptr, outText);
  } catch (...) {
    NoteAbandonedCall(/*sent=*/true);
    return 0;
  }
}

void testing::SetFlowClock(FlowClock* clock) { test_clock = clock; }

}  // namespace corvane
