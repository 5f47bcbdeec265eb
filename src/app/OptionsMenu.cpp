#include "app/OptionsMenu.h"

#include "pdf/CleanCopy.h"

#include <QAction>
#include <QMenu>

namespace pagewren {

OptionsMenu::OptionsMenu(QWidget* parent)
    : QObject(parent), m_menu(new QMenu(QStringLiteral("Options"), parent)),
      m_straighten(m_menu->addAction(QStringLiteral("Straighten Pages"))),
      m_leaveOutBlank(m_menu->addAction(QStringLiteral("Leave Out Blank Pages")))
{
    for (QAction* item : {m_straighten, m_leaveOutBlank}) {
        item->setCheckable(true);
        // Only the user's clicks: setCleaning shows the stored switches without a word.
        connect(item, &QAction::triggered, this, [this] { emit cleaningChanged(cleaning()); });
    }
    // A build without straightening offers no switch that would do nothing.
    m_straighten->setVisible(CleanCopy::CanStraighten());
}

PageCleaning OptionsMenu::cleaning() const
{
    return {m_straighten->isChecked() && CleanCopy::CanStraighten(), m_leaveOutBlank->isChecked()};
}

void OptionsMenu::setCleaning(const PageCleaning& cleaning)
{
    m_straighten->setChecked(cleaning.straighten && CleanCopy::CanStraighten());
    m_leaveOutBlank->setChecked(cleaning.leaveOutBlank);
}

} // namespace pagewren
