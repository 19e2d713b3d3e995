// Fuzz target of the POSIX registry store's reader: reads the input as store
// text into a throw-away tree; when it reads, writes the tree back as the
// store would, reads that again and requires the second writing to match the
// first, since the store is read and written over on every change. Faults
// show as crashes, sanitizer reports, leaks or an abort on a text that does
// not survive its own round trip. Damaged text is reported at length by
// design, so the diagnostic channel is silenced.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/brendo/dbg.h"
#include "platform/os/os_posix_registry_reader.h"

namespace
{

void SilentSpew(SpewType_t, const char*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cubData)
{
    static const SpewOutputFunc_t s_pfnPrevious = SpewOutputFunc(&SilentSpew);
    (void)s_pfnPrevious;

    if (cubData > static_cast<size_t>(INT_MAX))
        return 0;
    bool bStable = false;
    if (os::ParseRegistryStoreText(reinterpret_cast<const char*>(pData), static_cast<uint32_t>(cubData), &bStable) &&
        !bStable)
    {
        fprintf(stderr, "the store read from this text is not written back the same way twice\n");
        abort();
    }
    return 0;
}
