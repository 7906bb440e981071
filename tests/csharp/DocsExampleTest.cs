// The console program in docs/csharp.md, as written there: compiled with the
// binding and run against pose_service, it prints frames and the left knee.
using System;
using System.Diagnostics;
using System.IO;
using System.Text.RegularExpressions;

namespace Zumavo.Tests
{
    static class DocsExampleTest
    {
        static int Main()
        {
            return Check.Run("docs_example", Check.Case("the_console_program_runs", TheConsoleProgramRuns));
        }

        static string Run(string program, string arguments, out int exitCode)
        {
            var info = new ProcessStartInfo(program, arguments)
            {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
            };
            using (var p = Process.Start(info))
            {
                string error = "";
                p.ErrorDataReceived += (s, e) => { if (e.Data != null) error += e.Data + "\n"; };
                p.BeginErrorReadLine();
                string output = p.StandardOutput.ReadToEnd();
                Check.That(p.WaitForExit(60000), program + " ends");
                exitCode = p.ExitCode;
                return output + error;
            }
        }

        static void TheConsoleProgramRuns()
        {
            string source = Environment.GetEnvironmentVariable("ZUMAVO_SOURCE_DIR");
            string text = File.ReadAllText(Path.Combine(source, "docs", "csharp.md"));
            var block = Regex.Match(text, "```csharp\n(.*?)```", RegexOptions.Singleline);
            Check.That(block.Success, "a C# block in docs/csharp.md");
            string lines = block.Groups[1].Value;
            string dir = Path.Combine(Path.GetTempPath(), "zumavo_docs_example_" + Process.GetCurrentProcess().Id);
            Directory.CreateDirectory(dir);
            try
            {
                string file = Path.Combine(dir, "Watch.cs");
                File.WriteAllText(file, lines);
                string exe = Path.Combine(dir, "Watch.exe");
                int status;
                var sources = Directory.GetFiles(Path.Combine(source, "csharp"), "*.cs");
                string said = Run(Environment.GetEnvironmentVariable("ZUMAVO_MCS"),
                                  "-langversion:7 -warnaserror+ -nologo -out:\"" + exe + "\" \"" + file + "\" \"" +
                                  string.Join("\" \"", sources) + "\"", out status);
                Check.Equal(0, status, "the example compiles: " + said);
                using (var service = new PoseServiceProcess(0, 30))
                {
                    said = Run("mono", "\"" + exe + "\" " + service.Port, out status);
                }
                Check.Equal(0, status, "the example's exit status: " + said);
                Check.That(Regex.Matches(said, "^frame \\d+ at \\d+ ms", RegexOptions.Multiline).Count >= 30,
                           "a second of frames printed: " + said);
                Check.That(Regex.IsMatch(said, @"left knee \(.*\), OPEN, \d+ frames"), "the left knee and the state: " + said);
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }
    }
}
