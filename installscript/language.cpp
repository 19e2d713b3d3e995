// Languages.
//
// Scripts carry per-language variants: a block named after a language's short
// name ("german") inside a "string" or "dword" block holds the values to use
// when the client runs in that language. The client's language lives in the
// registry, client-wide as a short name and per application as a number.

#include "installscript/language.h"

#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/runcontext.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The row of value v is row v + 1.
static const Language_t s_LanguageNames[] = {
    {"None", "none", "None", k_Lang_None},
    {"English", "english", "#KorvaUI_Selection_English", k_Lang_English},
    {"German", "german", "#KorvaUI_Selection_German", k_Lang_German},
    {"French", "french", "#KorvaUI_Selection_French", k_Lang_French},
    {"Italian", "italian", "#KorvaUI_Selection_Italian", k_Lang_Italian},
    {"Korean", "koreana", "#KorvaUI_Selection_Korean", k_Lang_Korean},
    {"Spanish", "spanish", "#KorvaUI_Selection_Spanish", k_Lang_Spanish},
    {"Simplified_Chinese", "schinese", "#KorvaUI_Selection_Simplified_Chinese", k_Lang_Simplified_Chinese},
    {"Traditional_Chinese", "tchinese", "#KorvaUI_Selection_Traditional_Chinese", k_Lang_Traditional_Chinese},
    {"Russian", "russian", "#KorvaUI_Selection_Russian", k_Lang_Russian},
    {"Thai", "thai", "#KorvaUI_Selection_Thai", k_Lang_Thai},
    {"Japanese", "japanese", "#KorvaUI_Selection_Japanese", k_Lang_Japanese},
    {"Portuguese", "portuguese", "#KorvaUI_Selection_Portuguese", k_Lang_Portuguese},
    {"Polish", "polish", "#KorvaUI_Selection_Polish", k_Lang_Polish},
    {"Danish", "danish", "#KorvaUI_Selection_Danish", k_Lang_Danish},
    {"Dutch", "dutch", "#KorvaUI_Selection_Dutch", k_Lang_Dutch},
    {"Finnish", "finnish", "#KorvaUI_Selection_Finnish", k_Lang_Finnish},
    {"Norwegian", "norwegian", "#KorvaUI_Selection_Norwegian", k_Lang_Norwegian},
    {"Swedish", "swedish", "#KorvaUI_Selection_Swedish", k_Lang_Swedish},
    {"Hungarian", "hungarian", "#KorvaUI_Selection_Hungarian", k_Lang_Hungarian},
    {"Czech", "czech", "#KorvaUI_Selection_Czech", k_Lang_Czech},
};

static const int k_cLanguageNames = static_cast<int>(sizeof(s_LanguageNames) / sizeof(s_LanguageNames[0]));
static_assert(sizeof(s_LanguageNames) / sizeof(s_LanguageNames[0]) == k_Lang_MAX + 1,
              "one row per language and one for none");

const char* GetLanguageShortName(ELanguage eLanguage)
{
    const int iRow = static_cast<int>(eLanguage) + 1;
    if (iRow >= 0 && iRow < k_cLanguageNames && s_LanguageNames[iRow].m_eLanguage == eLanguage)
        return s_LanguageNames[iRow].m_pchShortName;

    // clang-format off
    Assert( !"enum ELanguage order mismatched from Language_t s_LanguageNames, fix it!" );
    // clang-format on
    return s_LanguageNames[0].m_pchShortName;
}

ELanguage GetLanguageFromName(const char* pchName)
{
    if (!pchName)
        return k_Lang_English;

    for (const Language_t& language : s_LanguageNames)
    {
        if (Q_stricmp(pchName, language.m_pchShortName) == 0)
            return language.m_eLanguage;
    }
    return k_Lang_English;
}

