// Captures the runtime's diagnostic channel for the life of a scope, so tests
// can read exactly what was reported.
#pragma once

#include <string>
#include <vector>

#include "platform/brendo/dbg.h"

class CSpewCapture
{
public:
    struct Entry
    {
        SpewType_t type;
        std::string text;
    };

    CSpewCapture();
    ~CSpewCapture();
    CSpewCapture(const CSpewCapture&) = delete;
    CSpewCapture& operator=(const CSpewCapture&) = delete;

    const std::vector<Entry>& Entries() const { return m_entries; }
    // Every captured text of one type, in order.
    std::vector<std::string> Texts(SpewType_t type) const;
    // Everything captured, concatenated.
    std::string All() const;
    // How many captured texts contain the fragment.
    int Count(const std::string& fragment) const;
    void Clear() { m_entries.clear(); }

    // When set, texts are counted but not kept (for floods of reports).
    void SetDiscard(bool bDiscard) { m_bDiscard = bDiscard; }
    size_t Discarded() const { return m_nDiscarded; }

private:
    static void Hook(SpewType_t type, const char* pchText);

    std::vector<Entry> m_entries;
    SpewOutputFunc_t m_pfnPrevious;
    CSpewCapture* m_pPrevious;
    bool m_bDiscard = false;
    size_t m_nDiscarded = 0;
};
