// The window offscreen, with a tray host whose answer the test gives, settings and registry in
// the test's home, and the simulated scanner.
#include "app/PGWN.h"

#include "AppTestSupport.h"
#include "PdfProbe.h"
#include "app/ExceptionGuard.h"
#include "app/ExitSignals.h"
#include "app/LineEdit.h"
#include "app/OptionsMenu.h"
#include "app/PdfJob.h"
#include "app/PlacementSaver.h"
#include "app/ProgramWiring.h"
#include "app/SettingsSaver.h"
#include "app/StatusLine.h"
#include "app/TrayIcon.h"
#include "app/UnfinishedJob.h"
#include "image/Bitmap.h"
#include "pdf/CleanCopy.h"
#include "platform/MessageBoxPrompts.h"
#include "scan/SaneDriver.h"
#include "scan/SimulatedDriver.h"
#include "scan/TWAINDeviceSelect.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <unistd.h>

namespace pagewren {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// The hint a first start puts in the status line and sends as its tray balloon. Other starts send
// a different text, so the balloon test compares against this one only for the first-start case.
const std::string kHint = "The app is still active here.  Right click to use the menu options "
                          "(which includes the option to exit the application).";

// Each test builds a fresh TUIPGWN over the home-folder fixture. platform, settings, host and
// window are declared in that order, so each initializer sees the members it uses already
// constructed.
class WindowTest : public test::HomeTest {
protected:
    WindowTest()
    {
        // Texts sent to the exception box are collected in boxes instead of opening a dialog, so a
        // test can check that nothing was reported there.
        SetExceptionBox([this](const std::string& text) { boxes.push_back(text); });
    }

    ~WindowTest() override
    {
        // The window goes first, while boxes still collects, so anything reported during its
        // teardown does not open a real message box.
        window.reset();
        SetExceptionBox({});
    }

    using DriverFactory = std::function<std::unique_ptr<ScanDriver>()>;

    // The window with the given scanner; the list of scanners is still being gathered. The tray
    // host answers at once, or after hostDelayMs from the event loop.
    void start(bool trayHost, DriverFactory makeDriver, int hostDelayMs = -1,
               const Platform* services = nullptr)
    {
        // The old window is destroyed before its host is replaced, so no window ever runs
        // alongside a host other than the one it was given.
        window.reset();
        host = std::make_unique<test::FakeTrayHost>(trayHost, hostDelayMs);
        // Without an explicit platform the fixture's test platform is used. The factory is moved
        // in, so the window owns it and can call it for its driver.
        window = std::make_unique<TUIPGWN>(
            *settings.shared, TUIPGWN::Services{services ? *services : platform.platform,
                                                settings.registry, *host, std::move(makeDriver)});
    }

    // A later start of the program, with what the last one stored.
    void restart(bool trayHost)
    {
        window.reset();
        // The window is gone before the settings restart, so the next window reads only what the
        // previous one stored.
        settings.restart();
        create(trayHost);
    }

    void storePlacement(std::initializer_list<std::pair<const char*, int>> values)
    {
        // Each value is written through a registry view over the fixture's registry, so it is
        // already in place when create reads the stored placement.
        TVMKReg reg(settings.registry, platform.prompts);
        for (const auto& [name, number] : values) {
            TRegValue value;
            IntRegValue(number, value);
            reg.SetValue(name, value);
        }
    }

    int storedInt(const char* name)
    {
        TVMKReg reg(settings.registry, platform.prompts);
        // -12345 is the fallback for a missing name. A failed expectation then shows that number
        // instead of something that could pass for a real size.
        return reg.GetInt(name, -12345);
    }

    // Lets the window's placement reach the registry.
    void settle()
    {
        // Waits first until the saver has nothing pending, then until its writes are done. Reading
        // the registry after only the first wait could still miss the value.
        ASSERT_TRUE(waitFor([this] { return !window->placementSaver().pending(); }));
        window->placementSaver().waitForWrites();
    }

    QMenu* menu(const QString& title) const
    {
        // A menu is found by the text of its menu-bar entry. A title with no entry gives nullptr.
        for (QAction* item : window->menuBar()->actions())
            if (item->text() == title)
                return item->menu();
        return nullptr;
    }

    // The Window menu's first item: Minimize or Restore.
    QString minMaxCaption() const { return menu(QStringLiteral("Window"))->actions()[0]->text(); }

    // The window with simulated scanners of these names, once their list is known.
    void create(bool trayHost, std::vector<std::string> sources = {"Scanner A"})
    {
        // create returns only after twainComponent stops listing, so its callers see the finished
        // scanner list. Tests that need the listing still running call start directly.
        start(trayHost, simulated(std::move(sources)));
        ASSERT_TRUE(waitFor([this] { return !window->twainComponent().IsListing(); }));
    }

    // Simulated scanners with the given names; the first feeds that many letter-sized pages.
    static DriverFactory simulated(std::vector<std::string> sources, int pages = 0)
    {
        // The lambda captures sources and pages by value. The factory therefore outlives the
        // caller's vector, and each call builds a new driver with the same sources and pages.
        return [sources, pages] {
            auto driver = std::make_unique<SimulatedDriver>();
            for (const auto& name : sources)
                driver->addSource(name);
            for (int i = 0; i < pages; ++i) {
                // Each page is an 850 by 1100 bitmap at 24 bits per pixel, with the same
                // resolution set on both axes.
                Bitmap page(850, 1100, 24);
                page.setXPelsPerMeter(11811);
                page.setYPelsPerMeter(11811);
                driver->addPage(std::move(page));
            }
            return driver;
        };
    }

    static DriverFactory sane()
    {
        // The driver talks to whatever SANE backend the test set up, for example through
        // useSaneTestBackend.
        return [] { return std::make_unique<SaneDriver>(); };
    }

    // The settings file once the window's changes are written.
    std::string settingsFile() const
    {
        // With a window, the read waits until the saver is idle, so the file holds the latest
        // change. Without one, there is no saver and the file is read as it stands. EXPECT is used
        // rather than ASSERT because ASSERT_* cannot be used in a function that returns a value.
        if (window) {
            EXPECT_TRUE(waitFor([this] { return !window->settingsSaver().busy(); }));
        }
        return test::readFile(home.config() / "pagewren" / "appcache.dat");
    }

