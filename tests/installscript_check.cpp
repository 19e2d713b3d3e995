// The script checker of installscript-host: which findings a script text
// yields, with their lines and kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/check.h"
#include "tests/support/tempfolder.h"

namespace
{

// One case for ExpectFindings: a named script and the findings it must yield, each matched as a
// prefix of the rendered finding rather than in full.
struct CheckCase
{
    // Shown through SCOPED_TRACE, so a failure names the case it came from.
    const char* pchName;
    // The whole script text as the checker reads it, including deliberately damaged scripts with
    // unclosed quotes or braces.
    const char* pchScript;
    // Every finding, in order, as "<line> error|warning <start of text>"; an
    // empty list for a clean script.
    std::vector<std::string> findings;
};

// Runs the checker on a script and renders each finding as "<line> error|warning <text>", keeping
// the order the checker reports them in; for instance, a line-6 error with text "'SrcFile' in
// 'A'..." becomes "6 error 'SrcFile' in 'A'...".
std::vector<std::string> Findings(const std::string& script)
{
    // Starts empty, so every entry after the call comes from this one check.
    std::vector<ScriptFinding> findings;
    // The length is passed explicitly and narrowed to int; the largest script built here, the
    // deep-nesting one, is about 1.2 million bytes, well inside that range.
    CheckScriptText(script.data(), static_cast<int>(script.size()), &findings);
    std::vector<std::string> shown;
    for (const ScriptFinding& finding : findings)
        shown.push_back(std::to_string(finding.nLine) + (finding.bError ? " error " : " warning ") + finding.text);
    return shown;
}

// Every finding as "<line> <code>", in order.
std::vector<std::string> Codes(const std::string& script)
{
    std::vector<ScriptFinding> findings;
    CheckScriptText(script.data(), static_cast<int>(script.size()), &findings);
    std::vector<std::string> shown;
    for (const ScriptFinding& finding : findings)
        shown.push_back(std::to_string(finding.nLine) + " " + finding.pchCode);
    return shown;
}

// One case for ExpectCodes: unlike CheckCase, its list is compared entry for entry in full, so it
// pins down the codes and their order, not the wording of the texts.
struct CodeCase
{
    const char* pchName;
    const char* pchScript;
    // An empty list means the script must yield no finding at all.
    std::vector<std::string> codes; // "<line> <code>" of every finding, in order
};

// Checks one CodeCase; it runs the checker twice, once here and once inside Codes, because only
// the codes are compared while the texts are wanted in the failure message.
void ExpectCodes(const CodeCase& test)
{
    // Every expectation below is labelled with the case name.
    SCOPED_TRACE(test.pchName);
    std::vector<ScriptFinding> findings;
    const std::string script = test.pchScript;
    // This call only feeds the diagnostic listing built next; the compared result comes from
    // Codes.
    CheckScriptText(script.data(), static_cast<int>(script.size()), &findings);
    std::string all;
    for (const ScriptFinding& finding : findings)
        all += std::to_string(finding.nLine) + " " + finding.pchCode + ": " + finding.text + "\n";
    // Vector equality: the count, the order and each "<line> <code>" entry must all match.
    EXPECT_EQ(test.codes, Codes(script)) << all;
}

// Checks one CheckCase: the count must match exactly, then each expected string must begin the
// rendered finding at the same position.
void ExpectFindings(const CheckCase& test)
{
    SCOPED_TRACE(test.pchName);
    const std::vector<std::string> shown = Findings(test.pchScript);
    std::string all;
    for (const std::string& line : shown)
        all += line + "\n";
    // Stopping on a count mismatch keeps the loop below from indexing past the end of either list;
    // ASSERT returns only from this helper, so the test's later cases still run.
    ASSERT_EQ(test.findings.size(), shown.size()) << all;
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(0u, shown[i].find(test.findings[i])) << "finding " << i << ":\n" << all;
}

} // namespace

