/*
 * Tests TVMKReg, the settings layer that turns typed values into text and reads them back, over a
 * RegistryStore backed by a .reg file in a temporary home, and over a stub registry that throws.
 * The fixture builds environment, folders, store and reg in a chain, and RecordingPrompts keeps
 * every message so each test can require that nothing unexpected was shown. The cases cover
 * defaults before any file exists, integer parsing of stored text, every value type in a
 * hand-written file, trimming, writing each TRegValue kind as Sz text, and float formatting. They
 * also cover root-key names and refused writes outside the current user's root. The stub cases
 * check which failures are shown, rethrown or swallowed, and that every opened key is still
 * closed.
 */
#include "settings/VMKReg.h"

#include "platform/Prompts.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "settings/RegistryStore.h"
#include "util/Error.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::writeFile;

// Any question or warning is turned into an error string, so the tests' checks on errors also
// catch prompts that should never appear; error text is kept exactly as passed.
class RecordingPrompts final : public Prompts {
public:
    Withdraw ask(const std::string&, const std::string& text, std::function<void(bool)>) override
    {
        errors.push_back("unexpected question: " + text);
        // The answer callback is never called, so the code under test never gets an answer to any
        // question.
        return [] {};
    }
    void warning(const std::string& text) override
    {
        errors.push_back("unexpected warning: " + text);
    }
    void error(const std::string& text) override { errors.push_back(text); }

    std::vector<std::string> errors;
};

class RegTest : public test::HomeTest {
protected:
    // Each member after this one is built from the one before it; members are initialised in
    // declaration order, so reordering them would hand over unbuilt objects.
    SystemEnvironment environment;
    XdgFolders folders{environment};
    RegistryStore store{folders};
    RecordingPrompts prompts;
    TVMKReg reg{store, prompts};
    // The store keeps its data in this file under the test home's config folder; tests check
    // whether it exists and write it by hand.
    fs::path file = home.config() / "pagewren" / "registry.reg";

    void writeProductValues(const std::string& lines)
    {
        // This overwrites the whole file each time, so each case sees only its own lines under the
        // product key.
        writeFile(file, "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_CURRENT_USER\\Software\\Tallowmere\\Pagewren]\n" +
                            lines + "\n");
    }
    // This relies on a default-built TRegValue being written as its StrValue, which
    // GetIntConvertsStoredText confirms by reading the text back.
    void storeText(const std::string& name, const std::string& text)
    {
        TRegValue value;
        value.StrValue = text;
        reg.SetValue(name, value);
    }
    // The type and bytes stored under the product key; None and "<missing>" when there are none.
    std::pair<RegType, std::string> stored(const std::string& name)
    {
        RegKey key{};
        RegType type = RegType::None;
        std::string data = "<missing>";
        if (store.openKey(RegKey::CurrentUser, ProductKey, RegAccess::QueryValue, key) ==
            RegResult::Success) {
            store.queryValue(key, name, type, data);
            // The key is closed only when it was opened.
            store.closeKey(key);
        }
        return {type, data};
    }
};

TEST_F(RegTest, FirstRunReadsDefaultsAndTheFirstWriteMakesTheKeys)
{
    // No file exists yet, so both reads fall back; the string default comes back trimmed, " 7 "
    // giving "7".
    EXPECT_EQ(reg.GetInt("util_Left", 200), 200);
    EXPECT_EQ(reg.GetString("util_Top", " 7 "), "7");
    // Reading must not create the file.
    EXPECT_FALSE(fs::exists(file));

    TRegValue value;
    // IntRegValue sets the integer kind and IntValue, as IntRegValueLeavesTheOtherFields shows.
    IntRegValue(120, value);
    reg.SetValue("util_Left", value);
    EXPECT_EQ(reg.GetInt("util_Left", 200), 120);
    // A single SetValue creates every ancestor key, not only the product key.
    for (const char* path : {"Software", "Software\\Tallowmere", ProductKey}) {
        RegKey key{};
        EXPECT_EQ(store.openKey(RegKey::CurrentUser, path, RegAccess::QueryValue, key),
                  RegResult::Success)
            << path;
        store.closeKey(key);
    }
    EXPECT_TRUE(prompts.errors.empty());
}

