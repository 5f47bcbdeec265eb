#include "scan/TWAINDeviceSelect.h"

#include "ScanTestSupport.h"
#include "TestHome.h"
#include "platform/SystemEnvironment.h"
#include "platform/XdgFolders.h"
#include "settings/AppCache.h"
#include "settings/RegValue.h"
#include "settings/RegistryStore.h"
#include "settings/VMKReg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace pagewren {
namespace {

using Texts = std::vector<std::string>;

const char* const kPlacementNames[] = {"util_dlg_Left", "util_dlg_Top", "util_dlg_Height",
                                       "util_dlg_Width", "util_dlg_WindowState"};

// A dialog over the settings and the registry store of the test's own home.
class DeviceSelectTest : public test::HomeTest {
protected:
    std::unique_ptr<TUITWAINDeviceSelect> makeDialog()
    {
        auto dialog = std::make_unique<TUITWAINDeviceSelect>(cache, store, prompts);
        QObject::connect(dialog.get(), &TUITWAINDeviceSelect::hidden, [this] { ++hiddenCount; });
        return dialog;
    }

    // The events a double click sends, at an entry or, for row -1, below the last entry.
    static void doubleClick(TUITWAINDeviceSelect& dialog, int row)
    {
        QListWidget& list = *dialog.lstTWAINDeviceSelect;
        QWidget* viewport = list.viewport();
        const QPoint at = row >= 0 ? list.visualItemRect(list.item(row)).center()
                                   : QPoint(5, viewport->height() - 3);
        const QPointF global = viewport->mapToGlobal(QPointF(at));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, QPointF(at), global, Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        }
    }

    void show(TUITWAINDeviceSelect& dialog)
    {
        dialog.show();
        QCoreApplication::processEvents();
    }

    std::int32_t stored(const char* name) { return reg.GetInt(name, -1); }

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
    EXPECT_EQ(dialog->minimumSize(), QSize(234, 168));
    EXPECT_EQ(dialog->maximumSize(), QSize(234, 168));
    EXPECT_EQ(dialog->lblInst->text(), "Double Click Device Below to Select:");
    EXPECT_TRUE(dialog->lblInst->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(dialog->isHidden()); // created hidden
    EXPECT_TRUE(dialog->PlacementLoaded);

    show(*dialog);
    const QRect label = dialog->lblInst->geometry();
    const QRect list = dialog->lstTWAINDeviceSelect->geometry();
    EXPECT_EQ(label.top(), 0);
    EXPECT_EQ(label.width(), 234);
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
        ASSERT_EQ(dialog->lstTWAINDeviceSelect->count(), static_cast<int>(c.entries.size()));
        for (const auto& name : c.defaults)
            dialog->SetDefaultDevice(name);
        const auto selected = dialog->lstTWAINDeviceSelect->selectedItems();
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
    EXPECT_EQ(shown, (QStringList{"b", "a", "b"}));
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
        cache.setDefaultDevice("Kept");
        hiddenCount = 0;
        auto dialog = makeDialog();
        dialog->SetDeviceList(c.entries);
        dialog->SetDefaultDevice(cache.getDefaultDevice());
        show(*dialog);
        dialog->move(40, 50);
        QCoreApplication::processEvents();

        // The way the window waits for it: a local event loop until the dialog is hidden.
        QEventLoop loop;
        QObject::connect(dialog.get(), &TUITWAINDeviceSelect::hidden, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, dialog.get(), [&] { doubleClick(*dialog, c.row); });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();

        EXPECT_TRUE(dialog->isHidden());
        EXPECT_EQ(hiddenCount, 1);
        EXPECT_EQ(cache.getDefaultDevice(), c.device);
        EXPECT_EQ(dialog->GetDefaultDevice(), c.device == "Kept" ? "" : c.device);
        EXPECT_EQ(stored("util_dlg_Left"), 40);
        EXPECT_EQ(stored("util_dlg_Top"), 50);
        EXPECT_EQ(stored("util_dlg_Height"), dialog->frameGeometry().height());
        EXPECT_EQ(stored("util_dlg_Width"), dialog->frameGeometry().width());
        EXPECT_EQ(stored("util_dlg_WindowState"), 0);
    }
    EXPECT_TRUE(prompts.notices.empty());
}

TEST_F(DeviceSelectTest, PlacementIsLoadedAtCreationAndSavedOnlyOnDoubleClick)
{
    {
        // Nothing stored: the designed place and size, normal state; closing saves nothing.
        auto dialog = makeDialog();
        EXPECT_EQ(dialog->pos(), QPoint(0, 0));
        EXPECT_EQ(dialog->size(), QSize(234, 168));
        EXPECT_EQ(dialog->windowState(), Qt::WindowNoState);
        show(*dialog);
        dialog->move(70, 80);
        dialog->close();
        for (const char* name : kPlacementNames)
            EXPECT_EQ(stored(name), -1) << name;
    }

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
    dialog->close();
    EXPECT_EQ(stored("util_dlg_Left"), 120);
    EXPECT_EQ(stored("util_dlg_Top"), 90);

    // SavePlacement before the placement is loaded writes nothing.
    dialog->PlacementLoaded = false;
    dialog->SavePlacement();
    EXPECT_EQ(stored("util_dlg_Left"), 120);
    dialog->PlacementLoaded = true;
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
    dialog->lstTWAINDeviceSelect->setCurrentRow(0); // a single click only moves the selection
    dialog->lstTWAINDeviceSelectClick();
    EXPECT_TRUE(dialog->isVisible());

    QPointer<TUITWAINDeviceSelect> alive(dialog.get());
    EXPECT_FALSE(dialog->close());
    QCoreApplication::processEvents();

    ASSERT_TRUE(alive);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(hiddenCount, 1);
    // The caller reads the choice; the dialog itself stored nothing.
    EXPECT_EQ(dialog->GetDefaultDevice(), "Model 7 TWAIN");
    EXPECT_EQ(cache.getDefaultDevice(), "Kept");
}

} // namespace
} // namespace pagewren
