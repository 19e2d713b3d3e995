// The File Template section: the calls made on the host's file system and
// their order, when the entry succeeds and when its marker is recorded,
// registry values turned into variables, templates of any length expanded
// whole, file names too long to be used whole, and the output on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/runcontext.h"
#include "platform/brendo/memalloc.h"
#include "platform/hostfs/hostfilesystem.h"
#include "platform/os/os.h"
#include "tests/support/fakeregistry.h"
#include "tests/support/rootkey.h"
#include "tests/support/spewcapture.h"
#include "tests/support/tempfolder.h"

namespace
{

const RegistryRoot HKCU = REGISTRY_ROOT_CURRENT_USER;
const char* const kAppKey = "Software\\Nimbel\\Korva\\Apps\\70";

// A host file system in memory that records every call, with switches that
// make the output's open or write fail.
class CRecordingFileSystem : public IHostFileSystem
{
public:
    std::map<std::string, std::string> m_files;
    std::vector<std::string> m_calls;
    bool m_bFailOutputOpen = false;
    bool m_bFailTemplateOpen = false;
    bool m_bFailWrite = false;

    int32_t Read(void* pOutput, int32_t nSize, FileHandle_t file) override
    {
        m_calls.push_back("Read " + std::to_string(nSize));
        const std::string& bytes = m_files[Name(file)];
        const size_t cub = std::min(bytes.size(), static_cast<size_t>(nSize));
        memcpy(pOutput, bytes.data(), cub);
        return static_cast<int32_t>(cub);
    }
    int32_t Write(const void* pInput, int32_t nSize, FileHandle_t file) override
    {
        m_calls.push_back("Write " + std::to_string(nSize));
        if (m_bFailWrite)
            return 0;
        m_files[Name(file)].append(static_cast<const char*>(pInput), nSize);
        return 1;
    }
    FileHandle_t Open(const char* pchFileName, const char* pchOptions, const char* pchPathID) override
    {
        m_calls.push_back(std::string("Open ") + pchFileName + " " + pchOptions + (pchPathID ? " id" : ""));
        const bool bWrite = std::string(pchOptions) == "w+b";
        if ((bWrite && m_bFailOutputOpen) || (!bWrite && m_bFailTemplateOpen))
            return nullptr;
        if (bWrite)
            m_files[pchFileName].clear();
        m_open.push_back(pchFileName);
        return reinterpret_cast<FileHandle_t>(m_open.size());
    }
    void Close(FileHandle_t) override { m_calls.push_back("Close"); }
    uint32_t Size(FileHandle_t file) override
    {
        m_calls.push_back("Size");
        return static_cast<uint32_t>(m_files[Name(file)].size());
    }
    bool FileExists(const char* pchFileName, const char* pchPathID) override
    {
        m_calls.push_back(std::string("FileExists ") + pchFileName + (pchPathID ? " id" : ""));
        return m_files.count(pchFileName) != 0;
    }
    void Seek(FileHandle_t, int32_t, FileSystemSeek_t) override { m_calls.push_back("Seek"); }
    uint32_t Tell(FileHandle_t) override { return 0; }
    void Flush(FileHandle_t) override {}
    bool EndOfFile(FileHandle_t) override { return true; }
    bool IsOk(FileHandle_t) override { return true; }

private:
    const std::string& Name(FileHandle_t file) const { return m_open.at(reinterpret_cast<size_t>(file) - 1); }
    std::vector<std::string> m_open;
};

typedef std::vector<std::pair<std::string, std::string>> Values;

class FileTemplateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nCurrentAppID = 70;
        os::SetEnvironmentVariable("KORVA_TEST_NAME", "World");
    }
    void TearDown() override
    {
        for (const char* pchName : {"KORVA_TEST_NAME", "KORVA_TEST_BIG", "KORVA_TPL_FOLDER", "KORVA_TPL_LONG",
                                    "KORVA_TPL_BAD", "HasRunKey", "output_file"})
            os::SetEnvironmentVariable(pchName, nullptr);
    }

    // Runs an entry named "Generate" with its values, in order.
    bool Run(const Values& values, IHostFileSystem* pFilesystem)
    {
        RootKey entry("Generate");
        for (const auto& value : values)
            entry->SetStringValue(value.first.c_str(), value.second.c_str());
        return FileTemplateEntry(entry.p, pFilesystem);
    }
    bool Run(const Values& values) { return Run(values, &m_fs); }
    // The marker of the entry, or "<none>".
    std::string Marker() const
    {
        const CFakeRegistry::Value* pValue = m_registry.Find(HKCU, kAppKey, "Generate");
        return pValue ? std::to_string(*reinterpret_cast<const uint32_t*>(pValue->bytes.data())) : "<none>";
    }
    static std::string Variable(const char* pchName)
    {
        char szValue[1024];
        return os::GetEnvironmentVariable(pchName, szValue, sizeof(szValue)) ? szValue : "<unset>";
    }
    // Expands a template held in the memory file system.
    std::string Expand(const std::string& templateText)
    {
        m_fs.m_files["t.txt"] = templateText;
        char* pchText = LoadExpandedTemplate("t.txt", &m_fs);
        if (!pchText)
            return "<null>";
        std::string text(pchText);
        g_pMemAlloc->Free(pchText);
        return text;
    }

    CFakeRegistry m_registry;
    CRegistryScope m_scope{&m_registry};
    CRecordingFileSystem m_fs;
};

