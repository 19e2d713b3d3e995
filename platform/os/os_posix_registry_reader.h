// The registry store's reader on its own, for checks that feed it text
// without a store file: the text of a store, and of a journal beside it, is
// parsed into a throw-away tree, which is written back as a store would be
// and read once more.
#pragma once

#include <stdint.h>

namespace os
{

// True when the text reads as a store. *pbStable tells whether the tree read
// from it, written as the store writes it, reads again into a tree that is
// written to the same text (false when the text does not read at all or the
// writing fails).
bool ParseRegistryStoreText(const char* pchText, uint32_t cchText, bool* pbStable);

// The same for a store text with the text of its journal (any bytes), read as
// the store reads the two files: true when both read. *pnApplied counts the
// journal's changes applied to the store (none when the journal does not
// belong to the store or holds no whole record).
bool ParseRegistryStoreWithJournal(const char* pchStore, uint32_t cchStore, const char* pchJournal, uint32_t cchJournal,
                                   uint32_t* pnApplied, bool* pbStable);

// A journal for a store text, holding the given changes (each the REGEDIT4
// lines of one change, as the store's journal holds them) in records framed
// and checked as the store frames and checks them. The end of each record is
// put in pcchRecordEnds when given (nChanges entries). The text comes from
// g_pMemAlloc, with a terminator after its *pcchJournal characters; null when
// memory runs out.
char* MakeRegistryJournalText(const char* pchStore, uint32_t cchStore, const char* const* ppchChanges,
                              const uint32_t* pcchChanges, uint32_t nChanges, uint32_t* pcchJournal,
                              uint32_t* pcchRecordEnds);

} // namespace os