    // platform is built on home and settings on platform; the declaration order guarantees both
    // exist when these initializers run.
    test::TestPlatform platform{home};
    test::TestSettings settings{platform};
    std::unique_ptr<test::FakeTrayHost> host;
    std::unique_ptr<TUIPGWN> window;
    // Texts routed to the exception box, in the order they arrived.
    std::vector<std::string> boxes;
};

TEST_F(WindowTest, FirstStartShowsTheTrayHintOnceAndLaterStartsOnlyReady)
{
    // The cache starts empty, so this is a first start. The window goes straight to the tray,
    // hidden and flagged as a tool window, with the hint in its status line.
    create(true);
    EXPECT_TRUE(window->inTray());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window->statusLine().text().toStdString(), kHint);
    // Across these tests, tray image 2 goes with no open job. 1 shows an open PDF, 0 a failed job,
    // 3 a PDF being finished and 4 a scan in progress.
    EXPECT_EQ(window->trayIcon().imageIndex(), 2);
    // A first start also creates the work folder. It stores that folder as the output folder,
    // alongside the flag that the hint was shown.
    EXPECT_TRUE(fs::is_directory(settings.shared->WorkFolder));
    const std::string file = settingsFile();
    EXPECT_NE(file.find("<min_msg_displayed>1</min_msg_displayed>"), std::string::npos) << file;
    EXPECT_NE(file.find("<output_folder>" + settings.shared->WorkFolder + "</output_folder>"),
              std::string::npos)
        << file;

    // The second start reads the stored flag, so the hint does not come back and the status says
    // Ready... instead.
    window.reset();
    settings.restart();
    create(true);
    EXPECT_EQ(window->statusLine().text(), QStringLiteral("Ready..."));
    EXPECT_EQ(window->trayIcon().hint(), QStringLiteral("Ready..."));
}

TEST(TrayImages, EveryStateHasAPictureAtEveryTraySize)
{
    // Each image index below kImageCount is drawn at the common tray sizes and must be mostly
    // opaque.
    for (int index = 0; index < TrayIcon::kImageCount; ++index) {
        SCOPED_TRACE(index);
        const QIcon icon = TrayIcon::image(index);
        for (const int size : {16, 22, 32, 48}) {
            // QIcon::pixmap may return a smaller pixmap than asked for. The width check therefore
            // requires each picture to be available at exactly that size.
            const QImage picture = icon.pixmap(size, size).toImage();
            ASSERT_EQ(picture.width(), size);
            // Counts pixels with any opacity: more than half of them must be drawn.
            int drawn = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    drawn += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
            // Most of the square is scanner or badge.
            EXPECT_GT(drawn, size * size / 2);
            // Setting PW_KEEP_TRAY_IMAGES to a folder saves each rendered picture there as
            // tray-<index>-<size>.png, for inspection by eye.
            if (const char* keep = std::getenv("PW_KEEP_TRAY_IMAGES"))
                picture.save(QStringLiteral("%1/tray-%2-%3.png").arg(keep).arg(index).arg(size));
        }
    }
    // Index 5 is expected to have no picture at all.
    EXPECT_TRUE(TrayIcon::image(5).isNull());
}

TEST_F(WindowTest, StatusGoesWholeToTheMemoAndCutToTheTray)
{
    create(true);
    // The spy records each balloon with its arguments: the first is the text, the second the time
    // in milliseconds.
    QSignalSpy balloons(&window->trayIcon(), &TrayIcon::balloonShown);
    const std::string longText(300, 'x');
    // The time argument is in seconds, so 5 becomes both the 5000 ms status timer and the 5000 ms
    // balloon time.
    window->showStatus(longText, 5);
    EXPECT_EQ(window->statusLine().text().toStdString(), longText);
    // From 300 characters, the status line keeps all of them, the tray hint is cut to 127 and the
    // balloon text to 255.
    EXPECT_EQ(window->trayIcon().hint().size(), 127);
    EXPECT_EQ(window->trayIcon().balloonHint().size(), 255);
    EXPECT_EQ(window->statusLine().timer().interval(), 5000);
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons[0][1].toInt(), 5000);

    // A repeated text is not sent again; a new one restarts the timer with its own time.
    window->showStatus(longText, 5);
    EXPECT_EQ(balloons.size(), 1);
    window->showStatus("Scanning...", 1);
    EXPECT_EQ(balloons.size(), 2);
    EXPECT_EQ(window->statusLine().timer().interval(), 1000);
    EXPECT_TRUE(window->statusLine().timer().isActive());

    // When the timer runs out, only the balloon text is cleared. The status line and the tray hint
    // keep the last text.
    ASSERT_TRUE(waitFor([&] { return !window->statusLine().timer().isActive(); }));
    EXPECT_TRUE(window->trayIcon().balloonHint().isEmpty());
    EXPECT_EQ(window->statusLine().text(), QStringLiteral("Scanning..."));
    EXPECT_EQ(window->trayIcon().hint(), QStringLiteral("Scanning..."));
    // The balloon went away, so the same text is news again.
    window->showStatus("Scanning...", 1);
    EXPECT_EQ(balloons.size(), 3);
}

TEST_F(WindowTest, TrayClickFollowsTheJobState)
{
    // start plus an explicit wait is the same as create here; the spy on the scanner list must be
    // done before any click.
    start(true, simulated({"Scanner A"}));
    ASSERT_TRUE(waitFor([&] { return !window->twainComponent().IsListing(); }));
    // Every question is answered no, so a click on an open job's icon asks but leaves the job
    // open.
    platform.prompts.answer = false;
    // Checks the image before, clicks, lets queued work run, then checks the image after and how
    // many questions were asked.
    const auto click = [&](int before, int after, std::size_t questions) {
        SCOPED_TRACE(before);
        ASSERT_EQ(window->trayImage(), before);
        // A known status is set first, so a click that must not touch the status line can be seen
        // to have left it alone.
        window->showStatus("before", 3);
        platform.prompts.questions.clear();
        window->TrayIconClick();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->trayImage(), after);
        // Only an open job's click asks to set the document; the others leave the status alone.
        EXPECT_EQ(platform.prompts.questions.size(), questions);
        if (questions == 0) {
            EXPECT_EQ(window->statusLine().text(), QStringLiteral("before"));
        }
    };
    // With no job, a click changes nothing and asks nothing.
    click(2, 2, 0);
    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    // With an open job, the click asks once. Answered no, the image stays 1.
    click(1, 1, 1);
    // A job without pages gives no PDF: the failure is acknowledged by a click.
    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 0; }));
    // After the failure shown by image 0, a click returns to 2 without asking.
    click(0, 2, 0);
}