TEST_F(RegTest, GetIntConvertsStoredText)
{
    struct Case {
        std::string text;
        std::int32_t value;
    };
    const std::int32_t Default = 77;
    // Surrounding whitespace is allowed, and "$", "x", "X", "0x" and "0X" mark hex: "$78" is
    // 7*16+8 = 120. A sign may come before "$", so "-$10" is -16. Values outside the int32 range
    // fall back to the default and do not wrap, so "$FFFFFFFF" is not -1, while "-$80000000" is
    // exactly INT_MIN.
    const Case cases[] = {
        {"120", 120},
        {" 120 ", 120},
        {"\t120\r\n", 120},
        {"$78", 120},
        {"x78", 120},
        {"X78", 120},
        {"0x78", 120},
        {"0X7f", 127},
        {"+7", 7},
        {"-5", -5},
        {"-$10", -16},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"$7FFFFFFF", INT_MAX},
        {"-$80000000", INT_MIN},
        {"abc", Default},
        {"1.5", Default},
        {"", Default},
        {"   ", Default},
        {"-", Default},
        {"$", Default},
        {"0x", Default},
        {"12a", Default},
        {"1 2", Default},
        {"$1g", Default},
        {"+-1", Default},
        {"2147483648", Default},
        {"-2147483649", Default},
        {"$80000000", Default},
        {"$FFFFFFFF", Default},
        {"99999999999999999999", Default},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same value name, so only the current text is read.
        storeText("util_Left", c.text);
        EXPECT_EQ(reg.GetInt("util_Left", Default), c.value) << '"' << c.text << '"';
    }
    // Unparsable text falls back to the default silently, without any prompt.
    EXPECT_TRUE(prompts.errors.empty());
}

TEST_F(RegTest, ReadsEveryKindOfValueInAHandWrittenFile)
{
    struct Case {
        const char* line;
        RegData data;
        std::int32_t integer;
    };
    const std::int32_t Default = 77;
    // String lines keep their spaces in RegData. UTF-16 hex(1) data comes back as "120" with its
    // NUL kept, and GetInt still reads 120. dword and hex data come back as integers, read from at
    // most the first four bytes in little-endian order: one byte "78" is 120, no bytes is 0, and a
    // fifth byte is ignored. The remaining types, and a missing value, read as an empty string and
    // give the default.
    const Case cases[] = {
        {R"("v"="120")", "120"s, 120},
        {R"("v"=" 120 ")", " 120 "s, 120},
        {R"("v"="  ")", "  "s, Default},
        {R"("v"=hex(1):31,00,32,00,30,00,00,00)", "120\0"s, 120},
        {R"("v"=dword:00000078)", 120, 120},
        {R"("v"=dword:ffffffff)", -1, -1},
        {R"("v"=hex:78,00,00,00)", 120, 120},
        {R"("v"=hex:fb,ff,ff,ff,01)", -5, -5},
        {R"("v"=hex:78)", 120, 120},
        {R"("v"=hex:)", 0, 0},
        {R"("v"=hex(4):78,00)", 120, 120},
        {R"("v"=hex(2):31,00,32,00,30,00,00,00)", ""s, Default},
        {R"("v"=hex(7):31,00,32,00,30,00,00,00,00,00)", ""s, Default},
        {R"("v"=hex(b):78,00,00,00,00,00,00,00)", ""s, Default},
        {R"("other"="120")", ""s, Default},
    };
    for (const auto& c : cases) {
        writeProductValues(c.line);
        // The sentinel shows that RegReadValue overwrites data even when nothing is found, as the
        // last case expects "".
        RegData data = "not read"s;
        reg.RegReadValue(ProductKey, "v", RegKey::CurrentUser, data);
        EXPECT_EQ(data, c.data) << c.line;
        EXPECT_EQ(reg.GetInt("v", Default), c.integer) << c.line;
    }
    EXPECT_TRUE(prompts.errors.empty());
}

