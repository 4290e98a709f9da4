// Every export through bindings/pascal/Corvane.pas (TCorvaneClient) against a freshly
// started sandbox; the calls and the answers expected are those of
// tools/till/scripts/all_exports.till. with_sandbox.sh runs it.
program all_exports_test;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  SysUtils, Corvane;

const
  Login = '{"phone":"13800000000","psw":"corvane-demo"}';
  // What an output holds when the call left it untouched: the client keeps the value.
  Untouched = '(untouched)';
  Day = '2026-02-01 12:00:00';

var
  C: TCorvaneClient;
  Called: array of string;
  Failures: Integer = 0;
  Trade, Unique: AnsiString;
  Access, Refresh, Key, Expires, Error, O, List, Phone, Psw, Code, Spare: AnsiString;
  Access2, Refresh2, Key2, Expires2: AnsiString;
  Kind, Detail, Verdict, Journal: AnsiString;

// Every output back to Untouched before a call, so that a call that writes none shows.
procedure Fresh;
begin
  Access := Untouched; Refresh := Untouched; Key := Untouched; Expires := Untouched;
  Error := Untouched; O := Untouched; List := Untouched; Phone := Untouched;
  Psw := Untouched; Code := Untouched; Spare := Untouched;
  Kind := Untouched; Detail := Untouched; Verdict := Untouched;
end;

function IsKind(const Word: AnsiString): Boolean;
begin
  Result := (Word = 'ok') or (Word = 'refused') or (Word = 'unknown') or (Word = 'invalid');
end;

// Want starting with '~': the output must contain the rest.
function Fits(const Got, Want: AnsiString): Boolean;
begin
  if (Want <> '') and (Want[1] = '~') then
    Result := Pos(Copy(Want, 2, MaxInt), Got) > 0
  else
    Result := Got = Want;
end;

// MAJOR.MINOR.PATCH, then "+custom" for a library built with settings of its own.
function IsVersion(const Text: AnsiString): Boolean;
var
  I, Dots: Integer;
  Digits: Boolean;
  Core: AnsiString;
begin
  Core := Text;
  if Pos('+', Core) > 0 then
  begin
    if Copy(Core, Pos('+', Core), MaxInt) <> '+custom' then Exit(False);
    Core := Copy(Core, 1, Pos('+', Core) - 1);
  end;
  Dots := 0;
  Digits := False;
  for I := 1 to Length(Core) do
    if Core[I] in ['0'..'9'] then
      Digits := True
    else if (Core[I] = '.') and Digits then
    begin
      Inc(Dots);
      Digits := False;
    end
    else
      Exit(False);
  Result := (Dots = 2) and Digits;
end;

// What names the export first; Outputs pairs each output with what it must hold.
procedure Check(const What: string; Got, Want: Boolean; const Outputs: array of AnsiString);
var
  I: Integer;
  Name: string;
  Problems: string;
begin
  Name := What;
  if Pos(' ', Name) > 0 then Name := Copy(Name, 1, Pos(' ', Name) - 1);
  SetLength(Called, Length(Called) + 1);
  Called[High(Called)] := Name;
  Problems := '';
  if Got <> Want then
    Problems := Problems + Format('%s     result %s, not %s', [LineEnding, BoolToStr(Got, True),
      BoolToStr(Want, True)]);
  I := 0;
  while I + 1 <= High(Outputs) do
  begin
    if not Fits(Outputs[I], Outputs[I + 1]) then
      Problems := Problems + Format('%s     output %d %s, not %s', [LineEnding, I div 2,
        Outputs[I], Outputs[I + 1]]);
    Inc(I, 2);
  end;
  if Problems = '' then
    WriteLn('ok   ', What)
  else
  begin
    WriteLn('FAIL ', What, Problems);
    Inc(Failures);
  end;
end;

function WasCalled(const Name: string): Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 0 to High(Called) do
    if Called[I] = Name then Result := True;
end;

var
  I, Count: Integer;
  R: Boolean;
