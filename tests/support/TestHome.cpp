/*
 * Gives tests a private home and the helpers they use around it. TestHome creates a uniquely named
 * root, points HOME, the XDG folders and the temp variables into it, and moves the current folder
 * into its "work" folder. It records each variable's value from before its first change, and its
 * destructor restores those values and the previous folder and then deletes the root. runCommand
 * and toolPath run external tools: natively through popen, or under Wine by starting the Linux
 * shell and polling for a status file.
 */
#include "TestHome.h"

#include "platform/Files.h"
#include "platform/PosixFiles.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include "platform/win/WideText.h"

#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace pagewren::test {

namespace fs = std::filesystem;

namespace {

// Returns nullopt for an unset variable, which differs from one set to an empty string, so the
// restore can tell the two apart.
std::optional<std::string> currentValue(const std::string& name)
{
#ifdef _WIN32
    const wchar_t* value = ::_wgetenv(WideFromUtf8(name).c_str());
    return value ? std::optional<std::string>(Utf8FromWide(value)) : std::nullopt;
#else
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

} // namespace

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // The C runtime's copy and the system's block both change.
    ::_wputenv_s(WideFromUtf8(name).c_str(), value ? WideFromUtf8(*value).c_str() : L"");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

fs::path makeUniqueFolder(const fs::path& folder, const std::string& prefix)
{
    // create_directory returns false when the name already exists. Each attempt tries a fresh tag,
    // and the function throws after 100 collisions.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = folder / FilePath(prefix + RandomFileTag());
        if (fs::create_directory(candidate))
            return candidate;
    }
    throw std::runtime_error("cannot create a folder in " + PathText(folder));
}

TestHome::TestHome()
    // The temp folder is the process-wide test root that TestMain set up.
    : m_root(makeUniqueFolder(fs::temp_directory_path(), "home-")),
      m_previousFolder(fs::current_path())
{
    // Creating these paths also creates root, home and the .local folder above them.
    for (const auto& folder : {config(), data(), home() / ".cache", temp(), work()})
        fs::create_directories(folder);
    setVariable("HOME", PathText(home()));
    setVariable("XDG_CONFIG_HOME", PathText(config()));
#ifndef _WIN32
    // Under Wine the recycle bin is the Linux trash of Wine's HOME: a Windows path here would
    // lead it astray.
    setVariable("XDG_DATA_HOME", PathText(data()));
#endif
    setVariable("XDG_CACHE_HOME", PathText(home() / ".cache"));
    setVariable("TMPDIR", PathText(temp()));
#ifdef _WIN32
    // Where Windows finds the temp folder.
    setVariable("TMP", PathText(temp()));
    setVariable("TEMP", PathText(temp()));
#endif
    // The current folder moves last, after the folders exist; the destructor moves it back.
    fs::current_path(work());
}

TestHome::~TestHome()
{
    std::error_code ignored;
    // The current folder is restored first, because it lies inside m_root, which is removed below.
    fs::current_path(m_previousFolder, ignored);
    // Each saved value is the value from before the first setVariable, so a variable that was
    // unset before becomes unset again.
    for (const auto& [name, value] : m_saved)
        setEnvironment(name, value);
    // Every error in the destructor goes to an ignored error_code, so cleanup never throws while
    // the test is finishing.
    if (!std::getenv("PW_KEEP_TEST_HOME")) {
        // Tests may leave read-only folders behind; make them removable first.
        for (auto it = fs::recursive_directory_iterator(m_root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            // A directory without owner write or execute permission blocks remove_all from
            // deleting its entries. Symlinks are skipped so that permissions outside the root stay
            // unchanged.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_root, ignored);
    }
}

void TestHome::setVariable(const std::string& name, const std::optional<std::string>& value)
{
    // Only the first change of a name is saved: setting HOME twice still restores its value from
    // before the test.
    if (!m_saved.contains(name))
        m_saved.emplace(name, currentValue(name));
    setEnvironment(name, value);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A nonfatal expectation: the test is marked failed, and the function goes on to return
    // whatever could be read, which may be empty.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

#ifdef _WIN32

namespace {

// One argument of a Windows command line, as the C runtime and Wine split it again.
std::wstring quotedArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only before a quote, which is then escaped itself. a\"b becomes
        // "a\\\"b", and a trailing backslash is doubled before the closing quote is added.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace

// Wine starts a Linux program but gives no handle to wait on or pipe to read: the shell writes
// the output and then, by a rename, the status into the current folder.
int runCommand(const std::string& command, std::string* output)
{
    const std::string tag = RandomFileTag();
    const std::string outputFile = ".command-" + tag + ".out";
    const std::string statusFile = ".command-" + tag + ".status";
    // The newline before "}" ends the command, so a trailing comment in it cannot swallow the
    // brace. The status is written to a .tmp file and renamed, so the poll below never sees a
    // half-written status.
    const std::string script = "{ " + command + "\n} > " + outputFile + " 2>&1; echo $? > " +
                               statusFile + ".tmp && mv " + statusFile + ".tmp " + statusFile;
    std::wstring line = L"/bin/sh -c " + quotedArgument(WideFromUtf8(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return -1;
    // The handles are not waited on, because completion is detected through the status file.
    if (process.hProcess)
        ::CloseHandle(process.hProcess);
    if (process.hThread)
        ::CloseHandle(process.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::error_code error;
    // Both files are relative to the current folder, which the shell shares with this process.
    // Polling every 20 ms stops with -1 after five minutes.
    while (!fs::exists(statusFile, error)) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = -1;
    std::ifstream(statusFile) >> status;
    if (output)
        *output = readFile(outputFile);
    fs::remove(statusFile, error);
    fs::remove(outputFile, error);
    return status;
}

std::string toolPath(const fs::path& path)
{
    // Wine's own call for the Linux name of a Windows path.
    using UnixName = char* (*)(const wchar_t*);
    // The lookup is done once. On real Windows the export is absent, and the absolute Windows path
    // is returned unchanged.
    static const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const fs::path absolute = fs::absolute(path);
    if (!unixName)
        return PathText(absolute);
    char* name = unixName(absolute.c_str());
    if (!name)
        return PathText(absolute);
    std::string text = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

#else

int runCommand(const std::string& command, std::string* output)
{
    // stderr is merged into the pipe, so output holds both streams in the order they were written.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer{};
    std::string text;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = std::move(text);
    // A command killed by a signal has no exit code and reports -1, like a command that failed to
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string toolPath(const fs::path& path)
{
    return path.string();
}

#endif

fs::path testDataDir()
{
    // The folder is fixed when the tests are built, from the PW_TEST_DATA_DIR macro.
    return PW_TEST_DATA_DIR;
}

} // namespace pagewren::test
