// Clients of different buffer sizes in one process, through bindings/pascal/Corvane.pas.
// with_sandbox.sh runs it, the sandbox seeded with members whose page of 100 is over 64 KiB.
// The library's output limit is one setting for the process; each client's buffers are its
// own. No sequence of client calls may let the library write past a client's buffer: a list
// longer than a client's buffers comes back whole from a client whose buffers hold it and as
// 结果超出缓冲区 from one whose buffers do not, whatever the other clients did before.
program buffer_sizes_test;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF} Classes, SysUtils, Corvane;

const
  Login = '{"phone":"13800000000","psw":"corvane-demo"}';
  Big = 1 shl 20;
  TooLong = '结果超出缓冲区';
  Threads = 6;

type
  TCaller = class(TThread)
  private
    FIndex: Integer;
  protected
    procedure Execute; override;
  public
    Passed: Boolean;
    constructor Create(Index: Integer);
  end;

var
  Failures: Integer = 0;

procedure Expect(const What: string; Fits: Boolean);
begin
  if Fits then
    WriteLn('ok   ', What)
  else
  begin
    WriteLn('FAIL ', What);
    Inc(Failures);
  end;
end;

// The page of 100 members, longer than 64 KiB: 100 "openId" keys.
function WholePage(C: TCorvaneClient): Boolean;
var
  Text: AnsiString;
  Items, At: Integer;
begin
  Text := '';
  Result := False;
  if not C.GetMemberList('1', '100', '', '', Text) then Exit;
  if Length(Text) <= CorvaneBufferSize then Exit;
  Items := 0;
  At := Pos('"openId"', Text);
  while At > 0 do
  begin
    Inc(Items);
    Delete(Text, 1, At);
    At := Pos('"openId"', Text);
  end;
  Result := Items = 100;
end;

function PageTooLong(C: TCorvaneClient): Boolean;
var
  Text: AnsiString;
begin
  Text := '';
  Result := not C.GetMemberList('1', '100', '', '', Text) and (Text = TooLong);
end;

constructor TCaller.Create(Index: Integer);
begin
  FIndex := Index;
  inherited Create(False);
end;

// A client made on this thread, six lists as its size allows.
procedure TCaller.Execute;
var
  C: TCorvaneClient;
  N: Integer;
begin
  if Odd(FIndex) then C := TCorvaneClient.Create(Big) else C := TCorvaneClient.Create;
  Passed := True;
  for N := 1 to 6 do
    if Odd(FIndex) then
      Passed := Passed and WholePage(C)
    else
      Passed := Passed and PageTooLong(C);
  C.Free;
end;

var
  Small, Large, Tiny: TCorvaneClient;
  Access, Refresh, Key, Expires, Error, Kind, Code, Detail: AnsiString;
  Callers: array[0..Threads - 1] of TCaller;
  I: Integer;
  All: Boolean;
begin
  Small := TCorvaneClient.Create;
  Expect('GetTokenEx', Small.GetTokenEx(Access, Refresh, Key, Expires, Login, Error) and
    Small.SetTokenEx(Access, Refresh, Key, Expires));

  // A larger client made after the small one: the library's limit follows whichever client
  // calls, so the small client's buffers are never written past.
  Large := TCorvaneClient.Create(Big);
  Expect('the small client''s list does not fit its buffers', PageTooLong(Small));
  Expect('the big client''s list is whole', WholePage(Large));
  Tiny := TCorvaneClient.Create(16);
  Expect('the small client again after the others', PageTooLong(Small));
  // The thread's last call, the small client's, read through a client of 16-byte buffers:
  // they follow the limit that call ran under, which the tiny client's own size is not.
  Expect('GetLastOutcome through a tiny client: the output limit, whole',
    Tiny.GetLastOutcome(Kind, Code, Detail) and (Kind = 'invalid') and
    (Code = 'output-limit') and (Length(Detail) > 16));

  // A client's own SetOutputLimit resizes that client's buffers, not another's.
  Expect('small SetOutputLimit(1 MiB)', Small.SetOutputLimit(Big) and (Small.BufferSize = Big));
  Expect('the small client''s list is now whole', WholePage(Small));
  Expect('big SetOutputLimit(64)', Large.SetOutputLimit(64));
  Expect('the big client''s list no longer fits', PageTooLong(Large));
  Expect('the small client''s list is still whole', WholePage(Small));
  Expect('SetOutputLimit back', Small.SetOutputLimit(CorvaneBufferSize) and
    Large.SetOutputLimit(Big));

  // Clients made on other threads, calling at once with different sizes.
  for I := 0 to Threads - 1 do Callers[I] := TCaller.Create(I);
  All := True;
  for I := 0 to Threads - 1 do
  begin
    Callers[I].WaitFor;
    All := All and Callers[I].Passed;
    Callers[I].Free;
  end;
  Expect('six threads, two sizes, each list as its own client''s size allows', All);
  Expect('the first clients after the threads', PageTooLong(Small) and WholePage(Large));

  Tiny.Free;
  Large.Free;
  Small.Free;
  WriteLn(Failures, ' failed');
  if Failures > 0 then Halt(1);
end.