TEST_F(WindowTest, AScanWaitsForTheListOfScanners)
{
    // With a default device stored, opening a PDF can go ahead without asking which scanner to
    // use.
    settings.cache->setDefaultDevice("Scanner A");
    start(true, simulated({"Scanner A"}));
    // start is used instead of create, so the PDF is requested while the scanner list is still
    // being gathered.
    ASSERT_TRUE(window->twainComponent().IsListing());
    window->acPDFActionExecute();
    // The request waits with image 2 and a looking-for-scanners status. It goes ahead by itself
    // once the list is in, using the stored device.
    EXPECT_EQ(window->statusLine().text(), QStringLiteral("Looking for scanners..."));
    EXPECT_EQ(window->trayImage(), 2);
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    EXPECT_EQ(window->scanner().SourceName, "Scanner A");
}

TEST_F(WindowTest, CloseHidesAndOnlyExitSavesAndEnds)
{
    create(true);
    // The window is shown first so that close has something to hide.
    window->restoreFromTray();
    ASSERT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->ExitRequested);

    // The settings file is removed, so finding the output folder in it again shows that Exit wrote
    // it.
    fs::remove(home.config() / "pagewren" / "appcache.dat");
    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    window->acExitExecute();
    // exitDone has been emitted once by the time acExitExecute returns.
    EXPECT_EQ(done.size(), 1);
    EXPECT_TRUE(window->ExitRequested);
    EXPECT_NE(settingsFile().find("<output_folder>"), std::string::npos);
}

TEST_F(WindowTest, PlacementIsHeldToTheSizeLimits)
{
    // The stored height of 200 and width of 300 lie outside the limits; the left edge of 40 lies
    // inside them.
    storePlacement({{"util_Height", 200}, {"util_Width", 300}, {"util_Left", 40}});
    create(true);
    window->restoreFromTray();
    // Outer sizes: frame and title bar included.
    EXPECT_EQ(window->frameGeometry().height(), window->maximumOuterHeight());
    EXPECT_EQ(window->frameGeometry().width(), 425);
    EXPECT_EQ(window->frameGeometry().x(), 40);

    // What the window saves it reads back at the next start.
    window->resizeOuter(80);
    window.reset();
    EXPECT_EQ(storedInt("util_Height"), 80);
    EXPECT_EQ(storedInt("util_Width"), 425);
}

TEST_F(WindowTest, AStoredHeightIsAnOuterOneWithinTheLimits)
{
    struct Case {
        std::optional<int> stored;
        // 0 and -1 are markers, because the limits are only known once the window exists.
        int expected; // 0: the least height, -1: the greatest
    };
    // No stored height and 10 both give the least height, 90 is kept as stored, and 200 gives the
    // greatest.
    for (const Case c : {Case{std::nullopt, 0}, Case{10, 0}, Case{90, 90}, Case{200, -1}}) {
        SCOPED_TRACE(c.stored.value_or(-1));
        window.reset();
        // Removing the registry file each round keeps one case's stored height from reaching the
        // next case.
        fs::remove(settings.registry.filePath());
        if (c.stored)
            storePlacement({{"util_Height", *c.stored}});
        settings.restart();
        create(true);
        window->restoreFromTray();
        ASSERT_EQ(window->minimumOuterHeight(), TUIPGWN::kMinHeight);
        // kMaxHeight is only a lower bound for the greatest outer height, so this uses ASSERT_GE
        // rather than equality.
        ASSERT_GE(window->maximumOuterHeight(), TUIPGWN::kMaxHeight);
        const int expected = c.expected == 0    ? window->minimumOuterHeight()
                             : c.expected == -1 ? window->maximumOuterHeight()
                                                : c.expected;
        EXPECT_EQ(window->frameGeometry().height(), expected);
        EXPECT_EQ(window->frameGeometry().width(), TUIPGWN::kWidth);
        // The frame is not part of the window's own area.
        EXPECT_LT(window->height(), window->frameGeometry().height());
    }
}

TEST_F(WindowTest, RowsShowWholeOrNotAtAll)
{
    create(true);
    window->restoreFromTray();
    const auto edits = window->findChildren<LineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    const auto* memo = window->findChild<QTextEdit*>();
    ASSERT_NE(memo, nullptr);
    // Maps a widget's rectangle into the window's coordinates, so it can be compared with
    // window->rect().
    const auto placeOf = [&](const QWidget* widget) {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    };
    // Every outer height from the least to the greatest is tried, one pixel at a time.
    for (int height = window->minimumOuterHeight(); height <= window->maximumOuterHeight();
         ++height) {
        SCOPED_TRACE(height);
        window->resizeOuter(height);
        // processEvents lets the layout take the new size before any geometry is read.
        QCoreApplication::processEvents();
        ASSERT_EQ(window->frameGeometry().height(), height);
        const QRect inside = window->rect();
        // The status line is whole at every height.
        EXPECT_TRUE(inside.contains(placeOf(memo)));
        int shown = 0;
        for (const LineEdit* edit : edits) {
            // An edit shows exactly when all of it fits.
            EXPECT_EQ(edit->isVisible(), inside.contains(placeOf(edit)));
            shown += edit->isVisible() ? 1 : 0;
        }
        // At the least height neither edit fits, and at the greatest height both do.
        if (height == window->minimumOuterHeight()) {
            EXPECT_EQ(shown, 0);
        }
        if (height == window->maximumOuterHeight()) {
            EXPECT_EQ(shown, 2);
        }
    }
}

TEST_F(WindowTest, TheFirstStartAndCenterPlaceTheWindowInTheMiddleOfItsScreen)
{
    create(true);
    window->restoreFromTray();
    const QRect area = window->screen()->availableGeometry();
    // Centring uses the outer frame within the screen's available area, and integer division
    // rounds an odd remainder down. For example, an area 1920 wide at x 0 with a 425-wide frame
    // gives x = 1495 / 2 = 747.
    const auto expectCentred = [&] {
        const QRect outer = window->frameGeometry();
        EXPECT_EQ(outer.x(), area.x() + (area.width() - outer.width()) / 2);
        EXPECT_EQ(outer.y(), area.y() + (area.height() - outer.height()) / 2);
    };
    expectCentred();
    // The window is moved off centre, and acCenterExecute must bring it back to exactly the same
    // place.
    window->move(area.x() + 3, area.y() + 5);
    window->acCenterExecute();
    expectCentred();
}

TEST_F(WindowTest, AMovedWindowStaysMovedAfterActivationAndRestart)
{
    create(true);
    window->restoreFromTray();
    // As the window manager moves it: no mouse over the window.
    window->move(123, 77);
    // The activation event is sent straight to the window, and it must not move the window back.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    EXPECT_EQ(window->pos(), QPoint(123, 77));
    // Waits until the moved position has reached the registry before reading it.
    settle();
    EXPECT_EQ(storedInt("util_Left"), 123);
    EXPECT_EQ(storedInt("util_Top"), 77);

    // The next start reads the stored position and places the window there again.
    restart(true);
    window->restoreFromTray();
    EXPECT_EQ(window->pos(), QPoint(123, 77));
}

