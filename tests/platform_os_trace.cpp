// The operation trace of the operating-system layer: every file and folder
// operation and every process start is reported once, in order, with its
// arguments and its outcome, and nothing is reported without a hook.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/brendo/trace.h"
#include "platform/os/os.h"
#include "tests/support/tempfolder.h"

namespace
{

// Lines collected by Record. They live at namespace scope because the hook is a plain function
// with no place for state, and SetUp clears them for each test.
std::vector<std::string> s_lines;

// "<operation> <subject> [<detail>] -> <result>", and whether it succeeded.
void Record(const TraceEvent_t& event)
{
    std::string line = std::string(event.pchOperation) + " " + event.pchSubject;
    if (event.pchDetail)
        line += std::string(" ") + event.pchDetail;
    line += std::string(" -> ") + event.pchResult + (event.bSucceeded ? "" : " [failed]");
    s_lines.push_back(line);
}

class OsTraceTest : public ::testing::Test
{
protected:
    void SetUp() override { s_lines.clear(); }
    // Removes the hook even when an ASSERT ended the test before it unhooked, so no later test
    // reports into Record.
    void TearDown() override { SetTraceFunc(nullptr); }

    // Paths come in the system's form, the same strings passed to the calls, so the expected lines
    // can embed them.
    std::string At(const std::string& rel) const { return m_tmp.SystemFile(rel); }

    CTempFolder m_tmp;
};

TEST_F(OsTraceTest, EachOperationIsReportedOnceWithItsOutcome)
{
    // The setup runs before the hook is installed and so reports nothing.
    const std::string a = m_tmp.Write("a.txt", "alpha");
    const std::string copy = At("copy.txt");
    const std::string missing = At("missing.txt");
    const std::string folder = At("made");

    // SetTraceFunc returns the previous hook, and null means none was installed.
    ASSERT_EQ(SetTraceFunc(Record), nullptr);
    EXPECT_TRUE(os::CopyFile(a.c_str(), copy.c_str()));
    EXPECT_FALSE(os::CopyFile(missing.c_str(), copy.c_str()));
    EXPECT_EQ(os::CreateDirectory(folder.c_str()), os::RESULT_SUCCESS);
    EXPECT_EQ(os::CreateDirectory(folder.c_str()), os::RESULT_ALREADY_EXISTS);
    EXPECT_FALSE(os::DeleteFile(missing.c_str()));
    EXPECT_EQ(os::GetFileAttributes(folder.c_str()) & os::ATTRIBUTE_DIRECTORY, os::ATTRIBUTE_DIRECTORY);
    os::File* pFile = os::CreateFileForWriting(copy.c_str());
    ASSERT_NE(pFile, nullptr);
    // A null count pointer is accepted, and the trace still shows the 3 bytes written.
    EXPECT_TRUE(os::WriteFile(pFile, "xyz", 3, nullptr));
    os::CloseFile(pFile);
    EXPECT_EQ(os::OpenFileForReading(missing.c_str()), nullptr);
    EXPECT_TRUE(os::SetEnvironmentVariable("KORVA_TRACE_TEST", "1"));
    // Unhooking returns Record, proving it was the hook in place throughout.
    EXPECT_EQ(SetTraceFunc(nullptr), Record);

    // CloseFile reports no line. Each failure carries its error number and reason, and the
    // attribute result is shown as "folder" with its flag value.
    const std::vector<std::string> expected = {
        "CopyFile " + a + " " + copy + " -> ok",
        "CopyFile " + missing + " " + copy + " -> failed: error 2 (file not found) [failed]",
        "CreateDirectory " + folder + " -> ok",
        "CreateDirectory " + folder + " -> failed: error 183 (already exists) [failed]",
        "DeleteFile " + missing + " -> failed: error 2 (file not found) [failed]",
        "GetFileAttributes " + folder + " -> folder (0x10)",
        "CreateFileForWriting " + copy + " -> ok",
        "WriteFile " + copy + " 3 bytes -> 3 bytes",
        "OpenFileForReading " + missing + " -> failed: error 2 (file not found) [failed]",
        "SetEnvironmentVariable KORVA_TRACE_TEST 1 -> ok",
    };
    EXPECT_EQ(s_lines, expected);

    // Without a hook nothing is reported, and the calls work as before.
    s_lines.clear();
    // After unhooking, the call still works but adds no line.
    EXPECT_TRUE(os::DeleteFile(copy.c_str()));
    EXPECT_FALSE(IsTraceOn());
    EXPECT_TRUE(s_lines.empty());
}

} // namespace