TEST_F(RegTest, RegGetTrimsTheValueAndTheDefault)
{
    // A .reg string does not decode "\t", so "padded" holds a space, a backslash and a t; trimming
    // drops only the space. The NUL and padding of "nul" are both removed.
    writeProductValues("\"blank\"=\"  \"\n\"padded\"=\" x\\t\"\n\"nul\"=hex(1):78,00,00,00");
    EXPECT_EQ(reg.RegGet(ProductKey, "padded", "d", RegKey::CurrentUser), "x\\t");
    EXPECT_EQ(reg.RegGet(ProductKey, "nul", "d", RegKey::CurrentUser), "x");
    // A blank value counts as missing, and the default is trimmed too.
    EXPECT_EQ(reg.RegGet(ProductKey, "blank", " d\t", RegKey::CurrentUser), "d");
    EXPECT_EQ(reg.RegGet(ProductKey, "missing", " d\t", RegKey::CurrentUser), "d");
    // A key that does not exist gives the trimmed default, here an empty string.
    EXPECT_EQ(reg.RegGet("Software\\Nowhere", "padded", "\r\n", RegKey::CurrentUser), "");
}

TEST_F(RegTest, SetValueWritesEachKindAsText)
{
    struct Case {
        const char* what;
        TRegValue value;
        std::string text;
    };
    // Aggregate fields are ValueType, IntValue, StrValue, FloatValue and BoolValue, as
    // IntRegValueLeavesTheOtherFields shows. Each kind writes only its own field, ignoring the
    // rest, and every kind is stored as Sz.
    const Case cases[] = {
        {"text", {0, 0, "left side", 0, false}, "left side"},
        {"integer -5 in two bytes", {1, -5, "ignored", 0, true}, "-5"},
        {"smallest integer", {1, INT_MIN, "", 0, false}, "-2147483648"},
        {"true", {3, 0, "", 0, true}, "true"},
        {"false", {3, 1, "", 0, false}, "false"},
        {"float", {2, 0, "", 1.5L, false}, "1.5"},
    };
    for (const auto& c : cases) {
        reg.SetValue("v", c.value);
        EXPECT_EQ(stored("v"), std::make_pair(RegType::Sz, c.text)) << c.what;
    }

    // An unknown kind writes nothing at all, not even an empty value.
    TRegValue unknown;
    unknown.ValueType = 7;
    unknown.StrValue = "never";
    reg.SetValue("unknown", unknown);
    EXPECT_EQ(stored("unknown").second, "<missing>");
}

TEST_F(RegTest, FloatsAreWrittenWithFifteenSignificantDigits)
{
    // The decimal point comes from the system locale, so the expected texts are adjusted to match.
    const std::string point = QLocale::system().decimalPoint().toStdString();
    const auto localised = [&](std::string text) {
        if (const auto dot = text.find('.'); dot != std::string::npos)
            text.replace(dot, 1, point);
        return text;
    };
    struct Case {
        long double value;
        const char* text;
    };
    // At most 15 significant digits are kept, with the last one rounded (2/3 ends in 7), and
    // trailing zeros are dropped. Exponent form is used below 1e-5 and from 1e15 up.
    // 9.999999999999999e14 rounds at 15 digits up to 1E15.
    const Case cases[] = {
        {0.0L, "0"},
        {100.0L, "100"},
        {-2.5L, "-2.5"},
        {0.1L, "0.1"},
        {1.0L / 3, "0.333333333333333"},
        {2.0L / 3, "0.666666666666667"},
        {0.00001L, "0.00001"},
        {0.000001L, "1E-6"},
        {-0.0000015L, "-1.5E-6"},
        {123456789012345.0L, "123456789012345"},
        {1e15L, "1E15"},
        {1.5e20L, "1.5E20"},
        {9.999999999999999e14L, "1E15"},
    };
    for (const auto& c : cases) {
        TRegValue value;
        value.ValueType = 2;
        value.FloatValue = c.value;
        reg.SetValue("f", value);
        EXPECT_EQ(stored("f").second, localised(c.text)) << c.text;
    }
}

