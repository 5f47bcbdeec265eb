#pragma once

#include <string>

namespace pagewren {

// One write of the settings file as the cache held it at one moment: the file and its bytes. It
// keeps no reference to the cache, so the write can run on any thread while the cache goes on
// changing; the newest write to finish is what the file holds.
class SettingsWrite {
public:
    // unreadFileError: when not empty, a file found at start that could not be read may still be
    // in place, and run() must not replace it; the text says why it was not read.
    SettingsWrite(std::string file, std::string bytes, std::string unreadFileError = {});

    // Replaces the file atomically, making its folder first when it has gone. Throws
    // FileAccessError when the file cannot be written, and Error while a file that could not be
    // read at start is still in place; the previous file is then left as it was.
    void run() const;

    const std::string& file() const { return m_file; }
    const std::string& bytes() const { return m_bytes; }
    bool guardsUnreadFile() const { return !m_unreadFileError.empty(); }

private:
    std::string m_file;
    std::string m_bytes;
    std::string m_unreadFileError;
};

} // namespace pagewren