TEST_F(WindowTest, WithoutATrayAMinimisedWindowComesBackNormalAndStaysSo)
{
    // An older version stored the minimised state.
    storePlacement({{"util_WindowState", 1}});
    create(false);
    // Without a tray, a stored minimised state is not applied at start, and the menu offers
    // Minimize.
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(minMaxCaption(), QStringLiteral("Minimize"));

    // acMinMaxExecute toggles the state, and the caption follows it.
    window->acMinMaxExecute();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(minMaxCaption(), QStringLiteral("Restore"));
    settle();
    // Even while minimised the stored state is 0, so a later start never comes up minimised.
    EXPECT_EQ(storedInt("util_WindowState"), 0);

    // The taskbar gives it back, as the window manager does.
    window->setWindowState(Qt::WindowNoState);
    // The caption follows a state change made outside the menu as well.
    EXPECT_EQ(minMaxCaption(), QStringLiteral("Minimize"));
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    EXPECT_FALSE(window->isMinimized());

    // Minimised by the window manager, then Restore from the menu.
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(minMaxCaption(), QStringLiteral("Restore"));
    window->acMinMaxExecute();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(minMaxCaption(), QStringLiteral("Minimize"));

    // Minimised at the moment of restart, the window still comes up normal and visible.
    window->setWindowState(Qt::WindowMinimized);
    restart(false);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, AConfirmationOpenWhileTheWindowHidesKeepsItsAnswerForTheUser)
{
    PW_SKIP_WINDOW_SCAN_UNDER_THREAD_SANITIZER();
    // Real message boxes, answered by a click as the user would.
    MessageBoxPrompts realBoxes;
    // The same platform, except that its prompts are real message boxes.
    const Platform withBoxes{platform.environment, platform.folders, platform.shell, realBoxes,
                             platform.program};
    settings.cache->setDefaultDevice("Scanner A");
    // Two pages and a stored default device, so the scan starts without asking which scanner to
    // use.
    start(true, simulated({"Scanner A"}, 2), -1, &withBoxes);
    ASSERT_TRUE(waitFor([&] { return !window->twainComponent().IsListing(); }));
    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    window->restoreFromTray();

    // A QPointer becomes null if its box is deleted, so later reads of seen never touch a
    // destroyed box.
    QPointer<QMessageBox> seen;
    bool openAfterHiding = false;
    QTimer watch;
    watch.setInterval(10);
    // Every 10 ms the watch looks for a visible message box. On the first one it hides the window
    // to the tray, notes whether the box is still up, then clicks Yes.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Once seen is set, the watch never acts on a box again, including the same one on a
            // later tick.
            if (!box || !box->isVisible() || seen)
                continue;
            seen = box;
            window->minimizeToTray();
            QCoreApplication::processEvents();
            openAfterHiding = box->isVisible();
            box->button(QMessageBox::Yes)->click();
        }
    });
    watch.start();
    // The scan's confirmation shows in a real box. Only the Yes click lets the scan go on and feed
    // both pages.
    window->acScanExecute();
    ASSERT_TRUE(waitFor([&] { return window->job().ImageCount == 2; }));
    EXPECT_TRUE(openAfterHiding);
    // If no box was seen, the fallback title lets this line pass, and the openAfterHiding check
    // above is what fails.
    EXPECT_EQ(seen ? seen->windowTitle() : QStringLiteral("Confirm"), QStringLiteral("Confirm"));
    // Answering the box does not show the window again.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, TheScannerListOpenWhileTheWindowHidesKeepsTheUsersChoice)
{
    create(true, {"Scanner A", "Scanner B"});
    window->restoreFromTray();
    window->acSourceExecute();
    // The selection is found by polling the top-level widgets until a visible TUITWAINDeviceSelect
    // appears.
    TUITWAINDeviceSelect* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TUITWAINDeviceSelect*>(widget);
                found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    }));
    // Hiding the window leaves the selection open, and nothing is stored until the user picks.
    window->minimizeToTray();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(settings.cache->getDefaultDevice(), "");
    // Picking and closing the selection stores the choice even though the window is hidden.
    dialog->SetDefaultDevice("Scanner B");
    dialog->hide();
    ASSERT_TRUE(waitFor([&] { return settings.cache->getDefaultDevice() == "Scanner B"; }));
}

TEST_F(WindowTest, TheStartsBalloonGoesOutOnceTheIconIsInTheTray)
{
    struct Case {
        bool firstStart;
        int hostDelayMs; // a tray host that answers at once, or after the message's time
        const char* balloon;
    };
    for (const Case c :
         {Case{true, 0, nullptr}, Case{false, 0, "Ready..."}, Case{false, 3500, "Ready..."}}) {
        SCOPED_TRACE(c.hostDelayMs);
        window.reset();
        settings.restart();
        // The flag records whether the hint was already shown, which is how a later start is told
        // apart from a first one.
        settings.cache->setMinMsgDisplayed(!c.firstStart);
        start(true, simulated({"Scanner A"}), c.hostDelayMs);
        QSignalSpy balloons(&window->trayIcon(), &TrayIcon::balloonShown);
        // Even a delay of 0 goes through the event loop, so the icon is not attached yet when
        // start returns.
        EXPECT_FALSE(window->trayIcon().attached());
        ASSERT_TRUE(waitFor([&] { return window->trayIcon().attached(); }));
        // Exactly one balloon is sent once the icon is attached; nothing is lost or doubled while
        // waiting for the host.
        ASSERT_EQ(balloons.size(), 1);
        EXPECT_EQ(balloons[0][0].toString().toStdString(), c.balloon ? c.balloon : kHint);
    }
}

