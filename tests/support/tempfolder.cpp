#include "tests/support/tempfolder.h"

#include "platform/os/os.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

CTempFolder::CTempFolder()
{
    static std::atomic<int> s_nCounter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path path = fs::temp_directory_path() /
                    ("korva-test-" + std::to_string(stamp) + "-" + std::to_string(s_nCounter++));
    fs::create_directories(path);
    m_path = path.generic_string();
}

CTempFolder::~CTempFolder()
{
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(m_path, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::string CTempFolder::File(const std::string& name) const
{
    return m_path + "/" + name;
}

std::string CTempFolder::SystemFile(const std::string& name) const
{
    std::string path = File(name);
    for (char& ch : path)
    {
        if (ch == '/' || ch == '\\')
            ch = os::PATH_SEPARATOR;
    }
    return path;
}

std::string CTempFolder::Write(const std::string& name, const std::string& bytes) const
{
    const std::string path = File(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string CTempFolder::Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
