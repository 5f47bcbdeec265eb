#pragma once

#include "pdf/PageCleaning.h"

#include <QObject>

class QAction;
class QMenu;
class QWidget;

namespace pagewren {

// The "Options" menu: switches for how the job's pages are made, each checkable and off until
// the user turns it on. One menu, shown both in the menu bar and as a submenu of the tray menu.
// It only shows the switches and tells when the user flips one; storing them is the window's.
class OptionsMenu : public QObject {
    Q_OBJECT

public:
    // parent owns the menu and this object.
    explicit OptionsMenu(QWidget* parent);

    QMenu* menu() const { return m_menu; }
    QAction* straightenPages() const { return m_straighten; }
    QAction* leaveOutBlankPages() const { return m_leaveOutBlank; }

    PageCleaning cleaning() const;
    // Shows the given switches, without telling anyone.
    void setCleaning(const PageCleaning& cleaning);

signals:
    // The user flipped a switch of the page cleaning.
    void cleaningChanged(const PageCleaning& cleaning);

private:
    QMenu* m_menu;
    QAction* m_straighten;
    QAction* m_leaveOutBlank;
};

} // namespace pagewren
