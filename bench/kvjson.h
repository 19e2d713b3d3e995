// The key-value tree of a document written as JSON, for the benchmarks that
// set a JSON parser beside ours on the same tree, and the count of a tree's
// blocks and values that shows both built the same keys.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <charconv>
#include <string>

#include "bench/kvdocument.h"
#include "cobrel/keyvalues.h"

namespace kvbench
{

inline void AppendJsonString(std::string& out, const char* pch)
{
    out += '"';
    for (; *pch; ++pch)
    {
        const unsigned char c = static_cast<unsigned char>(*pch);
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20)
                {
                    char hex[8];
                    snprintf(hex, sizeof(hex), "\\u%04x", c);
                    out += hex;
                }
                else
                {
                    out += static_cast<char>(c);
                }
                break;
        }
    }
    out += '"';
}

// The members of a block, one per line at the given depth.
inline void AppendJsonBlock(std::string& out, KeyValues* pBlock, int nDepth)
{
    out += "{\n";
    for (KeyValues* pKey = pBlock->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        out.append(static_cast<size_t>(nDepth) + 1, '\t');
        AppendJsonString(out, pKey->GetKeyName());
        out += ": ";
        char number[64];
        switch (pKey->GetDataType())
        {
            case KeyValues::TYPE_NONE:
                AppendJsonBlock(out, pKey, nDepth + 1);
                break;
            case KeyValues::TYPE_INT:
                out += std::to_string(pKey->GetIntValue());
                break;
            case KeyValues::TYPE_FLOAT:
            {
                // The key's float, read through its text, in the fewest digits
                // that give it back.
                const float flValue = strtof(pKey->GetStringValue(), nullptr);
                const std::to_chars_result result = std::to_chars(number, number + sizeof(number), flValue);
                out.append(number, result.ptr);
                break;
            }
            default:
                AppendJsonString(out, pKey->GetStringValue());
                break;
        }
        out += pKey->GetNextKey() ? ",\n" : "\n";
    }
    out.append(static_cast<size_t>(nDepth), '\t');
    out += "}";
}

// The key-value tree written as JSON: {"<root name>": {...}}.
inline std::string MakeJson(const std::string& kvText)
{
    KeyValues* pRoot = Parse(kvText, "InstallScript");
    std::string json = "{\n\t";
    AppendJsonString(json, pRoot->GetKeyName());
    json += ": ";
    AppendJsonBlock(json, pRoot, 1);
    json += "\n}\n";
    pRoot->Destroy();
    return json;
}

// Keys and values of each tree, counted the same way: every named key, block
// or value, below the document's root.
struct TreeCount_t
{
    long nBlocks = 0;
    long nValues = 0;
};

inline void CountKeyValues(KeyValues* pBlock, TreeCount_t& count)
{
    for (KeyValues* pKey = pBlock->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        if (pKey->GetDataType() == KeyValues::TYPE_NONE)
        {
            ++count.nBlocks;
            CountKeyValues(pKey, count);
        }
        else
        {
            ++count.nValues;
        }
    }
}

// The same count below an object of RapidJSON's DOM, whatever its allocators.
template <typename JsonValue> void CountRapidJson(const JsonValue& object, TreeCount_t& count)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    {
        if (it->value.IsObject())
        {
            ++count.nBlocks;
            CountRapidJson(it->value, count);
        }
        else
        {
            ++count.nValues;
        }
    }
}

} // namespace kvbench