TEST_F(FileTemplateTest, ReadsExpandsAndWritesInTheHostsOrder)
{
    m_fs.m_files["in.tpl"] = "Hello %KORVA_TEST_NAME%!";
    EXPECT_TRUE(Run({{"template_file", "in.tpl"}, {"output_file", "out.txt"}, {"MinimumHasRunValue", "3"}}));
    EXPECT_EQ(m_fs.m_files["out.txt"], "Hello World!");
    const std::vector<std::string> expected = {
        "FileExists in.tpl", "Open in.tpl rb", "Size", "Read 25", "Close", "Open out.txt w+b", "Write 12", "Close",
    };
    EXPECT_EQ(m_fs.m_calls, expected);
    EXPECT_EQ(Marker(), "3");

    // Done once: a second run touches nothing.
    m_fs.m_calls.clear();
    EXPECT_TRUE(Run({{"template_file", "in.tpl"}, {"output_file", "out.txt"}, {"MinimumHasRunValue", "3"}}));
    EXPECT_TRUE(m_fs.m_calls.empty());
}

// Where the entry stops, what it returns, and that no marker is recorded for
// a file that was not written.
TEST_F(FileTemplateTest, FailuresStopAtTheirStepAndRecordNothing)
{
    struct Case
    {
        const char* pchName;
        const char* pchTemplate; // null: no template file
        void (*pfnBreak)(CRecordingFileSystem&);
        bool bResult;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"missing template", nullptr, [](CRecordingFileSystem&) {}, false, {"FileExists in.tpl"}},
        {"template cannot be opened",
         "x",
         [](CRecordingFileSystem& f) { f.m_bFailTemplateOpen = true; },
         false,
         {"FileExists in.tpl", "Open in.tpl rb"}},
        {"output cannot be opened",
         "x",
         [](CRecordingFileSystem& f) { f.m_bFailOutputOpen = true; },
         false,
         {"FileExists in.tpl", "Open in.tpl rb", "Size", "Read 2", "Close", "Open out.txt w+b"}},
        {"write fails",
         "x",
         [](CRecordingFileSystem& f) { f.m_bFailWrite = true; },
         false,
         {"FileExists in.tpl", "Open in.tpl rb", "Size", "Read 2", "Close", "Open out.txt w+b", "Write 1", "Close"}},
        {"empty template",
         "",
         [](CRecordingFileSystem&) {},
         true,
         {"FileExists in.tpl", "Open in.tpl rb", "Size", "Read 1", "Close", "Open out.txt w+b", "Write 0", "Close"}},
        {"empty template, write fails",
         "",
         [](CRecordingFileSystem& f) { f.m_bFailWrite = true; },
         false,
         {"FileExists in.tpl", "Open in.tpl rb", "Size", "Read 1", "Close", "Open out.txt w+b", "Write 0", "Close"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchName);
        CFakeRegistry registry;
        CRegistryScope scope(&registry);
        CRecordingFileSystem files;
        if (c.pchTemplate)
            files.m_files["in.tpl"] = c.pchTemplate;
        c.pfnBreak(files);
        EXPECT_EQ(Run({{"template_file", "in.tpl"}, {"output_file", "out.txt"}}, &files), c.bResult);
        EXPECT_EQ(files.m_calls, c.calls);
        EXPECT_EQ(registry.Find(HKCU, kAppKey, "Generate") != nullptr, c.bResult);
    }
}

