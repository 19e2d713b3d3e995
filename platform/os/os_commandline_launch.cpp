// Command lines split into arguments by the Windows rules, for the systems
// whose programs take an argument vector: the client's service and the
// programs it runs are given one command-line text, as on Windows.
#include "platform/os/os.h"

#include <stddef.h>
#include <string.h>

#include "platform/brendo/memalloc.h"

namespace os
{

static bool IsArgumentSeparator(char ch)
{
    return ch == ' ' || ch == '\t';
}

// Reads one argument from *ppch into pchOut (which has room: the argument is
// never longer than its text) and returns the end of what was written.
static char* ReadArgument(const char** ppch, char* pchOut)
{
    const char* pch = *ppch;
    bool bQuoted = false;
    while (*pch && (bQuoted || !IsArgumentSeparator(*pch)))
    {
        if (*pch == '\\')
        {
            size_t cBackslashes = 0;
            while (pch[cBackslashes] == '\\')
                ++cBackslashes;
            if (pch[cBackslashes] != '"')
            {
                // Backslashes not before a quote are plain characters.
                memcpy(pchOut, pch, cBackslashes);
                pchOut += cBackslashes;
                pch += cBackslashes;
                continue;
            }
            // Before a quote each pair gives one backslash; an odd one left
            // over makes the quote a character of the argument.
            memset(pchOut, '\\', cBackslashes / 2);
            pchOut += cBackslashes / 2;
            pch += cBackslashes;
            if (cBackslashes % 2)
            {
                *pchOut++ = '"';
                ++pch;
            }
            continue;
        }
        if (*pch == '"')
        {
            // Inside quotes, two quotes give one and the quoted part goes on.
            if (bQuoted && pch[1] == '"')
            {
                *pchOut++ = '"';
                pch += 2;
                continue;
            }
            bQuoted = !bQuoted;
            ++pch;
            continue;
        }
        *pchOut++ = *pch++;
    }
    *ppch = pch;
    return pchOut;
}

char** SplitCommandLine(const char* pchProgram, const char* pchCommandLine, int* pnArgs)
{
    if (pnArgs)
        *pnArgs = 0;
    if (!pchCommandLine)
        pchCommandLine = "";

    // Every argument but the program takes at least one character of the
    // command line and one separator or its end, so this many pointers and
    // this much text always suffice.
    const size_t cchCommandLine = strlen(pchCommandLine);
    const size_t cchProgram = pchProgram ? strlen(pchProgram) + 1 : 0;
    const size_t cMaxArgs = (cchCommandLine + 1) / 2 + 2;
    const size_t cubPointers = (cMaxArgs + 1) * sizeof(char*);
    char** ppArgs = static_cast<char**>(g_pMemAlloc->Alloc(cubPointers + cchProgram + cchCommandLine + 1));
    if (!ppArgs)
        return nullptr;

    char* pchText = reinterpret_cast<char*>(ppArgs) + cubPointers;
    int nArgs = 0;
    if (pchProgram)
    {
        memcpy(pchText, pchProgram, cchProgram);
        ppArgs[nArgs++] = pchText;
        pchText += cchProgram;
    }

    const char* pch = pchCommandLine;
    for (;;)
    {
        while (IsArgumentSeparator(*pch))
            ++pch;
        if (!*pch)
            break;
        ppArgs[nArgs++] = pchText;
        pchText = ReadArgument(&pch, pchText);
        *pchText++ = '\0';
    }
    ppArgs[nArgs] = nullptr;

    if (pnArgs)
        *pnArgs = nArgs;
    return ppArgs;
}

} // namespace os
