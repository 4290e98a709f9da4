// Which Corvane.dll bindings/csharp/Corvane.cs (Corvane.Loader) picks for a program's
// bitness, and what it says of a DLL of the other bitness: plain functions, so this runs
// under Mono anywhere. The fixtures are files with no more than a PE header.
//   mono LibraryChoiceTest.exe [DLL32 DLL64]   (the built DLLs, to read their headers too)
using System;
using System.IO;
using Corvane;

static class LibraryChoiceTest {
  const int X86 = 0x014C, X64 = 0x8664, Arm64 = 0xAA64;
  static int failures;

  static void Expect(string what, object got, object want) {
    bool good = Equals(got, want);
    Console.WriteLine((good ? "ok   " : "FAIL ") + what + (good ? "" : "\n     " + got + ", not " + want));
    if (!good) ++failures;
  }

  // A DOS stub whose e_lfanew points at a PE signature and machine field.
  static byte[] Pe(int machine, int offset = 0x80) {
    byte[] head = new byte[offset + 24];
    head[0] = (byte)'M';
    head[1] = (byte)'Z';
    BitConverter.GetBytes((uint)offset).CopyTo(head, 0x3C);
    head[offset] = (byte)'P';
    head[offset + 1] = (byte)'E';
    head[offset + 4] = (byte)machine;
    head[offset + 5] = (byte)(machine >> 8);
    return head;
  }

  static byte[] Cut(byte[] bytes, int length) {
    byte[] cut = new byte[length];
    Array.Copy(bytes, cut, length);
    return cut;
  }

  static int Main(string[] args) {
    string root = Path.Combine(Path.GetTempPath(), "corvane-choice-" + Guid.NewGuid().ToString("N"));
    byte[] far = new byte[0x80];
    far[0] = (byte)'M';
    far[1] = (byte)'Z';
    BitConverter.GetBytes(0x7FFFFFF0u).CopyTo(far, 0x3C);
    object[,] files = {
      {"both/win-x86/Corvane.dll", Pe(X86)}, {"both/win-x64/Corvane.dll", Pe(X64)},
      {"both/Corvane.dll", Pe(X86)}, {"plain32/Corvane.dll", Pe(X86)},
      {"plain64/Corvane.dll", Pe(X64, 0x40)}, {"x64only/win-x64/Corvane.dll", Pe(X64)},
      {"junk/Corvane.dll", System.Text.Encoding.ASCII.GetBytes("not a DLL at all, just text")},
      {"arm/Corvane.dll", Pe(Arm64)}, {"short/Corvane.dll", Cut(Pe(X86), 0x82)},
      {"far/Corvane.dll", far},
    };
    for (int i = 0; i < files.GetLength(0); ++i) {
      string file = Path.Combine(root, (string)files[i, 0]);
      Directory.CreateDirectory(Path.GetDirectoryName(file));
      File.WriteAllBytes(file, (byte[])files[i, 1]);
    }
    Directory.CreateDirectory(Path.Combine(root, "none"));
    Func<string, string> at = relative => Path.Combine(root, relative);

    object[,] machines = {
      {"both/win-x86/Corvane.dll", X86}, {"both/win-x64/Corvane.dll", X64},
      {"plain64/Corvane.dll", X64}, {"arm/Corvane.dll", Arm64}, {"junk/Corvane.dll", 0},
      {"short/Corvane.dll", 0}, {"far/Corvane.dll", 0}, {"none/Corvane.dll", 0},
    };
    for (int i = 0; i < machines.GetLength(0); ++i)
      Expect("Machine " + machines[i, 0], Loader.Machine(at((string)machines[i, 0])), machines[i, 1]);
    for (int i = 0; i < args.Length && i < 2; ++i)
      Expect("Machine of the built " + args[i], Loader.Machine(args[i]), i == 0 ? X86 : X64);

    // folder, pointer size, the host's path, the file chosen, and the problem: null for
    // none, "other" for a file of no known bitness, else the bitness of the file (bits).
    string explicit32 = at("both/win-x86/Corvane.dll");
    object[,] cases = {
      {"both", 4, null, "both/win-x86/Corvane.dll", null},
      {"both", 8, null, "both/win-x64/Corvane.dll", null},
      {"plain32", 4, null, "plain32/Corvane.dll", null},
      {"plain32", 8, null, "plain32/Corvane.dll", "32"},
      {"plain64", 4, null, "plain64/Corvane.dll", "64"},
      {"x64only", 4, null, "Corvane.dll", null},
      {"x64only", 8, null, "x64only/win-x64/Corvane.dll", null},
      {"none", 8, null, "Corvane.dll", null},
      {"both", 8, explicit32, explicit32, "32"},
      {"none", 4, explicit32, explicit32, null},
      {"junk", 4, null, "junk/Corvane.dll", "other"},
      {"arm", 8, null, "arm/Corvane.dll", "other"},
    };
    for (int i = 0; i < cases.GetLength(0); ++i) {
      int size = (int)cases[i, 1];
      string hostPath = (string)cases[i, 2], want = (string)cases[i, 3], problem = (string)cases[i, 4];
      string what = cases[i, 0] + ", " + size * 8 + "-bit program" + (hostPath != null ? ", path " + hostPath : "");
      string chosen = Loader.Choose(at((string)cases[i, 0]), size, hostPath);
      if (!Path.IsPathRooted(want) && want != "Corvane.dll") want = at(want);
      Expect("Choose " + what, chosen, want);
      string text = Loader.Problem(chosen, size);
      if (problem == null) {
        Expect("no problem " + what, text, null);
      } else if (problem == "other") {
        Expect("problem " + what + " names the file and the folder to use: " + text,
               text != null && text.Contains(chosen) && text.Contains(Loader.Folder(size)), true);
      } else {
        string host = size == 8 ? "64-bit (x64)" : "32-bit (x86)";
        string dll = problem == "64" ? "64-bit (x64)" : "32-bit (x86)";
        string[] names = {"program is " + host, chosen + " is a " + dll + " DLL", Loader.Folder(size) + " folder"};
        bool all = text != null;
        foreach (string name in names) all = all && text.Contains(name);
        Expect("problem " + what + " names " + string.Join(" | ", names) + ": " + text, all, true);
      }
    }
    Directory.Delete(root, true);
    Console.WriteLine(failures + " failed");
    return failures == 0 ? 0 : 1;
  }
}
