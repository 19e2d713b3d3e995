/*
 * Routes the diagnostic channel into the most recently made capture that is still alive. The
 * constructor installs Hook, keeps what SpewOutputFunc returned, and pushes itself onto a chain
 * through m_pPrevious; the destructor restores both, so captures must end in the reverse order of
 * their making. Hook stores each text with its type, or only counts it while discarding is set.
 */
#include "tests/support/spewcapture.h"

static CSpewCapture* s_pActive = nullptr;

CSpewCapture::CSpewCapture() : m_pfnPrevious(SpewOutputFunc(&CSpewCapture::Hook)), m_pPrevious(s_pActive)
{
    s_pActive = this;
}

CSpewCapture::~CSpewCapture()
{
    s_pActive = m_pPrevious;
    SpewOutputFunc(m_pfnPrevious);
}

void CSpewCapture::Hook(SpewType_t type, const char* pchText)
{
    // Texts that arrive while no capture is alive are dropped.
    if (!s_pActive)
        return;
    if (s_pActive->m_bDiscard)
    {
        ++s_pActive->m_nDiscarded;
        return;
    }
    s_pActive->m_entries.push_back({type, pchText});
}

std::vector<std::string> CSpewCapture::Texts(SpewType_t type) const
{
    std::vector<std::string> texts;
    for (const Entry& entry : m_entries)
        if (entry.type == type)
            texts.push_back(entry.text);
    return texts;
}

std::string CSpewCapture::All() const
{
    std::string all;
    for (const Entry& entry : m_entries)
        all += entry.text;
    return all;
}

int CSpewCapture::Count(const std::string& fragment) const
{
    int n = 0;
    for (const Entry& entry : m_entries)
        if (entry.text.find(fragment) != std::string::npos)
            ++n;
    return n;
}
