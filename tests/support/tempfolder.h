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

private:
    std::string m_path;
};
