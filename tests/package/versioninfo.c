// Reads the version resource of each Windows binary named on the command line
// (from the current folder) through the system's version API, as Explorer and
// installers read it, and checks that it names this build's version and the
// file's own name:
//
//   test_versioninfo FILE...
//
// The fixed part must hold the version as numbers (major.minor in the high
// word, patch.0 in the low); the US English strings FileVersion and
// ProductVersion the version as text, OriginalFilename the file's name,
// ProductName the product and FileDescription some text.
#include <windows.h>

#include <stdio.h>
#include <string.h>

static int g_cFailures;

// The text of one string of the resource, or null when it has none.
static const char* QueryString(void* pData, const char* pchName)
{
    char szPath[128];
    snprintf(szPath, sizeof(szPath), "\\StringFileInfo\\040904B0\\%s", pchName);
    char* pchValue = NULL;
    UINT cchValue = 0;
    if (!VerQueryValueA(pData, szPath, (void**)&pchValue, &cchValue) || !pchValue)
        return NULL;
    return pchValue;
}

static void ExpectString(const char* pchFile, void* pData, const char* pchName, const char* pchExpected)
{
    const char* pchValue = QueryString(pData, pchName);
    const int bMatch = pchValue && (pchExpected ? strcmp(pchValue, pchExpected) == 0 : pchValue[0] != '\0');
    if (!bMatch)
    {
        printf("%s: %s is \"%s\", expected \"%s\"\n", pchFile, pchName, pchValue ? pchValue : "(none)",
               pchExpected ? pchExpected : "(some text)");
        ++g_cFailures;
    }
}

static void CheckFile(const char* pchFile)
{
    DWORD dwHandle = 0;
    const DWORD cubInfo = GetFileVersionInfoSizeA(pchFile, &dwHandle);
    if (cubInfo == 0)
    {
        printf("%s: no version resource (error %lu)\n", pchFile, (unsigned long)GetLastError());
        ++g_cFailures;
        return;
    }
    void* pData = HeapAlloc(GetProcessHeap(), 0, cubInfo);
    if (!pData || !GetFileVersionInfoA(pchFile, 0, cubInfo, pData))
    {
        printf("%s: the version resource cannot be read (error %lu)\n", pchFile, (unsigned long)GetLastError());
        ++g_cFailures;
        return;
    }

    VS_FIXEDFILEINFO* pFixed = NULL;
    UINT cubFixed = 0;
    const DWORD dwMS = MAKELONG(KORVA_VERSION_MINOR, KORVA_VERSION_MAJOR);
    const DWORD dwLS = MAKELONG(0, KORVA_VERSION_PATCH);
    if (!VerQueryValueA(pData, "\\", (void**)&pFixed, &cubFixed) || cubFixed < sizeof(*pFixed) ||
        pFixed->dwSignature != 0xFEEF04BD || pFixed->dwFileVersionMS != dwMS || pFixed->dwFileVersionLS != dwLS ||
        pFixed->dwProductVersionMS != dwMS || pFixed->dwProductVersionLS != dwLS)
    {
        printf("%s: the fixed file information does not hold version %s\n", pchFile, KORVA_VERSION);
        ++g_cFailures;
    }
    ExpectString(pchFile, pData, "FileVersion", KORVA_VERSION);
    ExpectString(pchFile, pData, "ProductVersion", KORVA_VERSION);
    ExpectString(pchFile, pData, "OriginalFilename", pchFile);
    ExpectString(pchFile, pData, "ProductName", "installscript");
    ExpectString(pchFile, pData, "FileDescription", NULL);
    HeapFree(GetProcessHeap(), 0, pData);
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        printf("usage: test_versioninfo FILE...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        CheckFile(argv[i]);
    printf("%d file%s checked, %d problem%s\n", argc - 1, argc == 2 ? "" : "s", g_cFailures,
           g_cFailures == 1 ? "" : "s");
    return g_cFailures == 0 ? 0 : 1;
}
