// Run-once markers: where an entry's marker lives, when a stored number
// counts, and that recording never lowers a marker nor writes to a key other
// than the one the entry names.

#include <gtest/gtest.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"
#include "tests/installscript_action_markerstore.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"

namespace
{

const RegistryRoot HKLM = REGISTRY_ROOT_LOCAL_MACHINE;
const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
// Subkey of the default marker for app 70, without its root; the store calls pair it with HKLM or
// HKCU, while the actions take the full path with the root in front.
const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";

class RunOnceTest : public ::testing::Test
{
protected:
    // Every test starts from app 70 so that the default marker key ends in "\70" and matches
    // kAppKey.
    void SetUp() override { g_nCurrentAppID = 70; }
    CMarkerStore m_store;
};

TEST_F(RunOnceTest, MarkerKeyIsTheEntrysOwnOrTheDefaultOfTheRoot)
{
    // 14 characters of root and path plus 250 make 264, more than the 255-character buffer below
    // can hold.
    const std::string longKey = "HKCU\\Software\\" + std::string(250, 'k');
    struct Case
    {
        const char* hasRunKey; // null: the entry has none
        bool bMachineWide;
        uint32_t nAppID;
        // Capacity passed to GetHasRunKey; 20 is shorter than either default key, so that case
        // fails.
        int cchOut;
        bool bExpected;
        std::string expected;
    } cases[] = {
        {nullptr, false, 70, 255, true, "HKEY_CURRENT_USER\\Software\\Nimbel\\Korva\\Apps\\70"},
        {nullptr, true, 70, 255, true, "HKEY_LOCAL_MACHINE\\Software\\Nimbel\\Korva\\Apps\\70"},
        // The ID is formatted as a signed number.
        {nullptr, false, 4294967295u, 255, true, "HKEY_CURRENT_USER\\Software\\Nimbel\\Korva\\Apps\\-1"},
        {"HKLM\\Software\\Example", false, 70, 255, true, "HKLM\\Software\\Example"},
        {"", true, 70, 255, true, ""},
        // Never cut: a key that does not fit leaves the buffer empty.
        {longKey.c_str(), false, 70, 255, false, ""},
        {nullptr, false, 70, 20, false, ""},
    };
    for (const Case& c : cases)
    {
        // 4294967295 read as a signed 32-bit number is -1, which is why its case expects
        // "...\Apps\-1".
        g_nCurrentAppID = c.nAppID;
        RootKey entry("entry");
        if (c.hasRunKey)
            entry->SetStringValue("HasRunKey", c.hasRunKey);
        char szKey[255];
        // Filling the buffer with 'x' shows that each case, failing ones included, leaves either
        // the key or an empty string in it.
        memset(szKey, 'x', sizeof(szKey));
        EXPECT_EQ(GetHasRunKey(entry.p, c.bMachineWide, szKey, c.cchOut), c.bExpected) << c.expected;
        EXPECT_EQ(std::string(szKey), c.expected);
    }
}

TEST_F(RunOnceTest, MarkerCountsWhenItHoldsAtLeastTheMinimum)
{
    struct Case
    {
        // Held as int64_t so that -1 can mean "no marker" while 0xFFFFFFFF still fits as a stored
        // uint32_t.
        int64_t stored; // -1: no marker
        int nMinimum;
        bool bExpected;
    } cases[] = {
        {-1, 1, false},
        {1, 1, true},
        {1, 2, false},
        {3, 2, true},
        {0, 0, true},
        // Compared unsigned: a huge number counts for every positive minimum,
        // and a negative minimum is the largest number.
        {0xFFFFFFFF, 2, true},
        {5, -1, false},
        {0xFFFFFFFF, -1, true},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        // The marker is stored as "Entry" but looked up as "entry", so the value name is matched
        // in any letter case.
        if (c.stored >= 0)
            store.Set(HKCU, kAppKey, "Entry", static_cast<uint32_t>(c.stored));
        // The full root name here and HKCU with kAppKey in the store name the same key.
        EXPECT_EQ(IsRunOnceSet("HKEY_CURRENT_USER\\Software\\Nimbel\\Korva\\Apps\\70", "entry", c.nMinimum),
                  c.bExpected)
            << c.stored << " against " << c.nMinimum;
    }
}

TEST_F(RunOnceTest, RecordingRaisesButNeverLowersAMarker)
{
    struct Case
    {
        int64_t stored;
        int nValue;
        int64_t after;
        // Whether SetRunOnce writes at all; with 3 stored and 2 asked, the marker stays 3 and the
        // log stays empty.
        bool bWrites;
    } cases[] = {
        {-1, 1, 1, true},
        {1, 2, 2, true},
        {3, 2, 3, false},
        {2, 2, 2, false},
    };
    for (const Case& c : cases)
    {
        CMarkerStore store;
        if (c.stored >= 0)
            store.Set(HKLM, "Software\\Example", "Entry", static_cast<uint32_t>(c.stored));
        // SetRunOnce still reports success when it leaves a higher marker in place.
        EXPECT_TRUE(SetRunOnce("HKLM\\Software\\Example", "Entry", c.nValue));
        EXPECT_EQ(store.Get(HKLM, "Software\\Example", "Entry"), c.after);
        EXPECT_EQ(store.m_log.size(), c.bWrites ? 1u : 0u) << c.stored << " then " << c.nValue;
    }
}

TEST_F(RunOnceTest, FailedWriteIsReported)
{
    // The fixture's store now rejects every write, so SetRunOnce must return false.
    m_store.m_bFailWrites = true;
    EXPECT_FALSE(SetRunOnce("HKCU\\Software\\Example", "Entry", 1));
}

TEST_F(RunOnceTest, KeysThatAreNotRegistryPathsAreNeverFoundRecordedOrRemoved)
{
    const std::string tooLong = "HKCU\\" + std::string(300, 'k');
    // None of these has a usable root and subkey: empty, no root, "HKU", a root with nothing after
    // it, or 305 characters.
    for (const std::string& key : {std::string(""), std::string("Software\\Example"), std::string("HKU\\Software"),
                                   std::string("HKCU\\"), tooLong})
    {
        // Set seeds the store without adding to m_log, so the empty log at the end shows that none
        // of the three calls wrote or deleted anything.
        m_store.Set(HKCU, "Software\\Example", "Entry", 1);
        EXPECT_FALSE(IsRunOnceSet(key.c_str(), "Entry", 1)) << key;
        EXPECT_FALSE(SetRunOnce(key.c_str(), "Entry", 1)) << key;
        EXPECT_FALSE(ClearRunOnce(key.c_str(), "Entry")) << key;
    }
    EXPECT_TRUE(m_store.m_log.empty());
}

TEST_F(RunOnceTest, ClearingDeletesTheMarkerUnderItsRoot)
{
    m_store.Set(HKLM, kAppKey, "Entry", 1);
    m_store.Set(HKCU, kAppKey, "Entry", 1);
    // A lower-case root name and an upper-case value name still find the HKLM marker; the HKCU one
    // under the same subkey stays.
    EXPECT_TRUE(ClearRunOnce("hkey_local_machine\\Software\\Nimbel\\Korva\\Apps\\70", "ENTRY"));
    EXPECT_EQ(m_store.Get(HKLM, kAppKey, "Entry"), -1);
    EXPECT_EQ(m_store.Get(HKCU, kAppKey, "Entry"), 1);
    // The marker is already gone, so clearing it a second time reports false.
    EXPECT_FALSE(ClearRunOnce("HKLM\\Software\\Nimbel\\Korva\\Apps\\70", "Entry"));
}

// Two items share a marker when the registry would find one value for both:
// a root by any of its names, key and value names in any letter case.
TEST(RunOnceMarkerIdentity, OneValueOfTheRegistryIsOneMarker)
{
    struct Case
    {
        const char* keyA;
        const char* nameA;
        const char* keyB;
        const char* nameB;
        bool bSame;
    } cases[] = {
        {"HKLM\\Software\\Apps\\70", "Setup", "HKLM\\Software\\Apps\\70", "Setup", true},
        {"HKLM\\Software\\Apps\\70", "Setup", "HKEY_LOCAL_MACHINE\\Software\\Apps\\70", "Setup", true},
        {"hkcu\\software\\apps\\70", "SETUP", "HKEY_CURRENT_USER\\Software\\Apps\\70", "setup", true},
        {"HKLM\\Software\\Apps\\70", "Setup", "HKCU\\Software\\Apps\\70", "Setup", false},
        {"HKLM\\Software\\Apps\\70", "Setup", "HKLM\\Software\\Apps\\71", "Setup", false},
        {"HKLM\\Software\\Apps\\70", "Setup", "HKLM\\Software\\Apps\\70", "Setup 1", false},
        // Texts that are no registry path name no key: alike only as texts.
        {"Software\\Apps\\70", "Setup", "software\\apps\\70", "Setup", true},
        {"Software\\Apps\\70", "Setup", "HKLM\\Software\\Apps\\70", "Setup", false},
        {"HKU\\Apps", "Setup", "HKU\\Other", "Setup", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.keyA) + " " + c.nameA + " / " + c.keyB + " " + c.nameB);
        // Each pair is checked both ways round to show that the comparison does not depend on
        // argument order.
        EXPECT_EQ(IsSameRunOnceMarker(c.keyA, c.nameA, c.keyB, c.nameB), c.bSame);
        EXPECT_EQ(IsSameRunOnceMarker(c.keyB, c.nameB, c.keyA, c.nameA), c.bSame);
    }
}

