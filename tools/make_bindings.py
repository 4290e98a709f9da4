#!/usr/bin/env python3
"""Writes the host-language bindings from the library's export table.

    tools/make_bindings.py                  rewrites bindings/*/ in place
    tools/make_bindings.py --out DIR        writes them under DIR instead
    tools/make_bindings.py --out DIR --compare bindings
                                            ... and fails, with a diff, where the files
                                            under bindings/ differ from those just written

Each binding is a template under bindings/templates/ (the fixed code, as source in its own
language) with marker lines, @name@ alone on a line, where the per-export declarations go.
Every declaration (name, parameters in order under the header's names, in/out/number)
comes from src/abi/export_table.h, so a change to the table that is not carried into the
committed bindings fails the test that runs the --compare form.
Python 3 standard library only.
"""
import argparse
import difflib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "src" / "abi" / "export_table.h"
TEMPLATES = ROOT / "bindings" / "templates"

# The export whose argument is the limit: the clients handle it by hand (in the templates),
# since a client's buffer size follows it.
LIMIT_EXPORT = "SetOutputLimit"
# The export that reports the calling thread's previous call: a client must not set the
# limit before it (that would be the call it reports), so its buffers take the size of the
# limit in force, the one the binding set last.
OUTCOME_EXPORT = "GetLastOutcome"

LINE = re.compile(r"^CORVANE_EXPORT\((\w+), ?(.*)\)$")
PARAM = re.compile(r"\b(IN|OUT|NUMBER)\((\w+)\)")
MARKER = re.compile(r"^@(\w+)@$")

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


def fill(template, regions, newline="\n"):
    """The template's lines with each marker line replaced by its region's lines."""
    out, used = [], set()
    for line in template.read_text(encoding="utf-8").splitlines():
        match = MARKER.match(line)
        if not match:
            out.append(line)
            continue
        if match.group(1) not in regions:
            sys.exit(f"make_bindings: {template} has a marker @{match.group(1)}@ of no region")
        out += regions[match.group(1)]
        used.add(match.group(1))
    unused = set(regions) - used
    if unused:
        sys.exit(f"make_bindings: {template} has no marker for {sorted(unused)}")
    return newline.join(out) + newline


# --- Pascal -----------------------------------------------------------------------------


def pascal(exports):
    def name(p):
        return safe(p, PASCAL_RESERVED)

    def client_items(params):
        items = []
        for k, p in params:
            kind = {"in": "const", "out": "var", "number": ""}[k]
            typ = "Cardinal" if k == "number" else "AnsiString"
            items.append(f"{kind} {name(p)}: {typ}".strip())
        return items

    raw_types = {"in": "PAnsiChar", "out": "PAnsiChar", "number": "Cardinal"}
    names = wrap(f"  CorvaneExports: array[0..{len(exports) - 1}] of string = (",
                 [f"'{export}'" for export, _ in exports], ");", "    ")
    raw, bind = [], []
    for export, params in exports:
        items = [f"{name(p)}: {raw_types[k]}" for k, p in params]
        raw += wrap(f"  {export}: function(", items, "): Boolean;", "    ", separator="; ")
        raw.append("    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};")
        bind.append(f"  @{export} := Bind('{export}');")
    methods = []
    for export, params in exports:
        methods += wrap(f"    function {export}(", client_items(params), "): Boolean;", "      ",
                        separator="; ")
    bodies = []
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        out = [""]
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
        bodies += out
    return {"export_names": names, "raw_declarations": raw, "bind_exports": bind,
            "client_methods": methods, "client_bodies": bodies}


# --- C# ---------------------------------------------------------------------------------


def csharp(exports):
    def name(p):
        return safe(p, CSHARP_RESERVED)

    host_text = "[MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(HostText))] "
    raw_types = {"in": host_text + "string", "out": "byte[]", "number": "uint"}
    raw = []
    for export, params in exports:
        raw.append("")
        raw.append("  [DllImport(Library, CallingConvention = CallingConvention.StdCall, "
                   "CharSet = CharSet.Ansi,")
        raw.append("             ExactSpelling = true, BestFitMapping = false)]")
        items = [f"{raw_types[k]} {name(p)}" for k, p in params]
        raw += wrap(f"  public static extern byte {export}(", items, ");", "      ")
    client_types = {"in": "string ", "out": "out string ", "number": "uint "}
    methods = []
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        items = [client_types[k] + name(p) for k, p in params]
        out = [""]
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
        methods += out
    return {"native_declarations": raw, "client_methods": methods}


# --- Python -----------------------------------------------------------------------------


def python(exports):
    rows = []
    for export, params in exports:
        items = [f'("{k}", "{p}")' for k, p in params]
        rows += wrap(f'    ("{export}", (', items, ",)),", "        ")
    return {"exports": rows}


# --- VB6 / VBA --------------------------------------------------------------------------


def vb(exports):
    def name(p):
        return safe(p, VB_RESERVED)

    def continued(lines):
        return [line + " _" for line in lines[:-1]] + lines[-1:]

    raw_types = {"in": "String", "out": "String", "number": "Long"}
    raw, ptrsafe = [], []
    for export, params in exports:
        items = [f"ByVal {name(p)} As {raw_types[k]}" for k, p in params]
        raw += continued(wrap(f'Public Declare Function {export} Lib "Corvane.dll" (', items,
                              ") As Byte", "    "))
        ptrsafe += continued(wrap(f'Public Declare PtrSafe Function {export} Lib "Corvane.dll" (',
                                  items, ") As Byte", "    "))
    wrapper_types = {"in": "ByVal {} As String", "out": "ByRef {} As String",
                     "number": "ByVal {} As Long"}
    wrappers = []
    for export, params in exports:
        if export == LIMIT_EXPORT:
            continue
        outs = outputs(params, name)
        items = [wrapper_types[k].format(name(p)) for k, p in params]
        out = [""]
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
        wrappers += out
    return {"declarations": raw, "declarations_ptrsafe": ptrsafe, "wrappers": wrappers}


# Where each binding goes under the bindings folder, its template, its line ending and what
# makes its regions.
BINDINGS = (
    ("pascal/Corvane.pas", "Corvane.pas.in", "\n", pascal),
    ("csharp/Corvane.cs", "Corvane.cs.in", "\n", csharp),
    ("python/corvane.py", "corvane.py.in", "\n", python),
    ("vb/Corvane.bas", "Corvane.bas.in", "\r\n", vb),  # the VB editor's own line ending
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", type=pathlib.Path, default=TABLE)
    parser.add_argument("--templates", type=pathlib.Path, default=TEMPLATES)
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "bindings")
    parser.add_argument("--compare", type=pathlib.Path,
                        help="the committed bindings folder to compare the written files with")
    args = parser.parse_args()
    exports = read_table(args.table)
    differ = 0
    for relative, template, newline, regions in BINDINGS:
        target = args.out / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        text = fill(args.templates / template, regions(exports), newline)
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