TEST_F(WindowTest, WithoutATrayEveryActionWorksFromTheWindowsMenus)
{
    PW_SKIP_WINDOW_SCAN_UNDER_THREAD_SANITIZER();
    // As on a Wayland desktop without a tray host: the window's menus are the only way in.
    settings.cache->setDefaultDevice("Scanner A");
    start(false, simulated({"Scanner A", "Scanner B"}, 3));
    ASSERT_TRUE(waitFor([&] { return !window->twainComponent().IsListing(); }));
    ASSERT_TRUE(window->isVisible());
    // Finds an action by menu title and caption. An action that is missing is recorded as a
    // failure and gives nullptr.
    const auto item = [&](const char* menuTitle, const char* caption) -> QAction* {
        for (QAction* action : menu(QString::fromLatin1(menuTitle))->actions())
            if (action->text() == QString::fromLatin1(caption))
                return action;
        ADD_FAILURE() << menuTitle << " > " << caption;
        return nullptr;
    };

    // Open PDF opens a job, Scan feeds all three pages, and Close PDF finishes the job and returns
    // to image 2.
    item("Action", "Open PDF")->trigger();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    QAction* scan = item("Action", "Scan");
    ASSERT_TRUE(scan->isVisible());
    scan->trigger();
    ASSERT_TRUE(
        waitFor([&] { return window->job().ImageCount == 3 && !window->scanner().IsScanning(); }));
    item("Action", "Close PDF")->trigger();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 2; }));
    // Two shell calls are expected. The first starts with trash; the second names the finished PDF
    // after its first space, and that file must exist.
    const auto calls = platform.shell.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].rfind("trash ", 0), 0U);
    const std::string pdf = calls[1].substr(calls[1].find(' ') + 1);
    EXPECT_TRUE(fs::exists(pdf)) << pdf;

    // The answer is queued before Source is triggered, so it runs from the event loop once the
    // selection is on screen.
    QTimer::singleShot(50, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TUITWAINDeviceSelect*>(widget);
                dialog && dialog->isVisible()) {
                dialog->SetDefaultDevice("Scanner B");
                dialog->hide();
            }
    });
    item("Action", "Source")->trigger();
    ASSERT_TRUE(waitFor([&] { return settings.cache->getDefaultDevice() == "Scanner B"; }));

    item("Window", "Minimize")->trigger();
    EXPECT_TRUE(window->isMinimized());
    item("Window", "Restore")->trigger();
    EXPECT_FALSE(window->isMinimized());
    window->move(5, 5);
    item("Window", "Center")->trigger();
    EXPECT_NE(window->pos(), QPoint(5, 5));
    item("Window", "Start with the desktop")->trigger();
    // The autostart item stays disabled while its change is written; enabled again means the
    // change is done.
    ASSERT_TRUE(waitFor([&] { return window->autostartAction().isEnabled(); }));
    EXPECT_TRUE(window->autostartAction().isChecked());

    item("Help", "Help Doc")->trigger();
    // The help window is matched by class name through inherits.
    const auto helpShown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("pagewren::HelpWindow") && widget->isVisible())
                return true;
        return false;
    };
    // On failure the status line text is printed, since it may say why help did not open.
    EXPECT_TRUE(helpShown()) << window->statusLine().text().toStdString();
    item("Help", "About")->trigger();

    // With the job closed, Exit emits exitDone before the trigger returns.
    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    item("Action", "Exit")->trigger();
    EXPECT_EQ(done.size(), 1);
}

TEST_F(WindowTest, AnEscapedExceptionIsShownUnderTheApplicationsTitle)
{
    create(true);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pagewren"));
    // With the exception box cleared, ShowException opens a real message box.
    SetExceptionBox({});
    QString caption;
    QString text;
    // The checks right after ShowException rely on its box running its own event loop, in which
    // this zero-time timer reads the box and accepts it.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                caption = box->windowTitle();
                text = box->text();
                box->accept();
            }
    });
    ShowException("the disk is full");
    // The box's caption differs from the window title checked above.
    EXPECT_EQ(caption, QStringLiteral("Pagewren Utility"));
    EXPECT_EQ(text, QStringLiteral("the disk is full"));
}

TEST_F(WindowTest, StartWithTheDesktopWritesAndRemovesTheAutostartEntry)
{
    create(true);
    QAction& item = window->autostartAction();
    EXPECT_TRUE(item.isCheckable());
    EXPECT_FALSE(item.isChecked());
    EXPECT_TRUE(menu(QStringLiteral("Window"))->actions().contains(&item));

    // The entry is written in the autostart folder of the fixture's config home.
    const fs::path file = home.config() / "autostart" / "com.tallowmere.Pagewren.desktop";
    item.trigger();
    // The item is disabled while the entry is written; enabled again means the write is done.
    ASSERT_TRUE(waitFor([&] { return item.isEnabled(); }));
    EXPECT_TRUE(item.isChecked());
    ASSERT_TRUE(fs::exists(file));
    const std::string text = test::readFile(file);
    // The newline on each side makes this match a whole line, not part of one.
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    // Run from its build folder, the program has no installed entry: the entry runs it.
    EXPECT_NE(text.find("\nExec=\"/opt/pagewren/bin/pagewren\"\n"), std::string::npos) << text;
    std::string report;
    // desktop-file-validate must accept the written entry. Its output goes into report and is
    // printed on failure.
    EXPECT_EQ(test::runCommand("desktop-file-validate '" + file.string() + "'", &report), 0)
        << report;

    // After a restart the item is checked again, and triggering it removes the file.
    restart(true);
    EXPECT_TRUE(window->autostartAction().isChecked());
    window->autostartAction().trigger();
    ASSERT_TRUE(waitFor([&] { return window->autostartAction().isEnabled(); }));
    EXPECT_FALSE(window->autostartAction().isChecked());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(WindowTest, AnAutostartEntryThatCannotBeWrittenIsReportedAndStaysOff)
{
    create(true);
    // A file where the autostart folder should be.
    test::writeFile(home.config() / "autostart", "in the way");
    window->autostartAction().trigger();
    ASSERT_TRUE(waitFor([&] { return window->autostartAction().isEnabled(); }));
    EXPECT_FALSE(window->autostartAction().isChecked());
    // rfind with position 0 is a prefix test; the reason for the failure follows the colon.
    EXPECT_EQ(window->statusLine().text().toStdString().rfind(
                  "Start with the desktop could not be changed: ", 0),
              0U)
        << window->statusLine().text().toStdString();
}

TEST_F(WindowTest, EditsStoreTheirTextButNeverAnEmptyOne)
{
    create(true);
    window->setOutputFolderText("/srv/scans");
    window->setSubPathText("batch");
    EXPECT_EQ(settings.cache->getOutputFolder(), "/srv/scans");
    EXPECT_EQ(settings.cache->getSubPath(), "batch");
    // Empty texts are refused, so both settings and the file keep the last non-empty values.
    window->setOutputFolderText("");
    window->setSubPathText("");
    EXPECT_EQ(settings.cache->getOutputFolder(), "/srv/scans");
    EXPECT_EQ(settings.cache->getSubPath(), "batch");
    EXPECT_NE(settingsFile().find("<sub_path>batch</sub_path>"), std::string::npos);
}

TEST_F(WindowTest, EditsOpenTheirFoldersAndTheButtonBrowses)
{
    create(true);
    const fs::path folder = home.root() / "scans";
    fs::create_directories(folder / "job");
    window->setOutputFolderText(folder.string());
    window->setSubPathText("job");
    // Double-clicking each edit opens its folder through the shell, with the sub path taken under
    // the output folder. A sub path that does not exist opens nothing, so only two open calls are
    // recorded.
    window->txtOutputFolderDblClick();
    window->txtSubPathDblClick();
    window->setSubPathText("missing");
    window->txtSubPathDblClick();
    EXPECT_EQ(
        platform.shell.calls(),
        (std::vector<std::string>{"open " + folder.string(), "open " + (folder / "job").string()}));

    // The test shell returns this path from its browse dialog. The button puts it in the edit and
    // in the settings.
    platform.shell.browseAnswer = (home.root() / "picked").string();
    window->bbtnOpenImageClick();
    EXPECT_EQ(window->outputFolderText(), (home.root() / "picked").string());
    EXPECT_EQ(settings.cache->getOutputFolder(), (home.root() / "picked").string());
}

TEST_F(WindowTest, WithoutATrayTheWindowStaysAndTakesTheTrayWhenOneAppears)
{
    create(false);
    EXPECT_FALSE(window->inTray());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window->statusLine().text(),
              QStringLiteral("No system tray was found: Pagewren stays open in this window."));
    // The flag is stored even without a tray, so a tray that appears later does not bring the
    // hint.
    EXPECT_NE(settingsFile().find("<min_msg_displayed>1</min_msg_displayed>"), std::string::npos);

    // Closing puts it on the taskbar instead of hiding it into nothing.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());

    // The host reports a tray at once: the window moves into it, attaches the icon and becomes a
    // tool window.
    host->appear();
    EXPECT_TRUE(window->inTray());
    EXPECT_TRUE(window->trayIcon().attached());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    // Now that a tray is in use, closing hides the window instead of minimising it.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, AFailedSettingsSaveIsToldInTheStatusLineAndTheProgramGoesOn)
{
    create(true);
    // The settings folder becomes a file: saving a setting now fails.
    const fs::path folder = home.config() / "pagewren";
    // The whole settings folder is replaced by a file of the same name, so nothing can be created
    // inside it.
    fs::remove_all(folder);
    test::writeFile(folder, "in the way");
    window->setOutputFolderText("/srv/elsewhere");
    // The save runs in the background; its outcome is only in the status line once the saver is
    // idle.
    ASSERT_TRUE(waitFor([this] { return !window->settingsSaver().busy(); }));
    // The failure goes only to the status line, never to the exception box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(window->statusLine().text().startsWith(
        QStringLiteral("The settings could not be saved: Cannot create file")))
        << window->statusLine().text().toStdString();
    // The new folder is kept in memory even though it could not be stored.
    EXPECT_EQ(settings.cache->getOutputFolder(), "/srv/elsewhere");
    // The window still answers.
    window->TrayIconClick();
    EXPECT_EQ(window->trayImage(), 2);
}

