/*
 * Tests the device selection dialog: its fixed layout, how SetDefaultDevice preselects an entry,
 * how the list is replaced, and how a double click stores the choice in the application cache,
 * saves the window placement to the registry store and hides the dialog, while the close button
 * only hides it. DeviceSelectTest builds each dialog over the test home's own cache, registry
 * store and answering prompts, and counts every hidden signal. NetworkScannerSelectTest adds
 * network scanners by address through the request dialog against a loopback eSCL server, then
 * checks that they are listed after the sources, kept across a fresh cache and removable from a
 * context menu. The dialog is driven by synthesized mouse events and local event loops.
 */
#include "scan/TWAINDeviceSelect.h"

#include "EsclServer.h"
#include "ScanTestSupport.h"
#include "TestHome.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "scan/NetworkScanner.h"
#include "scan/NetworkScannerDialog.h"
#include "scan/NetworkScannerList.h"
#include "scan/NetworkScannerProbe.h"
#include "settings/AppCache.h"
#include "settings/RegValue.h"
#include "settings/RegistryStore.h"
#include "settings/VMKReg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>

namespace pagewren {
namespace {

using Texts = std::vector<std::string>;

// Text of the entry that opens the network scanner request; the tests expect it as the last row
// and never preselected.
const std::string kAdd = TUITWAINDeviceSelect::kAddNetworkScanner;

// The five registry names that hold the dialog's placement; a test checks that each still reads -1
// (unset) after a close without a double click.
const char* const kPlacementNames[] = {"util_dlg_Left", "util_dlg_Top", "util_dlg_Height",
                                       "util_dlg_Width", "util_dlg_WindowState"};

// A dialog over the settings and the registry store of the test's own home.
class DeviceSelectTest : public test::HomeTest {
protected:
    // Every dialog shares the fixture's cache, store and prompts, so a dialog created later reads
    // what an earlier one wrote.
    std::unique_ptr<TUITWAINDeviceSelect> makeDialog()
    {
        auto dialog = std::make_unique<TUITWAINDeviceSelect>(cache, store, prompts);
        // Counts every hidden signal; the tests reset hiddenCount per case and expect exactly one
        // per double click or close.
        QObject::connect(dialog.get(), &TUITWAINDeviceSelect::hidden, [this] { ++hiddenCount; });
        return dialog;
    }

    // The events a double click sends, at an entry or, for row -1, below the last entry.
    static void doubleClick(TUITWAINDeviceSelect& dialog, int row)
    {
        QListWidget& list = *dialog.lstTWAINDeviceSelect;
        QWidget* viewport = list.viewport();
        // For row -1 the point is 5 pixels in and 3 above the viewport's bottom, which lies on no
        // entry while the entries do not fill the viewport.
        const QPoint at = row >= 0 ? list.visualItemRect(list.item(row)).center()
                                   : QPoint(5, viewport->height() - 3);
        const QPointF global = viewport->mapToGlobal(QPointF(at));
        // The full press, release, double-click, release sequence lets the list handle the press,
        // and its selection change, before the double click, as with a real mouse.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // Press and double-click report the left button held; the releases report no button
            // held.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, QPointF(at), global, Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        }
    }

    void show(TUITWAINDeviceSelect& dialog)
    {
        dialog.show();
        // Processing events lets the show and layout take effect before geometry is read.
        QCoreApplication::processEvents();
    }

    // A default of -1 marks a name never written; none of the placements these tests store is -1.
    std::int32_t stored(const char* name) { return reg.GetInt(name, -1); }

    static Texts entries(const TUITWAINDeviceSelect& dialog)
    {
        Texts shown;
        for (int row = 0; row < dialog.lstTWAINDeviceSelect->count(); ++row)
            shown.push_back(dialog.lstTWAINDeviceSelect->item(row)->text().toStdString());
        return shown;
    }