// Lines stay right past everything that could put a scan out of step with the
// parser: comments holding quotes and braces, quoted text over several lines,
// escaped quotation marks, and keys written without quotes.
TEST(ScriptCheck, LinesFollowTheTextAsTheParserReadsIt)
{
    const CheckCase cases[] = {
        {"comment with quote and brace",
         "\"InstallScript\"\n"
         "{\n"
         "  // \"Registry\" { is only a comment\n"
         "  \"Copy Files\"\n"
         "  {\n"
         "    \"A\" { \"SrcFile\" \"%INSTALLDIR%/x\" }\n"
         "  }\n"
         "}\n",
         {"6 error 'SrcFile' in 'A' has no 'DstFile'"}},
        {"quoted text over lines and an escaped quote",
         "InstallScript\n"
         "{\n"
         "  Strings { string { title \"two\n"
         "lines\" other \"say \\\"{\\\"\" } }\n"
         "  Registry { Software\\Bad { } }\n"
         "}\n",
         {"5 error entry 'Software\\Bad' of 'Registry' is not a registry key path"}},
        {"second top-level block after a damaged first",
         "A\n{\n  Registry\n  {\n    x\n  }\n}\nC\n{\n}\n",
         {"5 error entry 'x' of 'Registry' is not a registry key path",
          "6 error a key without a value before '}' (reading A > Registry)", "8 warning top-level key 'C'"}},
        {"missing closing braces at the end",
         "A\n{\n  \"Copy Files\"\n  {\n",
         {"4 error the file ends inside a block", "4 error the file ends inside a block"}},
        {"unclosed quotation mark",
         "A\n{\n  \"Copy Files\"\n  {\n    B { SrcFile \"%INSTALLDIR%/x\n  }\n}\n",
         {"5 error quoted text opened here is never closed", "5 error 'SrcFile' in 'B' has no 'DstFile'",
          "7 error the file ends inside a block", "7 error the file ends inside a block",
          "7 error the file ends inside a block"}},
    };
    // Each case is checked independently; a failed count in one does not stop the rest.
    for (const CheckCase& test : cases)
        ExpectFindings(test);
}

// Names are compared as the library compares them: without regard to case,
// with the Run Process action's pairing of "process" and "command" keys.
TEST(ScriptCheck, NamesAreJudgedByTheLibrarysRules)
{
    // Names here differ from the library's spelling only in case or in the separator after
    // "process", so several cases expect no finding at all.
    const CheckCase cases[] = {
        {"sections, languages and requirement keys in any case",
         "A\n{\n"
         "  registry { HKCU\\Software\\X { STRING { Name x GERMAN { Name y } } } }\n"
         "  \"run process\" { P { \"process 1\" a.exe \"COMMAND 1\" b requirement_os { ostype Windows } } }\n"
         "}\n",
         {}},
        {"process keys pair after one separator of any kind",
         "A\n{\n  \"Run Process\"\n  {\n"
         "    P { \"process_1\" a \"command 1\" b \"process\" c \"command \" d \"processX\" e }\n"
         "  }\n}\n",
         {}},
        {"a process without command line is only a warning",
         "A\n{\n  \"Run Process On Uninstall\"\n  {\n    P { \"process 2\" a }\n  }\n}\n",
         {"5 warning 'process 2' has no command line: its command key is \"command 2\""}},
        {"a stray command line makes the unpaired process an error",
         "A\n{\n  \"Run Process\"\n  {\n    P { \"process 2\" a \"command2\" b }\n  }\n}\n",
         {"5 error 'command2' is the command line of no process", "5 error 'process 2' has no command line"}},
        {"a strings section may have any name; a near one is told",
         "A\n{\n  Texts { string { t x none { t y } } }\n  Regstry { string { t x } }\n}\n",
         {"4 warning section 'Regstry' is read only as texts; did you mean 'Registry'?"}},
        {"language blocks under dword and in texts",
         "A\n{\n  Registry { HKLM\\K { dword { V 1 latin { V 2 } } } }\n  T { string { t x english { } klingon { } } "
         "}\n}\n",
         {"3 error 'latin' in a \"dword\" block is not a language name",
          "4 error 'klingon' in a \"string\" block is not a language name"}},
    };
    for (const CheckCase& test : cases)
        ExpectFindings(test);
}

