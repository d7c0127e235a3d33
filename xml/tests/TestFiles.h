#pragma once
// A real folder under the system's temporary directory, removed with
// everything in it when the object goes away.

#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

    // Writes `bytes` to the file `name` (sub-folders are created) and
    // returns its full path.
    std::string write(const std::string& name, std::string_view bytes) const;

private:
    std::string m_path;
};
