// The registry API and the product's values over the real Windows registry. The tests run under
// Wine, each in a Wine prefix of its own, so HKEY_CURRENT_USER starts empty.
#include "settings/WindowsRegistry.h"

#include "TestHome.h"
#include "platform/Prompts.h"
#include "platform/win/WideText.h"
#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace pagewren {
namespace {

using namespace std::string_literals;

// QueryOnly opens a key for reading its values alone, so setValue through it must fail. ReadWrite
// also allows setValue, and createKey gets it wherever a test writes.
constexpr std::uint32_t QueryOnly = RegAccess::QueryValue;
constexpr std::uint32_t ReadWrite = RegAccess::QueryValue | RegAccess::SetValue;
// Greek, Japanese and an emoji: no ANSI code page holds them.
const std::string WorldText = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC "
                              "\xF0\x9F\x99\x82";

// These prompts never answer. ask drops the callback and returns a withdraw that does nothing, and
// every caption, warning and error lands in shown, so a test can check that nothing was raised.
class NoPrompts final : public Prompts {
public:
    Withdraw ask(const std::string& caption, const std::string&, std::function<void(bool)>) override
    {
        shown.push_back(caption);
        return [] {};
    }
    void warning(const std::string& text) override { shown.push_back(text); }
    void error(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// A value as the system holds it, read with the system's own call.
struct Raw {
    // Stays REG_NONE, empty and not found when the key or the value is missing or a query fails.
    DWORD type = REG_NONE;
    std::string bytes;
    bool found = false;
};

// Reads a value of HKEY_CURRENT_USER with the system's calls alone, so checks compare against what
// is stored, not against WindowsRegistry reading its own writes. It queries twice: first with no
// buffer to learn the size, then into bytes resized to that size. The key is opened with query
// access only, so a missing key creates nothing.
Raw rawValue(const std::string& key, const std::string& name)
{
    Raw raw;
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key).c_str(), 0, KEY_QUERY_VALUE,
                        &handle) != ERROR_SUCCESS)
        return raw;
    DWORD size = 0;
    const std::wstring wideName = WideFromUtf8(name);
    if (::RegQueryValueExW(handle, wideName.c_str(), nullptr, &raw.type, nullptr, &size) ==
        ERROR_SUCCESS) {
        raw.bytes.resize(size);
        raw.found =
            ::RegQueryValueExW(handle, wideName.c_str(), nullptr, &raw.type,
                               reinterpret_cast<BYTE*>(raw.bytes.data()), &size) == ERROR_SUCCESS;
    }
    ::RegCloseKey(handle);
    return raw;
}

