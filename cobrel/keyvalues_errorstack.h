// The parser's record of where in a document it is, for its reports of
// syntax problems.
//
// Part of the key-value parser, kept apart so that the grammar in
// keyvalues_parse.cpp reads on its own; that file alone includes it. All here
// has internal linkage, so the compiler sees every use and inlines the hot
// functions into the parser's loop as it would within one file. State here is
// the parser's, guarded by its lock (ParseLock).
#pragma once

#include "cobrel/keyvalues.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/keyvaluessystem.h"
#include "platform/mortaz/strtools.h"

namespace
{

// Where in the document the parser is, for error reports: the names of the
// keys whose blocks are open, two slots per level (the block's own key, then
// the sub-key being read in it). Only the first 64 slots are recorded; deeper
// levels are still counted, so every push has its pop.
class CKeyValuesErrorStack
{
public:
    enum
    {
        MAX_ERROR_STACK = 64,
    };

    constexpr CKeyValuesErrorStack()
        : m_keySymbols{}, m_unrecorded(INVALID_KEY_SYMBOL), m_resourceName(""), m_errorIndex(0), m_highestIndex(0)
    {
        for (int i = 0; i < MAX_ERROR_STACK; ++i)
            m_keySymbols[i] = INVALID_KEY_SYMBOL;
    }

    // Starts or ends the parse of one document; the slots stay as they are.
    void Reset(const char* pchResourceName)
    {
        m_resourceName = pchResourceName ? pchResourceName : "";
        m_highestIndex = 0;
    }

    // Takes a slot for a key name and returns its index.
    int Push(int symbol)
    {
        const int index = m_errorIndex;
        if (index >= 0 && index < MAX_ERROR_STACK)
            m_keySymbols[index] = symbol;
        ++m_errorIndex;
        if (index > m_highestIndex)
            m_highestIndex = index;
        return index;
    }

    void Pop()
    {
        --m_errorIndex;
        if (!(m_errorIndex >= 0))
            AssertMsgReport("Assertion Failed: m_errorIndex>=0");
    }

    // The slot of an index Push gave, where the key read there is named
    // later (the sub-key being read); an index past the recorded slots gets
    // a slot that no report reads.
    int* Slot(int index) { return index >= 0 && index < MAX_ERROR_STACK ? &m_keySymbols[index] : &m_unrecorded; }

    // The report of one syntax problem: the message and the document, then
    // the names of the keys being read. Slots of blocks still open are listed
    // as "name, "; slots left from blocks already closed during this parse as
    // "(*name*), ".
    void ReportError(const char* pchError) const
    {
        enum
        {
            REPORT_SIZE = 512,
        };
        char pchReport[REPORT_SIZE];
        Q_snprintf(pchReport, sizeof(pchReport), "KeyValues Error: %s in file %s\n", pchError, m_resourceName);
        for (int i = 0; i < m_highestIndex && i < MAX_ERROR_STACK; ++i)
        {
            if (m_keySymbols[i] == INVALID_KEY_SYMBOL)
                continue;
            const char* pchName = KeyValuesSystem()->GetStringForSymbol(m_keySymbols[i]);
            if (i < m_errorIndex)
            {
                Q_strncat(pchReport, pchName, sizeof(pchReport), -1);
                Q_strncat(pchReport, ", ", sizeof(pchReport), -1);
            }
            else
            {
                Q_strncat(pchReport, "(*", sizeof(pchReport), -1);
                Q_strncat(pchReport, pchName, sizeof(pchReport), -1);
                Q_strncat(pchReport, "*), ", sizeof(pchReport), -1);
            }
        }
        Warning("%s\n", pchReport);
    }

private:
    int m_keySymbols[MAX_ERROR_STACK];
    int m_unrecorded;
    const char* m_resourceName;
    int m_errorIndex;
    int m_highestIndex;
};

CKeyValuesErrorStack ParseErrorStack;

} // namespace
