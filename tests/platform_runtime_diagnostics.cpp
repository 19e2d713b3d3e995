// The diagnostic channel: assertion reports, messages and warnings.

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "platform/brendo/dbg.h"
#include "tests/support/spewcapture.h"

namespace
{

// Expected reports carry this path, so the SiteLine checks pass only if the assertion macros
// record this file under exactly this name.
const char* const k_pchThisFile = "tests/platform_runtime_diagnostics.cpp";

// Builds one report line as path(line): message plus newline; SiteLine(32, "x") gives
// "tests/platform_runtime_diagnostics.cpp(32): x\n".
std::string SiteLine(unsigned nLine, const char* pchMessage)
{
    return std::string(k_pchThisFile) + "(" + std::to_string(nLine) + "): " + pchMessage + "\n";
}

} // namespace

TEST(RuntimeDiagnostics, AssertionReportNamesFileLineAndMessage)
{
    CSpewCapture capture;

    // Adding one to __LINE__ names the next line, so the expected line stays right if code above
    // it moves.
    const unsigned nAssertLine = __LINE__ + 1;
    Assert(1 + 1 == 3);
    const unsigned nReportLine = __LINE__ + 1;
    AssertMsgReport("Assertion Failed: Failed on Copy Files action (appID 440)");
    // A holding assertion writes nothing, which is why exactly two entries are expected below.
    Assert(1 + 1 == 2); // holds: no report

    ASSERT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(capture.Entries()[0].type, SPEW_ASSERT);
    EXPECT_EQ(capture.Entries()[0].text, SiteLine(nAssertLine, "Assertion Failed: 1 + 1 == 3"));
    EXPECT_EQ(capture.Entries()[1].type, SPEW_ASSERT);
    EXPECT_EQ(capture.Entries()[1].text,
              SiteLine(nReportLine, "Assertion Failed: Failed on Copy Files action (appID 440)"));
}

TEST(RuntimeDiagnostics, AssertionSetsTheSiteFlagAndReturns)
{
    CSpewCapture capture;
    unsigned char fSite = 0;
    // After a report the site byte must hold ASSERT_SITE_REPORTED.
    AssertMsgImplementation("Assertion Failed: pchRegPath", true, "installscript/registry.cpp", 77, &fSite, true);
    EXPECT_EQ(fSite, ASSERT_SITE_REPORTED);

    // Other bits of the byte are left alone.
    unsigned char fOther = 0x80;
    // Starting from 0x80, the result 0x80 | ASSERT_SITE_REPORTED shows the flag is ORed in and
    // other bits survive.
    AssertMsgImplementation("m", false, "f.cpp", 1, &fOther, false);
    EXPECT_EQ(fOther, 0x80 | ASSERT_SITE_REPORTED);

    // No flag byte, no file, no message: still one well-formed line.
    AssertMsgImplementation(nullptr, false, nullptr, 5, nullptr, false);

    const std::vector<std::string> texts = capture.Texts(SPEW_ASSERT);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "installscript/registry.cpp(77): Assertion Failed: pchRegPath\n");
    EXPECT_EQ(texts[1], "f.cpp(1): m\n");
    // A null file prints as "(unknown)" and a null message as empty text, yet the line keeps its
    // shape and newline.
    EXPECT_EQ(texts[2], "(unknown)(5): \n");
}

TEST(RuntimeDiagnostics, SiteReportsAgainUnlessAskedOnce)
{
    // Only the exact value "1" turns on report-once mode; unset or any other value expects every
    // call to report.
    const char* pchOnce = getenv("KORVA_ASSERT_ONCE");
    const bool bOnce = pchOnce && strcmp(pchOnce, "1") == 0;

    CSpewCapture capture;
    for (int i = 0; i < 3; ++i)
        AssertMsgReport("repeated report");
    // All three calls come from the one site inside the loop, so report-once mode yields 1 and the
    // default yields 3.
    EXPECT_EQ(capture.Count("repeated report"), bOnce ? 1 : 3);
}

TEST(RuntimeDiagnostics, MessagesAndWarningsAreFormattedWhole)
{
    CSpewCapture capture;
    // The %I64u specifier must format the 64-bit value in full.
    Msg("appID %d, account %I64u\n", 440, uint64_t(76561197960287930ULL));
    Warning("KeyValues Error: %s in file %s\n", "RecursiveLoadFromBuffer:  got EOF instead of keyname", "a.kv");

    // Longer than any stack buffer: nothing is cut.
    const std::string longText(20000, 'x');
    // A 20000-character argument checks that formatting is never cut to a fixed buffer.
    Msg("[%s]\n", longText.c_str());

    ASSERT_EQ(capture.Entries().size(), 3u);
    EXPECT_EQ(capture.Entries()[0].type, SPEW_MESSAGE);
    EXPECT_EQ(capture.Entries()[0].text, "appID 440, account 76561197960287930\n");
    EXPECT_EQ(capture.Entries()[1].type, SPEW_WARNING);
    EXPECT_EQ(capture.Entries()[1].text,
              "KeyValues Error: RecursiveLoadFromBuffer:  got EOF instead of keyname in file a.kv\n");
    EXPECT_EQ(capture.Entries()[2].text, "[" + longText + "]\n");
}

namespace
{
// Global text gathered by RecordingHook; the test clears it first because it outlives each test.
std::string s_hooked;
void RecordingHook(SpewType_t, const char* pchText)
{
    s_hooked += pchText;
}
} // namespace

TEST(RuntimeDiagnostics, HookReplacementReturnsThePreviousHook)
{
    CSpewCapture capture;
    s_hooked.clear();
    // Installing a hook returns the one it replaced, here the capture's own; passing that back
    // returns RecordingHook.
    const SpewOutputFunc_t pfnPrevious = SpewOutputFunc(&RecordingHook);
    EXPECT_NE(pfnPrevious, nullptr); // the capture's own hook
    Msg("to the recorder\n");
    EXPECT_EQ(SpewOutputFunc(pfnPrevious), &RecordingHook);
    Msg("to the capture\n");

    EXPECT_EQ(s_hooked, "to the recorder\n");
    // The capture sees only the second message, since the first went to the recorder.
    EXPECT_EQ(capture.All(), "to the capture\n");
}

TEST(RuntimeDiagnostics, LinesFromThreadsDoNotInterleave)
{
    CSpewCapture capture;
    const int nLines = 2000;
    // Long lines from three threads widen the chance of interleaving if writes are not kept whole.
    auto speak = [](int iThread)
    {
        for (int i = 0; i < nLines; ++i)
            Msg("thread %d line %d %s\n", iThread, i, "with some words to widen the window");
    };
    std::thread t1(speak, 1);
    std::thread t2(speak, 2);
    speak(0);
    t1.join();
    t2.join();

    ASSERT_EQ(capture.Entries().size(), 3u * nLines);
    for (int iThread = 0; iThread < 3; ++iThread)
        EXPECT_EQ(capture.Count("thread " + std::to_string(iThread) + " line "), nLines);
    for (const CSpewCapture::Entry& entry : capture.Entries())
        ASSERT_EQ(entry.text.find("widen the window\n"), entry.text.size() - strlen("widen the window\n"));
}