TEST_F(WindowTest, ExitWhileClosingFinishesThePdfFirst)
{
    PW_SKIP_WINDOW_SCAN_UNDER_THREAD_SANITIZER();
    start(true, simulated({"Scanner A"}, 4));
    ASSERT_TRUE(waitFor([&] { return !window->twainComponent().IsListing(); }));
    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    window->acScanExecute();
    // Waits for both the end of the scan and all four pages, so the PDF is closed with a complete
    // job.
    ASSERT_TRUE(
        waitFor([&] { return !window->scanner().IsScanning() && window->job().ImageCount == 4; }));

    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    const std::string pdf = window->job().PdfPath;
    // The second acPDFActionExecute starts finishing the PDF, shown as image 3. Exit during that
    // waits: no exitDone and no ExitRequested until the PDF is done.
    window->acPDFActionExecute();
    window->acExitExecute();
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(window->ExitRequested);
    EXPECT_EQ(window->trayImage(), 3);
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
    EXPECT_TRUE(window->ExitRequested);
    std::string report;
    // qpdf's structural check and a page count of four show that the PDF was completed, not cut
    // short by the exit.
    EXPECT_TRUE(test::qpdfCheck(pdf, &report)) << report;
    EXPECT_EQ(test::pageSizes(pdf).size(), 4U);
}

TEST_F(WindowTest, ASettingsFileThatCannotBeReadIsReportedAndTheWindowComesUp)
{
    // A folder where the settings file should be: it can be neither read nor replaced.
    window.reset();
    // A folder at the settings file's path can be neither read as a file nor replaced by one.
    fs::create_directories(home.config() / "pagewren" / "appcache.dat");
    settings.restart();
    create(true);
    EXPECT_TRUE(window->inTray());
    // The window still finishes loading although the settings could not be read.
    EXPECT_TRUE(window->Loaded);
    EXPECT_EQ(window->statusLine().text().toStdString().rfind(
                  "The settings file could not be read, so changes will not be saved: ", 0),
              0U)
        << window->statusLine().text().toStdString();
    // The folder is left where it was, not removed or replaced.
    EXPECT_TRUE(fs::is_directory(home.config() / "pagewren" / "appcache.dat"));
    // Exit still ends the program.
    QSignalSpy done(window.get(), &TUIPGWN::exitDone);
    window->acExitExecute();
    EXPECT_EQ(done.size(), 1);
}

TEST_F(WindowTest, ADamagedSettingsFileIsKeptAsideAndReported)
{
    window.reset();
    // Unclosed markup makes the file unreadable as settings, so it is moved aside to a .bad name
    // that the status line reports.
    test::writeFile(home.config() / "pagewren" / "appcache.dat", "<AppCache><broken>");
    settings.restart();
    create(true);
    const std::string text = window->statusLine().text().toStdString();
    EXPECT_NE(
        text.find("it was kept as " + (home.config() / "pagewren" / "appcache.dat.bad").string()),
        std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(home.config() / "pagewren" / "appcache.dat.bad"));
}

TEST_F(WindowTest, TheScannerSelectionAnswersLaterAndStoresTheChoice)
{
    create(true, {"Scanner A", "Scanner B"});
    int answers = 0;
    // chooseDevice returns at once; the callback runs only when the user closes the selection.
    window->chooseDevice({"Scanner A", "Scanner B"}, [&] { ++answers; });
    // Nothing waits for the user: the selection is on the screen and the call has returned.
    TUITWAINDeviceSelect* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TUITWAINDeviceSelect*>(widget);
            dialog && dialog->isVisible())
            shown = dialog;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(answers, 0);
    // A second request while it is open shows no second selection.
    window->chooseDevice({"Scanner A", "Scanner B"}, [&] { answers += 10; });
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<TUITWAINDeviceSelect*>(widget) && widget->isVisible())
            ++visible;
    EXPECT_EQ(visible, 1);

    shown->SetDefaultDevice("Scanner B");
    // Closing the selection is the answer: the first callback runs once and the choice is stored.
    shown->hide();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(settings.cache->getDefaultDevice(), "Scanner B");
}

