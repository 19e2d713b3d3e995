// Numbers in a host whose locale writes decimals with a comma: the parser,
// the tree's text of a float and the writer give and take a '.' all the same,
// so a float read as text or written out reads back as the same number.
//
// On Linux the locale de_DE.UTF-8 is built into the build tree when the tests
// are built (KORVA_TEST_LOCALE_DIR) and found through LOCPATH; a build that has
// none fails the test, which would otherwise show nothing. On Windows the
// runtime's own German locale is used where it has one.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "tests/support/rootkey.h"

namespace
{

// Sets LC_NUMERIC to a locale whose decimal point is a comma for the life of
// a scope, and puts the earlier locale (and LOCPATH) back at its end.
class CDecimalCommaLocale
{
public:
    CDecimalCommaLocale()
    {
        m_previous = setlocale(LC_NUMERIC, nullptr);
#if defined(_WIN32)
        // The runtime's own name of the locale, then the system's.
        static const char* const s_names[] = {"German_Germany.1252", "de-DE"};
        for (const char* pchName : s_names)
        {
            m_pchSet = setlocale(LC_NUMERIC, pchName);
            if (m_pchSet)
                break;
        }
#else
        const char* pchLocPath = getenv("LOCPATH");
        m_bHadLocPath = pchLocPath != nullptr;
        if (pchLocPath)
            m_previousLocPath = pchLocPath;
        setenv("LOCPATH", KORVA_TEST_LOCALE_DIR, 1);
        m_pchSet = setlocale(LC_NUMERIC, "de_DE.UTF-8");
#endif
    }
    ~CDecimalCommaLocale()
    {
        setlocale(LC_NUMERIC, m_previous.c_str());
#if !defined(_WIN32)
        if (m_bHadLocPath)
            setenv("LOCPATH", m_previousLocPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
#endif
    }
    CDecimalCommaLocale(const CDecimalCommaLocale&) = delete;
    CDecimalCommaLocale& operator=(const CDecimalCommaLocale&) = delete;

    // Whether the locale is in force and the C library formats 1.5 with a comma.
    bool IsSet() const
    {
        char szText[16];
        snprintf(szText, sizeof(szText), "%.1f", 1.5);
        return m_pchSet && std::string(szText) == "1,5";
    }

private:
    std::string m_previous;
    const char* m_pchSet = nullptr;
#if !defined(_WIN32)
    bool m_bHadLocPath = false;
    std::string m_previousLocPath;
#endif
};

std::string Save(KeyValues* pKey)
{
    CUtlTextBuffer buf;
    pKey->SaveToBuffer(buf);
    return std::string(static_cast<const char*>(buf.Data()), static_cast<size_t>(buf.TellMaxPut()));
}

} // namespace

TEST(KeyValuesLocale, FloatsKeepTheirPointUnderADecimalCommaLocale)
{
    CDecimalCommaLocale locale;
    if (!locale.IsSet())
    {
#if defined(_WIN32)
        GTEST_SKIP() << "the C runtime offers no German locale whose decimal comma its formatting follows";
#else
        FAIL() << "the locale de_DE.UTF-8 could not be set from " << KORVA_TEST_LOCALE_DIR
               << " (built by localedef from the sources of the locales package when the tests are built)";
#endif
    }

    RootKey root("A");
    ASSERT_TRUE(root->LoadFromBuffer("res", "A { f 1.5 n -0.25 c \"1,5\" }"));
    EXPECT_EQ(root->LookupKey("f")->GetDataType(), KeyValues::TYPE_FLOAT);
    EXPECT_EQ(root->LookupKey("n")->GetDataType(), KeyValues::TYPE_FLOAT);
    EXPECT_EQ(root->LookupKey("c")->GetDataType(), KeyValues::TYPE_STRING) << "a comma is no decimal point";

    EXPECT_EQ(Save(root.p), "\"A\"\n{\n"
                            "\t\"f\"\t\t\"1.500000\"\n"
                            "\t\"n\"\t\t\"-0.250000\"\n"
                            "\t\"c\"\t\t\"1,5\"\n"
                            "}\n");

    // Read as text, stored back as text, and that text read again as a number.
    EXPECT_STREQ(root->GetStringValue("f"), "1.500000");
    EXPECT_STREQ(root->GetStringValue("n"), "-0.250000");
    RootKey again("A");
    again->LoadFromBuffer("res", Save(root.p).c_str());
    EXPECT_EQ(again->LookupKey("f")->GetDataType(), KeyValues::TYPE_FLOAT);
    EXPECT_EQ(again->LookupKey("n")->GetDataType(), KeyValues::TYPE_FLOAT);
}
