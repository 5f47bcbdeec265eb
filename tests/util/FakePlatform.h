/*
 * Bundles fake versions of each platform service into one Platform that tests hand to the code
 * under test. The environment reads from a map and can be made to throw. The special folders
 * return fixed paths spelled for the build's system, and the shell records each request as text
 * and answers a folder browse with whatever the test set. The prompts never ask anything, and the
 * program reports a path and version that a test can change. The platform is declared last and
 * built from the fake fields above it, so they are already initialised when it is made.
 */
#pragma once

#include "platform/Environment.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pagewren::test {

// A platform whose answers a test sets: for a program path and environment of another system,
// a folder browser that must not wait for a person, and failures the real services never give.
class FakePlatform {
public:
    // Unknown names read as an empty string, like an unset variable; setting fail makes every read
    // throw instead.
    struct Env final : Environment {
        std::map<std::string, std::string> values;
        bool fail = false;
        std::string variable(const std::string& name) const override
        {
            if (fail)
                throw std::runtime_error("environment unavailable");
            const auto it = values.find(name);
            return it == values.end() ? std::string() : it->second;
        }
    };
    struct Folders final : SpecialFolders {
        // Each getter returns its field unchanged, so a test can empty a field to see how callers
        // fall back, as the desktop test does with desktopPath.
        std::string desktop() const override { return desktopPath; }
        std::string temp() const override { return tempPath; }
        std::string settings() const override { return settingsPath; }
        std::string home() const override { return homePath; }
        // Spelled as the system spells them.
#ifdef _WIN32
        std::string desktopPath = "C:\\Users\\me\\Desktop";
        std::string tempPath = "C:\\Users\\me\\AppData\\Local\\Temp";
        std::string settingsPath = "C:\\Users\\me\\AppData\\Roaming\\Pagewren";
        std::string homePath = "C:\\Users\\me";
#else
        std::string desktopPath = "/home/me/Desktop";
        std::string tempPath = "/tmp";
        std::string settingsPath = "/home/me/.config/pagewren";
        std::string homePath = "/home/me";
#endif
    };
    // Every action succeeds and appends a line such as "trash /a/b" to calls, so tests can check
    // the exact requests and their order. browseAnswer is empty by default, so a browse chooses
    // nothing unless a test sets an answer.
    struct FakeShell final : Shell {
        std::optional<std::string> browseAnswer;
        std::vector<std::string> calls;
        bool moveToTrash(const std::string& path) override { return record("trash " + path); }
        bool revealFile(const std::string& path) override { return record("reveal " + path); }
        bool openFolder(const std::string& path) override { return record("open " + path); }
        std::optional<std::string> browseForFolder(const std::string& title) override
        {
            record("browse " + title);
            return browseAnswer;
        }
        bool showHelp(const std::string& path) override { return record("help " + path); }
        // Returns true so each bool action can pass its result straight through.
        bool record(const std::string& call)
        {
            calls.push_back(call);
            return true;
        }
    };
    // ask hands back a withdraw function that does nothing and never calls the callback, so code
    // waiting for an answer gets none; warnings and errors are dropped.
    struct NoPrompts final : Prompts {
        Withdraw ask(const std::string&, const std::string&, std::function<void(bool)>) override
        {
            return [] {};
        }
        void warning(const std::string&) override {}
        void error(const std::string&) override {}
    };
    struct Program final : ProgramInfo {
        std::string path = "/opt/pagewren/bin/pagewren";
        std::string versionText = "1.2.3.4";
        std::string executablePath() const override { return path; }
        std::string version() const override { return versionText; }
    };

    Env environment;
    Folders folders;
    FakeShell shell;
    NoPrompts prompts;
    Program program;
    // Const, so tests change the fakes themselves rather than the platform.
    const Platform platform{environment, folders, shell, prompts, program};
};

} // namespace pagewren::test