TEST_F(WindowTest, ExitDuringAScanEndsAtOnce)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    // In a process of its own: the scanner left behind keeps SANE busy for the rest of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Letter pages read slowly: without cancelling, the page in flight takes minutes.
            test::useSaneTestBackend(home, test::saneTestConf(215.95, 279.45,
                                                              "read-delay true\n"
                                                              "read-delay-duration 200000\n"));
            start(true, sane());
            window->acPDFActionExecute();
            if (!waitFor([&] { return window->trayImage() == 1; }))
                std::_Exit(2);
            window->acScanExecute();
            if (!waitFor([&] { return window->trayImage() == 4; }))
                std::_Exit(3);
            const auto started = std::chrono::steady_clock::now();
            window->acExitExecute();
            window.reset();
            // A generous bound: this checks for a hang, not for speed.
            const bool prompt =
                std::chrono::steady_clock::now() - started < std::chrono::seconds(30);
            const bool saved = settingsFile().find("<sub_path>") != std::string::npos;
            std::_Exit(prompt && saved ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowTest, SigtermDuringAScanEndsLikeExitAndLeavesTheJobToRecovery)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    // The scan's reader thread sets SIGTERM back to its default for the whole process while it
    // reads; the signal must still end the program the way Exit does.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            BlockExitSignals();
            test::useSaneTestBackend(home, test::saneTestConf(10, 10,
                                                              "read-delay true\n"
                                                              "read-delay-duration 200000\n"));
            start(true, sane());
            ExitSignals exitSignals;
            WireProgram(*QCoreApplication::instance(), *window, exitSignals);
            bool ended = false;
            QObject::connect(window.get(), &TUIPGWN::exitDone, [&] { ended = true; });
            window->acPDFActionExecute();
            if (!waitFor([&] { return window->trayImage() == 1; }))
                std::_Exit(2);
            window->acScanExecute();
            if (!waitFor([&] { return window->job().ImageCount >= 1; }))
                std::_Exit(3);
            ::kill(::getpid(), SIGTERM);
            if (!waitFor([&] { return ended; }, std::chrono::seconds(30)))
                std::_Exit(4);
            window.reset();
            std::_Exit(settingsFile().find("<sub_path>20") != std::string::npos ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");

    // The job is on disk with its pages, and the next start takes it up.
    const auto job = FindUnfinishedJob({(home.home() / "Desktop" / "Pagewren").string()});
    ASSERT_TRUE(job.has_value());
    EXPECT_GE(job->pages.size(), 1U);
}

TEST_F(WindowTest, AJobFromOpenToTheRevealedPdfWithLetterPages)
{
    PW_SKIP_UNDER_THREAD_SANITIZER();
    test::FileManagerOnBus fileManager(home.root() / "show-items.log");
    // The shell reveals for real, so the request travels over the bus to the file manager above.
    platform.shell.useRealReveal = true;
    test::useSaneTestBackend(home, test::saneTestConf(215.95, 279.45));
    // The road of a PDF without text; searchable PDFs have tests of their own.
    settings.cache->setSearchablePdf(false);
    start(true, sane());
    // With a fixed clock, the PDF and trash names are known in advance. Each name is the clock's
    // year, month, day, hour, minute and second written as digits.
    window->job().setClock([] { return QDateTime(QDate(2009, 10, 23), QTime(15, 30, 5)); });
    int completes = 0;
    // The original handler is kept and called after counting, so the window still handles each
    // completion.
    auto complete = window->scanner().OnScanComplete;
    window->scanner().OnScanComplete = [&](TVMKScan& sender) {
        ++completes;
        complete(sender);
    };

    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    window->acScanExecute();
    ASSERT_TRUE(waitFor([&] { return completes == 1; }, std::chrono::minutes(3)));
    EXPECT_EQ(window->job().ImageCount, 10);
    window->acPDFActionExecute();
    // Waits until image 3 (the PDF being finished) is gone; the long bound allows for all ten
    // pages.
    ASSERT_TRUE(waitFor([&] { return window->trayImage() != 3; }, std::chrono::minutes(3)));

    const fs::path pdf = home.home() / "Desktop" / "Pagewren" / "20091023153005.pdf";
    std::string report;
    EXPECT_TRUE(test::qpdfCheck(pdf, &report)) << report;
    const auto images = test::listImages(pdf);
    ASSERT_EQ(images.size(), 10U);
    for (const auto& image : images) {
        EXPECT_EQ(image.width, 2550);
        EXPECT_EQ(image.height, 3300);
        EXPECT_EQ(image.encoding, "jpeg");
    }
    EXPECT_EQ(test::pageSizes(pdf).size(), 10U);
    // The scanned images go to the trash under a folder named after the job, with a matching
    // trashinfo entry.
    EXPECT_TRUE(fs::exists(home.data() / "Trash" / "files" / "20091023153005" / "img_001.tif"));
    EXPECT_TRUE(fs::exists(home.data() / "Trash" / "info" / "20091023153005.trashinfo"));
    ASSERT_TRUE(waitFor([&] { return !fileManager.requests().empty(); }));
    // The single request is the PDF's file URL followed by a bar and a newline.
    EXPECT_EQ(fileManager.requests(),
              QUrl::fromLocalFile(QString::fromStdString(pdf.string())).toString().toStdString() +
                  "|\n");
    EXPECT_EQ(window->trayImage(), 2);
    EXPECT_EQ(window->statusLine().text(), QStringLiteral("Ready..."));
}

// Separators become "-", so the order of items and separators can be compared as one list.
QStringList captions(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* item : actions)
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return texts;
}

// Remove Last Page sits beside Scan in the Action menu and the tray menu, and shows with a job.
TEST_F(WindowTest, RemoveLastPageSitsBesideScan)
{
    create(true);
    // The first menu-bar entry is the Action menu.
    QMenu* action = window->menuBar()->actions().front()->menu();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(captions(action->actions()).mid(0, 3),
              (QStringList{"Open PDF", "Scan", "Remove Last Page"}));
    // The tray menu puts Scan first, then Remove Last Page, then Open PDF.
    EXPECT_EQ(captions(window->trayMenu().actions()).mid(0, 3),
              (QStringList{"Scan", "Remove Last Page", "Open PDF"}));
    QAction* remove = action->actions().at(2);
    // Hidden while there is no job; it appears once a PDF is open.
    EXPECT_FALSE(remove->isVisible());

    window->acPDFActionExecute();
    ASSERT_TRUE(waitFor([&] { return window->trayImage() == 1; }));
    EXPECT_TRUE(remove->isVisible());
    EXPECT_TRUE(remove->isEnabled());
    // The job has no pages, so triggering it only reports that.
    remove->trigger();
    EXPECT_EQ(window->statusLine().text(), QStringLiteral("There is no page to remove."));
}

