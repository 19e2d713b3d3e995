// The parse guard: everything the key-value parser and writer make of a set
// of documents, written as one text, so that a change to the parser, the text
// buffer, the key-name system or the allocator can be shown to change nothing
// a caller sees.
//
// For each document, read once with escape sequences on (as a script is
// loaded) and once with them off, it writes:
//   - every report of the diagnostic channel, in order (an assertion's source
//     line number is left out, since it moves when its file is edited);
//   - the number of names the parse entered into the key-name system;
//   - the whole tree: every key of the root and of its peers, in order, with
//     its name as spelled, its kind, its escape flag and its value (text
//     byte for byte, integers, floats to the bit);
//   - the writer's text of the root and of each peer;
//   - whether a second parse of the same text gives back every block of the
//     heap it took (the first may leave names and pooled nodes behind).
//
//   parse_guard generated            the large generated document and a
//                                    damaged copy of part of it
//   parse_guard FILE...              the given files
// The output goes to standard output; bench/parse-guard keeps its digests.
// The Windows builds build it too, and bench/parse-guard runs it under Wine.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/kvdocument.h"
#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/brendo/dbg.h"
#include "platform/brendo/memalloc.h"
#include "platform/mortaz/keyvaluessystem.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

// The fields of a key in their fixed order, to read a float's bits and the
// escape flag without a getter that would change the key.
struct KeyFields_t
{
    int m_nameSymbol;
    unsigned char m_dataType;
    unsigned char m_escapeSequences;
    unsigned char m_valueHeld;
    union
    {
        char* m_stringValue;
        uchar16* m_wideValue;
        union
        {
            int m_iValue;
            float m_flValue;
            void* m_pValue;
            unsigned char m_Color[4];
        } m_scalar;
    };
    KeyValues* m_pPeer;
    KeyValues* m_pFirstSub;
};
static_assert(sizeof(KeyFields_t) == sizeof(KeyValues), "the fields of a key");

const KeyFields_t& Fields(const KeyValues* pKey)
{
    return *reinterpret_cast<const KeyFields_t*>(pKey);
}

std::string g_output;
std::string g_reports;

void Out(const std::string& text)
{
    g_output += text;
}

