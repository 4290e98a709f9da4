// Which Corvane.dll bindings/pascal/Corvane.pas picks for a program's bitness, and what it
// says of a DLL of the other bitness: plain functions, so this runs anywhere (it loads no
// library). The fixtures are files with no more than a PE header.
//   library_choice_test [DLL32 DLL64]   (the built DLLs, to read their headers too)
program library_choice_test;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  SysUtils, Corvane;

const
  X86 = $014C;
  X64 = $8664;
  Arm64 = $AA64;

type
  TFile = record
    Name: string;
    Machine: Integer;  { -1: a text file; -2: a header cut short; -3: e_lfanew past the end }
    Offset: Integer;
  end;
  TChoice = record
    Folder: string;
    Bits: Integer;
    Path: string;      { the host's path, relative to the root }
    Chosen: string;    { relative to the root, or the plain name }
    Problem: Integer;  { 0 none, -1 a file of no known bitness, else the file's bits }
  end;

const
  Files: array[0..9] of TFile = (
    (Name: 'both/win-x86/Corvane.dll'; Machine: X86; Offset: $80),
    (Name: 'both/win-x64/Corvane.dll'; Machine: X64; Offset: $80),
    (Name: 'both/Corvane.dll'; Machine: X86; Offset: $80),
    (Name: 'plain32/Corvane.dll'; Machine: X86; Offset: $80),
    (Name: 'plain64/Corvane.dll'; Machine: X64; Offset: $40),
    (Name: 'x64only/win-x64/Corvane.dll'; Machine: X64; Offset: $80),
    (Name: 'junk/Corvane.dll'; Machine: -1; Offset: 0),
    (Name: 'arm/Corvane.dll'; Machine: Arm64; Offset: $80),
    (Name: 'short/Corvane.dll'; Machine: -2; Offset: $80),
    (Name: 'far/Corvane.dll'; Machine: -3; Offset: $80));
  Machines: array[0..7] of TFile = (
    (Name: 'both/win-x86/Corvane.dll'; Machine: X86),
    (Name: 'both/win-x64/Corvane.dll'; Machine: X64),
    (Name: 'plain64/Corvane.dll'; Machine: X64),
    (Name: 'arm/Corvane.dll'; Machine: Arm64),
    (Name: 'junk/Corvane.dll'; Machine: 0),
    (Name: 'short/Corvane.dll'; Machine: 0),
    (Name: 'far/Corvane.dll'; Machine: 0),
    (Name: 'none/Corvane.dll'; Machine: 0));
  Choices: array[0..11] of TChoice = (
    (Folder: 'both'; Bits: 32; Path: ''; Chosen: 'both/win-x86/Corvane.dll'; Problem: 0),
    (Folder: 'both'; Bits: 64; Path: ''; Chosen: 'both/win-x64/Corvane.dll'; Problem: 0),
    (Folder: 'plain32'; Bits: 32; Path: ''; Chosen: 'plain32/Corvane.dll'; Problem: 0),
    (Folder: 'plain32'; Bits: 64; Path: ''; Chosen: 'plain32/Corvane.dll'; Problem: 32),
    (Folder: 'plain64'; Bits: 32; Path: ''; Chosen: 'plain64/Corvane.dll'; Problem: 64),
    (Folder: 'x64only'; Bits: 32; Path: ''; Chosen: 'Corvane.dll'; Problem: 0),
    (Folder: 'x64only'; Bits: 64; Path: ''; Chosen: 'x64only/win-x64/Corvane.dll'; Problem: 0),
    (Folder: 'none'; Bits: 64; Path: ''; Chosen: 'Corvane.dll'; Problem: 0),
    (Folder: 'both'; Bits: 64; Path: 'both/win-x86/Corvane.dll'; Chosen: 'both/win-x86/Corvane.dll'; Problem: 32),
    (Folder: 'none'; Bits: 32; Path: 'both/win-x86/Corvane.dll'; Chosen: 'both/win-x86/Corvane.dll'; Problem: 0),
    (Folder: 'junk'; Bits: 32; Path: ''; Chosen: 'junk/Corvane.dll'; Problem: -1),
    (Folder: 'arm'; Bits: 64; Path: ''; Chosen: 'arm/Corvane.dll'; Problem: -1));

var
  Root: string;
  Failures: Integer = 0;

procedure Expect(const What: string; Good: Boolean; const Got: string);
begin
  if Good then
    WriteLn('ok   ', What)
  else
  begin
    WriteLn('FAIL ', What);
    WriteLn('     ', Got);
    Inc(Failures);
  end;
end;

function At(const Relative: string): string;
begin
  if Relative = 'Corvane.dll' then Result := Relative
  else Result := Root + PathDelim + StringReplace(Relative, '/', PathDelim, [rfReplaceAll]);
end;

{ A DOS stub whose e_lfanew points at a PE signature and machine field. }
procedure WriteFixture(const F: TFile);
var
  Bytes: array of Byte;
  Handle: THandle;
  Size, Offset: Integer;
  Text: AnsiString;
begin
  ForceDirectories(ExtractFileDir(At(F.Name)));
  Handle := FileCreate(At(F.Name));
  if F.Machine = -1 then
  begin
    Text := 'not a DLL at all, just text';
    FileWrite(Handle, Text[1], Length(Text));
    FileClose(Handle);
    Exit;
  end;
  Offset := F.Offset;
  SetLength(Bytes, Offset + 24);
  FillChar(Bytes[0], Length(Bytes), 0);
  Bytes[0] := Ord('M');
  Bytes[1] := Ord('Z');
  if F.Machine = -3 then Offset := $7FFFFFF0;
  Bytes[$3C] := Offset and $FF;
  Bytes[$3D] := (Offset shr 8) and $FF;
  Bytes[$3E] := (Offset shr 16) and $FF;
  Bytes[$3F] := (Offset shr 24) and $FF;
  Bytes[F.Offset] := Ord('P');
  Bytes[F.Offset + 1] := Ord('E');
  Bytes[F.Offset + 4] := F.Machine and $FF;
  Bytes[F.Offset + 5] := (F.Machine shr 8) and $FF;
  Size := Length(Bytes);
  if F.Machine = -2 then Size := F.Offset + 2;
  FileWrite(Handle, Bytes[0], Size);
  FileClose(Handle);
end;

function Arch(Bits: Integer): string;
begin
  if Bits = 64 then Result := '64-bit (x64)' else Result := '32-bit (x86)';
end;

procedure Clean(const Folder: string);
var
  Found: TSearchRec;
begin
  if FindFirst(Folder + PathDelim + '*', faAnyFile, Found) = 0 then
  begin
    repeat
      if (Found.Name = '.') or (Found.Name = '..') then Continue;
      if (Found.Attr and faDirectory) <> 0 then Clean(Folder + PathDelim + Found.Name)
      else DeleteFile(Folder + PathDelim + Found.Name);
    until FindNext(Found) <> 0;
    FindClose(Found);
  end;
  RemoveDir(Folder);
end;

var
  I, Got: Integer;
  C: TChoice;
  What, Chosen, Text, HostPath: string;
begin
  Root := IncludeTrailingPathDelimiter(GetTempDir) + Format('corvane-choice-%d-%d', [GetProcessID, Random(1000000)]);
  for I := 0 to High(Files) do WriteFixture(Files[I]);
  ForceDirectories(At('none'));

  for I := 0 to High(Machines) do
  begin
    Got := CorvaneMachine(At(Machines[I].Name));
    Expect('CorvaneMachine ' + Machines[I].Name, Got = Machines[I].Machine, IntToHex(Got, 4));
  end;
  for I := 1 to ParamCount do
    if I <= 2 then
    begin
      Got := CorvaneMachine(ParamStr(I));
      Expect('CorvaneMachine of the built ' + ParamStr(I),
             (I = 1) and (Got = CorvaneMachineX86) or (I = 2) and (Got = CorvaneMachineX64), IntToHex(Got, 4));
    end;

  for I := 0 to High(Choices) do
  begin
    C := Choices[I];
    HostPath := '';
    if C.Path <> '' then HostPath := At(C.Path);
    What := Format('%s, %d-bit program', [C.Folder, C.Bits]);
    if HostPath <> '' then What := What + ', path ' + HostPath;
    Chosen := CorvaneChoose(At(C.Folder), C.Bits, HostPath);
    Expect('CorvaneChoose ' + What, Chosen = At(C.Chosen), Chosen);
    Text := CorvaneBitnessProblem(Chosen, C.Bits);
    case C.Problem of
      0: Expect('no problem ' + What, Text = '', Text);
      -1: Expect('problem ' + What + ' names the file and the folder to use',
                 (Pos(Chosen, Text) > 0) and (Pos(CorvaneFolder(C.Bits), Text) > 0), Text);
    else
      Expect('problem ' + What + ' names both bitnesses and the folder',
             (Pos('program is ' + Arch(C.Bits), Text) > 0) and
             (Pos(Chosen + ' is a ' + Arch(C.Problem) + ' DLL', Text) > 0) and
             (Pos(CorvaneFolder(C.Bits) + ' folder', Text) > 0), Text);
    end;
  end;
  Clean(Root);
  WriteLn(Failures, ' failed');
  if Failures > 0 then Halt(1);
end.
