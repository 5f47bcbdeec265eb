// Saving the settings: after a quiet moment, off the user-interface thread, a failure told once.
// The real cache and file in the test's home, the real event loop, and the window with the
// simulated scanner for the job that must not notice a settings folder it cannot write.
#include "app/SettingsSaver.h"

#include "AppTestSupport.h"
#include "PdfProbe.h"
#include "app/ExceptionGuard.h"
#include "app/LineEdit.h"
#include "app/PGWN.h"
#include "app/PdfJob.h"
#include "image/Bitmap.h"
#include "scan/SimulatedDriver.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::waitFor;

const std::string kFailure = "The settings could not be saved: ";

class SettingsSaverTest : public test::HomeTest {
protected:
    SettingsSaverTest()
    {
        SetExceptionBox([this](const std::string& text) { boxes.push_back(text); });
    }

    ~SettingsSaverTest() override
    {
        window.reset();
        SetExceptionBox({});
        unblockSettingsFolder();
    }

    // The window in the tray with a simulated scanner that feeds that many pages per scan.
    void createWindow(int pages)
    {
        settings.cache->setDefaultDevice("Scanner A");
        host = std::make_unique<test::FakeTrayHost>(true);
        auto makeDriver = [pages] {
            auto driver = std::make_unique<SimulatedDriver>();
            driver->addSource("Scanner A");
            for (int i = 0; i < pages; ++i) {
                Bitmap page(850, 1100, 24);
                page.setXPelsPerMeter(11811);
                page.setYPelsPerMeter(11811);
                driver->addPage(std::move(page));
            }
            return driver;
        };
        window = std::make_unique<TUIPGWN>(
            *settings.shared,
            TUIPGWN::Services{platform.platform, settings.registry, *host, makeDriver});
        ASSERT_TRUE(waitFor([this] { return !window->twainComponent().IsListing(); }));
        // Every message of the status line, in order.
        auto* memo = window->findChild<QTextEdit*>();
        ASSERT_NE(memo, nullptr);
        QObject::connect(memo, &QTextEdit::textChanged,
                         [this, memo] { statuses.push_back(memo->toPlainText().toStdString()); });
        // Whatever the window changed at start is on disk before the test begins.
        ASSERT_TRUE(waitFor([this] { return !window->settingsSaver().busy(); }));
    }

    LineEdit& outputFolderEdit()
    {
        const auto edits = window->findChildren<LineEdit*>();
        const auto found = std::find_if(edits.begin(), edits.end(), [this](LineEdit* edit) {
            return edit->text().toStdString() == window->outputFolderText();
        });
        return **found;
    }

    // The settings folder can no longer take a file. Permissions do not stop root, as tests in
    // containers often run: then a file takes the folder's place.
    void blockSettingsFolder()
    {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        if (::access(folder.c_str(), W_OK) == 0) {
            fs::permissions(folder, fs::perms::owner_all);
            fs::rename(folder, away);
            test::writeFile(folder, "in the way");
        }
    }

    void unblockSettingsFolder()
    {
        std::error_code ignored;
        if (fs::exists(away, ignored)) {
            fs::remove(folder, ignored);
            fs::rename(away, folder, ignored);
        }
        fs::permissions(folder, fs::perms::owner_all, ignored);
    }

    std::string settingsFile() const { return test::readFile(folder / "appcache.dat"); }

    std::vector<std::string> failureMessages() const
    {
        std::vector<std::string> found;
        std::copy_if(statuses.begin(), statuses.end(), std::back_inserter(found),
                     [](const std::string& text) { return text.starts_with(kFailure); });
        return found;
    }

    test::TestPlatform platform{home};
    test::TestSettings settings{platform};
    const fs::path folder = home.config() / "pagewren";
    const fs::path away = home.config() / "pagewren.away";
    std::unique_ptr<test::FakeTrayHost> host;
    std::unique_ptr<TUIPGWN> window;
    std::vector<std::string> statuses;
    std::vector<std::string> boxes;
};

TEST_F(SettingsSaverTest, TypingWritesOnceAfterTheQuietMoment)
{
    createWindow(0);
    SettingsSaver& saver = window->settingsSaver();
    const int writesBefore = saver.writes();
    const std::string before = settingsFile();
    window->restoreFromTray();
    LineEdit& edit = outputFolderEdit();
    edit.setFocus();
    edit.selectAll();

    // Typed as a person types: the event loop runs between the keys.
    const QString typed = QStringLiteral("/srv/scans/letters-of-2009");
    for (const QChar key : typed) {
        QTest::keyClick(&edit, key.toLatin1());
        QCoreApplication::processEvents();
        EXPECT_EQ(settingsFile(), before) << "written while typing";
    }
    EXPECT_EQ(edit.text(), typed);
    EXPECT_TRUE(saver.busy());

    ASSERT_TRUE(waitFor([&] { return !saver.busy(); }));
    EXPECT_EQ(saver.writes(), writesBefore + 1);
    EXPECT_NE(settingsFile().find("<output_folder>" + typed.toStdString() + "</output_folder>"),
              std::string::npos)
        << settingsFile();
    EXPECT_TRUE(failureMessages().empty());
}

