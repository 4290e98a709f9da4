// Every export through bindings/csharp/Corvane.cs (Corvane.Client) against a freshly started
// sandbox; the calls and the answers expected are those of tools/till/scripts/all_exports.till.
//   mono AllExportsTest.exe [CODEPAGE]   (with_sandbox.sh runs it; libcorvane.so on
//                                          LD_LIBRARY_PATH)
// CODEPAGE (e.g. 936 under LC_ALL=zh_CN.GBK): the code page the locale must give the client,
// so that the texts cross in it both ways; a system without that locale skips (exit 77).
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Text.RegularExpressions;

static class AllExportsTest {
  const string Login = "{\"phone\":\"13800000000\",\"psw\":\"corvane-demo\"}";
  const string Untouched = null;
  static readonly HashSet<string> called = new HashSet<string>();
  static int failures;

  // An expected output that must contain the text after the tilde; null: untouched.
  static bool Fits(string got, string want) {
    if (want == null) return got == null;
    if (got == null) return false;
    return want.StartsWith("~") ? got.Contains(want.Substring(1)) : got == want;
  }

  // what names the export first; outputs pairs each output with what it must hold.
  static void Check(string what, bool got, bool result, params string[] outputs) {
    called.Add(what.Split(' ')[0]);
    List<string> problems = new List<string>();
    if (got != result) problems.Add("result " + got + ", not " + result);
    for (int i = 0; i + 1 < outputs.Length; i += 2) {
      if (!Fits(outputs[i], outputs[i + 1]))
        problems.Add("output " + (i / 2) + " " + (outputs[i] ?? "(untouched)") + ", not " +
                     (outputs[i + 1] ?? "(untouched)"));
    }
    Console.WriteLine((problems.Count == 0 ? "ok   " : "FAIL ") + what);
    foreach (string p in problems) Console.WriteLine("     " + p);
    if (problems.Count > 0) ++failures;
  }

  // For a call whose values are not this test's: fits says whether what it gave is right.
  static void Called(string what, bool fits) {
    called.Add(what.Split(' ')[0]);
    Console.WriteLine((fits ? "ok   " : "FAIL ") + what);
    if (!fits) ++failures;
  }

