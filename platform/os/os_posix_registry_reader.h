// The registry store's reader on its own, for checks that feed it text
// without a store file: the text is parsed into a throw-away tree, which is
// written back as a store would be and read once more.
#pragma once

#include <stdint.h>

namespace os
{

// True when the text reads as a store. *pbStable tells whether the tree read
// from it, written as the store writes it, reads again into a tree that is
// written to the same text (false when the text does not read at all or the
// writing fails).
bool ParseRegistryStoreText(const char* pchText, uint32_t cchText, bool* pbStable);

} // namespace os
