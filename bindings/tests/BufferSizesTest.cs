// Clients of different buffer sizes in one process, through bindings/csharp/Corvane.cs.
//   mono BufferSizesTest.exe   (with_sandbox.sh runs it, the sandbox seeded with members
//                               whose page of 100 is over 64 KiB)
// The library's output limit is one setting for the process; each client's buffers are its
// own. No sequence of client calls may let the library write past a client's buffer: a list
// longer than a client's buffers comes back whole from a client whose buffers hold it and as
// 结果超出缓冲区 from one whose buffers do not, whatever the other clients did before.
using System;
using System.Text;
using System.Threading;

static class BufferSizesTest {
  const string Login = "{\"phone\":\"13800000000\",\"psw\":\"corvane-demo\"}";
  const int Big = 1 << 20;
  const string TooLong = "结果超出缓冲区";
  static int failures;

  static void Expect(string what, bool fits) {
    Console.WriteLine((fits ? "ok   " : "FAIL ") + what);
    if (!fits) ++failures;
  }

  // The page of 100 members, longer than 64 KiB.
  static bool WholePage(Corvane.Client client) {
    string text;
    if (!client.GetMemberList("1", "100", "", "", out text) || text == null) return false;
    int items = text.Split(new[] {"\"openId\""}, StringSplitOptions.None).Length - 1;
    return Encoding.UTF8.GetByteCount(text) > Corvane.Client.DefaultBufferSize && items == 100;
  }

  static bool PageTooLong(Corvane.Client client) {
    string text;
    return !client.GetMemberList("1", "100", "", "", out text) && text == TooLong;
  }

  static int Main() {
    Corvane.Client small = new Corvane.Client();
    string access, refresh, key, expires, error;
    Expect("GetTokenEx", small.GetTokenEx(out access, out refresh, out key, out expires, Login, out error) &&
                             small.SetTokenEx(access, refresh, key, expires));

    // A larger client made after the small one: the library's limit follows whichever client
    // calls, so the small client's buffers are never written past.
    Corvane.Client big = new Corvane.Client(Big);
    Expect("the small client's list does not fit its buffers", PageTooLong(small));
    Expect("the big client's list is whole", WholePage(big));
    Corvane.Client tiny = new Corvane.Client(16);
    Expect("the small client again after the others", PageTooLong(small));
    // The thread's last call, the small client's, read through a client of 16-byte buffers:
    // they follow the limit that call ran under, which the tiny client's own size is not.
    string kind, code, detail;
    Expect("GetLastOutcome through a tiny client: the output limit, whole",
           tiny.GetLastOutcome(out kind, out code, out detail) && kind == "invalid" &&
               code == "output-limit" && detail != null && detail.Length > 16);

    // A client's own SetOutputLimit resizes that client's buffers, not another's.
    Expect("small SetOutputLimit(1 MiB)", small.SetOutputLimit(Big) && small.BufferSize == Big);
    Expect("the small client's list is now whole", WholePage(small));
    Expect("big SetOutputLimit(64)", big.SetOutputLimit(64));
    Expect("the big client's list no longer fits", PageTooLong(big));
    Expect("the small client's list is still whole", WholePage(small));
    Expect("SetOutputLimit back", small.SetOutputLimit(Corvane.Client.DefaultBufferSize) &&
                                      big.SetOutputLimit(Big));

    // Clients made on other threads, calling at once with different sizes.
    bool[] results = new bool[6];
    Thread[] threads = new Thread[results.Length];
    for (int i = 0; i < threads.Length; ++i) {
      int index = i;
      threads[i] = new Thread(() => {
        Corvane.Client client = new Corvane.Client(index % 2 == 1 ? Big : Corvane.Client.DefaultBufferSize);
        bool all = true;
        for (int n = 0; n < 6; ++n) all &= index % 2 == 1 ? WholePage(client) : PageTooLong(client);
        results[index] = all;
      });
      threads[i].Start();
    }
    foreach (Thread thread in threads) thread.Join();
    Expect("six threads, two sizes, each list as its own client's size allows",
           Array.TrueForAll(results, r => r));
    Expect("the first clients after the threads", PageTooLong(small) && WholePage(big));

    Console.WriteLine(failures + " failed");
    return failures == 0 ? 0 : 1;
  }
}