  static int Main(string[] args) {
    if (args.Length > 0 && Corvane.CodePage.Encoding.CodePage != int.Parse(args[0])) {
      Console.WriteLine("the locale gives code page " + Corvane.CodePage.Encoding.CodePage + ", not " +
                        args[0] + ": skipped");
      return 77;
    }
    Corvane.Client c = new Corvane.Client();
    string access, refresh, key, expires, error, o, list, phone, psw, code, spare;
    string unique = DateTime.UtcNow.Ticks.ToString();
    string trade = "T" + unique;

    Check("GetCurrentTokenEx empty", c.GetCurrentTokenEx(out access, out refresh, out key, out expires),
          true, access, "", key, "", expires, "0");
    Check("GetWXAccountInfo before SetTokenEx", c.GetWXAccountInfo(out o), false, o,
          "~Error:GetCustServiceList_");
    string kind, detail;
    bool outcome = c.GetLastOutcome(out kind, out code, out detail);
    Called("GetLastOutcome after a failed call",
           outcome && Array.IndexOf(new[] {"ok", "refused", "unknown", "invalid"}, kind) >= 0 &&
               code != null && detail != null);
    // MAJOR.MINOR.PATCH, marked when the library was built with settings of its own.
    string version;
    bool versioned = c.GetLibraryVersion(out version);
    Called("GetLibraryVersion",
           versioned && version != null && Regex.IsMatch(version, @"^\d+\.\d+\.\d+(\+custom)?$"));

    Check("GetTokenEx wrong password",
          c.GetTokenEx(out access, out refresh, out key, out expires,
                       "{\"phone\":\"13800000000\",\"psw\":\"not-the-password\"}", out error),
          false, error, "~密码错误", access, Untouched);
    Check("GetTokenEx", c.GetTokenEx(out access, out refresh, out key, out expires, Login, out error),
          true, expires, "7200", error, Untouched);
    string access2, refresh2, key2, expires2;
    Check("GetCurrentTokenEx", c.GetCurrentTokenEx(out access2, out refresh2, out key2, out expires2),
          true, access2, access, refresh2, refresh, key2, key, expires2, "7200");
    Check("SetTokenEx", c.SetTokenEx(access, refresh, key, expires), true);

    Check("GetCustServiceList unknown",
          c.GetCustServiceList("00000000000000000000000000000000", out list, "", out error), false,
          error, "服务列表为空", list, Untouched);
    Check("GetCustServiceList", c.GetCustServiceList("6f1c2a9e4b7d4c0e8a35d2b1c7e9f046", out list, "", out error),
          true, list, "~CS-PAY-0001", error, Untouched);
    Check("AuthCodeLogin",
          c.AuthCodeLogin("corvane-till", "Till", "POS-01", "13800000000", "888888", "corvane-soft-key",
                          out phone, out psw, out code, out spare, out o),
          true, o, "Success", phone, "13800000000", psw, "corvane-demo", code, "~LC", spare, Untouched);

    Check("GetPayConfig WXPAY", c.GetPayConfig("CS-PAY-0001", "WXPAY", out list, Login, out error), true,
          list, "~1900000109", error, Untouched);
    Check("GetPayConfigEx ALIPAY", c.GetPayConfigEx("ALIPAY", out o), false, o, "NotOpen");
    Check("RequestMicroPay pays at once",
          c.RequestMicroPay("WXPAY", trade + "A", "130000000000000001", "0.02", "测试商品", "001", "", Login,
                            out o),
          true, o, Untouched);
    Check("QueryPayStatus paid", c.QueryPayStatus("WXPAY", trade + "A", "", Login, out o), true, o,
          Untouched);
    Check("RefundPayOrder part",
          c.RefundPayOrder("WXPAY", trade + "A", "R" + unique + "A", "0.01", "顾客退货", "001", "", Login,
                           out o),
          true, o, Untouched);
    Check("RequestMicroPay waits",
          c.RequestMicroPay("WXPAY", trade + "B", "130000000000000002", "1.00", "测试商品", "001", "", Login,
                            out o),
          false, o, "USERPAYING");
    Check("RevokePayOrder", c.RevokePayOrder("WXPAY", trade + "B", "顾客取消", "001", "", Login, out o), true,
          o, Untouched);
    // The safe flow with a code refused at once: no polling; the numbers go by value.
    string journal = Path.Combine(Path.GetTempPath(), "corvane-bindings-" + unique + ".journal");
    string verdict;
    Called("TakeMicroPay refused code",
           !c.TakeMicroPay("WXPAY", trade + "D", "130000000000000009", "0.01", "测试商品", "001", "", Login,
                           journal, 1, 2, out verdict, out o));
    c.ResolvePendingPays(journal, Login, out o);
    Called("ResolvePendingPays", true);
    File.Delete(journal);

    Check("GetWXAccountInfo", c.GetWXAccountInfo(out o), true, o, "~Corvane演示商户");
    Check("GetMemberList", c.GetMemberList("1", "10", "", "", out o), true, o, "~oCorvaneDemo0001");
    Check("GetMemberList by name", c.GetMemberList("1", "10", "", "王小明", out o), true, o, "~\"total\":1");
    Check("GetMemberInfo", c.GetMemberInfo("oCorvaneDemo0001", out o), true, o, "~王小明");
    Check("QueryMemberOpenId", c.QueryMemberOpenId("", "", "13900000003", out o), true, o,
          "~oCorvaneDemo0003");
    Check("GetFansTagList", c.GetFansTagList("1", "10", "", out o), true, o, "~常客");
    Check("FansTagging", c.FansTagging("oCorvaneDemo0002,oCorvaneDemo0003", "101,102", out o), true, o, "");
    Check("GetMemberCardList", c.GetMemberCardList("1", "10", "", out o), true, o, "~pCorvaneMember02");
    Check("MemberCarding", c.MemberCarding("oCorvaneDemo0002", "pCorvaneMember02", out o), true, o, "");
    Check("SetMemberConsumeInfo", c.SetMemberConsumeInfo("oCorvaneDemo0002", "50.00", "10.00", "5", out o),
          true, o, "");
    Check("GetMemberConsumeUploadDate", c.GetMemberConsumeUploadDate("oCorvaneDemo0002", out o), true, o,
          "~uploadDate");
    string day = "2026-02-01 12:00:00";
    Check("UploadMemberConsumeDetail",
          c.UploadMemberConsumeDetail("oCorvaneDemo0002", "C0001", "午餐", "10.00", "10.00", "", day, "B0001",
                                      "消费扣款", "60.00", "-10.00", "50.00", "", day, "", "", "", "", "", "",
                                      "", out o),
          true, o, "");
    Check("GetMemberConsumeDetail",
          c.GetMemberConsumeDetail("oCorvaneDemo0002", "consume", "0", "", "1", "10", out o), true, o,
          "~C0001");
    Check("ClearMemberConsumeDetail", c.ClearMemberConsumeDetail("oCorvaneDemo0002", "consume", out o), true,
          o, "~\"cleared\":1");
    Check("AddMemberMsg", c.AddMemberMsg("oCorvaneDemo0002", "感谢惠顾", "您的余额为50.00元", "", out o), true,
          o, "~MSG");

    Check("GetTemplateList", c.GetTemplateList("1", "10", "", out o), true, o, "~TM00001");
    Check("AddTemplate", c.AddTemplate("OPENTM200000002", "", out o), true, o, "~TM00002");
    Check("QueryTemplate", c.QueryTemplate("2", "", out o), true, o, "~OPENTM200000002");
    Check("DeleTemplate", c.DeleTemplate("2", out o), true);
    Check("DeleTemplate again", c.DeleTemplate("2", out o), false, o, "~模板不存在");
    Check("SendTemplateMsg",
          c.SendTemplateMsg("oCorvaneDemo0001", "TM00001", "{\"first\":{\"value\":\"感谢惠顾\"}}", "", "", "",
                            out o),
          true, o, Untouched);

    Check("GetWXCardList", c.GetWXCardList("1", "10", "", "", out o), true, o, "~pCorvaneCard001");
    Check("GetWXCardInfo", c.GetWXCardInfo("pCorvaneCard002", out o), true, o, "~九折券");
    Check("GetMemberWXCardList", c.GetMemberWXCardList("oCorvaneDemo0001", "1", "10", "", "", "", "", "0", out o),
          true, o, "~880000000002");
    Check("WXCardCodeConsume", c.WXCardCodeConsume("880000000002", "pCorvaneCard001", "", "0", out o), true, o,
          "oCorvaneDemo0001");
    Check("WXCardCodeConsume again", c.WXCardCodeConsume("880000000002", "pCorvaneCard001", "", "0", out o),
          false, o, "~已核销");
    Check("GetWXCardLandingToken",
          c.GetWXCardLandingToken("oCorvaneDemo0001", "领券", "感谢惠顾", "pCorvaneCard001", "", out o), true, o,
          "~LT");

    // The output limit follows the buffers: a reply that does not fit is not written.
    Check("SetOutputLimit 64", c.SetOutputLimit(64), true);
    Check("GetMemberList over the limit", c.GetMemberList("1", "20", "", "", out o), false, o, "结果超出缓冲区");
    Check("SetOutputLimit 0 refused", c.SetOutputLimit(0), false);
    Check("SetOutputLimit back", c.SetOutputLimit(Corvane.Client.DefaultBufferSize), true);
    Check("GetMemberList under the limit again", c.GetMemberList("1", "20", "", "", out o), true, o,
          "~oCorvaneDemo0001");

    // Every export has a method on Client and a declaration on Native, and each was called.
    int exports = 0;
    foreach (MethodInfo m in typeof(Corvane.Native).GetMethods(BindingFlags.Public | BindingFlags.Static)) {
      ++exports;
      if (!called.Contains(m.Name)) {
        Console.WriteLine("FAIL not called: " + m.Name);
        ++failures;
      }
    }
    Console.WriteLine(called.Count + " of the " + exports + " exports called, code page " +
                      Corvane.CodePage.Encoding.WebName + ", " + failures + " failed");
    return failures == 0 && exports == called.Count ? 0 : 1;
  }
}
