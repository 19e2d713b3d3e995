// CRegistryScope, for the test programs that hold the library's objects.
#include "installscript/runcontext.h"
#include "tests/support/fakeregistry.h"

CRegistryScope::CRegistryScope(IRegistryInterface* pRegistry) : m_pPrevious(g_pRegistry)
{
    SetRegistryInterface(pRegistry);
}

CRegistryScope::~CRegistryScope()
{
    SetRegistryInterface(m_pPrevious);
}
