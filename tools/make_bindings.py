#!/usr/bin/env python3
"""Writes the host-language bindings from the library's export table.

    tools/make_bindings.py                  rewrites bindings/*/ in place
    tools/make_bindings.py --out DIR        writes them under DIR instead
    tools/make_bindings.py --out DIR --compare bindings
                                            ... and fails, with a diff, where the files
                                            under bindings/ differ from those just written

Every declaration (name, parameters in order under the header's names, in/out/number)
comes from src/CustomPlatformToDll/export_table.h, so a change to the table that is not
carried into the committed bindings fails the test that runs the --compare form.
Python 3 standard library only.
"""
import argparse
import difflib
import keyword
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "src" / "CustomPlatformToDll" / "export_table.h"
TABLE_NAME = "src/CustomPlatformToDll/export_table.h"

# A client's buffers are this many bytes per output unless it is given a size. The
# library's output limit is one setting for the whole process, so every client call sets it
# to that client's size and makes the call under one lock of the binding: a call always
# runs under a limit no larger than its own buffers, whatever other clients do.
BUFFER_SIZE = 64 * 1024
# Outputs start full of this byte (any but NUL): the library ends every text it writes
# with a NUL, so a buffer without one is a buffer the call left untouched.
SENTINEL = 0xA5
# The export whose argument is the limit: a client's buffer size follows it.
LIMIT_EXPORT = "SetOutputLimit"
# The export that reports the calling thread's previous call: a client must not set the
# limit before it (that would be the call it reports), so its buffers take the size of the
# limit in force, the one the binding set last.
OUTCOME_EXPORT = "GetLastOutcome"

LINE = re.compile(r"^CORVANE_EXPORT\((\w+), ?(.*)\)$")
PARAM = re.compile(r"(IN|OUT|NUMBER)\((\w+)\)")

# Parameter names a language reserves get a trailing underscore there (type -> type_).
PASCAL_RESERVED = set("""
and array as asm begin case class const constructor destructor dispinterface div do downto
else end except exports file finalization finally for function goto if implementation in
inherited initialization inline interface is label library mod nil not object of on or out
packed procedure program property raise record repeat resourcestring set shl shr string then
threadvar to try type unit until uses var while with xor result""".split())
VB_RESERVED = set("""
and as boolean byref byte byval call case const currency date declare dim do double each
else elseif end enum erase error event exit false for friend function get global gosub goto
if implements in integer is let lib like long loop me mod new next not nothing object on
option optional or paramarray preserve private property public raiseevent redim rem resume
return select set single static step stop string sub then to true type typeof until variant
wend while with xor""".split())
CSHARP_RESERVED = set("""
abstract as base bool break byte case catch char checked class const continue decimal default
delegate do double else enum event explicit extern false finally fixed float for foreach goto
if implicit in int interface internal is lock long namespace new null object operator out
override params private protected public readonly ref return sbyte sealed short sizeof
stackalloc static string struct switch this throw true try typeof uint ulong unchecked unsafe
ushort using virtual void volatile while""".split())


def read_table(path):
    """[(name, [(kind, parameter), ...]), ...] with kind "in", "out" or "number"."""
    exports = []
    for line in path.read_text(encoding="utf-8").splitlines():
        match = LINE.match(line)
        if not match:
            continue
        params = [(kind.lower(), name) for kind, name in PARAM.findall(match.group(2))]
        exports.append((match.group(1), params))
    if not exports:
        sys.exit(f"make_bindings: no CORVANE_EXPORT lines in {path}")
    return exports


def safe(name, reserved):
    return name + "_" if name.lower() in reserved else name


def wrap(head, items, tail, indent, width=100, separator=", "):
    """head + items joined by separator + tail, broken into lines of at most width."""
    lines, line = [], head
    for i, item in enumerate(items):
        piece = item + (separator if i + 1 < len(items) else tail)
        if len(line) + len(piece.rstrip()) > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece
    if not items:
        line += tail
    lines.append(line)
    return lines


def outputs(params, name):
    """The names of an export's outputs, as the language spells them."""
    return [name(p) for k, p in params if k == "out"]


