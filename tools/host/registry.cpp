// installscript-host registry: shows a registry key with its values and every
// key below it, through the operating-system layer's registry calls (the
// registry store file on POSIX, the registry itself on Windows). The library
// is not loaded.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"
#include "tools/host/host.h"

static const struct
{
    const char* pchName;      // as shown
    const char* pchShortName; // also accepted
    os::RegistryHive eHive;
} s_rgRegistryRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", os::HIVE_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", os::HIVE_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", os::HIVE_CLASSES_ROOT},
};

// Prints text as a quoted string: printable bytes as they are (also those
// above 127), quotes, backslashes and control characters escaped.
static void PrintQuoted(const uint8_t* pText, uint32_t cubText)
{
    putchar('"');
    for (uint32_t i = 0; i < cubText; ++i)
    {
        const uint8_t ch = pText[i];
        if (ch == '"' || ch == '\\')
            printf("\\%c", ch);
        else if (ch == '\n')
            printf("\\n");
        else if (ch == '\r')
            printf("\\r");
        else if (ch == '\t')
            printf("\\t");
        else if (ch < 0x20 || ch == 0x7F)
            printf("\\x%02x", ch);
        else
            putchar(ch);
    }
    putchar('"');
}

// Prints bytes in hex, 16 to a line, the following lines indented by nIndent.
static void PrintHex(const uint8_t* pData, uint32_t cubData, int nIndent)
{
    if (cubData == 0)
        printf("(no bytes)");
    for (uint32_t i = 0; i < cubData; ++i)
    {
        if (i && i % 16 == 0)
            printf("\n%*s", nIndent, "");
        printf(i % 16 ? " %02x" : "%02x", pData[i]);
    }
}

// One value line: its name, type and data in a form a person reads.
static void PrintRegistryValue(const char* pchName, uint32_t dwType, const uint8_t* pData, uint32_t cubData)
{
    printf("  ");
    if (pchName[0])
        PrintQuoted(reinterpret_cast<const uint8_t*>(pchName), static_cast<uint32_t>(strlen(pchName)));
    else
        printf("(Default)");

    // Text is shown up to its terminator; text stored without one as it is.
    uint32_t cubText = cubData;
    if (cubText && pData[cubText - 1] == '\0')
        --cubText;
    switch (dwType)
    {
        case os::REGTYPE_SZ:
            printf(" REG_SZ ");
            PrintQuoted(pData, cubText);
            break;
        case os::REGTYPE_EXPAND_SZ:
            printf(" REG_EXPAND_SZ ");
            PrintQuoted(pData, cubText);
            break;
        case os::REGTYPE_DWORD:
            if (cubData == 4)
            {
                const uint32_t dw =
                    pData[0] | (pData[1] << 8) | (pData[2] << 16) | (static_cast<uint32_t>(pData[3]) << 24);
                printf(" REG_DWORD 0x%08x (%u)", dw, dw);
                break;
            }
            printf(" REG_DWORD of %u bytes ", cubData);
            PrintHex(pData, cubData, 4);
            break;
        case os::REGTYPE_BINARY:
            printf(" REG_BINARY %u byte%s ", cubData, cubData == 1 ? "" : "s");
            PrintHex(pData, cubData, 4);
            break;
        default:
            printf(" type %u, %u byte%s ", dwType, cubData, cubData == 1 ? "" : "s");
            PrintHex(pData, cubData, 4);
            break;
    }
    printf("\n");
}

