// Languages: the language table, the client's language for the current
// application, and the bodies of the two language queries.
#pragma once

#include <stdint.h>

class KeyValues;

// Copies the localized text of pchKey from the "string" blocks of a section
// into pchOut; the buffer is untouched when the section holds none.
void GetLocalizedScriptString(KeyValues* pScript, const char* pchSection, const char* pchKey, char* pchOut,
                              uint32_t cubOut);

// The languages that the script's "Registry" section provides, English first,
// in an array from g_pMemAlloc; null when pnCount is null.
int32_t* CollectSupportedLanguages(KeyValues* pScript, int32_t* pnCount);