def banner(comment, summary):
    lines = [
        summary,
        f"Generated by tools/make_bindings.py from {TABLE_NAME}: do not edit;",
        "change the table and run the script. See bindings/README.md.",
    ]
    return [f"{comment}{line}" for line in lines]


# --- Pascal -----------------------------------------------------------------------------


def pascal(exports):
    def name(p):
        return safe(p, PASCAL_RESERVED)

    raw_types = {"in": "PAnsiChar", "out": "PAnsiChar", "number": "Cardinal"}
    out = banner("// ", "Corvane for Delphi 7 and later and Free Pascal.")
    out += [
        "unit Corvane;",
        "",
        "{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}",
        "",
        "interface",
        "",
        "uses",
        "  SysUtils;",
        "",
        "const",
        "  CorvaneLibrary = {$IFDEF MSWINDOWS}'Corvane.dll'{$ELSE}'libcorvane.so'{$ENDIF};",
        f"  CorvaneBufferSize = {BUFFER_SIZE};",
        "  { The exports' names, in the header's order. }",
    ]
    out += wrap(f"  CorvaneExports: array[0..{len(exports) - 1}] of string = (",
                [f"'{export}'" for export, _ in exports], ");", "    ")
    out += [
        "",
        "{ The raw exports. Texts are NUL-terminated in the library's code page; the result is",
        "  Boolean, a one-byte type, because only the low byte of the result is defined. }",
    ]
    for export, params in exports:
        items = [f"{name(p)}: {raw_types[k]}" for k, p in params]
        out += wrap(f"function {export}(", items, "): Boolean;", "  ", separator="; ")
        out.append("  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CorvaneLibrary;")
    out += [
        "",
        "type",
        "  { The exports with AnsiString texts and buffers of BufferSize bytes per output. An",
        "    output is a var parameter that keeps its value when the call leaves the buffer",
        "    untouched, as the library does. The library's output limit is one setting for the",
        "    process: every call sets it to its own client's buffer size and makes the call",
        "    under one lock that all clients share, so no call runs under a limit larger than",
        "    its buffers. Buffers are the call's own, so one client may serve several threads. }",
        "  TCorvaneClient = class",
        "  private",
        "    FBufferSize: Cardinal;",
        "  public",
        "    constructor Create(BufferSize: Cardinal = CorvaneBufferSize);",
        "    property BufferSize: Cardinal read FBufferSize;",
    ]

    def client_items(params):
        items = []
        for k, p in params:
            kind = {"in": "const", "out": "var", "number": ""}[k]
            typ = "Cardinal" if k == "number" else "AnsiString"
            items.append(f"{kind} {name(p)}: {typ}".strip())
        return items

    for export, params in exports:
        out += wrap(f"    function {export}(", client_items(params), "): Boolean;", "      ",
                    separator="; ")
    out += [
        "  end;",
        "",
        "implementation",
        "",
        "uses",
        "  SyncObjs;",
        "",
        "var",
        "  CallLock: TCriticalSection;",
        "  LimitInForce: Cardinal = 0;  { what a client set the library's limit to last }",
        "",
        "constructor TCorvaneClient.Create(BufferSize: Cardinal);",
        "begin",
        "  inherited Create;",
        f"  if not {LIMIT_EXPORT}(BufferSize) then",
        "    raise Exception.Create('Corvane: the buffer size must be above 0');",
        "end;",
        "",
        "function NewBuffer(Size: Cardinal): AnsiString;",
        "begin",
        "  SetLength(Result, Size);",
        f"  FillChar(Result[1], Size, {SENTINEL});",
        "end;",
        "",
        "{ Under CallLock. }",
        "function Limit(Size: Cardinal): Boolean;",
        "begin",
        f"  Result := Corvane.{LIMIT_EXPORT}(Size);",
        "  if Result then LimitInForce := Size;",
        "end;",
        "",
        "{ The library ends every text it writes with a NUL: a buffer without one was left",
        "  untouched, and so is the caller's text. }",
        "procedure Take(const Buffer: AnsiString; var Text: AnsiString);",
        "var",
        "  I: Integer;",
        "begin",
        "  for I := 1 to Length(Buffer) do",
        "    if Buffer[I] = #0 then",
        "    begin",
        "      Text := Copy(Buffer, 1, I - 1);",
        "      Exit;",
        "    end;",
        "end;",
        "",
        f"function TCorvaneClient.{LIMIT_EXPORT}(bytes: Cardinal): Boolean;",
        "begin",
        "  Result := False;",
        "  // 0 would lift the limit and leave the buffers unbounded; an AnsiString holds at",
        "  // most MaxInt bytes.",
        "  if (bytes = 0) or (bytes > Cardinal(MaxInt)) then Exit;",
        "  CallLock.Enter;",
        "  try",
        "    Result := Limit(bytes);",
        "    if Result then FBufferSize := bytes;",
        "  finally",
        "    CallLock.Leave;",
        "  end;",
        "end;",
    ]
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        out.append("")
        out += wrap(f"function TCorvaneClient.{export}(", client_items(params), "): Boolean;",
                    "  ", separator="; ")
        if outs:
            out.append("var")
            out.append("  Size: Cardinal;")
            out += wrap("  ", [f"{p}Buffer" for p in outs], ": AnsiString;", "  ")
        out.append("begin")
        out.append("  CallLock.Enter;")
        out.append("  try")
        if export == OUTCOME_EXPORT:
            out += [
                "    // It reports the call before it, so it sets no limit: its buffers take the",
                "    // size of the limit in force.",
                "    Size := LimitInForce;",
                "    if Size = 0 then Size := FBufferSize;",
            ]
        elif outs:
            out.append("    Size := FBufferSize;")
        for p in outs:
            out.append(f"    {p}Buffer := NewBuffer(Size);")
        args = []
        for k, p in params:
            p = name(p)
            args.append({"in": f"PAnsiChar({p})", "out": f"PAnsiChar({p}Buffer)", "number": p}[k])
        if outs and export != OUTCOME_EXPORT:
            out.append("    Result := False;")
            out.append("    if Limit(Size) then")
            out += wrap(f"      Result := Corvane.{export}(", args, ");", "        ")
        else:
            out += wrap(f"    Result := Corvane.{export}(", args, ");", "      ")
        out += ["  finally", "    CallLock.Leave;", "  end;"]
        for p in outs:
            out.append(f"  Take({p}Buffer, {p});")
        out.append("end;")
    out += [
        "",
        "initialization",
        "  CallLock := TCriticalSection.Create;",
        "",
        "finalization",
        "  CallLock.Free;",
        "",
        "end.",
        "",
    ]
    return "\n".join(out)


