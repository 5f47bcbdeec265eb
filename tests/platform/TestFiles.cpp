/*
 * Tests the Files layer with names that no single code page holds and with folders deeper than the
 * classic Windows path limit, converting between text and paths through FilePath and PathText. The
 * helpers open and create files only through OpenFile and CreateNewFile, so every byte written and
 * read back passes through the code under test. Most tests repeat their checks in a short folder
 * and in a long one, covering create-new, reading back, listing, and the two renames: RenameOver
 * returns an error_code, while RenameWithoutReplacing returns false for a taken name and throws on
 * other failures.
 */
#include "platform/Files.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;

// Greek, Japanese and an emoji: no ANSI code page holds all of them.
constexpr const char* kWorldName = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 "
                                   "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82";

std::string readAll(const std::string& path)
{
    // A failure returns marker text rather than empty text, so a failed EXPECT_EQ shows that
    // opening failed instead of looking like an empty file.
    std::FILE* file = OpenFile(path, "rb");
    if (!file)
        return "<cannot open>";
    std::string bytes;
    char buffer[256];
    // Reads in 256-byte chunks until fread returns zero, at end of file or on an error.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

void writeNew(const std::string& path, const std::string& bytes)
{
    std::FILE* file = CreateNewFile(path);
    // A null result means the file could not be created; errno is printed to say why.
    ASSERT_NE(file, nullptr) << path << ": " << std::strerror(errno);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // Flushes the file to storage before closing, and the flush must report success.
    EXPECT_TRUE(SyncFile(file));
    EXPECT_EQ(std::fclose(file), 0);
}

// A folder whose path is longer than the 260 characters of the classic Windows limit, made one
// level at a time.
std::string longFolder(const fs::path& base)
{
    std::string folder = PathText(base);
    // size() counts the bytes of the text, so the path grows by one 40-letter level at a time
    // until it reaches 300 bytes.
    while (folder.size() < 300) {
        folder = PathText(FilePath(folder) / FilePath(std::string(40, 'l') + "-" + kWorldName));
        // create_directory suffices because each parent was made on the previous pass.
        fs::create_directory(FilePath(folder));
    }
    return folder;
}

class FilesTest : public HomeTest {
protected:
    std::string in(const std::string& folder, const std::string& name)
    {
        return PathText(FilePath(folder) / FilePath(name));
    }
    // The short folder, as text.
    std::string work = PathText(home.work());
};

TEST_F(FilesTest, AnyNameInAnyFolder)
{
    // The plain work folder, a folder named with the wide name, and the long one.
    for (const std::string& folder :
         {work, PathText(home.work() / FilePath(kWorldName)), longFolder(home.work())}) {
        SCOPED_TRACE(folder);
        fs::create_directories(FilePath(folder));
        const std::string file = in(folder, std::string(kWorldName) + ".txt");
        writeNew(file, "first");
        EXPECT_EQ(readAll(file), "first");

        // The name comes back from a listing as it was given.
        bool listed = false;
        // The name read back from the listing must match the one given byte for byte.
        for (const auto& entry : fs::directory_iterator(FilePath(folder)))
            listed =
                listed || PathText(entry.path().filename()) == std::string(kWorldName) + ".txt";
        EXPECT_TRUE(listed);
        // Converting text to a path and back must return the same text.
        EXPECT_EQ(PathText(FilePath(file)), file);
    }
}

TEST_F(FilesTest, NewFilesNeverReplaceOne)
{
    for (const std::string& folder : {work, longFolder(home.work())}) {
        SCOPED_TRACE(folder);
        const std::string file = in(folder, kWorldName);
        writeNew(file, "kept");
        errno = 0;
        // A second create on an existing name fails with EEXIST and leaves the first file's
        // content in place.
        EXPECT_EQ(CreateNewFile(file), nullptr);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readAll(file), "kept");
    }
}

TEST_F(FilesTest, RenameReplacesInOneStep)
{
    for (const std::string& folder : {work, longFolder(home.work())}) {
        SCOPED_TRACE(folder);
        const std::string target = in(folder, kWorldName);
        const std::string temporary = in(folder, ".new.tmp");
        writeNew(target, "old");
        writeNew(temporary, "new");
        // RenameOver returns an error_code, so false here means success.
        EXPECT_FALSE(RenameOver(temporary, target));
        // Syncs the folder so the rename itself reaches storage.
        EXPECT_TRUE(SyncFolder(folder));
        EXPECT_EQ(readAll(target), "new");
        EXPECT_FALSE(fs::exists(FilePath(temporary)));
    }
}

TEST_F(FilesTest, RenameWithoutReplacingNeverTakesAName)
{
    for (const std::string& folder : {work, longFolder(home.work())}) {
        SCOPED_TRACE(folder);
        const std::string page = in(folder, std::string(kWorldName) + ".tif");
        const std::string part = in(folder, ".page.part");
        writeNew(part, "first");
        // With the target name free, the rename succeeds and the source is gone.
        EXPECT_TRUE(RenameWithoutReplacing(part, page));
        EXPECT_EQ(readAll(page), "first");
        EXPECT_FALSE(fs::exists(FilePath(part)));

        writeNew(part, "second");
        // With the target taken, false is returned and both files keep their contents.
        EXPECT_FALSE(RenameWithoutReplacing(part, page));
        EXPECT_EQ(readAll(page), "first");
        EXPECT_EQ(readAll(part), "second");

        // Any other refusal is an error, not a taken name.
        EXPECT_THROW(RenameWithoutReplacing(in(folder, "missing"), in(folder, "new")),
                     std::system_error);
    }
}

TEST_F(FilesTest, RenameOfAMissingFileFailsAndChangesNothing)
{
    const std::string target = in(work, "target");
    writeNew(target, "kept");
    // The error comes back as a value, not an exception, and the existing target stays untouched.
    const std::error_code error = RenameOver(in(work, "missing"), target);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
    EXPECT_EQ(readAll(target), "kept");
}

} // namespace
} // namespace pagewren