TEST_F(RunOnceTest, MissingArgumentsAreReported)
{
    CSpewCapture spew;
    // Two calls below lack the key (pchCheckReg) and one lacks the name (pchIsSet); each is
    // reported once, and none of them touches the store.
    EXPECT_FALSE(IsRunOnceSet(nullptr, "Entry", 1));
    EXPECT_FALSE(SetRunOnce("HKCU\\Software\\Example", nullptr, 1));
    EXPECT_FALSE(ClearRunOnce(nullptr, "Entry"));
    EXPECT_EQ(spew.Count("Assertion Failed: pchCheckReg"), 2);
    EXPECT_EQ(spew.Count("Assertion Failed: pchIsSet"), 1);
    EXPECT_TRUE(m_store.m_log.empty());
}

// Through the default registry: a marker written is read back, and cleared.
TEST(RunOnceRegistryTest, MarkerRoundTripsThroughTheSystemRegistry)
{
    const char* const kKey = "HKCU\\Software\\Nimbel\\KorvaTests\\RunOnceMarkers";
    // Clears any marker left by an earlier run; its result is ignored because the marker may not
    // exist.
    ClearRunOnce(kKey, "RoundTrip");
    EXPECT_FALSE(IsRunOnceSet(kKey, "RoundTrip", 1));
    EXPECT_TRUE(SetRunOnce(kKey, "RoundTrip", 2));
    EXPECT_TRUE(IsRunOnceSet(kKey, "RoundTrip", 2));
    // The stored 2 is below the minimum of 3.
    EXPECT_FALSE(IsRunOnceSet(kKey, "RoundTrip", 3));
    EXPECT_TRUE(ClearRunOnce(kKey, "RoundTrip"));
    EXPECT_FALSE(IsRunOnceSet(kKey, "RoundTrip", 1));
    // Removes the test key itself so that the registry is left as it was found.
    g_pRegistry->DeleteKey(REGISTRY_ROOT_CURRENT_USER, "Software\\Nimbel\\KorvaTests\\RunOnceMarkers");
}

} // namespace