# --- C# ---------------------------------------------------------------------------------


def csharp(exports):
    def name(p):
        return safe(p, CSHARP_RESERVED)

    host_text = "[MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(HostText))] "
    raw_types = {"in": host_text + "string", "out": "byte[]", "number": "uint"}
    out = banner("// ", "Corvane for C# (.NET Framework 4, 32-bit, and Mono).")
    out += [
        "using System;",
        "using System.Runtime.InteropServices;",
        "using System.Text;",
        "",
        "namespace Corvane {",
        "",
        "// The raw exports: inputs are strings in the library's code page (HostText), outputs",
        "// byte arrays the caller sizes, the result a byte because only its low byte is defined.",
        "public static class Native {",
        "  // \"corvane\" finds Corvane.dll on Windows and libcorvane.so under Mono elsewhere.",
        "  public const string Library = \"corvane\";",
    ]
    for export, params in exports:
        out.append("")
        out.append("  [DllImport(Library, CallingConvention = CallingConvention.StdCall, "
                   "CharSet = CharSet.Ansi,")
        out.append("             ExactSpelling = true, BestFitMapping = false)]")
        items = [f"{raw_types[k]} {name(p)}" for k, p in params]
        out += wrap(f"  public static extern byte {export}(", items, ");", "      ")
    out += [
        "}",
        "",
        "// The library's code page: the ANSI code page on Windows (936 on Chinese Windows);",
        "// elsewhere the character set of the LC_CTYPE locale, the C locale counting as UTF-8.",
        "// Characters it cannot hold become '?', as in the library.",
        "public static class CodePage {",
        "  public static readonly Encoding Encoding = Find();",
        "",
        "  [DllImport(\"kernel32.dll\")]",
        "  static extern uint GetACP();",
        "  [DllImport(\"libc\")]",
        "  static extern IntPtr nl_langinfo(int item);",
        "  const int kCodeSet = 14;  // glibc's CODESET",
        "",
        "  static Encoding Find() {",
        "    EncoderFallback encoder = new EncoderReplacementFallback(\"?\");",
        "    DecoderFallback decoder = new DecoderReplacementFallback(\"?\");",
        "    if (Environment.OSVersion.Platform == PlatformID.Win32NT)",
        "      return Encoding.GetEncoding((int)GetACP(), encoder, decoder);",
        "    string codeSet = Marshal.PtrToStringAnsi(nl_langinfo(kCodeSet));",
        "    if (string.IsNullOrEmpty(codeSet) || codeSet == \"ANSI_X3.4-1968\" || codeSet == \"ASCII\")",
        "      codeSet = \"utf-8\";",
        "    return Encoding.GetEncoding(codeSet, encoder, decoder);",
        "  }",
        "}",
        "",
        "// Passes a string as a NUL-terminated text in the library's code page, null as null.",
        "public sealed class HostText : ICustomMarshaler {",
        "  static readonly HostText instance = new HostText();",
        "  public static ICustomMarshaler GetInstance(string cookie) { return instance; }",
        "",
        "  public IntPtr MarshalManagedToNative(object managed) {",
        "    if (managed == null) return IntPtr.Zero;",
        "    byte[] bytes = CodePage.Encoding.GetBytes((string)managed);",
        "    IntPtr text = Marshal.AllocHGlobal(bytes.Length + 1);",
        "    Marshal.Copy(bytes, 0, text, bytes.Length);",
        "    Marshal.WriteByte(text, bytes.Length, 0);",
        "    return text;",
        "  }",
        "  public void CleanUpNativeData(IntPtr text) {",
        "    if (text != IntPtr.Zero) Marshal.FreeHGlobal(text);",
        "  }",
        "  public object MarshalNativeToManaged(IntPtr text) { throw new NotSupportedException(); }",
        "  public void CleanUpManagedData(object managed) {}",
        "  public int GetNativeDataSize() { return -1; }",
        "}",
        "",
        "// The exports with string texts and buffers of BufferSize bytes per output. An output",
        "// the call leaves untouched comes back as null. The library's output limit is one",
        "// setting for the process: every call sets it to its own client's buffer size and",
        "// makes the call under one lock that all clients share, so no call runs under a limit",
        "// larger than its buffers. Buffers are the call's own, so one client may serve several",
        "// threads (the library runs one call at a time).",
        "public sealed class Client {",
        f"  public const int DefaultBufferSize = {BUFFER_SIZE};",
        "  static readonly object callLock = new object();",
        "  static int limitInForce;  // what a client set the library's limit to last",
        "  int bufferSize;",
        "",
        "  public Client() : this(DefaultBufferSize) {}",
        "  public Client(int bufferSize) {",
        f"    if (bufferSize <= 0 || !{LIMIT_EXPORT}((uint)bufferSize))",
        "      throw new ArgumentOutOfRangeException(\"bufferSize\");",
        "  }",
        "",
        "  public int BufferSize { get { return bufferSize; } }",
        "",
        "  static byte[] NewBuffer(int size) {",
        "    byte[] buffer = new byte[size];",
        f"    for (int i = 0; i < buffer.Length; ++i) buffer[i] = 0x{SENTINEL:02X};",
        "    return buffer;",
        "  }",
        "",
        "  // Under callLock.",
        "  static bool Limit(int size) {",
        f"    if (Native.{LIMIT_EXPORT}((uint)size) == 0) return false;",
        "    limitInForce = size;",
        "    return true;",
        "  }",
        "",
        "  // The library ends every text it writes with a NUL: a buffer without one is untouched.",
        "  static string Take(byte[] buffer) {",
        "    int end = Array.IndexOf(buffer, (byte)0);",
        "    return end < 0 ? null : CodePage.Encoding.GetString(buffer, 0, end);",
        "  }",
        "",
        f"  public bool {LIMIT_EXPORT}(uint bytes) {{",
        "    // 0 would leave the buffers unbounded; a byte[] holds at most int.MaxValue.",
        "    if (bytes == 0 || bytes > int.MaxValue) return false;",
        "    lock (callLock) {",
        "      if (!Limit((int)bytes)) return false;",
        "      bufferSize = (int)bytes;",
        "      return true;",
        "    }",
        "  }",
    ]
    client_types = {"in": "string ", "out": "out string ", "number": "uint "}
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        items = [client_types[k] + name(p) for k, p in params]
        out.append("")
        out += wrap(f"  public bool {export}(", items, ") {", "      ")
        for p in outs:
            out.append(f"    byte[] {p}Buffer;")
        out.append("    bool ok;")
        out.append("    lock (callLock) {")
        call = f"Native.{export}("
        if export == OUTCOME_EXPORT:
            out.append("      // It reports the call before it, so it sets no limit: its buffers take")
            out.append("      // the size of the limit in force.")
            out.append("      int size = limitInForce > 0 ? limitInForce : bufferSize;")
        elif outs:
            out.append("      int size = bufferSize;")
        for p in outs:
            out.append(f"      {p}Buffer = NewBuffer(size);")
        head = "      ok = " + ("Limit(size) && " if outs and export != OUTCOME_EXPORT else "")
        args = [name(p) + ("Buffer" if k == "out" else "") for k, p in params]
        out += wrap(head + call, args, ") != 0;", "          ")
        out.append("    }")
        for p in outs:
            out.append(f"    {p} = Take({p}Buffer);")
        out.append("    return ok;")
        out.append("  }")
    out += ["}", "", "}  // namespace Corvane", ""]
    return "\n".join(out)


