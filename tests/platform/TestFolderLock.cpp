#include "platform/FolderLock.h"

#include "TestHome.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;

class FolderLockTest : public HomeTest {
protected:
    // A folder named in Greek and Japanese (outside every ANSI code page), and one whose path
    // is longer than Windows' classic 260 characters.
    std::vector<std::string> folders()
    {
        const fs::path job = home.work() / "20240101120000";
        const fs::path world =
            home.work() / FilePath("\xCE\xA9\xCE\xBC\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC");
        fs::create_directories(job);
        fs::create_directories(world);
        std::string deep = PathText(home.work());
        while (deep.size() < 300) {
            deep = PathText(FilePath(deep) / std::string(50, 'd'));
            fs::create_directory(FilePath(deep));
        }
        return {PathText(job), PathText(world), deep};
    }
};

TEST_F(FolderLockTest, OneHolderAtATime)
{
    for (const std::string& folder : folders()) {
        SCOPED_TRACE(folder);
        auto lock = FolderLock::tryLock(folder);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->folder(), folder);
        // A second lock, of this process too, even with the name spelled otherwise.
        EXPECT_EQ(FolderLock::tryLock(folder), nullptr);
        EXPECT_EQ(FolderLock::tryLock(folder + "/"), nullptr);
#ifdef _WIN32
        std::string otherCase = folder;
        for (char& c : otherCase)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        EXPECT_EQ(FolderLock::tryLock(otherCase), nullptr);
#endif
        lock.reset();
        EXPECT_NE(FolderLock::tryLock(folder), nullptr);
    }
}

TEST_F(FolderLockTest, OnlyAFolderThatIsThere)
{
    test::writeFile(home.work() / "file.txt", "x");
    EXPECT_EQ(FolderLock::tryLock(PathText(home.work() / "missing")), nullptr);
    EXPECT_EQ(FolderLock::tryLock(PathText(home.work() / "file.txt")), nullptr);
}

} // namespace
} // namespace pagewren