// The entry's other values name registry values whose text becomes a variable
// of the value's name, before the file names and the template are expanded.
// Only a path that parses and a value that can be read whole set one, and the
// entry's own settings are never taken as variables.
TEST_F(FileTemplateTest, RegistryValuesBecomeVariables)
{
    m_registry.SetString(HKCU, "Software\\Example", "Folder", "gen");
    m_registry.SetString(HKCU, "Software\\Example", "Long", std::string(255, 'l'));
    m_fs.m_files["gen.tpl"] = "[%KORVA_TPL_FOLDER%][%KORVA_TPL_LONG%][%KORVA_TPL_BAD%][%HasRunKey%][%output_file%]";
    EXPECT_TRUE(Run({
        {"KORVA_TPL_FOLDER", "HKCU\\Software\\Example\\Folder"},
        {"KORVA_TPL_LONG", "HKCU\\Software\\Example\\Long"},
        {"KORVA_TPL_BAD", "Software\\Example\\Folder"},
        {"HasRunKey", "HKCU\\Software\\Example\\Folder"},
        {"template_file", "%KORVA_TPL_FOLDER%.tpl"},
        {"output_file", "HKCU\\Software\\Example\\Folder"},
    }));
    EXPECT_EQ(m_fs.m_files["HKCU\\Software\\Example\\Folder"],
              "[gen][%KORVA_TPL_LONG%][%KORVA_TPL_BAD%][%HasRunKey%][%output_file%]");
    EXPECT_EQ(Variable("KORVA_TPL_FOLDER"), "gen");
    EXPECT_EQ(Variable("KORVA_TPL_LONG"), "<unset>");
    EXPECT_EQ(Variable("HasRunKey"), "<unset>");
    EXPECT_EQ(Variable("output_file"), "<unset>");
    // The marker went under the entry's own marker key.
    EXPECT_NE(m_registry.Find(HKCU, "Software\\Example\\Folder", "Generate"), nullptr);

    // A set marker: nothing is read, no variable set.
    os::SetEnvironmentVariable("KORVA_TPL_FOLDER", nullptr);
    m_fs.m_calls.clear();
    EXPECT_TRUE(Run(
        {{"KORVA_TPL_FOLDER", "HKCU\\Software\\Example\\Folder"}, {"HasRunKey", "HKCU\\Software\\Example\\Folder"}}));
    EXPECT_EQ(Variable("KORVA_TPL_FOLDER"), "<unset>");
    EXPECT_TRUE(m_fs.m_calls.empty());
}

// The expansion reads a '%' as the start of a reference that the next '%'
// ends. A template too long for one pass of the system's expansion, or whose
// expansion is, comes out the same as a short one: whole, never cut.
TEST_F(FileTemplateTest, TemplatesOfAnyLengthExpandWhole)
{
    struct Case
    {
        const char* pchTemplate;
        const char* pchExpected;
    };
    const Case cases[] = {
        {"a%KORVA_TEST_NAME%b", "aWorldb"},
        {"%korva_test_name%", "World"},
        {"%KORVA_TEST_UNSET%KORVA_TEST_NAME%", "%KORVA_TEST_UNSET%KORVA_TEST_NAME%"},
        {"%KORVA_TEST_UNSET%%KORVA_TEST_NAME%", "%KORVA_TEST_UNSET%World"},
        {"50% off %KORVA_TEST_NAME", "50% off %KORVA_TEST_NAME"},
        {"%%KORVA_TEST_NAME%%", "%%KORVA_TEST_NAME%%"},
        {"line\r\nend\n", "line\r\nend\n"},
    };
    const std::string pad(40000, 'p');
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchTemplate);
        EXPECT_EQ(Expand(c.pchTemplate), c.pchExpected);
        EXPECT_EQ(Expand(pad + c.pchTemplate + pad), pad + c.pchExpected + pad);
        EXPECT_EQ(Expand(pad + c.pchTemplate), pad + c.pchExpected);
    }

    // A short template whose expansion outgrows one pass.
    const std::string big(20000, 'B');
    os::SetEnvironmentVariable("KORVA_TEST_BIG", big.c_str());
    EXPECT_EQ(Expand("<%KORVA_TEST_BIG%|%KORVA_TEST_BIG%>"), "<" + big + "|" + big + ">");
    // Around the edge of one pass.
    for (size_t cch : {32765u, 32766u, 32767u, 32768u, 32769u})
    {
        SCOPED_TRACE(cch);
        const std::string text(cch, 't');
        EXPECT_EQ(Expand(text), text);
        EXPECT_EQ(Expand(text.substr(0, cch - 5) + "%KORVA_TEST_NAME%"), text.substr(0, cch - 5) + "World");
    }

    // Written whole through the entry too, and the text ends at a NUL byte.
    m_fs.m_files["in.tpl"] = pad + "%KORVA_TEST_BIG%" + pad;
    EXPECT_TRUE(Run({{"template_file", "in.tpl"}, {"output_file", "out.txt"}}));
    EXPECT_EQ(m_fs.m_files["out.txt"], pad + big + pad);
    EXPECT_EQ(Expand(std::string("abc\0def", 7)), "abc");
}

