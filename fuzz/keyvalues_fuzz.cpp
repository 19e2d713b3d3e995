// Fuzz target of the key-value parser and writer: parses the input, writes the
// tree back as text, parses that text again and destroys everything. Faults
// show as crashes, sanitizer reports or leaks; the diagnostic channel is
// silenced, since damaged input is reported at length by design.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"

namespace
{

void SilentSpew(SpewType_t, const char*) {}

// Parses text into a new root with the given escape flag; an empty text
// leaves the root as it was made.
KeyValues* ParseText(const void* pText, size_t cubText, bool bEscapes)
{
    KeyValues* pRoot = new KeyValues("fuzz");
    if (!pRoot)
        return nullptr;
    pRoot->SetEscapeSequences(bEscapes);
    if (cubText > 0 && cubText < static_cast<size_t>(INT_MAX))
    {
        CUtlTextBuffer buf(pText, static_cast<int>(cubText), CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
        pRoot->LoadFromBuffer("fuzz", buf);
    }
    return pRoot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cubData)
{
    static const SpewOutputFunc_t s_pfnPrevious = SpewOutputFunc(&SilentSpew);
    (void)s_pfnPrevious;

    // The input chooses the escape flag with the low bit of its last byte, so
    // both decodings see every kind of text.
    const bool bEscapes = cubData > 0 && (pData[cubData - 1] & 1) != 0;

    KeyValues* pFirst = ParseText(pData, cubData, bEscapes);
    if (!pFirst)
        return 0;
    CUtlTextBuffer written;
    pFirst->SaveToBuffer(written);

    KeyValues* pSecond = ParseText(written.Data(), static_cast<size_t>(written.TellMaxPut()), bEscapes);

    pFirst->Destroy();
    if (pSecond)
        pSecond->Destroy();
    return 0;
}
