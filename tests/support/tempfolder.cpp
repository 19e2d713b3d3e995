/*
 * Gives each test a new folder under the system's temporary folder, named from a steady-clock
 * stamp and a process-wide counter, so two folders made in the same tick still differ. File,
 * SystemFile and Write form paths inside it. Link makes a symbolic link through std::filesystem,
 * or under Wine by running the host system's ln, and the latter sets a flag that makes the
 * destructor remove the folder with the host's rm first. The destructor then adds owner
 * permissions everywhere, so read-only entries a test left behind do not stop remove_all.
 */
#include "tests/support/tempfolder.h"

#include "platform/os/os.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

CTempFolder::CTempFolder()
{
    // Atomic, so folders made from several threads at once still get distinct numbers.
    static std::atomic<int> s_nCounter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path path =
        fs::temp_directory_path() / ("korva-test-" + std::to_string(stamp) + "-" + std::to_string(s_nCounter++));
    fs::create_directories(path);
    m_path = path.generic_string();
}

CTempFolder::~CTempFolder()
{
    std::error_code ec;
    // Wine would delete through the links, whatever they lead to.
    if (m_bLinksBeneathWine)
    {
        RunBeneathWine(fs::path(m_path).parent_path().string(), "rm -rf " + fs::path(m_path).filename().string(),
                       m_path, true, 10000);
        // When rm has not removed the folder in time, the ordinary removal below still runs on
        // what remains.
        if (!fs::exists(m_path, ec))
            return;
    }
    // Each call takes ec, so its failures are ignored instead of thrown.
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
        // Both separators become the system's own, so "a/b" and "a\\b" give the same path.
        if (ch == '/' || ch == '\\')
            ch = os::PATH_SEPARATOR;
    }
    return path;
}

std::string CTempFolder::Write(const std::string& name, const std::string& bytes) const
{
    const std::string path = File(name);
    // The folders of a nested name such as "sub/file.txt" are made first.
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

void CTempFolder::RunBeneathWine(const std::string& folder, const std::string& commandLine, const std::string& watched,
                                 bool bWatchedGone, int nMilliseconds) const
{
    // The program runs in the current folder, given as the folder's own.
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    fs::current_path(folder, ec);
    // The program is taken from Z:\bin by the first word of the command line: "rm -rf x" runs
    // Z:\bin\rm.
    const std::string program = "Z:\\bin\\" + commandLine.substr(0, commandLine.find(' '));
    uint32_t dwExitCode = 0;
    os::RunProcessAndWait(program.c_str(), commandLine.c_str(), &dwExitCode);
    fs::current_path(current, ec);
    // Polls every 10 ms, nMilliseconds / 10 times (2000 gives 200 checks), and returns as soon as
    // whether watched is absent matches bWatchedGone; when time runs out it returns without a
    // sign.
    for (int i = 0; i < nMilliseconds / 10; ++i)
    {
        if ((os::GetFileAttributes(watched.c_str()) == os::INVALID_ATTRIBUTES) == bWatchedGone)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CTempFolder::Link(const std::string& name, const std::string& target) const
{
    const fs::path link = fs::path(File(name));
    fs::create_directories(link.parent_path());
    if (!KORVA_PLATFORM_WINDOWS)
    {
        std::error_code ec;
        fs::create_symlink(target, link, ec);
        return !ec;
    }
    // Only under Wine is the system beneath there to make the link.
    if (os::GetFileAttributes("Z:\\bin\\ln") == os::INVALID_ATTRIBUTES)
        return false;
    m_bLinksBeneathWine = true;
    RunBeneathWine(link.parent_path().string(), "ln -s " + target + " " + link.filename().string(), link.string(),
                   false, 2000);
    // Success is whether the layer sees a link at that path, not whether ln ran.
    return os::IsLink(link.string().c_str());
}