// A file name whose expansion does not fit its 260 characters is never used
// cut: the entry fails before any file is touched.
TEST_F(FileTemplateTest, FileNamesTooLongAreNotUsed)
{
    const std::string fits(259, 'f');
    const std::string tooLong(260, 'f');
    m_fs.m_files[fits] = "x";
    struct Case
    {
        std::string templateFile;
        std::string outputFile;
        bool bResult;
    };
    const Case cases[] = {
        {tooLong, "out.txt", false},
        {fits, tooLong, false},
        {fits, "%KORVA_TEST_NAME%" + std::string(255, 'o'), false},
        {fits, "%KORVA_TEST_NAME%" + std::string(254, 'o'), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.templateFile.size() + c.outputFile.size());
        m_fs.m_calls.clear();
        m_registry.DeleteValue(HKCU, kAppKey, "Generate");
        EXPECT_EQ(Run({{"template_file", c.templateFile}, {"output_file", c.outputFile}}), c.bResult);
        EXPECT_EQ(m_fs.m_calls.empty(), !c.bResult);
    }

    // A marker key that would be cut into another key: nothing is read,
    // written or recorded.
    m_fs.m_calls.clear();
    const size_t nRegistryCalls = m_registry.Calls().size();
    EXPECT_FALSE(Run({{"template_file", fits},
                      {"output_file", "out.txt"},
                      {"HasRunKey", "HKCU\\Software\\" + std::string(300, 'k')}}));
    EXPECT_TRUE(m_fs.m_calls.empty());
    EXPECT_EQ(m_registry.Calls().size(), nRegistryCalls);
}

TEST_F(FileTemplateTest, MissingArgumentsAreReported)
{
    RootKey entry("Generate");
    struct Case
    {
        const char* pchReport;
        bool (*pfnCall)(KeyValues*, IHostFileSystem*);
    };
    const Case cases[] = {
        {"Assertion Failed: pFileTemplateKey",
         [](KeyValues*, IHostFileSystem* f) { return FileTemplateEntry(nullptr, f); }},
        {"Assertion Failed: pFilesystem", [](KeyValues* p, IHostFileSystem*) { return FileTemplateEntry(p, nullptr); }},
        {"Assertion Failed: pchTemplateFile",
         [](KeyValues*, IHostFileSystem* f) { return LoadExpandedTemplate(nullptr, f) != nullptr; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pchReport);
        CSpewCapture spew;
        EXPECT_FALSE(c.pfnCall(entry.p, &m_fs));
        EXPECT_EQ(spew.Count(c.pchReport), 1);
        EXPECT_EQ(spew.Count("Assertion Failed"), 1);
    }
    EXPECT_TRUE(m_fs.m_calls.empty());
    EXPECT_EQ(m_registry.CountCalls("WriteDWORD"), 0);
}

// On disk, through the standalone host file system: the output's missing
// folders are created, and an existing output is replaced, not appended to.
TEST_F(FileTemplateTest, OutputOnDiskReplacesAndCreatesFolders)
{
    CTempFolder tmp;
    CHostFileSystem hostFs;
    const std::string templateFile = tmp.Write("in.tpl", "name=%KORVA_TEST_NAME%\r\n");
    const std::string outputFile = tmp.File("new/deeper/out.ini");
    std::string scriptOutput = outputFile;
    for (char& ch : scriptOutput)
        if (ch == '/')
            ch = '\\';

    EXPECT_TRUE(Run({{"template_file", templateFile}, {"output_file", scriptOutput}}, &hostFs));
    EXPECT_EQ(CTempFolder::Read(outputFile), "name=World\r\n");

    tmp.Write("in.tpl", "v2");
    m_registry.DeleteValue(HKCU, kAppKey, "Generate");
    EXPECT_TRUE(Run({{"template_file", templateFile}, {"output_file", scriptOutput}}, &hostFs));
    EXPECT_EQ(CTempFolder::Read(outputFile), "v2");
}

} // namespace
