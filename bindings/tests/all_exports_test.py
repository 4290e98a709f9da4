#!/usr/bin/env python3
"""Every export through bindings/python/corvane.py against a freshly started sandbox.

    all_exports_test.py LIBRARY [LOCALE]   (with_sandbox.sh runs it)

LOCALE (e.g. zh_CN.GBK) is set before the library is loaded, so that the texts cross in
its character set both ways; a system without it skips the test (exit 77).

The calls and the answers expected are those of tools/till/scripts/all_exports.till.
"""
import locale
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import corvane  # noqa: E402

LOGIN = '{"phone":"13800000000","psw":"corvane-demo"}'
UNIQUE = str(time.time_ns())
TRADE = "T" + UNIQUE
PAY = {"gateParams": "", "loginData": LOGIN}
KINDS = ("ok", "refused", "unknown", "invalid")
failures = []


class Has(str):
    """An expected output that must contain this text."""


def check(what, got, result, **outputs):
    """got is a binding's tuple; outputs maps an output name to its text, Has(part), or
    None for an output the call must leave untouched."""
    name = what.split(" ")[0]
    params = dict(corvane.EXPORTS)[name]
    names = [p for kind, p in params if kind == "out"]
    values = dict(zip(names, got[1:]))
    problems = [] if got[0] == result else [f"result {got[0]}, not {result}"]
    for key, want in outputs.items():
        value = values[key]
        fits = value is None if want is None else (
            value is not None and (want in value if isinstance(want, Has) else value == want))
        if not fits:
            problems.append(f"{key} {value!r}, not {'containing ' if isinstance(want, Has) else ''}{want!r}")
    if len(got) != 1 + len(names):
        problems.append(f"{len(got) - 1} outputs, not {len(names)}")
    print(f"{'ok  ' if not problems else 'FAIL'} {what}" + "".join(f"\n     {p}" for p in problems))
    if problems:
        failures.append(what)
    return got


def check_shape(what, got, fits=lambda got: True):
    """For a call whose values are not this test's: the result a bool, each output a str or
    None, and fits(got)."""
    names = [p for kind, p in dict(corvane.EXPORTS)[what.split(" ")[0]] if kind == "out"]
    good = (isinstance(got, tuple) and len(got) == 1 + len(names) and isinstance(got[0], bool)
            and all(value is None or isinstance(value, str) for value in got[1:]) and fits(got))
    print(f"{'ok  ' if good else 'FAIL'} {what}" + ("" if good else f"\n     {got!r}"))
    if not good:
        failures.append(what)