TEST_F(RegTest, IntRegValueLeavesTheOtherFields)
{
    TRegValue value{0, 3, "keep", 2.5L, true};
    // Only ValueType and IntValue change; the string, float and bool fields keep their values.
    IntRegValue(-9, value);
    EXPECT_EQ(value.ValueType, 1);
    EXPECT_EQ(value.IntValue, -9);
    EXPECT_EQ(value.StrValue, "keep");
    EXPECT_EQ(value.FloatValue, 2.5L);
    EXPECT_TRUE(value.BoolValue);
}

TEST_F(RegTest, ConvertRootKeyNamesOnlyTheRoots)
{
    const std::pair<RegKey, const char*> roots[] = {
        {RegKey::ClassesRoot, "HKEY_CLASSES_ROOT"},
        {RegKey::CurrentUser, "HKEY_CURRENT_USER"},
        {RegKey::LocalMachine, "HKEY_LOCAL_MACHINE"},
        {RegKey::Users, "HKEY_USERS"},
        {RegKey::PerformanceData, "HKEY_PERFORMANCE_DATA"},
        {RegKey::CurrentConfig, "HKEY_CURRENT_CONFIG"},
        {RegKey::DynData, "HKEY_DYN_DATA"},
    };
    // Each root handle maps to its full HKEY_ name.
    for (const auto& [root, name] : roots)
        EXPECT_EQ(reg.ConvertRootKey(root), name);

    RegKey opened{};
    ASSERT_EQ(store.createKey(RegKey::CurrentUser, ProductKey, 0x3F, opened), RegResult::Success);
    // A handle returned by createKey is not a root, so it has no name.
    EXPECT_EQ(reg.ConvertRootKey(opened), "");
    store.closeKey(opened);
}

TEST_F(RegTest, WritesTheUserMayNotMakeStoreNothingAndShowNothing)
{
    // Writes to roots other than CurrentUser are dropped silently: no file appears and no prompt
    // is shown.
    reg.RegSet("Software\\Vendor", "a", "1", RegKey::LocalMachine);
    reg.RegCreateNewKey("Software\\Vendor", "a", "1", RegKey::Users);
    EXPECT_EQ(reg.RegGet("Software\\Vendor", "a", "none", RegKey::LocalMachine), "none");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(prompts.errors.empty());

    // ShowRegError passes its text to prompts.error unchanged.
    reg.ShowRegError("Reg:Test");
    EXPECT_EQ(prompts.errors, std::vector<std::string>{"Reg:Test"});
}

// A registry that fails with an exception in one chosen call; counts the keys it has open.
class FailingRegistry final : public Registry {
public:
    explicit FailingRegistry(std::string failingCall) : m_failingCall(std::move(failingCall)) {}

    RegResult openKey(RegKey, const std::string&, std::uint32_t, RegKey& key) override
    {
        // Opening and creating both raise openKeys and closeKey lowers it, so a final count of
        // zero means every opened key was closed.
        return open("open", key);
    }
    RegResult createKey(RegKey, const std::string&, std::uint32_t, RegKey& key) override
    {
        return open("create", key);
    }
    RegResult queryValue(RegKey, const std::string&, RegType& type, std::string& data) override
    {
        failIf("query");
        // When it does not fail, every query returns the Sz text "12", which is read as 12 at the
        // end of the test.
        type = RegType::Sz;
        data = "12";
        return RegResult::Success;
    }
    RegResult setValue(RegKey, const std::string&, RegType, const std::string&) override
    {
        failIf("set");
        return RegResult::Success;
    }
    RegResult closeKey(RegKey) override
    {
        --openKeys;
        return RegResult::Success;
    }

    int openKeys = 0;

private:
    void failIf(const char* call)
    {
        // Only the named call throws; the name "none" matches no call, so nothing fails.
        if (m_failingCall == call)
            throw Error("disk on fire");
    }
    RegResult open(const char* call, RegKey& key)
    {
        failIf(call);
        ++openKeys;
        // Every opened key gets the same handle, and the stub never checks handles.
        key = static_cast<RegKey>(1);
        return RegResult::Success;
    }
    std::string m_failingCall;
};

