/*
 * Tests RegistryStore, which keeps a registry-like tree in one .reg text file in the user's config
 * folder. Every call reads the file again. A write replaces the whole file, and only when its
 * contents change. A malformed file reads as empty and is copied aside to ".bad" when it is next
 * written. Handles carry the rights they were opened with, and only the CurrentUser root can be
 * written. The last tests run a helper program as separate processes, checking that two concurrent
 * writers lose nothing, that a reader never sees a partial file and that a killed writer leaves
 * the file whole and the lock free.
 */
#include "settings/RegistryStore.h"

#include "platform/Files.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "settings/RegFile.h"
#include "settings/SafeFile.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::readFile;
using test::writeFile;

// The product key path used throughout; key names match case-insensitively, as
// CreatingAKeyMakesItsParentsOnce shows.
const std::string Product = "Software\\Tallowmere\\Pagewren";
constexpr std::uint32_t QueryOnly = RegAccess::QueryValue;
constexpr std::uint32_t ReadWrite = RegAccess::QueryValue | RegAccess::SetValue;

class RegistryStoreTest : public test::HomeTest {
protected:
    SystemEnvironment environment;
    XdgFolders folders{environment};
    RegistryStore store{folders};
    fs::path file = home.config() / "pagewren" / "registry.reg";

    // Fails the test unless creation succeeds; the returned handle is often left open.
    RegKey create(RegistryStore& registry, const std::string& path)
    {
        RegKey key{};
        EXPECT_EQ(registry.createKey(RegKey::CurrentUser, path, ReadWrite, key),
                  RegResult::Success);
        return key;
    }
    RegKey create(const std::string& path = Product) { return create(store, path); }

    // A comment our writer would drop: while it stays, the file was not written again.
    void markFile() { writeFile(file, readFile(file) + "; untouched\n"); }
    // Still true only if no write has replaced the file since markFile.
    bool marked() { return readFile(file).ends_with("; untouched\n"); }
};

