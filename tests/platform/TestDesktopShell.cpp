/*
 * Tests DesktopShell's trash, reveal, open-folder and help calls inside a HomeTest home. xdg-open
 * is replaced by a script on PATH that appends its arguments to a log, so each hand-off to the
 * desktop can be checked without a desktop. Reveal tests start the file manager stub on a private
 * bus in one of its modes and run the Qt event loop until the stub has logged ShowItems and
 * DesktopShell::revealsInFlight is back at zero, since that answer arrives asynchronously.
 * Detached processes write their logs later, so every log check goes through awaitFile rather than
 * reading at once.
 */
#include "platform/DesktopShell.h"

#include "PrivateBus.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::HomeTest;
using test::readFile;
using test::writeFile;

// Runs the event loop a little, as the program's would: the file manager's answer comes there.
void runEvents()
{
    // Handles queued events for at most 20 ms, then sleeps 5 ms so the polling loops below do not
    // spin the processor while other processes do their work.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
}

// Waits for a file that a detached process writes; "" when it never shows up.
std::string awaitFile(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits for content, not mere existence: the script's >> redirection creates the log
        // before printf writes to it, and the stub opens its log before writing, so an empty file
        // would read as a short answer.
        if (fs::exists(path) && fs::file_size(path) > 0)
            return readFile(path);
        // Between checks the event loop runs, so a reveal waiting on the file manager can get its
        // answer and act on it, for example by falling back to xdg-open.
        runEvents();
    }
    return {};
}

// Runs the event loop until every reveal has had its answer; false when one is still waiting.
bool awaitRevealAnswers()
{
    // Twenty seconds leaves room for a reveal that ends only when the shell stops waiting on the
    // file manager.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Called on the class rather than on a shell, so reveals left over from earlier tests count as
    // well; the check at the start of the hold test relies on this.
    while (DesktopShell::revealsInFlight() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        runEvents();
    }
    return true;
}

