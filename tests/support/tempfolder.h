// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of a name inside the folder, joined with '/'.
    std::string File(const std::string& name) const;
    // The same path in the system's own spelling (every separator the
    // system's own, '\\' on Windows).
    std::string SystemFile(const std::string& name) const;
    // Writes bytes to a file inside the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The bytes of a file, or "<missing>" when it cannot be read.
    static std::string Read(const std::string& path);
    // Makes a link inside the folder that leads to a target given relative to
    // the link's own folder ("..", "../outside"); false where no link can be
    // made, or none that the layer takes for one.
    //
    // Wine makes no link by its own calls (its CreateSymbolicLinkA answers
    // success and makes nothing), so under Wine the system's ln makes one in
    // the system beneath. Wine shows such a link to a folder as a link, but a
    // link to a file as the file itself and a link that leads nowhere not at
    // all, and its deletions go through them to what they lead to: only
    // links to folders count there, and the folder is removed by the
    // system's rm.
    bool Link(const std::string& name, const std::string& target) const;

private:
    // Runs a program of the system beneath Wine in a folder, and waits until
    // its work shows (Wine cannot wait for such a program), for at most the
    // given time.
    void RunBeneathWine(const std::string& folder, const std::string& commandLine, const std::string& watched,
                        bool bWatchedGone, int nMilliseconds) const;

    std::string m_path;
    mutable bool m_bLinksBeneathWine = false;
};
