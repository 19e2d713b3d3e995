// Node memory for the keys a parse makes and the short texts it reads, taken
// from the key-name system in batches.
//
// Part of the key-value parser, kept apart so that the grammar in
// keyvalues_parse.cpp reads on its own; that file alone includes it. All here
// has internal linkage, so the compiler sees every use and inlines the hot
// functions into the parser's loop as it would within one file. State here is
// the parser's, guarded by its lock (ParseLock).
#pragma once

#include "cobrel/keyvalues.h"
#include "platform/mortaz/keyvaluessystem.h"

namespace
{

// Node memory for the sub-keys a parse makes, taken from the key-name system
// a few dozen nodes at a time; what is left goes back when the outermost
// parse ends. Guarded by ParseLock.
enum
{
    NODE_STASH_SIZE = 64,
};
void* s_pNodeStash[NODE_STASH_SIZE];
int s_nNodeStash = 0;
int s_iNextNode = 0;

void ReturnNodes()
{
    while (s_iNextNode < s_nNodeStash)
        KeyValuesSystem()->FreeKeyValuesMemory(s_pNodeStash[s_iNextNode++]);
    s_nNodeStash = 0;
    s_iNextNode = 0;
}

// Fills the stash anew: false when no node is to be had.
bool RefillNodes()
{
    s_nNodeStash = KeyValuesSystem()->AllocKeyValuesMemoryBlock(static_cast<int>(sizeof(KeyValues)), s_pNodeStash,
                                                                NODE_STASH_SIZE);
    s_iNextNode = 0;
    return s_nNodeStash > 0;
}

void* TakeNode()
{
    if (s_iNextNode == s_nNodeStash && !RefillNodes())
        return nullptr;
    return s_pNodeStash[s_iNextNode++];
}

// nNodes nodes that lie one after the other in memory, as one span, or null
// when the stash's next ones do not. The key-name system hands out a chunk's
// free nodes in address order, so in a parse they mostly do. The last few
// nodes, too few for the span, go back for a new batch.
void* TakeNodeRun(int nNodes)
{
    if (s_nNodeStash - s_iNextNode < nNodes)
    {
        ReturnNodes();
        if (!RefillNodes() || s_nNodeStash < nNodes)
            return nullptr;
    }
    char* pFirst = static_cast<char*>(s_pNodeStash[s_iNextNode]);
    for (int iNode = 1; iNode < nNodes; ++iNode)
    {
        if (s_pNodeStash[s_iNextNode + iNode] != pFirst + iNode * sizeof(KeyValues))
            return nullptr;
    }
    s_iNextNode += nNodes;
    return pFirst;
}

} // namespace