const char* GetAppLanguage()
{
    Q_strncpy(g_szAppLanguage, "english", sizeof(g_szAppLanguage));

    // A client-wide text that cannot be read (or does not fit) leaves the
    // default as it was.
    char szClientLanguage[sizeof(g_szAppLanguage)];
    if (g_pRegistry->ReadString(REGISTRY_ROOT_CURRENT_USER, "Software\\Nimbel\\Korva", "language", szClientLanguage,
                                sizeof(szClientLanguage)))
    {
        Q_strncpy(g_szAppLanguage, szClientLanguage, sizeof(g_szAppLanguage));
    }

    // The application's own choice wins; a negative number means none.
    char szAppKey[255];
    Q_snprintf(szAppKey, sizeof(szAppKey), "Software\\Nimbel\\Korva\\Apps\\%d", g_nCurrentAppID);
    uint32_t dwLanguage = 0;
    if (g_pRegistry->ReadDWORD(REGISTRY_ROOT_CURRENT_USER, szAppKey, "language", &dwLanguage) &&
        static_cast<int32_t>(dwLanguage) >= 0)
    {
        Q_strncpy(g_szAppLanguage, GetLanguageShortName(static_cast<ELanguage>(static_cast<int32_t>(dwLanguage))),
                  sizeof(g_szAppLanguage));
    }

    return g_szAppLanguage;
}

const char g_szTextBlockName[] = "string";

void GetLocalizedScriptString(KeyValues* pScript, const char* pchSection, const char* pchKey, char* pchOut,
                              uint32_t cubOut)
{
    // The client always names a section and a key; without them there is
    // nothing to look for (a null section would otherwise stand for the
    // whole script).
    if (!pScript || !pchSection || !pchKey)
        return;

    KeyValues* pSection = pScript->LookupKey(pchSection);
    if (!pSection)
        return;

    // Every match writes the buffer anew, so the last one in document order
    // wins: a language block over its "string" block's default, a later
    // "string" block over everything before it. A "string" block without the
    // key empties the buffer. A language block replaces the text only when it
    // holds a text for the key: a partial translation leaves the texts it does
    // not translate as its "string" block has them, rather than empty.
    for (KeyValues* pStrings = pSection->FirstBlockKey(); pStrings; pStrings = pStrings->NextBlockKey())
    {
        if (Q_stricmp(pStrings->GetKeyName(), g_szTextBlockName) != 0)
            continue;

        os::ExpandEnvironmentStrings(pStrings->GetStringValue(pchKey, ""), pchOut, cubOut);

        for (KeyValues* pLanguage = pStrings->FirstBlockKey(); pLanguage; pLanguage = pLanguage->NextBlockKey())
        {
            if (Q_stricmp(pLanguage->GetKeyName(), GetAppLanguage()) != 0)
                continue;
            const char* pchTranslated = pLanguage->GetStringValue(pchKey, nullptr);
            if (pchTranslated)
                os::ExpandEnvironmentStrings(pchTranslated, pchOut, cubOut);
        }
    }
}

int32_t* CollectSupportedLanguages(KeyValues* pScript, int32_t* pnCount)
{
    // Each language at most once, so the table's size bounds the list.
    int32_t languages[k_cLanguageNames];
    int32_t cLanguages = 0;
    languages[cLanguages++] = k_Lang_English;

    KeyValues* pRegistry = pScript ? pScript->LookupKey("Registry") : nullptr;
    if (pRegistry)
    {
        for (KeyValues* pEntry = pRegistry->FirstBlockKey(); pEntry; pEntry = pEntry->NextBlockKey())
        {
            for (KeyValues* pKind = pEntry->FirstBlockKey(); pKind; pKind = pKind->NextBlockKey())
            {
                for (KeyValues* pLanguage = pKind->FirstBlockKey(); pLanguage; pLanguage = pLanguage->NextBlockKey())
                {
                    const int32_t eLanguage = GetLanguageFromName(pLanguage->GetKeyName());
                    bool bKnown = false;
                    for (int32_t i = 0; i < cLanguages; ++i)
                        bKnown = bKnown || languages[i] == eLanguage;
                    if (!bKnown && cLanguages < k_cLanguageNames)
                        languages[cLanguages++] = eLanguage;
                }
            }
        }
    }

    if (!pnCount)
        return nullptr;

    // A count without its array would let a caller read through null: when
    // the array cannot be had, the count says there is nothing.
    int32_t* pLanguages = static_cast<int32_t*>(g_pMemAlloc->Alloc(cLanguages * sizeof(int32_t)));
    if (!pLanguages)
    {
        *pnCount = 0;
        return nullptr;
    }
    *pnCount = cLanguages;
    memcpy(pLanguages, languages, cLanguages * sizeof(int32_t));
    return pLanguages;
}
