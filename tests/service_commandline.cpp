// Command lines split into arguments by the Windows rules, as the service
// receives its parameters and starts its programs on POSIX.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/brendo/memalloc.h"
#include "platform/os/os.h"

namespace
{

// Gets the arguments from os::SplitCommandLine, copies them into strings and frees the vector
// through g_pMemAlloc, so each case checks both the arguments and that the vector holds a null
// right after the last one.
std::vector<std::string> Split(const char* pchProgram, const char* pchCommandLine)
{
    int nArgs = -1;
    char** ppArgs = os::SplitCommandLine(pchProgram, pchCommandLine, &nArgs);
    EXPECT_NE(ppArgs, nullptr);
    std::vector<std::string> args;
    if (!ppArgs)
        return args;
    for (int i = 0; i < nArgs; ++i)
        args.push_back(ppArgs[i]);
    EXPECT_EQ(ppArgs[nArgs], nullptr) << "the vector ends in a null, as exec wants";
    g_pMemAlloc->Free(ppArgs);
    return args;
}

TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case
    {
        const char* commandLine;
        std::vector<std::string> expected;
    };
    // Backslashes count only before a quote: "a\\\"b" has three, so one pair gives one backslash
    // and the odd one makes the quote literal, giving a\"b. A doubled quote inside quotes gives a
    // literal quote and stays quoted.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a \t b  ", {"a", "b"}},
        {"/runscript \"C:\\Games\\My App\\runprocess.kvt\"", {"/runscript", "C:\\Games\\My App\\runprocess.kvt"}},
        {"\"abc\" d e", {"abc", "d", "e"}},
        {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"\"", {""}},
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.commandLine);
        // With no program, the arguments come from the command line alone.
        EXPECT_EQ(Split(nullptr, c.commandLine), c.expected);
    }
}

TEST(CommandLine, AProgramComesFirstAndIsTakenAsItIs)
{
    // The program stays whole, with its quotes and space, and comes before the split command line.
    EXPECT_EQ(Split("bin/My \"Service\"", "/runscript \"x y\""),
              (std::vector<std::string>{"bin/My \"Service\"", "/runscript", "x y"}));
    EXPECT_EQ(Split("prog", nullptr), (std::vector<std::string>{"prog"}));
}

TEST(CommandLine, TheDensestLinesFitTheirBlock)
{
    // Most arguments per character (one-letter arguments), and most text per
    // character (empty quoted arguments): the block's guard stays whole.
    const std::pair<std::string, size_t> cases[] = {{"a ", 1001}, {"\"\" ", 1001}};
    for (const auto& c : cases)
    {
        std::string line;
        for (int i = 0; i < 1000; ++i)
            line += c.first;
        // 1000 copies of the unit plus one without its trailing space give 1001 arguments, one
        // more with "p".
        line += c.first.substr(0, c.first.size() - 1);
        EXPECT_EQ(Split("p", line.c_str()).size(), c.second + 1);
        EXPECT_EQ(g_pMemAlloc->heapchk(), -2);
    }
}

} // namespace
