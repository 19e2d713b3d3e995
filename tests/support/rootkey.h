// A root key that destroys itself (and its peers) at the end of the scope.
#pragma once

#include "cobrel/keyvalues.h"

struct RootKey
{
    explicit RootKey(const char* pchName = "root", bool bEscapes = true) : p(new KeyValues(pchName))
    {
        p->SetEscapeSequences(bEscapes);
    }
    ~RootKey() { p->Destroy(); }
    RootKey(const RootKey&) = delete;
    RootKey& operator=(const RootKey&) = delete;
    KeyValues* operator->() const { return p; }
    KeyValues* p;
};
