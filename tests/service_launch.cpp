// Starting processes through the operating-system layer: the launch of the
// service, the short wait that watches it, the programs the service runs and
// their exit codes, and that no handle or child is left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/os/os.h"
#include "tests/support/childprogram.h"
#include "tests/support/tempfolder.h"

namespace
{

// Waits in short steps until the process has ended; false after 10 s.
bool WaitForEnd(os::Process* pProcess)
{
    for (int i = 0; i < 100; ++i)
        if (os::WaitForProcess(pProcess, 100) == os::WAIT_PROCESS_ENDED)
            return true;
    return false;
}

TEST(Launch, TheWaitSeesTheEndOnlyOnceTheProcessHasEnded)
{
    const int nOpen = os::GetOpenProcessCount();
    os::Process* pProcess = os::LaunchService(BinProgram("exitwith").c_str(), "0 700");
    ASSERT_NE(pProcess, nullptr);
    EXPECT_NE(os::GetProcessID(pProcess), 0u);
    EXPECT_EQ(os::GetOpenProcessCount(), nOpen + 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os::WaitForProcess(pProcess, 1), os::WAIT_PROCESS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "the wait is short";
    ASSERT_TRUE(WaitForEnd(pProcess));
    EXPECT_EQ(os::WaitForProcess(pProcess, 1), os::WAIT_PROCESS_ENDED) << "and stays ended";

    os::CloseProcess(pProcess);
    EXPECT_EQ(os::GetOpenProcessCount(), nOpen);
}

// A host that holds the service without waiting on it can still ask whether
// its ID runs: a child that ended is not running, though its end is not yet
// collected (on POSIX, a child not yet reaped).
TEST(Launch, AnEndedChildIsNotRunningBeforeItsEndIsCollected)
{
    os::Process* pProcess = os::LaunchService(BinProgram("exitwith").c_str(), "0");
    ASSERT_NE(pProcess, nullptr);
    const uint32_t nProcessID = os::GetProcessID(pProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (os::IsProcessRunning(nProcessID) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(os::IsProcessRunning(nProcessID));
    EXPECT_TRUE(WaitForEnd(pProcess)) << "its end is still there to collect";
    os::CloseProcess(pProcess);
}

TEST(Launch, AProgramThatIsNotThereIsNotLaunched)
{
    CTempFolder temp;
    const int nOpen = os::GetOpenProcessCount();
    EXPECT_EQ(os::LaunchService(temp.File("no-such-service").c_str(), "/runscript \"x\""), nullptr);
    EXPECT_EQ(os::GetOpenProcessCount(), nOpen);

    uint32_t dwExitCode = 99;
    EXPECT_FALSE(os::RunProcessAndWait(temp.File("no-such-program").c_str(), "x", &dwExitCode));
    EXPECT_EQ(dwExitCode, 0u);
}

TEST(Launch, ProgramsRunWithTheirCommandLineAndGiveTheirExitCode)
{
    const std::string exitWith = BinProgram("exitwith");
    struct Case
    {
        std::string commandLine;
        uint32_t nExpected;
    };
    const Case cases[] = {
        {ExitWithCommand(0), 0}, {ExitWithCommand(7), 7},    {ExitWithCommand(255), 255},
        {"exitwith 3", 3},       {"\"exit with\" \"4\"", 4}, {"", 100}, // the program alone: no arguments
        {"exitwith 1 2 3", 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.commandLine);
        uint32_t dwExitCode = 0xFFFFFFFF;
        EXPECT_TRUE(os::RunProcessAndWait(exitWith.c_str(), c.commandLine.c_str(), &dwExitCode));
        EXPECT_EQ(dwExitCode, c.nExpected);
    }
}

} // namespace

#if !KORVA_PLATFORM_WINDOWS
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

namespace
{

TEST(Launch, NoChildIsLeftAZombie)
{
    // A handle closed while its child runs: a later call reaps the child.
    os::Process* pProcess = os::LaunchService(BinProgram("exitwith").c_str(), "0 200");
    ASSERT_NE(pProcess, nullptr);
    const pid_t pid = static_cast<pid_t>(os::GetProcessID(pProcess));
    os::CloseProcess(pProcess);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    os::WaitForProcess(nullptr, 0);
    int nStatus = 0;
    errno = 0;
    EXPECT_EQ(waitpid(pid, &nStatus, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // A host that ignores SIGCHLD has its children reaped by the system: the
    // wait still sees the end.
    struct sigaction previous;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    pProcess = os::LaunchService(BinProgram("exitwith").c_str(), "0 100");
    ASSERT_NE(pProcess, nullptr);
    EXPECT_TRUE(WaitForEnd(pProcess));
    os::CloseProcess(pProcess);
    sigaction(SIGCHLD, &previous, nullptr);
}

} // namespace
#endif