# --- Python -----------------------------------------------------------------------------


def python(exports):
    out = banner("", "Corvane for Python 3 (ctypes).")
    out[0] = '"""' + out[0]
    out += [
        "",
        "    import corvane",
        "    lib = corvane.load()            # libcorvane.so, or Corvane.dll on Windows",
        "    ok, access, refresh, key, expires, error = lib.GetTokenEx(loginData=login)",
        "",
        "Every export is a method of the loaded library, taking its inputs (str, by position or",
        "by the header's parameter names; a missing one is a null pointer, the empty text; a",
        "number is an int, 0 when missing) and returning a tuple: the result as bool, then each",
        "output in the header's order, None for an output the call left untouched. Texts go in",
        "and out in the library's code page. Each output gets a buffer of buffer_size bytes,",
        "and the call runs under an output limit of that size (see bindings/README.md).",
        '"""',
        "import ctypes",
        "import inspect",
        "import locale",
        "import os",
        "import sys",
        "import threading",
        "",
        f"BUFFER_SIZE = {BUFFER_SIZE}",
        f"_SENTINEL = 0x{SENTINEL:02X}",
        "_LOAD_WITH_ALTERED_SEARCH_PATH = 0x8",
        "",
        "# The library's output limit is one setting for the process: every call sets it to its",
        "# own buffers' size and runs under this lock, so no call runs under another's limit.",
        "# _limits: the limit each loaded library (by handle) was last given here.",
        "_lock = threading.Lock()",
        "_limits = {}",
        "",
        '# The exports in the header\'s order: kind "in" (a text), "out" (a buffer the library',
        '# writes) or "number" (an unsigned 32-bit integer by value), and the parameter name.',
        "EXPORTS = (",
    ]
    for export, params in exports:
        items = [f'("{k}", "{p}")' for k, p in params]
        head = f'    ("{export}", ('
        tail = ",)),"
        out += wrap(head, items, tail, "        ")
    out += [
        ")",
        "",
        "# Only the low byte of the result is defined.",
        "ARGUMENT_TYPES = {\"in\": ctypes.c_char_p, \"out\": ctypes.c_char_p, \"number\": ctypes.c_uint32}",
        "RESULT_TYPE = ctypes.c_ubyte",
        "",
        "",
        "def code_set():",
        '    """The library\'s code page: the ANSI code page on Windows (936 on Chinese Windows);',
        "    elsewhere the character set of the LC_CTYPE locale, the C locale counting as UTF-8.",
        '    """',
        "    if sys.platform == \"win32\":",
        "        return \"mbcs\"",
        "    name = locale.nl_langinfo(locale.CODESET)",
        "    return \"utf-8\" if name in (\"\", \"ANSI_X3.4-1968\", \"ASCII\") else name",
        "",
        "",
        "class Library:",
        '    """The loaded library: native holds the raw ctypes functions, and every export is',
        '    a method (see the module\'s description)."""',
        "",
        "    def __init__(self, native, buffer_size=BUFFER_SIZE):",
        "        self.native = native",
        "        self.buffer_size = 0",
        "        for name, params in EXPORTS:",
        "            function = getattr(native, name)",
        "            function.argtypes = [ARGUMENT_TYPES[kind] for kind, _ in params]",
        "            function.restype = RESULT_TYPE",
        f"        if not self.{LIMIT_EXPORT}(buffer_size)[0]:",
        "            raise ValueError(\"buffer_size must be above 0\")",
        "",
        "    def _call(self, name, params, arguments):",
        "        encoding = code_set()",
        "        values = []",
        "        for (kind, param), value in zip(params, arguments):",
        "            if kind == \"in\" and value is not None:",
        "                value = str(value).encode(encoding, \"replace\")",
        "            elif kind == \"number\":",
        "                value = _number(name, param, value)",
        "            values.append(value)",
        "        with _lock:",
        f"            # {OUTCOME_EXPORT} reports the call before it, so it sets no limit: its",
        "            # buffers take the size of the limit in force.",
        f"            size = self.buffer_size if name != \"{OUTCOME_EXPORT}\" else _limits.get(",
        "                self.native._handle, self.buffer_size)",
        "            buffers = []",
        "            for i, (kind, _) in enumerate(params):",
        "                if kind == \"out\":",
        "                    buffers.append(ctypes.create_string_buffer(size))",
        "                    ctypes.memset(buffers[-1], _SENTINEL, size)",
        "                    values[i] = buffers[-1]",
        f"            if buffers and name != \"{OUTCOME_EXPORT}\" and not self._limit(size):",
        "                return (False,) + (None,) * len(buffers)",
        "            result = bool(getattr(self.native, name)(*values))",
        "        return (result,) + tuple(_take(buffer.raw, encoding) for buffer in buffers)",
        "",
        "    def _limit(self, bytes):",
        "        # Under _lock: the library's limit, and what this binding last set it to.",
        f"        if not self.native.{LIMIT_EXPORT}(bytes):",
        "            return False",
        "        _limits[self.native._handle] = bytes",
        "        return True",
        "",
        f"    def {LIMIT_EXPORT}(self, bytes):",
        '        """Sets this object\'s buffer size, and the library\'s output limit to it; the',
        "        calls of other objects keep their own sizes. 0 would leave the buffers unbounded,",
        "        so it is refused here (False), as is what an unsigned 32-bit argument cannot",
        '        carry."""',
        "        if not isinstance(bytes, int) or not 0 < bytes <= 0xFFFFFFFF:",
        "            return (False,)",
        "        with _lock:",
        "            result = self._limit(bytes)",
        "            if result:",
        "                self.buffer_size = bytes",
        "        return (result,)",
        "",
        "",
        "def _number(name, param, value):",
        "    value = 0 if value is None else value",
        "    if not isinstance(value, int) or not 0 <= value <= 0xFFFFFFFF:",
        "        raise ValueError(f\"{name}: {param} must be an unsigned 32-bit int, not {value!r}\")",
        "    return value",
        "",
        "",
        "def _take(raw, encoding):",
        "    # The library ends every text it writes with a NUL: a buffer without one is untouched.",
        "    end = raw.find(b\"\\0\")",
        "    return None if end < 0 else raw[:end].decode(encoding, \"replace\")",
        "",
        "",
        "def _method(name, params):",
        "    inputs = [(kind, p) for kind, p in params if kind != \"out\"]",
        "    positions = {p: i for i, (_, p) in enumerate(inputs)}",
        "",
        "    def method(self, *args, **kwargs):",
        "        if len(args) > len(inputs):",
        "            raise TypeError(f\"{name} takes {len(inputs)} inputs, {len(args)} given\")",
        "        values = list(args) + [None] * (len(inputs) - len(args))",
        "        for key, value in kwargs.items():",
        "            if key not in positions:",
        "                raise TypeError(f\"{name} has no input {key}\")",
        "            values[positions[key]] = value",
        "        given = iter(values)",
        "        arguments = [None if kind == \"out\" else next(given) for kind, _ in params]",
        "        return self._call(name, params, arguments)",
        "",
        "    method.__name__ = name",
        "    method.__signature__ = inspect.Signature(",
        "        [inspect.Parameter(\"self\", inspect.Parameter.POSITIONAL_OR_KEYWORD)] +",
        "        [inspect.Parameter(p, inspect.Parameter.POSITIONAL_OR_KEYWORD,",
        "                           default=0 if kind == \"number\" else None)",
        "         for kind, p in inputs])",
        "    return method",
        "",
        "",
        "for _name, _params in EXPORTS:",
        "    if _name != \"" + LIMIT_EXPORT + "\":",
        "        setattr(Library, _name, _method(_name, _params))",
        "",
        "",
        "def load(path=None, buffer_size=BUFFER_SIZE):",
        '    """Loads the library: path, or libcorvane.so (the loader\'s search), or on Windows',
        "    Corvane.dll beside this file or else on the DLL search path. On Windows a path is",
        "    loaded with the altered search path, so AES.dll is found beside Corvane.dll.",
        '    """',
        "    if sys.platform != \"win32\":",
        "        return Library(ctypes.CDLL(path or \"libcorvane.so\"), buffer_size)",
        "    if ctypes.sizeof(ctypes.c_void_p) != 4:",
        "        raise OSError(\"Corvane.dll is a 32-bit library: run a 32-bit Python\")",
        "    if path is None:",
        "        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), \"Corvane.dll\")",
        "        path = beside if os.path.exists(beside) else \"Corvane.dll\"",
        "    mode = _LOAD_WITH_ALTERED_SEARCH_PATH if os.path.isabs(path) else 0",
        "    return Library(ctypes.WinDLL(path, winmode=mode), buffer_size)",
        "",
    ]
    return "\n".join(out)