TEST_F(SettingsSaverTest, ExitWritesTheLastChangeAtOnce)
{
    createWindow(0);
    window->setSubPathText("job-1");
    window->setSubPathText("job-12");
    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    window->acExitExecute();
    EXPECT_EQ(done.size(), 1);
    EXPECT_NE(settingsFile().find("<sub_path>job-12</sub_path>"), std::string::npos)
        << settingsFile();
    EXPECT_FALSE(window->settingsSaver().busy());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsSaverTest, AJobCompletesWhileItsSettingsCannotBeSavedAndTheUserIsToldOnce)
{
    PW_SKIP_WINDOW_SCAN_UNDER_THREAD_SANITIZER();
    createWindow(3);
    window->settingsSaver().setQuietPeriod(50ms);
    blockSettingsFolder();

    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    // The job's folder names are in the settings now, and their save has failed.
    ASSERT_TRUE(waitFor([&] { return !window->settingsSaver().busy(); }));
    window->acScanExecute();
    ASSERT_TRUE(
        waitFor([&] { return !window->scanner().IsScanning() && window->job().ImageCount == 3; }));
    // A change in the middle of the job fails again, and is not told again.
    window->setOutputFolderText(window->outputFolderText() + "/");
    ASSERT_TRUE(waitFor([&] { return !window->settingsSaver().busy(); }));
    const std::string pdf = window->job().PdfPath;
    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() != 3; }, 3min));

    EXPECT_EQ(window->trayImage(), 2);
    std::string report;
    EXPECT_TRUE(test::qpdfCheck(pdf, &report)) << report;
    EXPECT_EQ(test::pageSizes(pdf).size(), 3U);
    ASSERT_EQ(failureMessages().size(), 1U);
    EXPECT_NE(failureMessages()[0].find("appcache.dat"), std::string::npos) << failureMessages()[0];
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    // Once the folder takes files again, the next change saves everything.
    unblockSettingsFolder();
    window->setSubPathText("after");
    ASSERT_TRUE(waitFor([&] { return !window->settingsSaver().busy(); }));
    const std::string file = settingsFile();
    EXPECT_NE(file.find("<sub_path>after</sub_path>"), std::string::npos) << file;
    EXPECT_NE(file.find("<output_folder>" + window->outputFolderText() + "</output_folder>"),
              std::string::npos)
        << file;
    EXPECT_EQ(failureMessages().size(), 1U);

    // A later failure is news again.
    blockSettingsFolder();
    window->setSubPathText("blocked again");
    ASSERT_TRUE(waitFor([&] { return !window->settingsSaver().busy(); }));
    EXPECT_EQ(failureMessages().size(), 2U);
}

TEST_F(SettingsSaverTest, ExitThatCannotSaveSaysWhyAndStillEnds)
{
    createWindow(0);
    blockSettingsFolder();
    window->setSubPathText("job-7");
    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    window->acExitExecute();
    EXPECT_EQ(done.size(), 1);
    EXPECT_TRUE(window->ExitRequested);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_NE(boxes[0].find("appcache.dat"), std::string::npos) << boxes[0];
}

TEST_F(SettingsSaverTest, AnEditTextTheFileCannotHoldIsRefusedInTheStatusLine)
{
    createWindow(0);
    const std::string before = settings.cache->getOutputFolder();
    // A pasted control character: XML cannot carry it.
    window->setOutputFolderText("/srv/scans\x07");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.back().find("output_folder was not changed"), std::string::npos)
        << statuses.back();
    EXPECT_EQ(settings.cache->getOutputFolder(), before);
    // The other settings still save.
    window->setSubPathText("job-3");
    ASSERT_TRUE(waitFor([&] { return !window->settingsSaver().busy(); }));
    EXPECT_NE(settingsFile().find("<sub_path>job-3</sub_path>"), std::string::npos);
    EXPECT_TRUE(failureMessages().empty());
}

TEST_F(SettingsSaverTest, AChangeDuringAWriteIsWrittenAfterIt)
{
    TApplicationCache& cache = *settings.cache;
    SettingsSaver saver(cache);
    saver.setQuietPeriod(0ms);
    QSignalSpy saved(&saver, &SettingsSaver::saved);
    // The event loop runs between the changes, so writes start while changes keep coming.
    for (int i = 1; i <= 20; ++i) {
        cache.setSubPath("job-" + std::to_string(i));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] { return !saver.busy(); }));
    EXPECT_EQ(settingsFile(), "<AppCache><sub_path>job-20</sub_path></AppCache>");
    EXPECT_EQ(saved.size(), saver.writes());
}

TEST_F(SettingsSaverTest, WhatIsUnsavedWhenTheSaverGoesIsWritten)
{
    {
        SettingsSaver saver(*settings.cache);
        settings.cache->setSubPath("job-9");
        EXPECT_TRUE(saver.busy());
    }
    EXPECT_EQ(settingsFile(), "<AppCache><sub_path>job-9</sub_path></AppCache>");
    // Without the saver the cache saves by itself again.
    settings.cache->setSubPath("job-10");
    EXPECT_EQ(settingsFile(), "<AppCache><sub_path>job-10</sub_path></AppCache>");
}

} // namespace
} // namespace pagewren