// Bytes outside printable ASCII, the backslash and the quotation mark are
// written as \xNN, so every byte of a text shows.
std::string Visible(const char* pch, size_t nLength)
{
    std::string text;
    char hex[8];
    for (size_t i = 0; i < nLength; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(pch[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"')
        {
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            text += hex;
        }
        else
        {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string Visible(const char* pch)
{
    return pch ? Visible(pch, strlen(pch)) : std::string("(null)");
}

// An assertion report reads "file(line): message"; the line is left out.
void Capture(SpewType_t type, const char* pchText)
{
    std::string text = pchText ? pchText : "";
    if (type == SPEW_ASSERT)
    {
        const size_t nOpen = text.find('(');
        const size_t nClose = text.find("): ");
        if (nOpen != std::string::npos && nClose != std::string::npos && nOpen < nClose)
            text = text.substr(0, nOpen) + "(#)" + text.substr(nClose + 1);
    }
    static const char* const s_pchTypes[] = {"message", "warning", "assert"};
    g_reports += std::string(s_pchTypes[type >= 0 && type <= 2 ? type : 0]) + " " + Visible(text.c_str()) + "\n";
}

void DumpKey(const KeyValues* pKey, int nDepth)
{
    const KeyFields_t& key = Fields(pKey);
    char line[160];
    snprintf(line, sizeof(line), "%d t%d e%d ", nDepth, key.m_dataType, key.m_escapeSequences);
    std::string text = line;
    text += "\"" + Visible(pKey->GetKeyName()) + "\"";
    switch (key.m_dataType)
    {
        case KeyValues::TYPE_STRING:
            text += " \"" + Visible(key.m_stringValue) + "\"";
            break;
        case KeyValues::TYPE_INT:
            snprintf(line, sizeof(line), " %d", key.m_scalar.m_iValue);
            text += line;
            break;
        case KeyValues::TYPE_FLOAT:
        {
            uint32_t nBits;
            memcpy(&nBits, &key.m_scalar.m_flValue, sizeof(nBits));
            snprintf(line, sizeof(line), " %.9g [%08X]", static_cast<double>(key.m_scalar.m_flValue), nBits);
            text += line;
            break;
        }
        default:
            break;
    }
    // Any block but wide text was once held through the text's pointer.
    const int nHeld = key.m_valueHeld & ~KeyValues::HELD_NUMBER_AFTER;
    if (key.m_dataType != KeyValues::TYPE_STRING && nHeld != KeyValues::HELD_SCALAR &&
        nHeld != KeyValues::HELD_WIDE_TEXT)
        text += " (text kept)";
    Out(text + "\n");
}

// Every key below pKey, depth first, in order, without recursion.
void DumpTree(const KeyValues* pRoot)
{
    DumpKey(pRoot, 0);
    std::vector<const KeyValues*> stack;
    if (Fields(pRoot).m_pFirstSub)
        stack.push_back(Fields(pRoot).m_pFirstSub);
    while (!stack.empty())
    {
        const KeyValues* pKey = stack.back();
        stack.pop_back();
        DumpKey(pKey, static_cast<int>(stack.size()) + 1);
        if (Fields(pKey).m_pPeer)
            stack.push_back(Fields(pKey).m_pPeer);
        if (Fields(pKey).m_pFirstSub)
            stack.push_back(Fields(pKey).m_pFirstSub);
    }
}

void GuardDocument(const std::string& label, const char* pchText, size_t cubText)
{
    for (int iEscapes = 1; iEscapes >= 0; --iEscapes)
    {
        Out("== " + label + (iEscapes ? " escapes on\n" : " escapes off\n"));
        const int nSymbolsBefore = KeyValuesSystem()->GetSymbolCount();

        g_reports.clear();
        SpewOutputFunc(Capture);
        KeyValues* pRoot = new KeyValues("InstallScript");
        pRoot->SetEscapeSequences(iEscapes != 0);
        bool bResult = false;
        if (cubText > 0)
        {
            CUtlTextBuffer buf(pchText, static_cast<int>(cubText),
                               CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
            bResult = pRoot->LoadFromBuffer("InstallScript", buf);
        }
        else
        {
            bResult = pRoot->LoadFromBuffer("InstallScript", "");
        }
        const std::string reports = g_reports;

        Out("result " + std::string(bResult ? "true" : "false") + "\n");
        Out("names entered " + std::to_string(KeyValuesSystem()->GetSymbolCount() - nSymbolsBefore) + "\n");
        Out("reports\n" + reports);
        Out("tree\n");
        for (const KeyValues* pTop = pRoot; pTop; pTop = Fields(pTop).m_pPeer)
            DumpTree(pTop);

        g_reports.clear();
        Out("written\n");
        for (KeyValues* pTop = pRoot; pTop; pTop = pTop->GetNextKey())
        {
            CUtlTextBuffer out;
            pTop->SaveToBuffer(out);
            Out(std::string(static_cast<const char*>(out.Data()) ? static_cast<const char*>(out.Data()) : "",
                            static_cast<size_t>(out.TellMaxPut())));
        }
        Out("writer reports\n" + g_reports);

        pRoot->Destroy();

        // A second parse of the same text finds its names entered and its
        // nodes pooled already: after it, every block it took is back.
        MemAllocStats_t before2, after2;
        g_pMemAlloc->GetStats(&before2);
        KeyValues* pAgain = new KeyValues("InstallScript");
        pAgain->SetEscapeSequences(iEscapes != 0);
        if (cubText > 0)
        {
            CUtlTextBuffer buf(pchText, static_cast<int>(cubText),
                               CUtlTextBuffer::READ_ONLY | CUtlTextBuffer::TEXT_BUFFER);
            pAgain->LoadFromBuffer("InstallScript", buf);
        }
        pAgain->Destroy();
        g_pMemAlloc->GetStats(&after2);
        SpewOutputFunc(nullptr);
        Out(std::string("heap ") + (after2.nLiveBlocks == before2.nLiveBlocks ? "returned" : "kept") + "\n");
    }
}

// A damaged copy of a document: bytes replaced, deleted and doubled at
// places a fixed sequence of pseudo-random numbers picks, with some of the
// format's own characters among the replacements, so every kind of report and
// every token rule is met.
std::string Damage(std::string doc, uint32_t nSeed, int nChanges)
{
    static const char s_chars[] = "{}\"\\/ \t\n#0123456789.-+,e\x7F\xEF\xBB\xBF\r\v\f";
    uint32_t state = nSeed;
    auto next = [&state]()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < nChanges && !doc.empty(); ++i)
    {
        const size_t at = next() % doc.size();
        switch (next() % 4)
        {
            case 0:
                doc[at] = s_chars[next() % (sizeof(s_chars) - 1)];
                break;
            case 1:
                doc.erase(at, 1 + next() % 3);
                break;
            case 2:
                doc.insert(at, 1, s_chars[next() % (sizeof(s_chars) - 1)]);
                break;
            default:
                doc.insert(at, doc.substr(at, next() % 40));
                break;
        }
    }
    return doc;
}

// Token rules at their limits: tokens of 65535 characters and longer, quoted
// and not; a block deeper than the error stack records; a NUL inside the data.
std::string Limits()
{
    std::string doc = "\xEF\xBB\xBF\"Limits\"\n{\n";
    doc += "\t" + std::string(65535, 'a') + " " + std::string(65535, 'b') + "\n";
    doc += "\t" + std::string(65536, 'c') + " \"" + std::string(70000, 'd') + "\"\n";
    doc += "\t\"" + std::string(65536, 'e') + "\" " + std::string(65537, 'f') + "x\n";
    for (int i = 0; i < 40; ++i)
        doc += "\tlevel" + std::to_string(i) + " {\n";
    doc += "\tdeep \"value\" bad";
    doc += std::string(1, '\0') + " after \"nul\"\n";
    for (int i = 0; i < 40; ++i)
        doc += "\t}\n";
    doc += "\tnumbers { a 15 b -15 c 1.5 d .5 e 5. f -0.5 g 0 h 007 i \"1,5\" j 1.5.3 k \"15 \" l 1e5 m 0x1A\n";
    doc += "\t n 2147483647 o -2147483648 p 2147483648 q -0 r \" 12\" s 99999999999999999999 t 1e39 u \"+7\"\n";
    doc += "\t v 3.4028236e38 w 0.000000000000000000000000000000000000000000001 x \"- 1\" y \"\" z \"+\" }\n";
    doc += "\tescapes \"a\\tb\\nc\\vd\\be\\rf\\fg\\ah\\\\i\\?j\\'k\\\"l\" bad \"D:\\dir\" tail \"end\\\"\n";
    doc += "}\n\"Second\" { #include \"x.kv\" } #include \"other.kv\" #include \"\" stray\n";
    doc += "{ \"\" x } \"Third\" { a { b { c";
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: parse_guard generated | parse_guard FILE...\n");
        return 2;
    }

    if (argc == 2 && strcmp(argv[1], "generated") == 0)
    {
        const std::string doc = kvbench::MakeDocument(kvbench::k_cubLargeDocument);
        GuardDocument("generated", doc.data(), doc.size());
        const std::string part = kvbench::MakeDocument(256u << 10);
        for (uint32_t nSeed = 1; nSeed <= 8; ++nSeed)
        {
            const std::string damaged = Damage(part, nSeed, 400);
            GuardDocument("damaged " + std::to_string(nSeed), damaged.data(), damaged.size());
        }
        const std::string limits = Limits();
        GuardDocument("limits", limits.data(), limits.size());
        GuardDocument("flat", kvbench::MakeFlatBlock(20000, 1000).data(), kvbench::MakeFlatBlock(20000, 1000).size());
    }
    else
    {
        for (int i = 1; i < argc; ++i)
        {
            FILE* pFile = fopen(argv[i], "rb");
            if (!pFile)
            {
                fprintf(stderr, "parse_guard: cannot read %s\n", argv[i]);
                return 1;
            }
            std::string text;
            char chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), pFile)) > 0)
                text.append(chunk, n);
            fclose(pFile);
            GuardDocument(argv[i], text.data(), text.size());
        }
    }

#if defined(_WIN32)
    // Byte for byte the output of the other builds: no line feed written as a
    // carriage return and a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    fwrite(g_output.data(), 1, g_output.size(), stdout);
    return 0;
}