// The file manager stub on the test process's bus, logging ShowItems to log; mode as the stub
// takes it ("" answers at once).
class FileManagerStub {
public:
    // The bus must run first because the stub claims its name there; the stub prints ready only
    // after it holds the name, so the first readable output marks it as usable, and started()
    // stays false if nothing arrives within 10 s.
    FileManagerStub(const fs::path& log, const std::string& mode = "")
    {
        test::PrivateBus::ensureRunning();
        // The log path is the stub's first argument; the mode is added only when given, because
        // the stub exits with status 2 on any other argument count.
        QStringList arguments{QString::fromStdString(log.string())};
        if (!mode.empty())
            arguments << QString::fromStdString(mode);
        m_process.start(QStringLiteral(PW_FILE_MANAGER_STUB), arguments);
        m_started = m_process.waitForReadyRead(10000);
    }
    ~FileManagerStub()
    {
        // Killed rather than asked to stop: a stub in hold mode would otherwise sit in its wait
        // loop for up to 60 s. The next stub retries claiming the name for about 5 s if this one
        // still holds it.
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

class DesktopShellTest : public HomeTest {
protected:
    void SetUp() override
    {
        // xdg-open is where the shell hands folders and documents to the desktop; record instead.
        const auto bin = home.root() / "bin";
        // The script appends all its arguments as one line to the log, so each hand-off shows up
        // as exactly one line.
        writeFile(bin / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + xdgOpenLog().string() + "'\n");
        // owner_all includes the execute bit; without it the new PATH entry would hold no runnable
        // xdg-open.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        // Prepending bin makes this script win over any xdg-open elsewhere on PATH.
        home.setVariable("PATH", bin.string() + ":" + std::getenv("PATH"));
    }

    fs::path xdgOpenLog() const { return home.root() / "xdg-open.log"; }
    // Trashed items are expected under Trash/files, with their records under Trash/info as
    // name.trashinfo.
    fs::path trash() const { return home.data() / "Trash"; }

    DesktopShell shell;
};

TEST_F(DesktopShellTest, TrashTakesTheFolderWithItsContents)
{
    const auto job = home.work() / "job";
    writeFile(job / "img_001.tif", "page");

    ASSERT_TRUE(shell.moveToTrash(job.string()));

    EXPECT_FALSE(fs::exists(job));
    // The folder keeps its own name and its contents inside Trash/files.
    EXPECT_EQ(readFile(trash() / "files/job/img_001.tif"), "page");
    const auto info = readFile(trash() / "info/job.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    // The record must give the absolute path the folder came from.
    EXPECT_NE(info.find("Path=" + job.string()), std::string::npos) << info;
}

TEST_F(DesktopShellTest, TrashWorksWhenTheDataFolderIsMissing)
{
    // With the data folder gone, the shell must create the whole trash tree itself.
    fs::remove_all(home.data());
    const auto job = home.work() / "job";
    writeFile(job / "page.tif", "page");

    ASSERT_TRUE(shell.moveToTrash(job.string()));

    EXPECT_TRUE(fs::exists(trash() / "files/job/page.tif"));
    EXPECT_FALSE(fs::exists(home.work() / "files")) << "moved beside the current folder";
}

TEST_F(DesktopShellTest, TrashTakesAFolderNamedWithATrailingSeparator)
{
    const auto job = home.work() / "job";
    writeFile(job / "page.tif", "page");
    // A trailing slash gives the path an empty filename; the trashed entry must still be named
    // job.
    ASSERT_TRUE(shell.moveToTrash(job.string() + "/"));
    EXPECT_FALSE(fs::exists(job));
    EXPECT_EQ(readFile(trash() / "files/job/page.tif"), "page");
    EXPECT_TRUE(fs::exists(trash() / "info/job.trashinfo"));
}

TEST_F(DesktopShellTest, TrashRefusesWhatIsNotThere)
{
    // Empty text, the root and a missing path are all refused, and none of them may create the
    // trash folders as a side effect.
    EXPECT_FALSE(shell.moveToTrash(""));
    EXPECT_FALSE(shell.moveToTrash("/"));
    EXPECT_FALSE(shell.moveToTrash((home.work() / "missing").string()));
    EXPECT_FALSE(fs::exists(trash() / "files"));
}

TEST_F(DesktopShellTest, RevealAsksTheFileManagerToSelectTheFile)
{
    // Without the bus the stub could not register and would exit with status 1 before printing
    // ready.
    test::PrivateBus::ensureRunning();
    const auto calls = home.root() / "show-items.log";
    QProcess fileManager;
    fileManager.start(QStringLiteral(PW_FILE_MANAGER_STUB),
                      {QString::fromStdString(calls.string())});
    ASSERT_TRUE(fileManager.waitForReadyRead(10000)) << "file manager stub did not start";
    const auto pdf = home.work() / "Pagewren" / "20091023153005.pdf";
    writeFile(pdf, "%PDF");

    EXPECT_TRUE(shell.revealFile(pdf.string()));

    const auto uri = QUrl::fromLocalFile(QString::fromStdString(pdf.string())).toString();
    // The stub logs the URIs joined by spaces, a bar, then the startup id; with one file and an
    // empty id this is the URI followed by a bar and a newline.
    EXPECT_EQ(awaitFile(calls), uri.toStdString() + "|\n");
    // Leaves no reveal of this test for a later test to wait on.
    EXPECT_TRUE(awaitRevealAnswers());
    // A successful answer must not also open the folder.
    EXPECT_FALSE(fs::exists(xdgOpenLog()));
    fileManager.kill();
    fileManager.waitForFinished();
}

TEST_F(DesktopShellTest, RevealReturnsAtOnceWhileTheFileManagerTakesItsTime)
{
    const auto calls = home.root() / "show-items.log";
    const auto release = home.root() / "answer-now";
    // In hold mode the stub logs the call at once but answers only once the release file exists,
    // or after 60 s.
    FileManagerStub fileManager(calls, "hold:" + release.string());
    ASSERT_TRUE(fileManager.started()) << "file manager stub did not start";
    // Starting from zero makes the count of one checked below this test's reveal alone.
    ASSERT_TRUE(awaitRevealAnswers()) << "a reveal of an earlier test still waits";
    const auto pdf = home.work() / "Pagewren" / "job.pdf";
    writeFile(pdf, "%PDF");

    // The stub holds its answer until told: a call that waited for it would come back only
    // when the shell gives up on it, after 5 s, and would then open the folder.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(shell.revealFile(pdf.string()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // Still pending, because the stub has not answered yet.
    EXPECT_EQ(DesktopShell::revealsInFlight(), 1);

    const auto uri = QUrl::fromLocalFile(QString::fromStdString(pdf.string())).toString();
    // The request reached the stub even though no answer has come back.
    EXPECT_EQ(awaitFile(calls), uri.toStdString() + "|\n");
    // Creating the release file ends the stub's wait; its reply then arrives through the event
    // loop that awaitRevealAnswers runs.
    writeFile(release, "");
    EXPECT_TRUE(awaitRevealAnswers());
    EXPECT_FALSE(fs::exists(xdgOpenLog())) << "the file manager answered: no folder as well";
}

TEST_F(DesktopShellTest, RevealOpensTheFolderWhenTheFileManagerFails)
{
    const auto calls = home.root() / "show-items.log";
    // In fail mode the stub logs the call, then replies with a D-Bus error.
    FileManagerStub fileManager(calls, "fail");
    ASSERT_TRUE(fileManager.started()) << "file manager stub did not start";
    const auto pdf = home.work() / "out" / "job.pdf";
    writeFile(pdf, "%PDF");

    EXPECT_TRUE(shell.revealFile(pdf.string()));

    // After the error the shell falls back to opening the containing folder, handed to xdg-open as
    // a file URI.
    EXPECT_EQ(awaitFile(xdgOpenLog()), "file://" + (home.work() / "out").string() + "\n");
    EXPECT_FALSE(awaitFile(calls).empty()) << "the file manager was asked first";
    EXPECT_TRUE(awaitRevealAnswers());
}

TEST_F(DesktopShellTest, RevealWithoutFileManagerOpensTheFolder)
{
    // The bus runs but no stub holds the file manager name, so the call cannot reach one and the
    // shell falls back.
    test::PrivateBus::ensureRunning();
    const auto pdf = home.work() / "out" / "job.pdf";
    writeFile(pdf, "%PDF");

    EXPECT_TRUE(shell.revealFile(pdf.string()));

    EXPECT_EQ(awaitFile(xdgOpenLog()), "file://" + (home.work() / "out").string() + "\n");
    EXPECT_TRUE(awaitRevealAnswers());
}

TEST_F(DesktopShellTest, OpenFolderOnlyOpensFolders)
{
    const auto file = home.work() / "a.txt";
    writeFile(file, "x");
    // A regular file and a missing path are both refused.
    EXPECT_FALSE(shell.openFolder(file.string()));
    EXPECT_FALSE(shell.openFolder((home.work() / "missing").string()));

    EXPECT_TRUE(shell.openFolder(home.work().string()));
    EXPECT_EQ(awaitFile(xdgOpenLog()), "file://" + home.work().string() + "\n");
}

TEST_F(DesktopShellTest, HelpOpensTheManualInTheBrowser)
{
    const auto manual = home.work() / "help" / "index.html";
    // Refused while the manual does not exist yet.
    EXPECT_FALSE(shell.showHelp(manual.string()));
    writeFile(manual, "<html></html>");

    EXPECT_TRUE(shell.showHelp(manual.string()));

    // The manual is handed over as a file URI, the same way folders are.
    EXPECT_EQ(awaitFile(xdgOpenLog()), "file://" + manual.string() + "\n");
}

// Folder names in Latin-1, as older systems and copied home folders have them: not UTF-8. The
// desktop gets them as URIs, byte for byte in percent escapes.
const std::string Latin1 = "J\xF6rg";
// The same name as it must appear inside a URI or a trashinfo Path.
const std::string Latin1InUri = "J%F6rg";

TEST_F(DesktopShellTest, TrashKeepsNamesThatAreNotUtf8)
{
    // The job folder and the trash both in such folders.
    const auto data = home.root() / ("D\xE9p\xF4t " + Latin1);
    // The trash follows XDG_DATA_HOME, set here to a folder whose name is not UTF-8 either.
    home.setVariable("XDG_DATA_HOME", data.string());
    // Two levels of such names, so both the parent and the job folder must be escaped in the
    // recorded path.
    const auto job = home.work() / Latin1 / (Latin1 + " job");
    writeFile(job / "img_001.tif", "page");

    ASSERT_TRUE(shell.moveToTrash(job.string()));

    EXPECT_FALSE(fs::exists(job));
    const auto trashed = data / "Trash";
    EXPECT_EQ(readFile(trashed / "files" / (Latin1 + " job") / "img_001.tif"), "page");
    const auto info = readFile(trashed / "info" / (Latin1 + " job.trashinfo"));
    // The recorded Path is escaped as a URI path: bytes outside UTF-8 become percent escapes and
    // the space becomes %20, while the work folder's own path is expected to need no escapes.
    EXPECT_NE(info.find("\nPath=" + (home.work() / Latin1InUri).string() + "/" + Latin1InUri +
                        "%20job\n"),
              std::string::npos)
        << info;
}

TEST_F(DesktopShellTest, TrashNeverOverwritesWhatIsThere)
{
    // Three folders of the same name go to the trash one after another, each made again after the
    // previous one was moved.
    for (const char* content : {"first", "second", "third"}) {
        const auto job = home.work() / "job";
        writeFile(job / "page.tif", content);
        ASSERT_TRUE(shell.moveToTrash(job.string())) << content;
    }
    std::vector<std::string> found;
    // Reads whichever names the shell chose in Trash/files, since no entry may replace another.
    for (const auto& entry : fs::directory_iterator(trash() / "files")) {
        found.push_back(readFile(entry.path() / "page.tif"));
        const auto info = trash() / "info" / (entry.path().filename().string() + ".trashinfo");
        // Every entry's record, named after that entry, still gives the one original path.
        EXPECT_NE(readFile(info).find("Path=" + (home.work() / "job").string() + "\n"),
                  std::string::npos);
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(found.begin(), found.end());
    // All three contents survive, so nothing was overwritten.
    EXPECT_EQ(found, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(DesktopShellTest, RevealOpenAndHelpKeepNamesThatAreNotUtf8)
{
    test::PrivateBus::ensureRunning();
    const auto folder = home.work() / Latin1;
    // The escaped folder URI that reveal, open-folder and help must all produce.
    const auto folderUri = "file://" + (home.work() / Latin1InUri).string();
    const auto pdf = folder / (Latin1 + ".pdf");
    const auto manual = folder / "manual.html";
    writeFile(pdf, "%PDF");
    writeFile(manual, "<html></html>");

    {
        const auto calls = home.root() / "show-items.log";
        QProcess fileManager;
        fileManager.start(QStringLiteral(PW_FILE_MANAGER_STUB),
                          {QString::fromStdString(calls.string())});
        ASSERT_TRUE(fileManager.waitForReadyRead(10000)) << "file manager stub did not start";
        EXPECT_TRUE(shell.revealFile(pdf.string()));
        // ShowItems gets the escaped URI of the file itself, not of its folder.
        EXPECT_EQ(awaitFile(calls), folderUri + "/" + Latin1InUri + ".pdf|\n");
        // Stopped here, so the later reveal finds no file manager.
        fileManager.kill();
        fileManager.waitForFinished();
    }
    EXPECT_TRUE(shell.openFolder(folder.string()));
    EXPECT_TRUE(shell.showHelp(manual.string()));
    // Without a file manager, revealing opens the folder.
    EXPECT_TRUE(shell.revealFile(pdf.string()));
    // Three lines: the folder from openFolder, the manual from showHelp, and the folder again from
    // the fallback reveal.
    const std::string expected = folderUri + "\n" + folderUri + "/manual.html\n" + folderUri + "\n";
    std::string log;
    // awaitFile returns as soon as any line is there, so this polls, up to 500 times, until the
    // log is as long as the three expected lines.
    for (int i = 0; i < 500 && log.size() < expected.size(); ++i) {
        log = awaitFile(xdgOpenLog());
        if (log.size() < expected.size())
            runEvents();
    }
    // The three xdg-open calls run detached, so their lines may come in any order.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            result.push_back(line);
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(lines(log), lines(expected));
}

} // namespace
} // namespace pagewren