// The page cleaning in the Options menu, after the text's items: its switches are off until
// turned on, go to the job at once, are kept in the settings file and come back at the next start.
TEST_F(WindowTest, CleaningOptionsAreOffUntilTurnedOnAndKeptForTheNextStart)
{
    create(true);
    OptionsMenu& options = window->optionsMenu();
    EXPECT_EQ(captions(options.menu()->actions()),
              (QStringList{"Searchable PDF", "Text Languages", "-", "Straighten Pages",
                           "Leave Out Blank Pages"}));
    // Straighten Pages is shown only where CleanCopy can straighten.
    EXPECT_EQ(options.straightenPages()->isVisible(), CleanCopy::CanStraighten());
    for (const QAction* item : {options.straightenPages(), options.leaveOutBlankPages()}) {
        EXPECT_TRUE(item->isCheckable());
        EXPECT_FALSE(item->isChecked());
    }
    // A default PageCleaning has both switches off.
    EXPECT_EQ(window->job().cleaning(), PageCleaning{});

    options.leaveOutBlankPages()->trigger();
    // The first field follows Straighten Pages and the second Leave Out Blank Pages; the job takes
    // the change as soon as it is triggered.
    EXPECT_EQ(window->job().cleaning(), (PageCleaning{false, true}));
    std::string file = settingsFile();
    EXPECT_NE(file.find("<leave_out_blank_pages>1</leave_out_blank_pages>"), std::string::npos)
        << file;
    // Straightening can only be turned on where it is available.
    if (CleanCopy::CanStraighten()) {
        options.straightenPages()->trigger();
        EXPECT_EQ(window->job().cleaning(), (PageCleaning{true, true}));
        file = settingsFile();
        EXPECT_NE(file.find("<straighten_pages>1</straighten_pages>"), std::string::npos) << file;
    }

    // After a restart both switches come back as stored, and the job gets them too.
    window.reset();
    settings.restart();
    create(true);
    EXPECT_EQ(window->optionsMenu().leaveOutBlankPages()->isChecked(), true);
    EXPECT_EQ(window->optionsMenu().straightenPages()->isChecked(), CleanCopy::CanStraighten());
    EXPECT_EQ(window->job().cleaning(), (PageCleaning{CleanCopy::CanStraighten(), true}));

    // Turning a switch off is written as 0, not dropped from the file.
    window->optionsMenu().leaveOutBlankPages()->trigger();
    EXPECT_FALSE(window->job().cleaning().leaveOutBlank);
    EXPECT_NE(settingsFile().find("<leave_out_blank_pages>0</leave_out_blank_pages>"),
              std::string::npos);
}

TEST_F(WindowTest, TheOptionsMenuSitsBetweenWindowAndHelpAndInTheTrayMenuAfterSource)
{
    create(true);
    QStringList bar;
    for (const QAction* item : window->menuBar()->actions())
        bar << item->text();
    EXPECT_EQ(bar, (QStringList{"Action", "Window", "Options", "Help"}));
    const QStringList tray = captions(window->trayMenu().actions());
    const auto source = tray.indexOf(QStringLiteral("Source"));
    ASSERT_GE(source, 0) << tray.join(',').toStdString();
    // value returns an empty string past the end, so Source as the last item fails this check
    // instead of reading out of range.
    EXPECT_EQ(tray.value(source + 1), QStringLiteral("Options"));
}

#ifdef PW_OCR_PROGRAM
class TextOptionsTest : public WindowTest {
protected:
    // The window finds pagewren-ocr as the program in the build tree does.
    void startWithRecognizer()
    {
        // For example, if PW_OCR_PROGRAM is /b/ocr/pagewren-ocr, then AppDir becomes /b/app/ with
        // its trailing slash.
        settings.shared->AppDir =
            (std::filesystem::path(PW_OCR_PROGRAM).parent_path().parent_path() / "app").string() +
            "/";
        create(true);
        // The languages are listed in the background.
        ASSERT_TRUE(waitFor([this] {
            const QList<QAction*> languages = languagesMenu()->actions();
            return languages.isEmpty() || languages.front()->text() != "Looking for languages...";
        }));
    }

    QMenu* languagesMenu() { return window->optionsMenu().textLanguages(); }

    QAction* searchableItem() { return window->optionsMenu().searchablePdf(); }
};

TEST_F(TextOptionsTest, AFirstStartMakesSearchablePdfsInTheInstalledLanguageAndStoresIt)
{
    startWithRecognizer();
    // A first start with eng installed turns searchable PDFs on, and the job makes them.
    EXPECT_TRUE(searchableItem()->isChecked());
    EXPECT_EQ(window->optionsMenu().languages(), StringList{"eng"});
    EXPECT_TRUE(window->job().makesSearchablePdfs());
    // The decision is stored as an explicit true, along with the chosen language.
    EXPECT_EQ(settings.cache->getSearchablePdf(), std::optional<bool>(true));
    EXPECT_EQ(settings.cache->getTextLanguages(), "eng");

    // Turned off by the user: stored, and the job makes PDFs without text.
    searchableItem()->trigger();
    EXPECT_FALSE(window->job().makesSearchablePdfs());
    EXPECT_EQ(settings.cache->getSearchablePdf(), std::optional<bool>(false));
    // The choice lasts: a later start keeps it off.
    window.reset();
    settings.restart();
    startWithRecognizer();
    EXPECT_FALSE(searchableItem()->isChecked());
    EXPECT_FALSE(window->job().makesSearchablePdfs());
}

TEST_F(TextOptionsTest, WithoutLanguageDataSearchablePdfsAreOffAndCannotBeTurnedOn)
{
    std::filesystem::create_directories(home.root() / "no-data");
    // TESSDATA_PREFIX points Tesseract at an empty folder, so no language data is found.
    home.setVariable("TESSDATA_PREFIX", (home.root() / "no-data").string());
    startWithRecognizer();
    const QList<QAction*> languages = languagesMenu()->actions();
    ASSERT_EQ(languages.size(), 1);
    EXPECT_EQ(languages.front()->text(), "No language data installed");
    EXPECT_FALSE(searchableItem()->isEnabled());
    EXPECT_FALSE(searchableItem()->isChecked());
    EXPECT_FALSE(window->job().makesSearchablePdfs());
    // Nothing is stored, so the decision stays open for a later start that finds data.
    EXPECT_EQ(settings.cache->getSearchablePdf(), std::nullopt) << "nothing decided for the user";
}
#endif

} // namespace
} // namespace pagewren