TEST(Reg, ExceptionsInsideAnOperationAreShownAndRaisedAgain)
{
    struct Case {
        const char* what;
        const char* failingCall;
        std::function<void(TVMKReg&)> call;
        std::string thrown; // "" when nothing may leave the call
        // The error prompts expected, in the order they are shown.
        std::vector<std::string> boxes;
    };
    const auto product = [](TVMKReg& reg, RegData& data) {
        reg.RegReadValue(ProductKey, "v", RegKey::CurrentUser, data);
    };
    // RegReadValue shows its box and rethrows the original error. RegGet, and GetString through
    // it, shows the inner box and throws "Reg:RegGet". GetInt swallows the error and returns its
    // default. RegSet, and SetValue through it, shows the RegCreateNewKey box and then its own.
    const Case cases[] = {
        {"RegReadValue, open",
         "open",
         [&](TVMKReg& r) {
             RegData d;
             product(r, d);
         },
         "disk on fire",
         {"Reg:RegReadValue"}},
        {"RegReadValue, query",
         "query",
         [&](TVMKReg& r) {
             RegData d;
             product(r, d);
         },
         "disk on fire",
         {"Reg:RegReadValue"}},
        {"RegGet",
         "query",
         [](TVMKReg& r) { r.RegGet(ProductKey, "v", "d", RegKey::CurrentUser); },
         "Reg:RegGet",
         {"Reg:RegReadValue"}},
        {"GetString",
         "query",
         [](TVMKReg& r) { r.GetString("v", "d"); },
         "Reg:RegGet",
         {"Reg:RegReadValue"}},
        {"GetInt",
         "query",
         [](TVMKReg& r) { EXPECT_EQ(r.GetInt("v", 5), 5); },
         "",
         {"Reg:RegReadValue"}},
        {"RegCreateNewKey, create",
         "create",
         [](TVMKReg& r) { r.RegCreateNewKey(ProductKey, "v", "1", RegKey::CurrentUser); },
         "disk on fire",
         {"Reg:RegCreateNewKey"}},
        {"RegCreateNewKey, set",
         "set",
         [](TVMKReg& r) { r.RegCreateNewKey(ProductKey, "v", "1", RegKey::CurrentUser); },
         "disk on fire",
         {"Reg:RegCreateNewKey"}},
        {"RegSet",
         "set",
         [](TVMKReg& r) { r.RegSet(ProductKey, "v", "1", RegKey::CurrentUser); },
         "disk on fire",
         {"Reg:RegCreateNewKey", "Reg:RegSet"}},
        {"SetValue",
         "set",
         [](TVMKReg& r) {
             TRegValue v;
             IntRegValue(1, v);
             r.SetValue("v", v);
         },
         "disk on fire",
         {"Reg:RegCreateNewKey", "Reg:RegSet"}},
    };
    for (const auto& c : cases) {
        // A fresh registry and prompts for each case keep counts and boxes from carrying over.
        FailingRegistry registry(c.failingCall);
        RecordingPrompts prompts;
        TVMKReg reg(registry, prompts);
        std::string thrown;
        try {
            c.call(reg);
        } catch (const Error& error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, c.thrown) << c.what;
        EXPECT_EQ(prompts.errors, c.boxes) << c.what;
        // Even when a call throws after opening, the key must have been closed.
        EXPECT_EQ(registry.openKeys, 0) << c.what << ": a key was left open";
    }

    // Without failures the same registry serves values.
    FailingRegistry registry("none");
    RecordingPrompts prompts;
    TVMKReg reg(registry, prompts);
    // The value comes from the stub's "12", so it is read through the same path that failed above.
    EXPECT_EQ(reg.GetInt("v", 5), 12);
    EXPECT_TRUE(prompts.errors.empty());
}

} // namespace
} // namespace pagewren