begin
  C := TCorvaneClient.Create;
  Unique := IntToStr(Trunc((Now - EncodeDate(2026, 1, 1)) * 86400000));
  Trade := 'T' + Unique;

  Fresh; R := C.GetCurrentTokenEx(Access, Refresh, Key, Expires);
  Check('GetCurrentTokenEx empty', R, True,
    [Access, '', Key, '', Expires, '0']);
  Fresh; R := C.GetWXAccountInfo(O);
  Check('GetWXAccountInfo before SetTokenEx', R, False,
    [O, '~Error:GetCustServiceList_']);
  Fresh; R := C.GetLastOutcome(Kind, Code, Detail);
  Check('GetLastOutcome after a failed call',
    R and IsKind(Kind) and (Code <> Untouched) and (Detail <> Untouched), True, []);
  Fresh; R := C.GetLibraryVersion(O);
  Check('GetLibraryVersion', R and IsVersion(O), True, []);

  Fresh; R := C.GetTokenEx(Access, Refresh, Key, Expires,
    '{"phone":"13800000000","psw":"not-the-password"}', Error);
  Check('GetTokenEx wrong password', R, False,
    [Error, '~密码错误', Access, Untouched]);
  Fresh; R := C.GetTokenEx(Access, Refresh, Key, Expires, Login, Error);
  Check('GetTokenEx', R, True,
    [Expires, '7200', Error, Untouched]);
  R := C.GetCurrentTokenEx(Access2, Refresh2, Key2, Expires2);
  Check('GetCurrentTokenEx', R, True,
    [Access2, Access, Refresh2, Refresh, Key2, Key, Expires2, '7200']);
  R := C.SetTokenEx(Access, Refresh, Key, Expires);
  Check('SetTokenEx', R, True, []);

  Fresh; R := C.GetCustServiceList('00000000000000000000000000000000',
    List, '', Error);
  Check('GetCustServiceList unknown', R, False, [Error, '服务列表为空', List, Untouched]);
  Fresh; R := C.GetCustServiceList('6f1c2a9e4b7d4c0e8a35d2b1c7e9f046', List, '',
    Error);
  Check('GetCustServiceList', R, True, [List, '~CS-PAY-0001', Error, Untouched]);
  Fresh; R := C.AuthCodeLogin('corvane-till', 'Till', 'POS-01', '13800000000',
    '888888', 'corvane-soft-key', Phone, Psw, Code, Spare, O);
  Check('AuthCodeLogin', R, True,
    [O, 'Success', Phone, '13800000000', Psw, 'corvane-demo', Code, '~LC', Spare, Untouched]);

  Fresh; R := C.GetPayConfig('CS-PAY-0001', 'WXPAY', List, Login, Error);
  Check('GetPayConfig WXPAY', R, True,
    [List, '~1900000109', Error, Untouched]);
  Fresh; R := C.GetPayConfigEx('ALIPAY', O);
  Check('GetPayConfigEx ALIPAY', R, False, [O, 'NotOpen']);
  Fresh; R := C.RequestMicroPay('WXPAY', Trade + 'A',
    '130000000000000001', '0.02', '测试商品', '001', '', Login, O);
  Check('RequestMicroPay pays at once', R, True, [O, Untouched]);
  Fresh; R := C.QueryPayStatus('WXPAY', Trade + 'A', '', Login, O);
  Check('QueryPayStatus paid', R, True,
    [O, Untouched]);
  Fresh; R := C.RefundPayOrder('WXPAY', Trade + 'A', 'R' + Unique + 'A',
    '0.01', '顾客退货', '001', '', Login, O);
  Check('RefundPayOrder part', R, True, [O, Untouched]);
  Fresh; R := C.RequestMicroPay('WXPAY', Trade + 'B', '130000000000000002',
    '1.00', '测试商品', '001', '', Login, O);
  Check('RequestMicroPay waits', R, False, [O, 'USERPAYING']);
  // The safe flow with a code refused at once: no polling; the numbers go by value.
  Journal := GetTempDir + 'corvane-bindings-' + Unique + '.journal';
  Fresh; R := C.TakeMicroPay('WXPAY', Trade + 'D', '130000000000000009', '0.01',
    '测试商品', '001', '', Login, Journal, 1, 2, Verdict, O);
  Check('TakeMicroPay refused code', R, False, []);
  Fresh; C.ResolvePendingPays(Journal, Login, O);
  Check('ResolvePendingPays', True, True, []);
  DeleteFile(Journal);
  Fresh; R := C.RevokePayOrder('WXPAY', Trade + 'B', '顾客取消', '001', '', Login, O);
  Check('RevokePayOrder', R,
    True, [O, Untouched]);

  Fresh; R := C.GetWXAccountInfo(O);
  Check('GetWXAccountInfo', R, True, [O, '~Corvane演示商户']);
  Fresh; R := C.GetMemberList('1', '10', '', '', O);
  Check('GetMemberList', R, True, [O, '~oCorvaneDemo0001']);
  Fresh; R := C.GetMemberList('1', '10', '', '王小明', O);
  Check('GetMemberList by name', R, True,
    [O, '~"total":1']);
  Fresh; R := C.GetMemberInfo('oCorvaneDemo0001', O);
  Check('GetMemberInfo', R, True, [O, '~王小明']);
  Fresh; R := C.QueryMemberOpenId('', '', '13900000003', O);
  Check('QueryMemberOpenId', R, True,
    [O, '~oCorvaneDemo0003']);
  Fresh; R := C.GetFansTagList('1', '10', '', O);
  Check('GetFansTagList', R, True, [O, '~常客']);
  Fresh; R := C.FansTagging('oCorvaneDemo0002,oCorvaneDemo0003', '101,102', O);
  Check('FansTagging', R, True,
    [O, '']);
  Fresh; R := C.GetMemberCardList('1', '10', '', O);
  Check('GetMemberCardList', R, True,
    [O, '~pCorvaneMember02']);
  Fresh; R := C.MemberCarding('oCorvaneDemo0002', 'pCorvaneMember02', O);
  Check('MemberCarding', R, True,
    [O, '']);
  Fresh; R := C.SetMemberConsumeInfo('oCorvaneDemo0002', '50.00', '10.00', '5',
    O);
  Check('SetMemberConsumeInfo', R, True, [O, '']);
  Fresh; R := C.GetMemberConsumeUploadDate('oCorvaneDemo0002', O);
  Check('GetMemberConsumeUploadDate', R, True,
    [O, '~uploadDate']);
  Fresh; R := C.UploadMemberConsumeDetail('oCorvaneDemo0002', 'C0001',
    '午餐', '10.00', '10.00', '', Day, 'B0001', '消费扣款', '60.00', '-10.00', '50.00', '', Day, '', '', '',
    '', '', '', '', O);
  Check('UploadMemberConsumeDetail', R, True, [O, '']);
  Fresh; R := C.GetMemberConsumeDetail('oCorvaneDemo0002', 'consume', '0', '',
    '1', '10', O);
  Check('GetMemberConsumeDetail', R, True, [O, '~C0001']);
  Fresh; R := C.ClearMemberConsumeDetail('oCorvaneDemo0002', 'consume', O);
  Check('ClearMemberConsumeDetail', R,
    True, [O, '~"cleared":1']);
  Fresh; R := C.AddMemberMsg('oCorvaneDemo0002', '感谢惠顾', '您的余额为50.00元', '', O);
  Check('AddMemberMsg', R,
    True, [O, '~MSG']);

  Fresh; R := C.GetTemplateList('1', '10', '', O);
  Check('GetTemplateList', R, True, [O, '~TM00001']);
  Fresh; R := C.AddTemplate('OPENTM200000002', '', O);
  Check('AddTemplate', R, True, [O, '~TM00002']);
  Fresh; R := C.QueryTemplate('2', '', O);
  Check('QueryTemplate', R, True, [O, '~OPENTM200000002']);
  Fresh; R := C.DeleTemplate('2', O);
  Check('DeleTemplate', R, True, []);
  Fresh; R := C.DeleTemplate('2', O);
  Check('DeleTemplate again', R, False, [O, '~模板不存在']);
  Fresh; R := C.SendTemplateMsg('oCorvaneDemo0001', 'TM00001',
    '{"first":{"value":"感谢惠顾"}}', '', '', '', O);
  Check('SendTemplateMsg', R, True, [O, Untouched]);

  Fresh; R := C.GetWXCardList('1', '10', '', '', O);
  Check('GetWXCardList', R, True, [O, '~pCorvaneCard001']);
  Fresh; R := C.GetWXCardInfo('pCorvaneCard002', O);
  Check('GetWXCardInfo', R, True, [O, '~九折券']);
  Fresh; R := C.GetMemberWXCardList('oCorvaneDemo0001', '1', '10', '', '', '',
    '', '0', O);
  Check('GetMemberWXCardList', R, True, [O, '~880000000002']);
  Fresh; R := C.WXCardCodeConsume('880000000002', 'pCorvaneCard001', '', '0', O);
  Check('WXCardCodeConsume', R,
    True, [O, 'oCorvaneDemo0001']);
  Fresh; R := C.WXCardCodeConsume('880000000002', 'pCorvaneCard001', '', '0',
    O);
  Check('WXCardCodeConsume again', R, False, [O, '~已核销']);
  Fresh; R := C.GetWXCardLandingToken('oCorvaneDemo0001', '领券', '感谢惠顾',
    'pCorvaneCard001', '', O);
  Check('GetWXCardLandingToken', R, True, [O, '~LT']);

  // The output limit follows the buffers: a reply that does not fit is not written.
  R := C.SetOutputLimit(64);
  Check('SetOutputLimit 64', R, True, []);
  Fresh; R := C.GetMemberList('1', '20', '', '', O);
  Check('GetMemberList over the limit', R, False,
    [O, '结果超出缓冲区']);
  R := C.SetOutputLimit(0);
  Check('SetOutputLimit 0 refused', R, False, []);
  R := C.SetOutputLimit(CorvaneBufferSize);
  Check('SetOutputLimit back', R, True, []);
  Fresh; R := C.GetMemberList('1', '20', '', '', O);
  Check('GetMemberList under the limit again', R, True,
    [O, '~oCorvaneDemo0001']);

  Count := 0;
  for I := 0 to High(CorvaneExports) do
    if WasCalled(CorvaneExports[I]) then
      Inc(Count)
    else
    begin
      WriteLn('FAIL not called: ', CorvaneExports[I]);
      Inc(Failures);
    end;
  WriteLn(Count, ' of the ', Length(CorvaneExports), ' exports called, ', Failures, ' failed');
  C.Free;
  if Failures > 0 then Halt(1);
end.
