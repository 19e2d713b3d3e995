// The memory of one parsed document: the nodes of the keys a parse makes and
// the texts it reads lie in chunks that belong to that document alone, handed
// out by moving a cursor, and go back whole when the last piece of the
// document is destroyed, without a visit to its keys.
//
// A chunk is a block of the allocator cut into pages of k_cubPage bytes that
// lie at addresses that are multiples of k_cubPage. A page that holds keys
// starts with the address of the document, so a key finds its document by
// masking its own address, and reads nothing but a word of its own page. A
// text longer than a page takes whole pages of its own, which hold no keys,
// or a chunk of its own when the current one has not that many left.
//
// The document counts its pieces: the tree of the root it was parsed into
// (or of the key of the first parse into it) is one, and every key of it that
// RemoveSubKey detaches is one more until it is destroyed or appended back
// into the same document. The chunks go when the count reaches zero, so a
// detached key outlives the root it came from.
//
// A tree that holds nothing but keys and texts in its document's chunks is
// destroyed without a visit to its keys. Once memory from elsewhere hangs in
// any piece of the document (a value a setter gave a parsed key, a key made
// outside appended, a detached key of another document), the document is
// marked, and destroying each of its pieces walks the keys as a tree of pool
// nodes is walked; the walk frees nothing of a parsed key's node or text.
//
// The chunks of a destroyed document are kept for the next parse, as nodes
// of the key-name system's pool are, until ReleaseUnusedMemory gives them
// back but for a few: a large document would otherwise take its memory from
// the system anew on every parse.
//
// Under AddressSanitizer the chunks are blocks of the allocator that go back
// with their document, none kept, so a use after the document went is caught; every piece handed out is followed
// by a gap the sanitizer watches, and what is not handed out yet is watched
// too, so a read or write past a key or a text is caught.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/mortaz/keyvaluessystem.h"

#if KEYVALUES_NODES_ARE_BLOCKS && defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#define KEYVALUES_DOCUMENT_POISON 1
#endif
#endif
#ifndef KEYVALUES_DOCUMENT_POISON
#define KEYVALUES_DOCUMENT_POISON 0
#endif

class KeyValues;

class CKeyValuesDocument
{
public:
    // Pages are this size and lie at multiples of it.
    static const size_t k_cubPage = 2048;
    // Every piece handed out is a multiple of this, so keys after texts keep
    // the pointers' alignment.
    static const size_t k_cubAlign = KEYVALUES_DOCUMENT_POISON ? 8 : sizeof(void*);
    // The gap after every piece under AddressSanitizer.
    static const size_t k_cubGap = KEYVALUES_DOCUMENT_POISON ? 8 : 0;

    // A new document with one piece, for the tree whose outermost parse
    // takes its first memory; null when memory runs out. pRoot, when not
    // null, is a key made outside any document that is to hold it: the table
    // of roots then finds the document from that key.
    static CKeyValuesDocument* Create(const KeyValues* pRoot);

    // The document a key whose node lies in a document's chunk belongs to.
    static CKeyValuesDocument* OfNode(const void* pNode)
    {
        return *reinterpret_cast<CKeyValuesDocument* const*>(reinterpret_cast<uintptr_t>(pNode) &
                                                             ~static_cast<uintptr_t>(k_cubPage - 1));
    }
    // The document a root made outside every document holds (entered by
    // Create); ForgetRoot also takes it out of the table of roots.
    static CKeyValuesDocument* OfRoot(const KeyValues* pRoot);
    static CKeyValuesDocument* ForgetRoot(const KeyValues* pRoot);

    // Gives back the chunks kept for the next parse, but for a few.
    static void ReleaseRestingChunks();

    // One piece more, or one less: the chunks go with the last.
    void Hold() { m_nPieces.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Memory from elsewhere hangs in a piece of the document: from now on
    // destroying a piece walks its keys.
    void MarkWalk() { m_bWalk.store(true, std::memory_order_relaxed); }
    bool NeedsWalk() const { return m_bWalk.load(std::memory_order_relaxed); }

    // cub bytes from the chunks, for a key (on a page that holds keys) or a
    // text (bText: on pages of its own when longer than a page); null when
    // memory runs out. Only for the parse that holds the parser's lock.
    void* Take(size_t cub, bool bText)
    {
        char* p = m_pCursor;
        const size_t cubStep = ((cub + k_cubAlign - 1) & ~(k_cubAlign - 1)) + k_cubGap;
        if (cubStep <= static_cast<size_t>(m_pLimit - p))
        {
            m_pCursor = p + cubStep;
#if KEYVALUES_DOCUMENT_POISON
            ASAN_UNPOISON_MEMORY_REGION(p, cub);
#endif
            return p;
        }
        return TakeOnNewPage(cub, cubStep, bText);
    }

private:
    // The head of every chunk; the first chunk also holds the document.
    struct Chunk_t
    {
        Chunk_t* m_pNext;
        size_t m_cubChunk; // the size of its block
    };

    CKeyValuesDocument() = default;
    void* TakeOnNewPage(size_t cub, size_t cubStep, bool bText);
    // A new chunk of the next size, made the current one.
    bool AddChunk();
    // Starts the page at pPage for keys: the document's address at its start.
    void OpenPage(char* pPage);

    std::atomic<int> m_nPieces{1};
    std::atomic<bool> m_bWalk{false};
    char* m_pCursor = nullptr;    // where the next piece goes
    char* m_pLimit = nullptr;     // the end of the current page
    char* m_pPagesEnd = nullptr;  // the end of the current chunk's pages
    Chunk_t* m_pChunks = nullptr; // newest first; the last holds this document
    size_t m_cubNextChunk = 0;
};
