#pragma once

#include "AnsweringPrompts.h"
#include "TestHome.h"
#include "app/AppShared.h"
#include "app/JobView.h"
#include "app/TrayAvailability.h"
#include "platform/DesktopShell.h"
#include "platform/Environment.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"
#include "settings/AppCache.h"
#include "settings/RegistryStore.h"
#include "util/FileDir.h"

#include <QProcess>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pagewren::test {

// The services of one test: folders inside the test's home, the real trash there, a shell that
// records what it was asked to show, and prompts that answer as the test says instead of waiting
// for a person.
class TestPlatform {
public:
    explicit TestPlatform(const TestHome& home);

    struct Env final : Environment {
        std::string variable(const std::string& name) const override;
    };
    struct Folders final : SpecialFolders {
        std::filesystem::path root;
        std::string desktop() const override { return (root / "home" / "Desktop").string(); }
        std::string temp() const override { return (root / "tmp").string(); }
        std::string settings() const override
        {
            return (root / "home" / ".config" / "pagewren").string();
        }
        std::string home() const override { return (root / "home").string(); }
    };
    // Trash through the desktop's real trash (in the test's home); the rest is recorded, and
    // reveal also goes to the real file manager call when useRealReveal is set.
    // Trash and reveal come from the job's worker threads: the record is kept under a lock.
    struct RecordingShell final : Shell {
        std::vector<std::string> calls() const;
        void clearCalls();
        std::optional<std::string> browseAnswer;
        bool useRealReveal = false;
        DesktopShell desktop;
        bool moveToTrash(const std::string& path) override;
        bool revealFile(const std::string& path) override;
        bool openFolder(const std::string& path) override;
        std::optional<std::string> browseForFolder(const std::string& title) override;
        bool showHelp(const std::string& path) override;

    private:
        void record(std::string call);
        mutable std::mutex m_mutex;
        std::vector<std::string> m_calls;
    };
    using AnsweringPrompts = test::AnsweringPrompts;
    struct Program final : ProgramInfo {
        std::string executablePath() const override { return "/opt/pagewren/bin/pagewren"; }
        std::string version() const override { return "1.0.0.0"; }
    };

    Env environment;
    Folders folders;
    RecordingShell shell;
    AnsweringPrompts prompts;
    Program program;
    const Platform platform{environment, folders, shell, prompts, program};
};

// The settings, registry and shared paths of one run of the program, in the test's home.
class TestSettings {
public:
    explicit TestSettings(TestPlatform& platform);
    // Loads the settings again, as a later start of the program would.
    void restart();

    TestPlatform& platform;
    std::unique_ptr<TApplicationCache> cache;
    RegistryStore registry;
    CFileDir fileDir;
    std::unique_ptr<AppShared> shared;
};

// A tray host whose answer the test gives; ready() comes at once from probe(), or from the event
// loop after delayMs when that is given, as a desktop's tray host that takes its time.
class FakeTrayHost final : public TrayAvailability {
public:
    explicit FakeTrayHost(bool available, int delayMs = -1)
        : m_available(available), m_delayMs(delayMs)
    {
    }
    void probe() override
    {
        if (m_delayMs < 0)
            emit ready(m_available);
        else
            QTimer::singleShot(m_delayMs, this, [this] { emit ready(m_available); });
    }
    void appear() { emit appeared(); }

private:
    bool m_available;
    int m_delayMs;
};

// A window as the job control sees it, recording what it is told.
class RecordingView final : public JobView {
public:
    void showStatus(const std::string& text, int seconds) override;
    void showJobState(JobState state, bool waitingForUser) override;
    void setOutputFolderText(const std::string& text) override { outputFolder = text; }
    void setSubPathText(const std::string& text) override { subPath = text; }
    // Like the real selection, the answer comes from the event loop, or, while holdChoice is
    // set, when the test calls finishChoice.
    void chooseDevice(const StringList& sources, std::function<void()> done) override;
    // Answers the selection that is open; false when none is.
    bool finishChoice();

    std::string lastStatus() const { return statuses.empty() ? "" : statuses.back(); }

    int image = 2;
    std::string pdfCaption = "Open PDF";
    bool scanVisible = false;
    bool pdfActionEnabled = true;
    bool scanEnabled = true;
    bool removeLastPageEnabled = true;
    bool sourceEnabled = true;
    bool waiting = false;
    std::string outputFolder;
    std::string subPath;
    std::vector<std::string> statuses;
    std::vector<int> statusSeconds;
    // What the selection dialog answers: stored as the default device when set.
    std::function<void(const StringList&)> onSelect;
    std::vector<StringList> selections;
    bool holdChoice = false;
    std::function<void()> openChoice;
};

// Runs the event loop until done() holds or the time is up; false on time-out.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

// SANE's test backend with the given test.conf, in a configuration folder shared by the whole
// test process (the backend remembers the first folder it read).
void useSaneTestBackend(TestHome& home, const std::string& testConf);
// sane-airscan alone, with its discovery off, in the same shared configuration folder; devices
// are the lines of its [devices] section. "" or why the system's configuration would turn its
// discovery back on (sane-airscan is then left out, for the test to skip).
std::string useAirscan(TestHome& home, const std::string& devices = "");
// A test.conf for pages of the given size in millimetres at the backend's 300 dpi.
std::string saneTestConf(double widthMm, double heightMm, const std::string& extra = "");

// A session bus of the test process with a file manager stub that logs ShowItems requests.
class FileManagerOnBus {
public:
    FileManagerOnBus(const std::filesystem::path& log);
    ~FileManagerOnBus();
    // The requests logged so far, one per line.
    std::string requests() const;

private:
    std::filesystem::path m_log;
    QProcess m_stub;
};

} // namespace pagewren::test