// What each section's entries hold.
TEST(ScriptCheck, EntriesHoldWhatTheirActionReads)
{
    // Each case targets one kind of entry content, with the findings listed in line order as the
    // checker walks the text.
    const CheckCase cases[] = {
        {"values outside any kind block and unknown kinds",
         "A\n{\n  Registry\n  {\n    stray 1\n    HKCU\\K\n    {\n      Version 3\n      strng { N x }\n"
         "      string_from_regkey { Copy NoRoot\\K\\V Good HKLM\\K\\V }\n    }\n  }\n}\n",
         {"5 warning value 'stray' stands directly in section 'Registry'",
          "8 warning value 'Version' stands directly in the entry",
          "9 warning block 'strng' in a registry entry is ignored",
          "10 error 'Copy' of \"string_from_regkey\" is not a registry value path"}},
        {"copies without source fail unless told to ignore it",
         "A\n{\n  \"Copy Files\" { F { IgnoreExitCode 1 } G { NoCleanUp 1 } }\n"
         "  \"Copy Folders\" { D { SrcFolder C:/a DstFolder C:/b SrcFolder2 C:/c } }\n}\n",
         {"3 error entry 'G' of 'Copy Files' has no value named with SrcFile",
          "4 error 'SrcFolder2' in 'D' has no 'DstFolder2' to copy to"}},
        {"entries of one name share their run-once record",
         "A\n{\n  \"Delete Files\"\n  {\n    E { File C:/a }\n    e { File C:/b }\n  }\n}\n",
         {"6 warning entry 'e' has the name of the entry at line 5"}},
        {"marker keys and template entries",
         "A\n{\n  \"File Template\"\n  {\n    T\n    {\n      HasRunKey \"HKCU\"\n      template_file C:/t\n"
         "      GREETING HKCU\\Software\\X\\Greeting\n      NOTAPATH \"hello\"\n      NoCleanUp 1\n    }\n"
         "    U { HasRunKey \"HKCU\\\\Software\\\\X\" output_file C:/o template_file C:/t }\n  }\n}\n",
         {"5 error entry 'T' of 'File Template' has no output_file",
          "7 error HasRunKey 'HKCU' of 'T' is not a registry key path",
          "10 warning 'NOTAPATH' is not a registry value path"}},
        {"a requirement block misspelt restricts nothing",
         "A\n{\n  \"Run Process\" { P { process a \"command \" b Requirement_CPUs { } Requirement_CPU { Cores 2 } } "
         "}\n}\n",
         {"3 error block 'Requirement_CPUs' is ignored", "3 error unknown key 'Cores' in Requirement_CPU"}},
        {"unknown sections and values at the top",
         "A\n{\n  \"Copy File\" { }\n  Note \"x\"\n}\n",
         {"3 error unknown section 'Copy File' (nearest known section: 'Copy Files')",
          "4 warning value 'Note' stands directly in the script"}},
    };
    for (const CheckCase& test : cases)
        ExpectFindings(test);
}

// Two hundred thousand nested blocks (more than a walk by recursion survives
// on a default stack) are read and checked without the call stack growing
// with the depth: the findings are those of the outermost levels.
TEST(ScriptCheck, DeepNestingIsCheckedWithoutRecursion)
{
    // Large enough that a recursive walk would exhaust a default stack, per the comment above.
    const int nDepth = 200000;
    std::string script = "A\n{\n";
    // Each level adds one "a {" line; the matching closers follow in a second loop, so the nesting
    // is well formed.
    for (int i = 0; i < nDepth; ++i)
        script += "a {\n";
    for (int i = 0; i < nDepth; ++i)
        script += "}\n";
    script += "}\n";
    const std::vector<std::string> shown = Findings(script);
    // Only the outermost nested block is reported: deeper blocks inside an unknown section add no
    // findings.
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(0u, shown[0].find("3 error unknown section 'a'")) << shown[0];
}

// What a script writes where, and what it names in the registry: each case
// one kind of mistake, with its line and code.
TEST(ScriptCheck, PathsValuesAndNamesAreJudgedAsTheActionsUseThem)
{
    const CodeCase cases[] = {
        {"paths taken from the client's folder or leading out of the install folder",
         R"(A
{
  "Copy Files" { F { SrcFile "data\\a.txt" DstFile "%INSTALLDIR%\\..\\..\\b.txt" } }
  "Copy Folders" { D { SrcFolder "%INSTALLDIR%\\x\\..\\y" DstFolder "%ROOTDRIVE%\\z" } }
  "Create Folders" { C { Folder "%KORVAID%\\cache" Folder2 "%ROOTDRIVE%:\\Games" Folder3 "C:cache" } }
  "Delete Files" { X { File "%INSTALLDIR%\\logs\\*.log" File2 "%installdir%/a/../b" } }
  "Delete Files On Uninstall" { "settings.cfg" "" "%INSTALLDIR%/../shared.cfg" "" "\\\\server\\share\\f?.txt" "" }
  "File Template" { T { template_file "%INSTALLDIR%\\t.txt" output_file "out.cfg" } }
}
)",
         {"3 relative-path", "3 path-leaves-install-folder", "4 relative-path", "5 relative-path", "5 relative-path",
          "6 wildcard-taken-literally", "7 relative-path", "7 path-leaves-install-folder", "7 wildcard-taken-literally",
          "8 relative-path"}},
        {"template variables that replace the script's or the system's",
         R"(A
{
  "File Template"
  {
    T
    {
      template_file "%INSTALLDIR%\\t"
      output_file "%INSTALLDIR%\\o"
      InstallDir "HKCU\\Software\\X\\Dir"
      path "HKCU\\Software\\X\\Path"
      GREETING "HKCU\\Software\\X\\Greeting"
    }
  }
}
)",
         {"9 variable-shadows-script-variable", "10 variable-shadows-environment"}},
        {"dword values that are no decimal number or beyond 32 bits",
         R"(A
{
  Registry
  {
    "HKCU\\Software\\X"
    {
      dword
      {
        a 12
        b abc
        c 0x10
        d 4294967295
        e -2147483648
        f 2147483647
        g 1.5
        h 010
        german { i -2147483649 }
      }
    }
  }
}
)",
         {"10 dword-not-decimal", "11 dword-not-decimal", "12 dword-out-of-range", "15 dword-not-decimal",
          "17 dword-out-of-range"}},
        {"registry paths with an empty part or a control character",
         R"(A
{
  Registry
  {
    "HKCU\\Software\\\\X" { }
    "HKCU\\Software\nX" { }
    "HKCU\\Software\\X" { string_from_regkey { V "HKLM\\\\Software\\V" } }
  }
  "Copy Files" { F { HasRunKey "HKCU\\Software\\\\Marks" SrcFile "C:\\a" DstFile "C:\\b" } }
}
)",
         {"5 registry-empty-part", "6 registry-control-character", "7 registry-empty-part", "9 registry-empty-part"}},
        {"an uninstall program with the name and marker of an install program",
         R"(A
{
  "Run Process" { Setup { process a.exe } Other { process b.exe HasRunKey "HKCU\\Software\\Marks" } }
  "Run Process On Uninstall" { Gone { process c.exe } setup { process d.exe } Other { process e.exe } }
}
)",
         {"3 process-without-command", "3 process-without-command", "4 process-without-command",
          "4 process-without-command", "4 process-without-command", "4 shared-process-marker"}},
    };
    for (const CodeCase& test : cases)
        ExpectCodes(test);
}

