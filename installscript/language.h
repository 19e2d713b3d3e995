// Languages: the language table, the client's language for the current
// application, and the bodies of the two language queries.
#pragma once

#include <stdint.h>

class KeyValues;

// The client's languages. The values are stored in the registry and handed to
// hosts, so they never change; the table in language.cpp stands in this
// order. Signed 32-bit, so that any number read from the registry is a value
// of the type, if not one of the table.
enum ELanguage : int32_t
{
    k_Lang_None = -1,
    k_Lang_English = 0,
    k_Lang_German,
    k_Lang_French,
    k_Lang_Italian,
    k_Lang_Korean,
    k_Lang_Spanish,
    k_Lang_Simplified_Chinese,
    k_Lang_Traditional_Chinese,
    k_Lang_Russian,
    k_Lang_Thai,
    k_Lang_Japanese,
    k_Lang_Portuguese,
    k_Lang_Polish,
    k_Lang_Danish,
    k_Lang_Dutch,
    k_Lang_Finnish,
    k_Lang_Norwegian,
    k_Lang_Swedish,
    k_Lang_Hungarian,
    k_Lang_Czech,
    k_Lang_MAX
};

// One row of the language table.
struct Language_t
{
    const char* m_pchDisplayName;
    const char* m_pchShortName;
    const char* m_pchLocalizationToken;
    ELanguage m_eLanguage;
};

// The short name of a language ("german"); "none", with a report, for a value
// outside the table.
const char* GetLanguageShortName(ELanguage eLanguage);

// The language of a short name, compared without regard to case. Null and
// names outside the table give English; only "none" gives k_Lang_None.
ELanguage GetLanguageFromName(const char* pchName);

// The client's language for the current application, read anew from the
// registry on every call: the per-application choice, else the client-wide
// text, else "english". Returns the run context's buffer.
const char* GetAppLanguage();

// The blocks of a section that hold its texts for GetInstallScriptString are
// named "string"; a block inside one named after a language holds its
// translations.
extern const char g_szTextBlockName[];

// Copies the localized text of pchKey from the "string" blocks of a section
// into pchOut, expanding environment variables; the buffer is untouched when
// the section holds no "string" block. A null section or key name does
// nothing.
void GetLocalizedScriptString(KeyValues* pScript, const char* pchSection, const char* pchKey, char* pchOut,
                              uint32_t cubOut);

// The languages that the script's "Registry" section provides, English first,
// in an array from g_pMemAlloc that the caller frees. Null when pnCount is
// null, and null with a count of 0 when the array cannot be allocated.
int32_t* CollectSupportedLanguages(KeyValues* pScript, int32_t* pnCount);
