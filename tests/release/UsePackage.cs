// The package's assembly as a program references it: its first call reaches the native
// library (libcorvane.so under Mono here) and comes back with the library's answer.
using System;

static class UsePackage {
  static int Main() {
    byte result = Corvane.Native.SetTokenEx("A", "R", "K", "7200");
    Console.WriteLine("SetTokenEx through Corvane.Net.dll: " + result);
    return result == 1 ? 0 : 1;
  }
}