def main():
    if len(sys.argv) > 2:
        try:
            locale.setlocale(locale.LC_ALL, sys.argv[2])
        except locale.Error:
            print(f"no locale {sys.argv[2]} here: skipped")
            return 77
    lib = corvane.load(sys.argv[1])
    called = set()

    def call(name, *args, **kwargs):
        called.add(name)
        return getattr(lib, name)(*args, **kwargs)

    # --- Before any login: an empty state, and the secondary client has no record yet.
    check("GetCurrentTokenEx empty", call("GetCurrentTokenEx"), True, accessTokenOut="",
          apiKeyOut="", expiresInOut="0")
    check("GetWXAccountInfo before SetTokenEx", call("GetWXAccountInfo"), False,
          outText=Has("Error:GetCustServiceList_"))
    check_shape("GetLastOutcome after a failed call", call("GetLastOutcome"),
                lambda got: got[0] and got[1] in KINDS and got[2] is not None)
    # MAJOR.MINOR.PATCH, marked when the library was built with settings of its own.
    check_shape("GetLibraryVersion", call("GetLibraryVersion"),
                lambda got: got[0] and re.fullmatch(r"\d+\.\d+\.\d+(\+custom)?", got[1] or ""))

    # --- Login: by name and by position, then the four values handed to SetTokenEx.
    check("GetTokenEx wrong password",
          call("GetTokenEx", loginData='{"phone":"13800000000","psw":"not-the-password"}'),
          False, errorText=Has("密码错误"), accessTokenOut=None)
    ok, access, refresh, key, expires, error = check(
        "GetTokenEx", call("GetTokenEx", LOGIN), True, expiresInOut="7200", errorText=None)
    check("GetCurrentTokenEx", call("GetCurrentTokenEx"), True, accessTokenOut=access,
          refreshTokenOut=refresh, apiKeyOut=key, expiresInOut="7200")
    check("SetTokenEx", call("SetTokenEx", access, refresh, key, expires), True)

    check("GetCustServiceList unknown",
          call("GetCustServiceList", "0" * 32, spareParam=""), False, errorText="服务列表为空",
          serviceListOut=None)
    check("GetCustServiceList", call("GetCustServiceList", "6f1c2a9e4b7d4c0e8a35d2b1c7e9f046", ""),
          True, serviceListOut=Has("CS-PAY-0001"), errorText=None)
    soft = dict(softID="corvane-till", softName="Till", softIdentify="POS-01", phone="13800000000",
                softKey="corvane-soft-key")
    check("AuthCodeLogin", call("AuthCodeLogin", authCode="888888", **soft), True,
          outText="Success", phoneOut="13800000000", pswOut="corvane-demo", codeOut=Has("LC"),
          spareOut=None)
    check("AuthCodeLogin wrong code", call("AuthCodeLogin", authCode="000000", **soft), False,
          outText=Has("授权码错误"), phoneOut=None)

    # --- Pay configuration and payments.
    check("GetPayConfig WXPAY", call("GetPayConfig", "CS-PAY-0001", "WXPAY", loginData=LOGIN),
          True, payConfigOut=Has("1900000109"), errorText=None)
    check("GetPayConfig UNIONPAY", call("GetPayConfig", "CS-PAY-0001", "UNIONPAY", loginData=LOGIN),
          False, errorText=Has("不支持的支付渠道"), payConfigOut=None)
    check("GetPayConfigEx WXPAY", call("GetPayConfigEx", "WXPAY"), True, outText=None)
    check("GetPayConfigEx ALIPAY", call("GetPayConfigEx", "ALIPAY"), False, outText="NotOpen")
    sale = dict(channel="WXPAY", subject="测试商品", operatorText="001", **PAY)
    check("RequestMicroPay pays at once",
          call("RequestMicroPay", tradeNo=TRADE + "A", authCode="130000000000000001",
               totalFee="0.02", **sale), True, outText=None)
    check("QueryPayStatus paid", call("QueryPayStatus", "WXPAY", TRADE + "A", **PAY), True,
          outText=None)
    check("RefundPayOrder part",
          call("RefundPayOrder", "WXPAY", TRADE + "A", "R" + UNIQUE + "A", "0.01", "顾客退货", "001",
               **PAY), True, outText=None)
    check("RefundPayOrder too much",
          call("RefundPayOrder", "WXPAY", TRADE + "A", "R" + UNIQUE + "B", "0.02", "顾客退货", "001",
               **PAY), False, outText=Has("退款金额超过可退金额"))
    check("QueryPayStatus refunded", call("QueryPayStatus", "WXPAY", TRADE + "A", **PAY), False,
          outText="Refund")
    check("RequestMicroPay waits",
          call("RequestMicroPay", tradeNo=TRADE + "B", authCode="130000000000000002",
               totalFee="1.00", **sale), False, outText="USERPAYING")
    check("QueryPayStatus then paid", call("QueryPayStatus", "WXPAY", TRADE + "B", **PAY), True,
          outText=None)
    check("RevokePayOrder",
          call("RevokePayOrder", "WXPAY", TRADE + "B", "顾客取消", "001", **PAY), True, outText=None)
    check("RevokePayOrder unknown",
          call("RevokePayOrder", "WXPAY", "NO-SUCH-ORDER", "撤销", "001", **PAY), False,
          outText=Has("订单不存在"))
    check("RequestMicroPay expired code",
          call("RequestMicroPay", tradeNo=TRADE + "C", authCode="130000000000000009",
               totalFee="0.01", **sale), False, outText=Has("付款码已失效"))
    # The safe flow with a code refused at once: no polling; the numbers go by value.
    with tempfile.TemporaryDirectory() as folder:
        journal = os.path.join(folder, "pays.journal")
        check_shape("TakeMicroPay refused code",
                    call("TakeMicroPay", tradeNo=TRADE + "D", authCode="130000000000000009",
                         totalFee="0.01", journalFile=journal, pollSeconds=1, deadlineSeconds=2,
                         **sale), lambda got: not got[0])
        check_shape("ResolvePendingPays", call("ResolvePendingPays", journal, LOGIN))

    # --- Members, tags and member cards.
    check("GetWXAccountInfo", call("GetWXAccountInfo"), True, outText=Has("Corvane演示商户"))
    check("GetMemberList", call("GetMemberList", "1", "10", "", ""), True,
          outText=Has("oCorvaneDemo0001"))
    check("GetMemberList by name", call("GetMemberList", "1", "10", search="王小明"), True,
          outText=Has('"total":1'))
    check("GetMemberInfo", call("GetMemberInfo", "oCorvaneDemo0001"), True, outText=Has("王小明"))
    check("GetMemberInfo unknown", call("GetMemberInfo", openId="oNoSuchMember"), False,
          outText=Has("会员不存在"))
    check("QueryMemberOpenId", call("QueryMemberOpenId", phone="13900000003"), True,
          outText=Has("oCorvaneDemo0003"))
    check("GetFansTagList", call("GetFansTagList", "1", "10", ""), True, outText=Has("常客"))
    check("FansTagging", call("FansTagging", "oCorvaneDemo0002,oCorvaneDemo0003", "101,102"), True,
          outText="")
    check("FansTagging unknown tag", call("FansTagging", "oCorvaneDemo0002", "999"), False,
          outText=Has("标签不存在"))
    check("GetMemberCardList", call("GetMemberCardList", "1", "10", ""), True,
          outText=Has("pCorvaneMember02"))
    check("MemberCarding", call("MemberCarding", "oCorvaneDemo0002", "pCorvaneMember02"), True,
          outText="")

    # --- Consumption records and member messages.
    check("SetMemberConsumeInfo", call("SetMemberConsumeInfo", "oCorvaneDemo0002", "50.00", "10.00", "5"),
          True, outText="")
    check("SetMemberConsumeInfo bad amount",
          call("SetMemberConsumeInfo", "oCorvaneDemo0002", balance="lots"), False,
          outText=Has("金额格式错误"))
    check("GetMemberConsumeUploadDate", call("GetMemberConsumeUploadDate", "oCorvaneDemo0002"), True,
          outText=Has("uploadDate"))
    day = "2026-02-01 12:00:00"
    check("UploadMemberConsumeDetail",
          call("UploadMemberConsumeDetail", openId="oCorvaneDemo0002", consumeSn="C0001",
               consumeTitle="午餐", consumeMoney="10.00", consumeTotal="10.00", consumeDate=day,
               balanceSn="B0001", balanceTitle="消费扣款", balanceBefore="60.00",
               balanceChange="-10.00", balanceAfter="50.00", balanceDate=day), True, outText="")
    check("GetMemberConsumeDetail",
          call("GetMemberConsumeDetail", "oCorvaneDemo0002", "consume", "0", "", "1", "10"), True,
          outText=Has("C0001"))
    check("ClearMemberConsumeDetail", call("ClearMemberConsumeDetail", "oCorvaneDemo0002", "consume"),
          True, outText=Has('"cleared":1'))
    check("AddMemberMsg", call("AddMemberMsg", "oCorvaneDemo0002", "感谢惠顾", "您的余额为50.00元", ""),
          True, outText=Has("MSG"))

    # --- Template messages.
    check("GetTemplateList", call("GetTemplateList", "1", "10", ""), True, outText=Has("TM00001"))
    check("AddTemplate", call("AddTemplate", "OPENTM200000002", ""), True, outText=Has("TM00002"))
    check("QueryTemplate", call("QueryTemplate", "2", ""), True, outText=Has("OPENTM200000002"))
    check("DeleTemplate", call("DeleTemplate", "2"), True)
    check("DeleTemplate again", call("DeleTemplate", "2"), False, outText=Has("模板不存在"))
    check("SendTemplateMsg",
          call("SendTemplateMsg", "oCorvaneDemo0001", "TM00001", '{"first":{"value":"感谢惠顾"}}',
               "", "", ""), True, outText=None)

    # --- Card coupons.
    check("GetWXCardList", call("GetWXCardList", "1", "10", "", ""), True,
          outText=Has("pCorvaneCard001"))
    check("GetWXCardInfo", call("GetWXCardInfo", "pCorvaneCard002"), True, outText=Has("九折券"))
    check("GetMemberWXCardList",
          call("GetMemberWXCardList", "oCorvaneDemo0001", "1", "10", forceRefresh="0"), True,
          outText=Has("880000000002"))
    check("WXCardCodeConsume", call("WXCardCodeConsume", "880000000002", "pCorvaneCard001", "", "0"),
          True, outText="oCorvaneDemo0001")
    check("WXCardCodeConsume again",
          call("WXCardCodeConsume", "880000000002", "pCorvaneCard001", "", "0"), False,
          outText=Has("已核销"))
    check("GetWXCardLandingToken",
          call("GetWXCardLandingToken", "oCorvaneDemo0001", "领券", "感谢惠顾", "pCorvaneCard001", ""),
          True, outText=Has("LT"))

    # --- The output limit follows the buffers: a reply that does not fit is not written.
    check("SetOutputLimit 64", call("SetOutputLimit", 64), True)
    check("GetMemberList over the limit", call("GetMemberList", "1", "20"), False,
          outText="结果超出缓冲区")
    check("SetOutputLimit 0 refused", call("SetOutputLimit", 0), False)
    check("SetOutputLimit back", call("SetOutputLimit", corvane.BUFFER_SIZE), True)
    check("GetMemberList under the limit again", call("GetMemberList", "1", "20"), True,
          outText=Has("oCorvaneDemo0001"))

    missing = [name for name, _ in corvane.EXPORTS if name not in called]
    if missing:
        failures.append("not called: " + ", ".join(missing))
    print(f"{len(called)} of the {len(corvane.EXPORTS)} exports called, code set "
          f"{corvane.code_set()}, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