// Writes bytes of any type straight to the system, creating the key and its parents first. As the
// helper returns void, a failed ASSERT returns from it and marks the running test failed.
void setRawValue(const std::string& key, const std::string& name, DWORD type,
                 const std::string& bytes)
{
    HKEY handle = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(handle, WideFromUtf8(name).c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(handle);
}

// The UTF-16 bytes of a text, two per wchar_t with no terminator: "120" becomes six bytes.
std::string utf16(const std::string& text)
{
    const std::wstring wide = WideFromUtf8(text);
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// A single text as the system keeps it: with its ending NUL.
std::string utf16z(const std::string& text)
{
    // So "120" becomes eight bytes, and "" just the two zero bytes.
    return utf16(text) + "\0\0"s;
}

class WindowsRegistryTest : public test::HomeTest {
protected:
    WindowsRegistry registry;
    // Both the key's name and the value names below go through the UTF-16 conversion.
    const std::string key = "Software\\Tallowmere\\Pagewren Tests\\" + WorldText;
};

TEST_F(WindowsRegistryTest, IsTheSystemRegistryHere)
{
    // The process-wide registry is the Windows one here, so ProductValuesTest below reaches the
    // real registry too.
    EXPECT_NE(dynamic_cast<WindowsRegistry*>(&Registry::system()), nullptr);
}

TEST_F(WindowsRegistryTest, CreatingAKeyMakesItsParents)
{
    RegKey opened{};
    // Opening fails before createKey, which shows that the key starts absent and that opening
    // never creates it.
    EXPECT_EQ(registry.openKey(RegKey::CurrentUser, key, QueryOnly, opened), RegResult::NotFound);
    RegKey created{};
    ASSERT_EQ(registry.createKey(RegKey::CurrentUser, key, ReadWrite, created), RegResult::Success);
    EXPECT_EQ(registry.closeKey(created), RegResult::Success);
    // Both an intermediate parent and the full path now open, so createKey made every missing
    // level.
    for (const std::string& path : {"Software\\Tallowmere"s, key}) {
        ASSERT_EQ(registry.openKey(RegKey::CurrentUser, path, QueryOnly, opened),
                  RegResult::Success)
            << path;
        EXPECT_EQ(registry.closeKey(opened), RegResult::Success);
    }
    // A key opens relative to an opened one, and "" is the key itself.
    RegKey parent{};
    ASSERT_EQ(registry.openKey(RegKey::CurrentUser, "Software", QueryOnly, parent),
              RegResult::Success);
    EXPECT_EQ(registry.openKey(parent, "Tallowmere\\Pagewren Tests", QueryOnly, opened),
              RegResult::Success);
    EXPECT_EQ(registry.closeKey(opened), RegResult::Success);
    EXPECT_EQ(registry.openKey(parent, "", QueryOnly, opened), RegResult::Success);
    EXPECT_EQ(registry.closeKey(opened), RegResult::Success);
    EXPECT_EQ(registry.closeKey(parent), RegResult::Success);
}

TEST_F(WindowsRegistryTest, ValuesKeepTheirTypeAndData)
{
    struct Case {
        std::string name;
        RegType type;
        std::string data;
        std::string raw; // as the system holds it
    };
    // The raw column is what the system stores. Sz and ExpandSz get one UTF-16 NUL added behind
    // the data. MultiSz data already carries its own ends, so nothing is added. Binary, DWORD,
    // QWORD and an unknown type keep their bytes untouched. An inner NUL survives both ways, and
    // the last case puts WorldText in the value's name.
    const std::vector<Case> cases = {
        {"text", RegType::Sz, WorldText, utf16z(WorldText)},
        {"empty", RegType::Sz, "", utf16z("")},
        {"inner NUL", RegType::Sz, "a\0b"s, utf16z("a\0b"s)},
        {"expand", RegType::ExpandSz, "%TEMP%\\x", utf16z("%TEMP%\\x")},
        {"multi", RegType::MultiSz, "a\0b\0\0"s, utf16("a\0b\0\0"s)},
        {"binary", RegType::Binary, "\x01\x00\xff"s, "\x01\x00\xff"s},
        {"dword", RegType::Dword, "\x78\x00\x00\x00"s, "\x78\x00\x00\x00"s},
        {"qword", RegType::Qword, "12345678", "12345678"},
        {"own type", static_cast<RegType>(0x1234), "any"s, "any"s},
        {WorldText, RegType::Sz, "named", utf16z("named")},
    };
    RegKey opened{};
    ASSERT_EQ(registry.createKey(RegKey::CurrentUser, key, ReadWrite, opened), RegResult::Success);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(registry.setValue(opened, c.name, c.type, c.data), RegResult::Success);
        RegType type = RegType::None;
        std::string data;
        ASSERT_EQ(registry.queryValue(opened, c.name, type, data), RegResult::Success);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
        // Read back through the system by key path, apart from the handle that wrote it.
        const Raw raw = rawValue(key, c.name);
        ASSERT_TRUE(raw.found);
        EXPECT_EQ(raw.type, static_cast<DWORD>(c.type));
        EXPECT_EQ(raw.bytes, c.raw);
    }
    EXPECT_EQ(registry.closeKey(opened), RegResult::Success);
}

TEST_F(WindowsRegistryTest, TextWrittenByOthersReadsAsUtf8)
{
    // Texts with and without their ending NUL, one NUL too many, an odd byte count.
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    // Only one ending NUL is taken off: with two, the data keeps a NUL of its own. A trailing odd
    // byte is dropped, so "ab" plus one byte still reads as "ab".
    const std::vector<Case> cases = {
        {"with end", utf16z("120"), "120"},
        {"without end", utf16("120"), "120"},
        {"two ends", utf16z("120") + "\0\0"s, "120\0"s},
        {"odd", utf16("ab") + "\x01", "ab"},
    };
    RegKey opened{};
    ASSERT_EQ(registry.createKey(RegKey::CurrentUser, key, ReadWrite, opened), RegResult::Success);
    for (const auto& c : cases) {
        // Written around WindowsRegistry while opened is still held; the query through that handle
        // must see it.
        setRawValue(key, c.name, REG_SZ, c.bytes);
        RegType type = RegType::None;
        std::string data;
        EXPECT_EQ(registry.queryValue(opened, c.name, type, data), RegResult::Success) << c.name;
        EXPECT_EQ(data, c.expected) << c.name;
    }
    EXPECT_EQ(registry.closeKey(opened), RegResult::Success);
}

TEST_F(WindowsRegistryTest, FailuresAreResults)
{
    RegKey readOnly{};
    ASSERT_EQ(registry.createKey(RegKey::CurrentUser, key, QueryOnly, readOnly),
              RegResult::Success);
    RegType type = RegType::None;
    std::string data;
    EXPECT_EQ(registry.queryValue(readOnly, "missing", type, data), RegResult::NotFound);
    // The key was created with query access only, so the system refuses the write and the result
    // carries the refusal.
    EXPECT_EQ(registry.setValue(readOnly, "v", RegType::Sz, "x"), RegResult::AccessDenied);
    EXPECT_EQ(registry.closeKey(readOnly), RegResult::Success);

    // A closed or made-up handle never reaches the system.
    EXPECT_EQ(registry.closeKey(readOnly), RegResult::InvalidHandle);
    EXPECT_EQ(registry.queryValue(readOnly, "v", type, data), RegResult::InvalidHandle);
    RegKey opened{};
    // 12345 was never handed out by openKey or createKey.
    EXPECT_EQ(registry.openKey(static_cast<RegKey>(12345), "x", QueryOnly, opened),
              RegResult::InvalidHandle);

    RegKey writable{};
    ASSERT_EQ(registry.createKey(RegKey::CurrentUser, key, ReadWrite, writable),
              RegResult::Success);
    // A text the UTF-16 conversion rejects gives InvalidData, and rawValue shows that no value was
    // written.
    EXPECT_EQ(registry.setValue(writable, "bad", RegType::Sz, "\xC3"), RegResult::InvalidData);
    EXPECT_FALSE(rawValue(key, "bad").found);
    EXPECT_EQ(registry.closeKey(writable), RegResult::Success);
}

// The product's values through TVMKReg, as the window and the dialog keep their placement.
class ProductValuesTest : public test::HomeTest {
protected:
    NoPrompts prompts;
    // Built on the process-wide registry and on prompts, so any warning or question it raises is
    // recorded in prompts.shown.
    TVMKReg reg{Registry::system(), prompts};
};

TEST_F(ProductValuesTest, IntegersAreStoredAsText)
{
    EXPECT_EQ(reg.GetInt("util_Left", 200), 200);
    EXPECT_FALSE(rawValue(ProductKey, "util_Left").found); // reading creates nothing

    TRegValue value;
    // SetValue stores the integer as REG_SZ text with its ending NUL, here "-5", and GetInt parses
    // it back.
    IntRegValue(-5, value);
    reg.SetValue("util_Left", value);
    const Raw raw = rawValue(ProductKey, "util_Left");
    ASSERT_TRUE(raw.found);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw.bytes, utf16z("-5"));
    EXPECT_EQ(reg.GetInt("util_Left", 200), -5);
    // Neither reading a missing value nor writing raised a prompt.
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(ProductValuesTest, ValuesOtherProgramsWrote)
{
    struct Case {
        std::string name;
        DWORD type;
        std::string bytes;
        std::int32_t expected;
    };
    // Each case names what GetInt must return with 7 as default. Blanks are trimmed, and "$78" is
    // read as hex, so 120. A REG_DWORD and four REG_BINARY bytes are taken as a number. Text that
    // is no number, and REG_EXPAND_SZ, fall back to 7.
    const std::vector<Case> cases = {
        {"blanks", REG_SZ, utf16z(" 120 "), 120},
        {"hex", REG_SZ, utf16("$78"), 120},
        {"text", REG_SZ, utf16("abc"), 7},
        {"dword", REG_DWORD, "\x78\x00\x00\x00"s, 120},
        {"binary", REG_BINARY, "\xfb\xff\xff\xff"s, -5},
        {"expand", REG_EXPAND_SZ, utf16("120"), 7},
    };
    for (const auto& c : cases)
        setRawValue(ProductKey, c.name, c.type, c.bytes);
    for (const auto& c : cases)
        EXPECT_EQ(reg.GetInt(c.name, 7), c.expected) << c.name;
    // GetString still reads the text that GetInt refused.
    EXPECT_EQ(reg.GetString("text", "x"), "abc");
}

// Starts the program at PW_REGISTRY_WRITER with the arguments system, prefix and count, its error
// output forwarded to this process. A failed start only fails the expectation; the process object
// is returned anyway.
std::unique_ptr<QProcess> startWriter(const std::string& prefix, int count)
{
    auto writer = std::make_unique<QProcess>();
    writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer->start(PW_REGISTRY_WRITER, {QStringLiteral("system"), QString::fromStdString(prefix),
                                       QString::number(count)});
    EXPECT_TRUE(writer->waitForStarted());
    return writer;
}

TEST_F(ProductValuesTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int Count = 100;
    const std::vector<std::string> prefixes = {"first", "second"};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const auto& prefix : prefixes)
        writers.push_back(startWriter(prefix, Count));
    for (const auto& writer : writers) {
        // The go line reaches a writer only once all writers have started, and
        // waitForBytesWritten(-1) waits without limit until it is out.
        writer->write("go\n");
        ASSERT_TRUE(writer->waitForBytesWritten(-1));
    }
    // This process writes too, meanwhile.
    for (int i = 0; i < Count; ++i) {
        TRegValue value;
        IntRegValue(i, value);
        reg.SetValue("third_" + std::to_string(i), value);
    }
    for (const auto& writer : writers) {
        // Each writer must end normally with exit code 0 before any value is read.
        ASSERT_TRUE(writer->waitForFinished(-1));
        ASSERT_EQ(writer->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(writer->exitCode(), 0);
    }
    // Count values per prefix, 300 in all. A missing value reads as -1, which no index equals.
    for (const std::string prefix : {"first", "second", "third"}) {
        for (int i = 0; i < Count; ++i) {
            const auto name = prefix + "_" + std::to_string(i);
            ASSERT_EQ(reg.GetInt(name, -1), i) << name << " was lost";
        }
    }
}

} // namespace
} // namespace pagewren
