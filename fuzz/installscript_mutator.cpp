// Mutations of the install fuzzer's scripts that keep their structure. A
// byte-level change of a script mostly breaks a brace or a quote, and the run
// then sees a script cut short; half of the mutations here work on the tree
// instead: the input is parsed as the library parses a script, one key or
// block is copied, moved, dropped or renamed, or one name or value is mutated
// by libFuzzer's own byte mutations, and the tree is written back as text.
// The other half, and every input that holds no key, go to libFuzzer's byte
// mutations as they are. KORVA_FUZZ_BYTES_ONLY set in the environment sends
// every mutation there, to compare the two.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* pData, size_t cubData, size_t cubMax);

namespace
{

// A key of the tree in depth-first order, with its parent and the number of
// keys in its subtree (itself included): the keys of the subtree of the key
// at index i are those at i .. i + nSubtree - 1.
struct TreeKey
{
    KeyValues* pKey;
    KeyValues* pParent;
    size_t nSubtree;
};

// Lists every key below pRoot in depth-first order, without recursion.
void ListKeys(KeyValues* pRoot, std::vector<TreeKey>* pKeys)
{
    struct Open
    {
        size_t iKey; // index in pKeys, or SIZE_MAX for the root
        KeyValues* pNext;
    };
    std::vector<Open> open{{SIZE_MAX, pRoot->GetFirstSubKey()}};
    while (!open.empty())
    {
        Open& top = open.back();
        if (!top.pNext)
        {
            if (top.iKey != SIZE_MAX)
                (*pKeys)[top.iKey].nSubtree = pKeys->size() - top.iKey;
            open.pop_back();
            continue;
        }
        KeyValues* pKey = top.pNext;
        top.pNext = pKey->GetNextKey();
        KeyValues* pParent = top.iKey == SIZE_MAX ? pRoot : (*pKeys)[top.iKey].pKey;
        pKeys->push_back({pKey, pParent, 1});
        if (pKey->GetDataType() == KeyValues::TYPE_NONE)
            open.push_back({pKeys->size() - 1, pKey->GetFirstSubKey()});
    }
}

// Text mutated by libFuzzer's byte mutations, at most 64 bytes longer.
std::vector<char> MutatedText(const char* pchText)
{
    const size_t cchText = strlen(pchText);
    std::vector<char> text(cchText + 65, '\0');
    memcpy(text.data(), pchText, cchText);
    const size_t cchNew = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(text.data()), cchText, cchText + 64);
    text[cchNew] = '\0';
    return text;
}

// A copy of a key and everything below it, made by writing it as text and
// reading the text back.
KeyValues* CopyOf(KeyValues* pKey)
{
    KeyValues* pCopy = new KeyValues(pKey->GetKeyName());
    pCopy->SetEscapeSequences(true);
    if (pKey->GetDataType() != KeyValues::TYPE_NONE)
    {
        pCopy->SetStringValue(nullptr, pKey->GetStringValue());
        return pCopy;
    }
    CUtlTextBuffer text;
    pKey->SaveToBuffer(text);
    CUtlTextBuffer read(text.Data(), text.TellMaxPut(), CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    pCopy->LoadFromBuffer("mutation", read);
    return pCopy;
}

// Changes the tree in one of six ways; false when it holds no key to change.
bool MutateTree(KeyValues* pRoot, std::minstd_rand* pRandom)
{
    std::vector<TreeKey> keys;
    ListKeys(pRoot, &keys);
    if (keys.empty())
        return false;
    std::minstd_rand& random = *pRandom;
    const size_t iChosen = random() % keys.size();
    const TreeKey chosen = keys[iChosen];

    // A block to receive a key: the root or any block of the tree, outside
    // the chosen key's subtree when the key is moved there.
    auto PickBlock = [&](bool bOutsideChosen) -> KeyValues*
    {
        std::vector<KeyValues*> blocks{pRoot};
        for (size_t i = 0; i < keys.size(); ++i)
        {
            const bool bInsideChosen = i >= iChosen && i < iChosen + chosen.nSubtree;
            if (keys[i].pKey->GetDataType() == KeyValues::TYPE_NONE && !(bOutsideChosen && bInsideChosen))
                blocks.push_back(keys[i].pKey);
        }
        return blocks[random() % blocks.size()];
    };

    switch (random() % 6)
    {
        case 0: // copy a key or block into a block
            PickBlock(false)->AppendSubKey(CopyOf(chosen.pKey));
            break;
        case 1: // move a key or block into another block
        {
            KeyValues* pBlock = PickBlock(true);
            chosen.pParent->RemoveSubKey(chosen.pKey);
            pBlock->AppendSubKey(chosen.pKey);
            break;
        }
        case 2: // drop a key or block
            chosen.pParent->RemoveSubKey(chosen.pKey);
            chosen.pKey->Destroy();
            break;
        case 3: // give a key the name of another
            chosen.pKey->SetName(keys[random() % keys.size()].pKey->GetKeyName());
            break;
        case 4: // mutate a name
            chosen.pKey->SetName(MutatedText(chosen.pKey->GetKeyName()).data());
            break;
        default: // mutate a value, or give a block a value
            chosen.pKey->SetStringValue(
                nullptr,
                MutatedText(chosen.pKey->GetDataType() == KeyValues::TYPE_NONE ? "" : chosen.pKey->GetStringValue())
                    .data());
            break;
    }
    return true;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* pData, size_t cubData, size_t cubMax, unsigned int uSeed)
{
    static const bool s_bBytesOnly = getenv("KORVA_FUZZ_BYTES_ONLY") != nullptr;
    std::minstd_rand random(uSeed);
    if (s_bBytesOnly || cubData == 0 || random() % 2 == 0)
        return LLVMFuzzerMutate(pData, cubData, cubMax);

    KeyValues* pRoot = new KeyValues("InstallScript");
    pRoot->SetEscapeSequences(true);
    CUtlTextBuffer read(pData, static_cast<int>(cubData), CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    pRoot->LoadFromBuffer("mutation", read);

    size_t cubNew = 0;
    if (MutateTree(pRoot, &random))
    {
        CUtlTextBuffer written;
        pRoot->SaveToBuffer(written);
        cubNew = static_cast<size_t>(written.TellMaxPut());
        if (cubNew > 0 && cubNew <= cubMax)
            memcpy(pData, written.Data(), cubNew);
        else
            cubNew = 0;
    }
    pRoot->Destroy();
    return cubNew > 0 ? cubNew : LLVMFuzzerMutate(pData, cubData, cubMax);
}
