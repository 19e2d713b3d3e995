// Fuzz target of the POSIX registry store's reader, of the store file and of
// the journal beside it. Each input is read three ways:
//   - as store text into a throw-away tree; when it reads, the tree is
//     written back as the store would, read again, and the second writing
//     must match the first, since the store is read and written over on
//     every fold;
//   - as the bytes of a journal beside a small store (whatever a crash or a
//     person left there), read as the store reads its journal;
//   - cut at its zero bytes into changes, each framed and checked as the
//     store frames a record, in a journal beside that store: when it reads,
//     every change is applied and the tree survives the round trip, and the
//     journal cut short at a point the input picks applies exactly its
//     whole records.
// Faults show as crashes, sanitizer reports, leaks or an abort. Damaged text
// is reported at length by design, so the diagnostic channel is silenced.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/os/os_posix_registry_reader.h"

namespace
{

void SilentSpew(SpewType_t, const char*) {}

void Fail(const char* pchWhat)
{
    fprintf(stderr, "%s\n", pchWhat);
    abort();
}

const char s_szStore[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fuzz]\r\n\"kept\"=dword:00000001\r\n\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cubData)
{
    static const SpewOutputFunc_t s_pfnPrevious = SpewOutputFunc(&SilentSpew);
    (void)s_pfnPrevious;

    if (cubData > static_cast<size_t>(INT_MAX) / 2)
        return 0;
    const char* pchText = reinterpret_cast<const char*>(pData);
    const uint32_t cchText = static_cast<uint32_t>(cubData);
    bool bStable = false;
    if (os::ParseRegistryStoreText(pchText, cchText, &bStable) && !bStable)
        Fail("the store read from this text is not written back the same way twice");

    const uint32_t cchStore = sizeof(s_szStore) - 1;
    uint32_t nApplied = 0;
    if (os::ParseRegistryStoreWithJournal(s_szStore, cchStore, pchText, cchText, &nApplied, &bStable) && !bStable)
        Fail("the store read with this journal is not written back the same way twice");

    std::vector<const char*> changes;
    std::vector<uint32_t> lengths;
    for (uint32_t iStart = 0, i = 0; i <= cchText; ++i)
    {
        if (i == cchText || pchText[i] == '\0')
        {
            changes.push_back(pchText + iStart);
            lengths.push_back(i - iStart);
            iStart = i + 1;
        }
    }
    std::vector<uint32_t> ends(changes.size());
    uint32_t cchJournal = 0;
    char* pchJournal = os::MakeRegistryJournalText(s_szStore, cchStore, changes.data(), lengths.data(),
                                                   static_cast<uint32_t>(changes.size()), &cchJournal, ends.data());
    if (!pchJournal)
        return 0;
    if (os::ParseRegistryStoreWithJournal(s_szStore, cchStore, pchJournal, cchJournal, &nApplied, &bStable))
    {
        if (nApplied != changes.size() || !bStable)
            Fail("a journal of whole changes that reads is not applied whole, or not written back the same way");
        const uint32_t cchCut = (cchText ? pData[0] * 257u + cchText : 0) % (cchJournal + 1);
        uint32_t nWhole = 0;
        while (nWhole < ends.size() && ends[nWhole] <= cchCut)
            ++nWhole;
        if (!os::ParseRegistryStoreWithJournal(s_szStore, cchStore, pchJournal, cchCut, &nApplied, &bStable) ||
            nApplied != nWhole || !bStable)
            Fail("a journal cut short does not apply exactly its whole changes");
    }
    g_pMemAlloc->Free(pchJournal);
    return 0;
}
