// The key-name system: interns the names of key-value keys as 32-bit symbols
// for the life of the process, and hands out the memory of key nodes.
//
// Names that differ only in ASCII letter case share one symbol, since the
// system compares names without regard to case wherever it compares text. The
// text of a symbol is the spelling with which the name was first entered.
#pragma once

#include "platform/platform.h"

typedef int HKeySymbol;
#define INVALID_KEY_SYMBOL (-1)

class IKeyValuesSystem
{
public:
    // Node memory for one key.
    virtual void* AllocKeyValuesMemory(int nSize) = 0;
    virtual void FreeKeyValuesMemory(void* pMem) = 0;

    // The symbol of a name, for lookups: enters nothing, and gives
    // INVALID_KEY_SYMBOL for a name never entered (which matches no key).
    virtual HKeySymbol GetSymbolForString(const char* pchName) = 0;

    // The text of a symbol; valid for the life of the process. An invalid
    // symbol gives "".
    virtual const char* GetStringForSymbol(HKeySymbol symbol) = 0;

    // The symbol of a name for a new key, entering the name when it is new.
    // *pnEntered (when not null) receives 1 when the name was new, else 0.
    virtual HKeySymbol GetSymbolForNewKey(const char* pchName, int* pnEntered) = 0;

    // Number of distinct names entered so far.
    virtual int GetSymbolCount() = 0;
};

MORTAZ_API IKeyValuesSystem* KeyValuesSystem();