// Each section's entries are judged by its own keys: a key that means
// something in one section is not judged so in another (nor is a value whose
// name only holds the word a destination begins with), the run-once keys only
// where entries carry a marker, and sections of one kind alike.
TEST(ScriptCheck, EachSectionJudgesOnlyItsOwnKeys)
{
    // The first case must stay clean: every key in it means something only in another section, so
    // any finding here would show one section judging another's keys.
    const CodeCase cases[] = {
        {"keys of other sections mean nothing here",
         R"(A
{
  "Copy Files"
  {
    F
    {
      SrcFile "C:\\a" DstFile "C:\\b" xDstFile "b" GREETING "hello" IgnoreExitCode abc "command2" x
      Requirement_OS { Cores 2 } Requirement_CPUs { }
    }
  }
  "Create Folders" { C { Folder "%INSTALLDIR%\\*" MinimumHasRunValue abc } }
  Registry { "HKCU\\K" { string { Copy NoRoot n abc } } }
}
)",
         {}},
        {"the run-once keys only where entries carry a marker",
         R"(A
{
  Registry { "HKCU\\K" { HasRunKey "HKCU" } }
  "Run Process On Uninstall" { P { process a "command " b HasRunKey "HKCU" Requirement_CPU { Cores 2 } } }
}
)",
         {"3 value-outside-kind", "4 not-a-registry-key", "4 unknown-requirement-key"}},
    };
    for (const CodeCase& test : cases)
        ExpectCodes(test);
}

// A path that is no regular file, or none at all, is one error for the file
// as a whole: never a clean result.
TEST(ScriptCheck, AScriptThatIsNoReadableFileIsAnError)
{
    // The temporary folder supplies both bad paths: the folder itself, which exists but is no
    // regular file, and a name inside it that was never written.
    CTempFolder folder;
    for (const std::string& path : {folder.Path(), folder.File("missing.kv")})
    {
        std::vector<ScriptFinding> findings;
        // Checks by path, so the file is read first and reading failures become findings.
        CheckScriptFile(path.c_str(), &findings);
        // Exactly one finding, whichever of the two reasons applies.
        ASSERT_EQ(1u, findings.size()) << path;
        EXPECT_TRUE(findings[0].bError);
        EXPECT_EQ(0, findings[0].nLine);
        // The folder's path must yield the not-a-regular-file code and the missing name the
        // unreadable-file code, so the two failures stay distinguishable.
        EXPECT_STREQ(path == folder.Path() ? "not-a-regular-file" : "unreadable-file", findings[0].pchCode);
    }
    std::vector<ScriptFinding> findings;
    // A minimal valid script written into the same folder yields nothing, so the errors above come
    // from the paths and not from the folder's location.
    CheckScriptFile(folder.Write("clean.kv", "A\n{\n}\n").c_str(), &findings);
    EXPECT_TRUE(findings.empty());
}