// Prints a key, its values, and then every key below it, each key opened and
// closed on its own. False when the key cannot be opened.
static bool PrintRegistryKey(os::RegistryHive eHive, const char* pchRootName, const std::string& path)
{
    os::RegKey* hKey = nullptr;
    if (os::RegOpenKeyEx(eHive, path.c_str(), os::ACCESS_KEY_READ, &hKey) != os::RESULT_SUCCESS)
        return false;

    uint32_t nSubKeys = 0, cchMaxSubKey = 0, nValues = 0, cchMaxValueName = 0, cbMaxValue = 0;
    os::RegQueryInfoKey(hKey, &nSubKeys, &cchMaxSubKey, &nValues, &cchMaxValueName, &cbMaxValue);
    printf("[%s%s%s]\n", pchRootName, path.empty() ? "" : "\\", path.c_str());

    std::vector<char> name(cchMaxValueName + 1);
    std::vector<uint8_t> data(cbMaxValue + 1);
    for (uint32_t i = 0; i < nValues; ++i)
    {
        uint32_t cchName = static_cast<uint32_t>(name.size());
        uint32_t cbData = static_cast<uint32_t>(data.size());
        uint32_t dwType = 0;
        if (os::RegEnumValue(hKey, i, name.data(), &cchName, &dwType, data.data(), &cbData) == os::RESULT_SUCCESS)
            PrintRegistryValue(name.data(), dwType, data.data(), cbData);
    }
    printf("\n");

    std::vector<std::string> subKeys;
    std::vector<char> subKey(cchMaxSubKey + 1);
    for (uint32_t i = 0; i < nSubKeys; ++i)
    {
        uint32_t cchName = static_cast<uint32_t>(subKey.size());
        if (os::RegEnumKeyEx(hKey, i, subKey.data(), &cchName) == os::RESULT_SUCCESS)
            subKeys.push_back(std::string(subKey.data(), cchName));
    }
    os::RegCloseKey(hKey);

    for (const std::string& name : subKeys)
        PrintRegistryKey(eHive, pchRootName, path.empty() ? name : path + "\\" + name);
    return true;
}

static int RunRegistry(const Arguments& args)
{
    const char* pchRegistryKey = args.registryKey.empty() ? nullptr : args.registryKey.c_str();
    // ROOT or ROOT\\key\\path, the root in either spelling and any letter case.
    int iRoot = -1;
    std::string path;
    if (pchRegistryKey)
    {
        const char* pchKey = pchRegistryKey;
        const char* pchSlash = strchr(pchKey, '\\');
        const size_t cchRoot = pchSlash ? static_cast<size_t>(pchSlash - pchKey) : strlen(pchKey);
        for (int i = 0; i < static_cast<int>(sizeof(s_rgRegistryRoots) / sizeof(s_rgRegistryRoots[0])); ++i)
        {
            const char* pchName = s_rgRegistryRoots[i].pchName;
            const char* pchShortName = s_rgRegistryRoots[i].pchShortName;
            if ((strlen(pchName) == cchRoot && !Q_strnicmp(pchKey, pchName, static_cast<int>(cchRoot))) ||
                (strlen(pchShortName) == cchRoot && !Q_strnicmp(pchKey, pchShortName, static_cast<int>(cchRoot))))
                iRoot = i;
        }
        if (iRoot < 0)
            return ArgumentError("'%s' does not begin with a registry root (HKLM, HKCU, HKCR or their long names)",
                                 pchKey);
        path = pchSlash ? pchSlash + 1 : "";
        while (!path.empty() && path.back() == '\\')
            path.pop_back();
    }

    char szStore[1024];
    if (os::GetRegistryStorePath(szStore, sizeof(szStore)))
        printf("registry store: %s\n\n", szStore);
    else
        printf("registry: the system's registry\n\n");

    if (iRoot >= 0)
    {
        const auto& root = s_rgRegistryRoots[iRoot];
        if (PrintRegistryKey(root.eHive, root.pchName, path))
            return EXIT_SUCCEEDED;
        printf("no key %s%s%s (or it cannot be read)\n", root.pchName, path.empty() ? "" : "\\", path.c_str());
        return EXIT_CALL_FAILED;
    }

    // Everything the store holds; on Windows only the client's own keys,
    // since the whole registry is far too large to read through.
    for (const auto& root : s_rgRegistryRoots)
    {
        if (KORVA_PLATFORM_WINDOWS)
        {
            if (root.eHive != os::HIVE_CLASSES_ROOT && !PrintRegistryKey(root.eHive, root.pchName, "Software\\Nimbel"))
                printf("(no key %s\\Software\\Nimbel)\n\n", root.pchName);
        }
        else if (!PrintRegistryKey(root.eHive, root.pchName, ""))
        {
            printf("the registry store cannot be read\n");
            return EXIT_CALL_FAILED;
        }
    }
    return EXIT_SUCCEEDED;
}

HostCommand AddRegistryCommand(CLI::App* pApp, Arguments* pArgs)
{
    CLI::App* pCommand = pApp->add_subcommand("registry");
    pCommand->add_option("KEY", pArgs->registryKey);
    return {pCommand, {}, RunRegistry};
}
