// Writes values to the registry store one open-act-close at a time, for the
// tests of concurrent writers and of writers killed mid-way.
//   registry_stress <key below HKEY_CURRENT_USER> <count> [<fold every>]
// Value i is a DWORD named "v<i>" holding i, written in increasing order.
// With a third number n, every n-th write is followed by a fold of the
// journal into the store.
#include <stdio.h>
#include <stdlib.h>

#include "platform/os/os.h"
#include "platform/os/os_posix_registry_store.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        fprintf(stderr, "usage: registry_stress KEY COUNT [FOLD_EVERY]\n");
        return 2;
    }
    const int nCount = atoi(argv[2]);
    const int nFoldEvery = argc == 4 ? atoi(argv[3]) : 0;
    for (int i = 0; i < nCount; ++i)
    {
        os::RegKey* hKey = nullptr;
        if (os::RegCreateKeyEx(os::HIVE_CURRENT_USER, argv[1], os::ACCESS_KEY_ALL_ACCESS, &hKey) != os::RESULT_SUCCESS)
            return 1;
        char szName[32];
        snprintf(szName, sizeof(szName), "v%d", i);
        const uint32_t dwValue = static_cast<uint32_t>(i);
        const long lSet = os::RegSetValueEx(hKey, szName, os::REGTYPE_DWORD, &dwValue, sizeof(dwValue));
        if (os::RegCloseKey(hKey) != os::RESULT_SUCCESS || lSet != os::RESULT_SUCCESS)
            return 1;
        if (nFoldEvery > 0 && (i + 1) % nFoldEvery == 0 && os::FoldRegistryStore() != os::RESULT_SUCCESS)
            return 1;
    }
    return 0;
}