# --- VB6 / VBA --------------------------------------------------------------------------


def vb(exports):
    def name(p):
        return safe(p, VB_RESERVED)

    def continued(lines):
        return [line + " _" for line in lines[:-1]] + lines[-1:]

    raw_types = {"in": "String", "out": "String", "number": "Long"}
    out = ['Attribute VB_Name = "Corvane"']
    out += banner("' ", "Corvane for VB6 and VBA (32-bit).")
    out += [
        "'",
        "' Two ways to call. The wrappers CorvaneGetTokenEx, CorvaneGetMemberList, ... (one per",
        "' export, CorvaneSetOutputLimit for SetOutputLimit) take String inputs and ByRef String",
        "' outputs, allocate the buffers, set the library's output limit to their size and call:",
        "' no order of wrapper calls lets the library write past a buffer. The raw declarations",
        "' take buffers the caller sizes: CorvaneBuffer() gives one of the wrappers' size",
        "' (String$(n, \"*\"): not NULs, so that an untouched buffer can be told from an empty",
        "' text), CorvaneText cuts a written one at its NUL; call CorvaneInit first and take",
        "' buffers after the last CorvaneSetOutputLimit. Texts pass in the system's ANSI code",
        "' page; a raw result is a Byte (only the low byte is defined): test it with <> 0.",
        "Option Explicit",
        "",
        f"Public Const CORVANE_BUFFER_SIZE As Long = {BUFFER_SIZE}",
        "",
        "' The wrappers' buffer size (0: CORVANE_BUFFER_SIZE), and the limit they set last (VB",
        "' names ignore case: these must differ from the functions' names).",
        "Private bufferSize As Long",
        "Private limitInForce As Long",
        "",
    ]
    for export, params in exports:
        items = [f"ByVal {name(p)} As {raw_types[k]}" for k, p in params]
        out += continued(wrap(f'Public Declare Function {export} Lib "Corvane.dll" (', items,
                              ") As Byte", "    "))
    out += [
        "",
        "Public Sub CorvaneInit()",
        "    CorvaneSetOutputLimit CORVANE_BUFFER_SIZE",
        "End Sub",
        "",
        "Public Function CorvaneBufferSize() As Long",
        "    If bufferSize = 0 Then bufferSize = CORVANE_BUFFER_SIZE",
        "    CorvaneBufferSize = bufferSize",
        "End Function",
        "",
        "Public Function CorvaneBuffer() As String",
        "    CorvaneBuffer = String$(CorvaneBufferSize(), \"*\")",
        "End Function",
        "",
        "' The library ends every text it writes with a NUL; a buffer without one is untouched.",
        "Public Function CorvaneWritten(ByVal buffer As String) As Boolean",
        "    CorvaneWritten = InStr(buffer, vbNullChar) > 0",
        "End Function",
        "",
        "Public Function CorvaneText(ByVal buffer As String) As String",
        "    Dim n As Long",
        "    n = InStr(buffer, vbNullChar)",
        "    If n > 0 Then CorvaneText = Left$(buffer, n - 1)",
        "End Function",
        "",
        "' A wrapper's output keeps its value when the call left the buffer untouched.",
        "Private Sub CorvaneTake(ByVal buffer As String, ByRef outputText As String)",
        "    If CorvaneWritten(buffer) Then outputText = CorvaneText(buffer)",
        "End Sub",
        "",
        "Private Function CorvaneLimit(ByVal bytes As Long) As Boolean",
        f"    If {LIMIT_EXPORT}(bytes) = 0 Then Exit Function",
        "    limitInForce = bytes",
        "    CorvaneLimit = True",
        "End Function",
        "",
        "' Sets the wrappers' buffer size and the library's limit; 0 would lift the limit.",
        f"Public Function Corvane{LIMIT_EXPORT}(ByVal bytes As Long) As Boolean",
        "    If bytes <= 0 Then Exit Function",
        "    If Not CorvaneLimit(bytes) Then Exit Function",
        "    bufferSize = bytes",
        f"    Corvane{LIMIT_EXPORT} = True",
        "End Function",
    ]
    wrapper_types = {"in": "ByVal {} As String", "out": "ByRef {} As String",
                     "number": "ByVal {} As Long"}
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        items = [wrapper_types[k].format(name(p)) for k, p in params]
        out.append("")
        out += continued(wrap(f"Public Function Corvane{export}(", items, ") As Boolean", "    "))
        if outs:
            out.append("    Dim size As Long")
            out += [f"    Dim {p}Buffer As String" for p in outs]
        if export == OUTCOME_EXPORT:
            out += [
                "    ' It reports the call before it, so it sets no limit (unless none was set):",
                "    ' its buffers take the size of the limit in force.",
                "    If limitInForce = 0 Then CorvaneInit",
                "    size = limitInForce",
            ]
        elif outs:
            out.append("    size = CorvaneBufferSize()")
        for p in outs:
            out.append(f"    {p}Buffer = String$(size, \"*\")")
        if outs and export != OUTCOME_EXPORT:
            out.append("    If Not CorvaneLimit(size) Then Exit Function")
        args = [name(p) + ("Buffer" if k == "out" else "") for k, p in params]
        out += continued(wrap(f"    Corvane{export} = {export}(", args, ") <> 0", "        "))
        for p in outs:
            out.append(f"    CorvaneTake {p}Buffer, {p}")
        out.append("End Function")
    out.append("")
    return "\r\n".join(out)


# Where each binding goes under the bindings folder, and what writes it.
BINDINGS = (
    ("pascal/Corvane.pas", pascal),
    ("csharp/Corvane.cs", csharp),
    ("python/corvane.py", python),
    ("vb/Corvane.bas", vb),
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", type=pathlib.Path, default=TABLE)
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "bindings")
    parser.add_argument("--compare", type=pathlib.Path,
                        help="the committed bindings folder to compare the written files with")
    args = parser.parse_args()
    exports = read_table(args.table)
    differ = 0
    for relative, write in BINDINGS:
        target = args.out / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        text = write(exports)
        target.write_bytes(text.encode("utf-8"))
        if args.compare is None:
            continue
        committed = args.compare / relative
        old = committed.read_bytes().decode("utf-8") if committed.exists() else ""
        if old != text:
            differ += 1
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), text.splitlines(True), str(committed), str(target)))
            print(f"\n{committed} is not what tools/make_bindings.py makes of the table")
    if args.compare is not None:
        print(f"{len(BINDINGS) - differ} of {len(BINDINGS)} bindings match the export table "
              f"({len(exports)} exports)")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
