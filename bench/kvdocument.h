// Generated key-value documents shared by the benchmarks and the parse guard:
// a large document of an install script's shape, and flat blocks of many keys;
// and the parse the benchmarks time.
#pragma once

#include <stdio.h>

#include <string>

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"

namespace kvbench
{

// A document of about nTargetBytes: sections of entries with quoted strings
// holding escapes, integers, floats, paths, comments and nested blocks.
inline std::string MakeDocument(size_t nTargetBytes)
{
    std::string doc;
    doc.reserve(nTargetBytes + 4096);
    doc += "\"InstallScript\"\n{\n";
    char line[512];
    for (int section = 0; doc.size() < nTargetBytes; ++section)
    {
        snprintf(line, sizeof(line), "\t\"Section %d\"\n\t{\n", section);
        doc += line;
        for (int entry = 0; entry < 50; ++entry)
        {
            snprintf(line, sizeof(line),
                     "\t\t// entry %d of section %d\n"
                     "\t\t\"Entry%d\"\n\t\t{\n"
                     "\t\t\t\"Description\"\t\t\"Installs \\\"component %d\\\" into the\\tfolder\\n\"\n"
                     "\t\t\t\"Process\"\t\t\"%%INSTALLDIR%%\\\\bin\\\\setup_%d.exe\"\n"
                     "\t\t\t\"Command\"\t\t\"/quiet /norestart /log:install.log\"\n"
                     "\t\t\t\"MinimumHasRunValue\"\t\t\"%d\"\n"
                     "\t\t\t\"Scale\"\t\t\"%d.25\"\n"
                     "\t\t\t\"Requirement_OS\"\n\t\t\t{\n"
                     "\t\t\t\t\"Is64BitWindows\"\t\t\"1\"\n"
                     "\t\t\t\t\"OSType\"\t\t\"Windows 7\"\n"
                     "\t\t\t}\n"
                     "\t\t}\n",
                     entry, section, entry, entry, entry, 1 + entry % 7, entry);
            doc += line;
        }
        doc += "\t}\n";
    }
    doc += "}\n";
    return doc;
}

// The size of the large document the throughput figures are taken on.
const size_t k_cubLargeDocument = 32u << 20;

// One block holding nKeys integer keys, named from nNames different names
// (0: every name different): the prefix and a number.
inline std::string MakeFlatBlock(int nKeys, int nNames, const char* pchPrefix = "key")
{
    std::string doc = "\"Flat\"\n{\n";
    char line[96];
    for (int i = 0; i < nKeys; ++i)
    {
        snprintf(line, sizeof(line), "\t\"%.40s%d\"\t\t\"%d\"\n", pchPrefix, nNames ? i % nNames : i, i + 1);
        doc += line;
    }
    doc += "}\n";
    return doc;
}

// The large document, made once per process.
inline const std::string& LargeDocument()
{
    static const std::string s_doc = MakeDocument(k_cubLargeDocument);
    return s_doc;
}

// Parses a text as an install script is read: into a root with escape
// sequences on, over a read-only text buffer on the text. The caller destroys
// the tree.
inline KeyValues* Parse(const std::string& text, const char* pchRootName)
{
    KeyValues* pRoot = new KeyValues(pchRootName);
    pRoot->SetEscapeSequences(true);
    CUtlTextBuffer buf(text.data(), static_cast<int>(text.size()),
                       CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
    pRoot->LoadFromBuffer(pchRootName, buf);
    return pRoot;
}

} // namespace kvbench
