#pragma once

#include <string>

namespace pagewren {

// File helpers for the settings files: whole-file reads, replacement that never leaves a
// truncated file behind, and keeping a damaged file aside instead of overwriting it.
//
// Paths are handed to the system byte for byte (on Windows as UTF-8 through the wide API), so
// folder names in any encoding work.

// The whole content of the file. Throws FileAccessError("Cannot open file \"<path>\". <reason>")
// when it cannot be opened or read, or is not a regular file (a pipe is never waited on).
std::string readWholeFile(const std::string& path);

// Replaces the file by bytes: they go to a temporary file in the same folder, are flushed to disk
// and then renamed over the file, which keeps its permissions; a link is followed and its target
// replaced. On failure the previous file is left as it was and FileAccessError("Cannot create
// file \"<path>\". <reason>") is thrown. A file the user cannot write is not replaced.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// Renames the file to path + ".bad" (path + ".bad2", ".bad3", ... when that name is taken) so a
// new file can start in its place without destroying it. Returns the new name, or "" when the file
// could not be moved.
std::string keepAside(const std::string& path);

} // namespace pagewren