    // Members are initialized in declaration order: folders needs environment, cache and store
    // need folders, and reg needs store and prompts, so reordering them would use members not yet
    // built.
    SystemEnvironment environment;
    XdgFolders folders{environment};
    TApplicationCache cache{folders};
    RegistryStore store{folders};
    test::AnsweringPrompts prompts;
    TVMKReg reg{store, prompts};
    int hiddenCount = 0;
};

TEST_F(DeviceSelectTest, FormAsLaidOut)
{
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->windowTitle(), "TWAIN Device Select");
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum size make the dialog a fixed 234 by 168.
    EXPECT_EQ(dialog->minimumSize(), QSize(234, 168));
    EXPECT_EQ(dialog->maximumSize(), QSize(234, 168));
    EXPECT_EQ(dialog->lblInst->text(), "Double Click Device Below to Select:");
    EXPECT_TRUE(dialog->lblInst->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(dialog->isHidden()); // created hidden
    // The placement is read while the dialog is constructed, so the flag is already set.
    EXPECT_TRUE(dialog->PlacementLoaded);

    show(*dialog);
    const QRect label = dialog->lblInst->geometry();
    const QRect list = dialog->lstTWAINDeviceSelect->geometry();
    EXPECT_EQ(label.top(), 0);
    EXPECT_EQ(label.width(), 234);
    // The list starts on the row right after the label and reaches the last row, 167, of the
    // 168-pixel height.
    EXPECT_EQ(list.top(), label.bottom() + 1);
    EXPECT_EQ(list.bottom(), 167);
    EXPECT_EQ(list.width(), 234);
}

TEST_F(DeviceSelectTest, PreselectionRules)
{
    struct Case {
        const char* name;
        Texts entries;
        Texts defaults; // SetDefaultDevice calls, in order
        int row;        // selected row; -1 for none
    };
    // Matching is exact and case-sensitive, the last equal entry wins, and a name with no equal
    // entry leaves the earlier selection as it was.
    const Case cases[] = {
        {"equal entry", {"Model 7 TWAIN", "Other"}, {"Other"}, 1},
        {"letter case differs", {"Model 7 TWAIN", "Other"}, {"model 7 twain"}, -1},
        {"part of an entry", {"Model 7 TWAIN"}, {"Model 7"}, -1},
        {"the last equal entry", {"A", "B", "A"}, {"A"}, 2},
        {"no equal entry keeps the selection", {"A", "B"}, {"B", "Z"}, 1},
        {"empty list", {}, {"A"}, -1},
        {"empty name", {"A", ""}, {""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = makeDialog();
        dialog->SetDeviceList(c.entries);
        // The entry that adds a network scanner comes last, and is never preselected.
        ASSERT_EQ(dialog->lstTWAINDeviceSelect->count(), static_cast<int>(c.entries.size()) + 1);
        // The add entry equals this name exactly yet stays unselected, and the later calls start
        // from there.
        dialog->SetDefaultDevice(kAdd);
        for (const auto& name : c.defaults)
            dialog->SetDefaultDevice(name);
        const auto selected = dialog->lstTWAINDeviceSelect->selectedItems();
        // With nothing selected GetDefaultDevice gives an empty string.
        if (c.row < 0) {
            EXPECT_TRUE(selected.isEmpty());
            EXPECT_EQ(dialog->GetDefaultDevice(), "");
        } else {
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(dialog->lstTWAINDeviceSelect->row(selected.front()), c.row);
            EXPECT_EQ(dialog->GetDefaultDevice(), c.entries[static_cast<std::size_t>(c.row)]);
        }
    }
}

TEST_F(DeviceSelectTest, ListIsReplacedInOrder)
{
    auto dialog = makeDialog();
    dialog->SetDeviceList({"one", "two"});
    dialog->SetDeviceList({"b", "a", "b"});
    QStringList shown;
    for (int row = 0; row < dialog->lstTWAINDeviceSelect->count(); ++row)
        shown << dialog->lstTWAINDeviceSelect->item(row)->text();
    // The second call replaces the first list rather than appending, keeps duplicates and order,
    // and puts the add entry last again.
    EXPECT_EQ(shown, (QStringList{"b", "a", "b", QString::fromStdString(kAdd)}));
}

TEST_F(DeviceSelectTest, DoubleClickStoresTheChoiceSavesThePlacementAndHides)
{
    struct Case {
        const char* name;
        Texts entries;
        int row; // double-clicked row; -1 below the entries
        std::string device;
    };
    const Case cases[] = {
        {"an entry", {"Model 7 TWAIN", "Other"}, 1, "Other"},
        {"no entry selected", {"Model 7 TWAIN"}, -1, "Kept"},
        {"empty list", {}, -1, "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Kept" is set anew for each case; the cases without an entry show that it is not
        // overwritten.
        cache.setDefaultDevice("Kept");
        hiddenCount = 0;
        auto dialog = makeDialog();
        dialog->SetDeviceList(c.entries);
        // "Kept" is not in the list, so nothing is preselected, which is why GetDefaultDevice
        // reads "" in those cases.
        dialog->SetDefaultDevice(cache.getDefaultDevice());
        show(*dialog);
        // Moving after showing makes the saved Left and Top, 40 and 50, come from this move rather
        // than the loaded placement.
        dialog->move(40, 50);
        QCoreApplication::processEvents();

        // The way the window waits for it: a local event loop until the dialog is hidden.
        QEventLoop loop;
        QObject::connect(dialog.get(), &TUITWAINDeviceSelect::hidden, &loop, &QEventLoop::quit);
        // A zero timer runs the double click inside loop.exec, once the loop can already catch
        // hidden.
        QTimer::singleShot(0, dialog.get(), [&] { doubleClick(*dialog, c.row); });
        // Ends the loop after a minute if hidden never comes, so a failing case fails instead of
        // hanging.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();

        EXPECT_TRUE(dialog->isHidden());
        EXPECT_EQ(hiddenCount, 1);
        EXPECT_EQ(cache.getDefaultDevice(), c.device);
        EXPECT_EQ(dialog->GetDefaultDevice(), c.device == "Kept" ? "" : c.device);
        EXPECT_EQ(stored("util_dlg_Left"), 40);
        EXPECT_EQ(stored("util_dlg_Top"), 50);
        // Height and width are saved as the frame geometry, which includes the window frame.
        EXPECT_EQ(stored("util_dlg_Height"), dialog->frameGeometry().height());
        EXPECT_EQ(stored("util_dlg_Width"), dialog->frameGeometry().width());
        // 0 is the normal window state.
        EXPECT_EQ(stored("util_dlg_WindowState"), 0);
    }
    // No notice was raised to the user on any of these paths.
    EXPECT_TRUE(prompts.notices.empty());
}

TEST_F(DeviceSelectTest, PlacementIsLoadedAtCreationAndSavedOnlyOnDoubleClick)
{
    {
        // Nothing stored: the designed place and size, normal state; closing saves nothing.
        auto dialog = makeDialog();
        // With nothing stored the dialog sits at 0,0 at its designed size.
        EXPECT_EQ(dialog->pos(), QPoint(0, 0));
        EXPECT_EQ(dialog->size(), QSize(234, 168));
        EXPECT_EQ(dialog->windowState(), Qt::WindowNoState);
        show(*dialog);
        dialog->move(70, 80);
        // A close without a double click writes none of the five names, so each still reads -1.
        dialog->close();
        for (const char* name : kPlacementNames)
            EXPECT_EQ(stored(name), -1) << name;
    }

    // Only Left, Top and WindowState are written; the size comes back as the fixed 234 by 168
    // regardless.
    TRegValue value;
    for (const auto& [name, number] :
         {std::pair{"util_dlg_Left", 120}, {"util_dlg_Top", 90}, {"util_dlg_WindowState", 0}}) {
        IntRegValue(number, value);
        reg.SetValue(name, value);
    }
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->pos(), QPoint(120, 90));
    EXPECT_EQ(dialog->size(), QSize(234, 168));

    show(*dialog);
    dialog->move(10, 20);
    // Closing after the move does not save, so 120 and 90 remain.
    dialog->close();
    EXPECT_EQ(stored("util_dlg_Left"), 120);
    EXPECT_EQ(stored("util_dlg_Top"), 90);

    // SavePlacement before the placement is loaded writes nothing.
    dialog->PlacementLoaded = false;
    dialog->SavePlacement();
    EXPECT_EQ(stored("util_dlg_Left"), 120);
    dialog->PlacementLoaded = true;
    // With the flag set again, the position moved to earlier, 10, is written.
    dialog->SavePlacement();
    EXPECT_EQ(stored("util_dlg_Left"), 10);
}

TEST_F(DeviceSelectTest, CloseButtonOnlyHides)
{
    cache.setDefaultDevice("Kept");
    auto dialog = makeDialog();
    dialog->SetDeviceList({"Model 7 TWAIN", "Other"});
    dialog->SetDefaultDevice("Kept");
    show(*dialog);
    // Setting the current row and calling the click handler directly stands in for a single click,
    // which keeps the dialog visible.
    dialog->lstTWAINDeviceSelect->setCurrentRow(0); // a single click only moves the selection
    dialog->lstTWAINDeviceSelectClick();
    EXPECT_TRUE(dialog->isVisible());

    // QPointer turns null if the dialog is deleted, so alive shows that the close did not destroy
    // it.
    QPointer<TUITWAINDeviceSelect> alive(dialog.get());
    // close returns false: the close is refused and the dialog only hidden.
    EXPECT_FALSE(dialog->close());
    QCoreApplication::processEvents();

    ASSERT_TRUE(alive);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(hiddenCount, 1);
    // The caller reads the choice; the dialog itself stored nothing.
    EXPECT_EQ(dialog->GetDefaultDevice(), "Model 7 TWAIN");
    EXPECT_EQ(cache.getDefaultDevice(), "Kept");
}

class NetworkScannerSelectTest : public DeviceSelectTest {
protected:
    // AutoSave is set on the cache for every test of this fixture; the restart test reads the list
    // back through a second cache over the same folders.
    NetworkScannerSelectTest() { cache.AutoSave = true; }

    static NetworkScanner escl(const std::string& name, const std::string& url)
    {
        return NetworkScanner{NetworkScanner::Protocol::Escl, name, url};
    }

    // A fresh NetworkScannerList over the cache reflects what was stored, independent of the
    // dialog's list.
    std::vector<NetworkScanner> storedScanners() { return NetworkScannerList(cache).scanners(); }

    // Runs the event loop until the condition holds; false when it still did not after a minute.
    static bool waitFor(const std::function<bool()>& condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > 60000)
                return false;
            // A 10 ms local loop per check keeps timers, socket replies and deletions processed
            // while waiting; past 60000 ms the wait gives up.
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // A UDP port with nothing behind it, for WSD discovery to be refused at once.
    static std::uint16_t closedUdpPort()
    {
        QUdpSocket socket;
        // Port 0 lets the system pick a free port; the socket closes on return, leaving nothing
        // bound there.
        socket.bind(QHostAddress::LocalHost, 0);
        return socket.localPort();
    }

    // Double-clicks "Add a network scanner...", types the address and presses Add; then waits
    // until the search has ended. The request dialog, or nullptr once it has closed.
    NetworkScannerDialog* addByAddress(TUITWAINDeviceSelect& dialog, const std::string& address)
    {
        // The last row is always the add entry.
        doubleClick(dialog, dialog.lstTWAINDeviceSelect->count() - 1);
        NetworkScannerDialog* request = dialog.networkScannerDialog();
        EXPECT_TRUE(request && request->isVisible());
        if (!request)
            return nullptr;
        // The selection dialog waits for no answer: it stays as it was, open.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(hiddenCount, 0);
        // Window modality blocks input to the selection dialog without a nested loop, so the
        // caller returns at once.
        EXPECT_EQ(request->windowModality(), Qt::WindowModal);
        // A 2-second timeout and the closed WSD port make a search with no answer end quickly.
        request->probe().setTimeout(std::chrono::seconds(2));
        request->probe().setWsdPort(closedUdpPort());
        request->txtAddress->setText(QString::fromStdString(address));
        request->buttons->button(QDialogButtonBox::Ok)->click();
        // Tracked by QPointer because a successful request closes and is deleted.
        QPointer<NetworkScannerDialog> watched(request);
        EXPECT_TRUE(waitFor([&] { return !watched || !watched->isSearching(); }));
        QCoreApplication::processEvents();
        // Flushing deferred deletions makes a deleted request actually go, so watched becomes null
        // and nullptr is returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watched;
    }
};

TEST_F(NetworkScannerSelectTest, AddedScannersAreListedAfterTheSources)
{
    const auto office = escl("Office", "http://10.0.0.5/eSCL/");
    const auto hall = escl("Hall", "http://10.0.0.6/eSCL/");
    NetworkScannerList(cache).add(office);
    NetworkScannerList(cache).add(hall);
    auto dialog = makeDialog();
    // A source that is also an added scanner is listed once, where the sources are.
    dialog->SetDeviceList({"Model 7 TWAIN", hall.shownName()});
    EXPECT_EQ(entries(*dialog),
              (Texts{"Model 7 TWAIN", hall.shownName(), office.shownName(), kAdd}));

    dialog->SetDefaultDevice(office.shownName());
    EXPECT_EQ(dialog->GetDefaultDevice(), office.shownName());
    // Row 3 is the add entry, for which GetDefaultDevice gives an empty string.
    dialog->lstTWAINDeviceSelect->setCurrentRow(3);
    EXPECT_EQ(dialog->GetDefaultDevice(), "");
}

TEST_F(NetworkScannerSelectTest, AddingByAddress)
{
    test::EsclServer scanner(120, 160, "Loopback Scanner 3000");
    // A server that answers no request, for the case where nothing replies.
    test::LoopbackHttpServer silent([](const test::HttpRequest&) { return std::nullopt; });
    const std::string port = std::to_string(scanner.port());
    const NetworkScanner found = escl("Loopback Scanner 3000", scanner.url());

    struct Case {
        const char* name;
        std::string address;
        bool storedBefore;
        std::string message; // "" when the scanner is taken and the request closes
    };
    // The duplicate, with spaces and a trailing slash, is still the same scanner: the stored count
    // stays one and the name given by hand is kept.
    const Case cases[] = {
        {"host and port", "127.0.0.1:" + port, false, ""},
        {"the service's URL", "http://127.0.0.1:" + port + "/eSCL", false, ""},
        {"a duplicate", " http://127.0.0.1:" + port + "/eSCL/ ", true, ""},
        {"a wrong address", "127.0.0.1:port", false,
         "127.0.0.1:port is not a host name, an IP address or an http(s) URL."},
        {"nothing answering", "127.0.0.1:" + std::to_string(silent.port()), false,
         "No scanner answered at 127.0.0.1:" + std::to_string(silent.port()) + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the stored list per case gives every case the same start, plus the one
        // hand-named entry where storedBefore is set.
        cache.removeVar(NetworkScannerList::kKey);
        if (c.storedBefore)
            NetworkScannerList(cache).add(escl("Named by hand", scanner.url()));
        hiddenCount = 0;
        auto dialog = makeDialog();
        dialog->SetDeviceList({"Model 7 TWAIN"});
        show(*dialog);
        const Texts before = entries(*dialog);

        NetworkScannerDialog* request = addByAddress(*dialog, c.address);

        const auto scanners = storedScanners();
        if (!c.message.empty()) {
            // Nothing stored or listed; the address can be corrected.
            ASSERT_TRUE(request);
            EXPECT_EQ(request->lblMessage->text().toStdString(), c.message);
            EXPECT_TRUE(request->txtAddress->isEnabled());
            EXPECT_TRUE(scanners.empty());
            EXPECT_EQ(entries(*dialog), before);
            // Rejecting closes the request before the next case's dialog is made.
            request->reject();
            continue;
        }
        // Success closed and deleted the request.
        EXPECT_EQ(request, nullptr);
        ASSERT_EQ(scanners.size(), 1U);
        EXPECT_TRUE(scanners[0].sameScanner(found));
        const std::string shown = scanners[0].shownName();
        EXPECT_EQ(scanners[0].name, c.storedBefore ? "Named by hand" : found.name);
        EXPECT_EQ(entries(*dialog), (Texts{"Model 7 TWAIN", shown, kAdd}));
        // Selected, and chosen the way any entry is.
        EXPECT_EQ(dialog->GetDefaultDevice(), shown);
        EXPECT_TRUE(dialog->isVisible());
        // The added entry, row 1, is chosen by double click like any other: stored as the default
        // and the dialog hidden.
        doubleClick(*dialog, 1);
        EXPECT_EQ(cache.getDefaultDevice(), shown);
        EXPECT_EQ(hiddenCount, 1);
    }
}

TEST_F(NetworkScannerSelectTest, TheStoredListSurvivesARestart)
{
    test::EsclServer scanner;
    {
        auto dialog = makeDialog();
        dialog->SetDeviceList({});
        show(*dialog);
        // Leaving the scope destroys the first dialog; the new cache over the same folders must
        // find the added scanner.
        EXPECT_EQ(addByAddress(*dialog, "127.0.0.1:" + std::to_string(scanner.port())), nullptr);
    }
    TApplicationCache restarted{folders};
    TUITWAINDeviceSelect dialog(restarted, store, prompts);
    dialog.SetDeviceList({});
    EXPECT_EQ(entries(dialog),
              (Texts{escl("Loopback Scanner 3000", scanner.url()).shownName(), kAdd}));
}

TEST_F(NetworkScannerSelectTest, RemovingTakesOnlyThatScanner)
{
    const auto office = escl("Office", "http://10.0.0.5/eSCL/");
    const auto hall = escl("Hall", "http://10.0.0.6/eSCL/");
    NetworkScannerList(cache).add(office);
    NetworkScannerList(cache).add(hall);
    cache.setDefaultDevice(office.shownName());
    auto dialog = makeDialog();
    dialog->SetDeviceList({"Model 7 TWAIN"});
    show(*dialog);

    // Sources and the add entry have nothing to remove.
    dialog->removeNetworkScanner(0);
    dialog->removeNetworkScanner(3);
    EXPECT_EQ(entries(*dialog),
              (Texts{"Model 7 TWAIN", office.shownName(), hall.shownName(), kAdd}));

    // From the context menu of its entry.
    QListWidget& list = *dialog->lstTWAINDeviceSelect;
    // Emitting the signal at the entry's centre stands in for a right click on it.
    emit list.customContextMenuRequested(list.visualItemRect(list.item(1)).center());
    QMenu* menu = dialog->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Remove network scanner");
    menu->actions().front()->trigger();
    menu->close();

    EXPECT_EQ(entries(*dialog), (Texts{"Model 7 TWAIN", hall.shownName(), kAdd}));
    ASSERT_EQ(storedScanners().size(), 1U);
    EXPECT_TRUE(storedScanners()[0].sameScanner(hall));
    // It was the default: no scanner is chosen now, rather than one that was removed.
    EXPECT_EQ(cache.getDefaultDevice(), "");

    // A source has no context menu.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No menu is found only because the earlier menu was deleted by the deferred deletions just
    // flushed.
    emit list.customContextMenuRequested(list.visualItemRect(list.item(0)).center());
    EXPECT_EQ(dialog->findChild<QMenu*>(), nullptr);

    // Removing the last scanner leaves the list's stored value empty, not just an empty list.
    dialog->removeNetworkScanner(1);
    EXPECT_EQ(entries(*dialog), (Texts{"Model 7 TWAIN", kAdd}));
    EXPECT_TRUE(storedScanners().empty());
    EXPECT_EQ(cache.getVar(NetworkScannerList::kKey), "");
}

} // namespace
} // namespace pagewren