TEST_F(RegistryStoreTest, CreatingAKeyMakesItsParentsOnce)
{
    RegKey key{};
    // Opening a key that does not exist fails and does not create the file.
    EXPECT_EQ(store.openKey(RegKey::CurrentUser, Product, QueryOnly, key), RegResult::NotFound);
    EXPECT_FALSE(fs::exists(file));

    EXPECT_EQ(store.filePath(), file.string());
    ASSERT_EQ(store.createKey(RegKey::CurrentUser, Product, 0x3F, key), RegResult::Success);
    // Each missing parent becomes its own section, in order from the root, each followed by a
    // blank line.
    EXPECT_EQ(readFile(file), "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_CURRENT_USER\\Software]\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Tallowmere]\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Tallowmere\\Pagewren]\n\n");
    EXPECT_EQ(store.closeKey(key), RegResult::Success);

    markFile();
    // Names match case-insensitively, so this opens the existing key; nothing new is created, so
    // the file is not rewritten.
    ASSERT_EQ(store.createKey(RegKey::CurrentUser, "SOFTWARE\\tallowmere", 0x3F, key),
              RegResult::Success);
    EXPECT_TRUE(marked());
    RegKey child{};
    // An opened handle can serve as the parent, with a path relative to it.
    EXPECT_EQ(store.openKey(key, "Pagewren", QueryOnly, child), RegResult::Success);
    EXPECT_EQ(store.closeKey(child), RegResult::Success);
    EXPECT_EQ(store.closeKey(key), RegResult::Success);
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndBytes)
{
    struct Case {
        const char* name;
        RegType type;
        std::string data;
    };
    // NUL bytes, control characters, quotes, backslashes, multi-byte UTF-8, raw binary and an
    // unknown type number must all come back with the same type and bytes.
    const Case cases[] = {
        {"util_Left", RegType::Sz, "-5"},
        {"empty", RegType::Sz, ""},
        {"", RegType::Sz, "default value"},
        {"with NUL", RegType::Sz, "120\0"s},
        {"lines", RegType::Sz, "a\r\nb\t\"c\"\\"},
        {"unicode", RegType::Sz, "J\xc3\xbcrgen \xf0\x9f\x93\x84"},
        {"expand", RegType::ExpandSz, "%HOME%\\x\0"s},
        {"multi", RegType::MultiSz, "a\0b\0\0"s},
        {"binary", RegType::Binary, "\0\xff\x10\x80"s},
        {"dword", RegType::Dword, "\xfb\xff\xff\xff"},
        {"qword", RegType::Qword, "\1\2\3\4\5\6\7\x08"},
        {"odd type", static_cast<RegType>(0x1234), "raw"},
    };
    const RegKey key = create();
    for (const auto& c : cases)
        ASSERT_EQ(store.setValue(key, c.name, c.type, c.data), RegResult::Success) << c.name;

    // A second store reads only what the file holds.
    RegistryStore other(folders);
    RegKey otherKey{};
    ASSERT_EQ(other.openKey(RegKey::CurrentUser, Product, QueryOnly, otherKey), RegResult::Success);
    for (const auto& c : cases) {
        RegType type{};
        std::string data;
        ASSERT_EQ(other.queryValue(otherKey, c.name, type, data), RegResult::Success) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // An Sz value is written as a quoted string line.
    EXPECT_NE(readFile(file).find("\"util_Left\"=\"-5\"\n"), std::string::npos);
}

TEST_F(RegistryStoreTest, UnchangedWritesLeaveTheFileAlone)
{
    const RegKey key = create();
    ASSERT_EQ(store.setValue(key, "util_Left", RegType::Sz, "200"), RegResult::Success);
    struct Case {
        const char* name;
        RegType type;
        const char* data;
        bool writes;
    };
    // The same data under a name differing only in case, or the same value again, leaves the file
    // alone. New data, a new type or a new name rewrites it.
    const Case cases[] = {
        {"util_Left", RegType::Sz, "200", false}, {"UTIL_LEFT", RegType::Sz, "200", false},
        {"util_Left", RegType::Sz, "201", true},  {"util_Left", RegType::ExpandSz, "201", true},
        {"util_Top", RegType::Sz, "200", true},
    };
    for (const auto& c : cases) {
        markFile();
        EXPECT_EQ(store.setValue(key, c.name, c.type, c.data), RegResult::Success);
        // A missing mark means the file was written again.
        EXPECT_EQ(!marked(), c.writes) << c.name << " = " << c.data;
    }
}

TEST_F(RegistryStoreTest, OtherRootsAreReadOnlyAndEmpty)
{
    // The LocalMachine section in the file is ignored, because only CurrentUser content is served.
    writeFile(file, "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n\"a\"=\"1\"\n");
    const std::string before = readFile(file);
    for (const RegKey root : {RegKey::ClassesRoot, RegKey::LocalMachine, RegKey::Users,
                              RegKey::PerformanceData, RegKey::CurrentConfig, RegKey::DynData}) {
        const std::string name = RegFile::rootName(root);
        RegKey key{};
        // Other roots refuse creation and never find subkeys, even those written in the file.
        // Opening with an empty path succeeds but gives a key with no values, and writes are
        // denied both through that handle and through the root itself.
        EXPECT_EQ(store.createKey(root, "Software\\Vendor", 0x3F, key), RegResult::AccessDenied)
            << name;
        EXPECT_EQ(store.openKey(root, "Software\\Vendor", QueryOnly, key), RegResult::NotFound)
            << name;
        ASSERT_EQ(store.openKey(root, "", ReadWrite, key), RegResult::Success) << name;
        RegType type{};
        std::string data;
        EXPECT_EQ(store.queryValue(key, "a", type, data), RegResult::NotFound) << name;
        EXPECT_EQ(store.setValue(key, "a", RegType::Sz, "2"), RegResult::AccessDenied) << name;
        EXPECT_EQ(store.setValue(root, "a", RegType::Sz, "2"), RegResult::AccessDenied) << name;
        EXPECT_EQ(store.closeKey(key), RegResult::Success) << name;
    }
    // The file must be unchanged byte for byte.
    EXPECT_EQ(readFile(file), before);
}

TEST_F(RegistryStoreTest, HandlesCarryTheirRights)
{
    create();
    RegKey queryOnly{};
    RegKey setOnly{};
    ASSERT_EQ(store.openKey(RegKey::CurrentUser, Product, QueryOnly, queryOnly),
              RegResult::Success);
    ASSERT_EQ(store.openKey(RegKey::CurrentUser, Product, RegAccess::SetValue, setOnly),
              RegResult::Success);
    RegType type{};
    std::string data;
    // Rights are checked per handle: a query-only handle cannot set, and a set-only handle cannot
    // query.
    EXPECT_EQ(store.setValue(queryOnly, "a", RegType::Sz, "1"), RegResult::AccessDenied);
    EXPECT_EQ(store.setValue(setOnly, "a", RegType::Sz, "1"), RegResult::Success);
    EXPECT_EQ(store.queryValue(setOnly, "a", type, data), RegResult::AccessDenied);
    EXPECT_EQ(store.queryValue(queryOnly, "a", type, data), RegResult::Success);

    EXPECT_EQ(store.closeKey(queryOnly), RegResult::Success);
    // Closing twice fails. A closed handle, or a handle never returned, is rejected by every call,
    // including use as a parent.
    EXPECT_EQ(store.closeKey(queryOnly), RegResult::InvalidHandle);
    EXPECT_EQ(store.queryValue(queryOnly, "a", type, data), RegResult::InvalidHandle);
    EXPECT_EQ(store.setValue(queryOnly, "a", RegType::Sz, "2"), RegResult::InvalidHandle);
    EXPECT_EQ(store.openKey(queryOnly, "", QueryOnly, setOnly), RegResult::InvalidHandle);
    EXPECT_EQ(store.queryValue(static_cast<RegKey>(12345), "a", type, data),
              RegResult::InvalidHandle);
}

TEST_F(RegistryStoreTest, NamesAndDataTheStoreCannotHoldAreRefused)
{
    const RegKey key = create();
    const std::string before = readFile(file);
    // Refused paths are an empty segment from a doubled backslash, a leading or trailing
    // backslash, a newline, and bytes that are not UTF-8. Creation and opening both refuse them.
    for (const std::string path : {"a\\\\b", "\\a", "a\\", "a\nb", "J\xfcrgen"}) {
        RegKey other{};
        EXPECT_EQ(store.createKey(RegKey::CurrentUser, path, ReadWrite, other),
                  RegResult::InvalidName)
            << path;
        EXPECT_EQ(store.openKey(RegKey::CurrentUser, path, ReadWrite, other),
                  RegResult::InvalidName)
            << path;
    }
    // A newline is refused in a value name too. String types must hold valid UTF-8, so both the Sz
    // and the MultiSz cases fail and the file stays as it was.
    EXPECT_EQ(store.setValue(key, "a\nb", RegType::Sz, "1"), RegResult::InvalidName);
    EXPECT_EQ(store.setValue(key, "a", RegType::Sz, "J\xfcrgen"), RegResult::InvalidData);
    EXPECT_EQ(store.setValue(key, "a", RegType::MultiSz, "\xff\0"s), RegResult::InvalidData);
    EXPECT_EQ(readFile(file), before);
    // Binary data takes any bytes.
    EXPECT_EQ(store.setValue(key, "a", RegType::Binary, "J\xfcrgen"), RegResult::Success);
}

TEST_F(RegistryStoreTest, EveryCallReadsTheFile)
{
    // Two stores over the same folder share nothing but the file.
    RegistryStore first(folders);
    RegistryStore second(folders);
    const RegKey writer = create(second, Product);
    RegKey reader{};
    ASSERT_EQ(first.openKey(RegKey::CurrentUser, Product, QueryOnly, reader), RegResult::Success);
    RegType type{};
    std::string data;
    // The reader's key was opened before the value existed. Each later write by the other store
    // shows up on the next query, without reopening the key.
    EXPECT_EQ(first.queryValue(reader, "util_Left", type, data), RegResult::NotFound);
    for (const char* value : {"10", "20"}) {
        ASSERT_EQ(second.setValue(writer, "util_Left", RegType::Sz, value), RegResult::Success);
        ASSERT_EQ(first.queryValue(reader, "util_Left", type, data), RegResult::Success);
        EXPECT_EQ(data, value);
    }
    // An edit by hand is seen as well.
    writeFile(file, "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\" + Product +
                        "]\n\"util_Left\"=dword:00000030\n");
    ASSERT_EQ(first.queryValue(reader, "util_Left", type, data), RegResult::Success);
    EXPECT_EQ(type, RegType::Dword);
    EXPECT_EQ(data, "\x30\0\0\0"s);
}

TEST_F(RegistryStoreTest, MalformedFileReadsEmptyAndIsKeptAsideByTheNextWrite)
{
    // The string is never closed, so the file cannot be parsed.
    const std::string damaged = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\" +
                                Product + "]\n\"util_Left\"=\"12";
    writeFile(file, damaged);
    RegKey key{};
    // The damaged file reads as empty, and reading neither changes it nor moves it aside.
    EXPECT_EQ(store.openKey(RegKey::CurrentUser, Product, QueryOnly, key), RegResult::NotFound);
    EXPECT_EQ(readFile(file), damaged);
    EXPECT_EQ(store.keptAsideFile(), "");

    // The store writes over the damaged file, since it counts as empty. Its old text survives byte
    // for byte in the ".bad" file, and the new file parses with the new value.
    key = create();
    ASSERT_EQ(store.setValue(key, "util_Top", RegType::Sz, "5"), RegResult::Success);
    EXPECT_EQ(store.keptAsideFile(), file.string() + ".bad");
    EXPECT_EQ(readFile(file.string() + ".bad"), damaged);
    const RegFile now = RegFile::parse(readFile(file));
    ASSERT_NE(
        now.findValue(RegKey::CurrentUser, {"Software", "Tallowmere", "Pagewren"}, "util_Top"),
        nullptr);
}

TEST_F(RegistryStoreTest, UnreadableFileIsNeverReplaced)
{
    const RegKey key = create();
    fs::remove(file);
    fs::create_directory(file); // cannot be read as a file, whoever the user is
    RegType type{};
    std::string data;
    // Each call reports IoError rather than NotFound, so an unreadable file is never treated as
    // empty and replaced, and nothing is moved aside.
    EXPECT_EQ(store.queryValue(key, "a", type, data), RegResult::IoError);
    RegKey other{};
    EXPECT_EQ(store.openKey(RegKey::CurrentUser, Product, QueryOnly, other), RegResult::IoError);
    EXPECT_EQ(store.setValue(key, "a", RegType::Sz, "1"), RegResult::IoError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
}

TEST_F(RegistryStoreTest, WriteFailuresAreReported)
{
    // A plain file where the folder must be makes writing fail. Passing the root directly as the
    // handle gives the same IoError.
    writeFile(file.parent_path(), "a file where the settings folder belongs");
    RegKey key{};
    EXPECT_EQ(store.createKey(RegKey::CurrentUser, Product, ReadWrite, key), RegResult::IoError);
    EXPECT_EQ(store.setValue(RegKey::CurrentUser, "a", RegType::Sz, "1"), RegResult::IoError);
}

#ifndef _WIN32 // names are bytes only outside Windows
TEST_F(RegistryStoreTest, SettingsFolderThatIsNotUtf8StoresValues)
{
    // A folder name holding a byte that is not valid UTF-8.
    const fs::path root = home.root() / "J\xF6rg";
    home.setVariable("XDG_CONFIG_HOME", root.string());
    const fs::path inLatin1 = root / "pagewren" / "registry.reg";
    // The path is kept as raw bytes, not converted.
    EXPECT_EQ(store.filePath(), inLatin1.string());

    const RegKey key = create();
    ASSERT_EQ(store.setValue(key, "Left", RegType::Dword, std::string("\x10\0\0\0", 4)),
              RegResult::Success);
    RegType type{};
    std::string data;
    RegistryStore other(folders);
    RegKey opened{};
    ASSERT_EQ(other.openKey(RegKey::CurrentUser, Product, QueryOnly, opened), RegResult::Success);
    ASSERT_EQ(other.queryValue(opened, "Left", type, data), RegResult::Success);
    EXPECT_EQ(data, std::string("\x10\0\0\0", 4));
    EXPECT_NE(readFile(inLatin1).find("\"Left\"=dword:00000010"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "pagewren"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the settings file and its lock file remain; no temporary file is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}
#endif

// Starts the helper program; it writes once it reads a line.
std::unique_ptr<QProcess> startWriter(const std::string& prefix, int count)
{
    auto writer = std::make_unique<QProcess>();
    // The helper's error output goes straight to the test's output.
    writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // PW_REGISTRY_WRITER names the helper program; it is given the mode "store", a value-name
    // prefix and a count.
    writer->start(PW_REGISTRY_WRITER, {QStringLiteral("store"), QString::fromStdString(prefix),
                                       QString::number(count)});
    EXPECT_TRUE(writer->waitForStarted());
    return writer;
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing)
{
    // Each writer stores Count values named prefix_i holding the text of i.
    constexpr int Count = 200;
    const std::vector<std::string> prefixes = {"first", "second"};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const auto& prefix : prefixes)
        writers.push_back(startWriter(prefix, Count));
    // Both must be released before either is waited for, or they would run one after the other.
    for (const auto& writer : writers) {
        writer->write("go\n");
        // -1 waits without a time limit.
        ASSERT_TRUE(writer->waitForBytesWritten(-1));
    }
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(-1));
        ASSERT_EQ(writer->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(writer->exitCode(), 0);
    }

    // Both writers together must leave all 400 values, each with its own data.
    const RegFile result = RegFile::parse(readFile(file));
    const RegFile::Path product = {"Software", "Tallowmere", "Pagewren"};
    for (const auto& prefix : prefixes) {
        for (int i = 0; i < Count; ++i) {
            const auto name = prefix + "_" + std::to_string(i);
            const RegFile::Value* value = result.findValue(RegKey::CurrentUser, product, name);
            ASSERT_NE(value, nullptr) << name << " was lost";
            EXPECT_EQ(value->data, std::to_string(i)) << name;
        }
    }
}

TEST_F(RegistryStoreTest, ReadersNeverSeeAPartialFileNorDoesAKilledWriterLeaveOne)
{
    const RegFile::Path product = {"Software", "Tallowmere", "Pagewren"};
    // Each round reads along until the writer reports this index done, then kills it.
    for (const int target : {30, 60}) {
        const std::string prefix = "round" + std::to_string(target);
        const auto writer = startWriter(prefix, 0);
        writer->write("go\n");
        ASSERT_TRUE(writer->waitForBytesWritten(-1));
        // Read along while the other process writes: every file seen must hold every value
        // the writer has reported done.
        long done = -1;
        while (done < target) {
            // A zero timeout only polls, so this loop spins instead of blocking.
            writer->waitForReadyRead(0);
            while (writer->canReadLine())
                done = writer->readLine().trimmed().toLong();
            if (done < 0)
                continue;
            // Read as the store reads: on Windows a reader that does not share deletion would
            // hold up the writer's replace and fail to open while the rename is under way.
            RegFile seen;
            // Parsing must not throw, so the file is never seen half-written.
            ASSERT_NO_THROW(seen = RegFile::parse(readWholeFile(PathText(file))));
            const auto name = prefix + "_" + std::to_string(done);
            ASSERT_NE(seen.findValue(RegKey::CurrentUser, product, name), nullptr)
                << "a reader saw the file without " << name;
        }
        // The writer is killed mid-run; the file must still parse and hold every value it
        // reported.
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished(-1));

        RegFile result;
        ASSERT_NO_THROW(result = RegFile::parse(readFile(file))) << prefix;
        for (long i = 0; i <= done; ++i) {
            const auto name = prefix + "_" + std::to_string(i);
            ASSERT_NE(result.findValue(RegKey::CurrentUser, product, name), nullptr)
                << name << " was reported written but is missing";
        }
        // The lock died with the writer.
        EXPECT_EQ(store.setValue(RegKey::CurrentUser, prefix, RegType::Sz, "after"),
                  RegResult::Success);
    }
}

} // namespace
} // namespace pagewren
