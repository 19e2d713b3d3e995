// Languages.
//
// Placeholder: no localized text is found, and every script provides English
// only. It waits for the languages capability (the language table, the
// client's language in the registry, the per-language blocks).

#include "installscript/language.h"

#include <string.h>

#include "platform/brendo/memalloc.h"

void GetLocalizedScriptString(KeyValues*, const char*, const char*, char*, uint32_t)
{
}

int32_t* CollectSupportedLanguages(KeyValues*, int32_t* pnCount)
{
    if (!pnCount)
        return nullptr;

    const int32_t english = 0;
    *pnCount = 1;
    int32_t* pLanguages = static_cast<int32_t*>(g_pMemAlloc->Alloc(sizeof(int32_t)));
    if (pLanguages)
        memcpy(pLanguages, &english, sizeof(english));
    return pLanguages;
}
