/*
 * Builds the Options menu from QActions and keeps the text-recognition and page-cleaning choices
 * only in their check marks, so the getters read the actions. setInstalledLanguages rebuilds the
 * language submenu and keeps whatever was checked before. setChoice and setCleaning set marks
 * without emitting anything, while the user's clicks emit textChoiceChanged or cleaningChanged.
 * Searchable PDF stays disabled, and m_installed stays empty, until a language list arrives.
 */
#include "app/OptionsMenu.h"

#include "app/TextLanguages.h"
#include "pdf/CleanCopy.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <utility>
#include <vector>

namespace pagewren {

OptionsMenu::OptionsMenu(QWidget* parent)
    : QObject(parent), m_menu(new QMenu(QStringLiteral("Options"), parent)),
      m_searchable(m_menu->addAction(QStringLiteral("Searchable PDF"))),
      m_languages(m_menu->addMenu(QStringLiteral("Text Languages")))
{
    m_searchable->setCheckable(true);
    // Disabled until setInstalledLanguages gets a non-empty list. The placeholder below is not
    // checkable, so languages() and setChoice skip it.
    m_searchable->setEnabled(false);
    m_languages->addAction(QStringLiteral("Looking for languages..."))->setEnabled(false);
    // Checking or unchecking Searchable PDF emits textChoiceChanged directly, with no check of its
    // own.
    connect(m_searchable, &QAction::triggered, this, &OptionsMenu::textChoiceChanged);

    m_menu->addSeparator();
    m_straighten = m_menu->addAction(QStringLiteral("Straighten Pages"));
    m_leaveOutBlank = m_menu->addAction(QStringLiteral("Leave Out Blank Pages"));
    for (QAction* item : {m_straighten, m_leaveOutBlank}) {
        item->setCheckable(true);
        // Only the user's clicks: setCleaning shows the stored switches without a word.
        connect(item, &QAction::triggered, this, [this] { emit cleaningChanged(cleaning()); });
    }
    // A build without straightening offers no switch that would do nothing.
    m_straighten->setVisible(CleanCopy::CanStraighten());
}

void OptionsMenu::setInstalledLanguages(const StringList& installed)
{
    // Read before clear(), so the rebuilt submenu checks again the codes that were checked in the
    // old one.
    const StringList chosen = languages();
    m_installed = installed;
    m_languages->clear();
    // By name, as the user reads them.
    std::vector<std::pair<QString, std::string>> named;
    for (const std::string& code : installed)
        named.emplace_back(QString::fromStdString(LanguageName(code)), code);
    // Sorted by the shown name rather than the code. std::sort is not stable, so codes with equal
    // names have no fixed order.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (const auto& [name, code] : named) {
        QAction* item = m_languages->addAction(name);
        item->setCheckable(true);
        item->setData(QString::fromStdString(code));
        item->setChecked(std::find(chosen.begin(), chosen.end(), code) != chosen.end());
        connect(item, &QAction::triggered, this, [this, item] { languageToggled(item); });
    }
    // With no languages, Searchable PDF is forced off as well as disabled.
    if (installed.empty()) {
        m_languages->addAction(QStringLiteral("No language data installed"))->setEnabled(false);
        m_searchable->setChecked(false);
    }
    m_searchable->setEnabled(!installed.empty());
}

void OptionsMenu::setChoice(bool searchable, const StringList& chosen)
{
    // Before any list has arrived (m_installed empty), searchable can still show checked. Once an
    // empty list is known, it stays off.
    m_searchable->setChecked(searchable && (!m_installed || !m_installed->empty()));
    for (QAction* item : m_languages->actions()) {
        // Only language items are checkable. Chosen codes that have no item are dropped.
        if (item->isCheckable())
            item->setChecked(std::find(chosen.begin(), chosen.end(),
                                       item->data().toString().toStdString()) != chosen.end());
    }
}

bool OptionsMenu::searchable() const
{
    return m_searchable->isChecked();
}

StringList OptionsMenu::languages() const
{
    StringList chosen;
    for (const QAction* item : m_languages->actions())
        if (item->isCheckable() && item->isChecked())
            chosen.push_back(item->data().toString().toStdString());
    return chosen;
}

void OptionsMenu::languageToggled(QAction* action)
{
    // Text is always read in some language: the last one stays checked.
    if (!action->isChecked() && languages().empty()) {
        action->setChecked(true);
        return;
    }
    emit textChoiceChanged();
}

PageCleaning OptionsMenu::cleaning() const
{
    // CanStraighten is tested here too, so the job never gets straightening in a build without it,
    // whatever the hidden item holds.
    return {m_straighten->isChecked() && CleanCopy::CanStraighten(), m_leaveOutBlank->isChecked()};
}

void OptionsMenu::setCleaning(const PageCleaning& cleaning)
{
    m_straighten->setChecked(cleaning.straighten && CleanCopy::CanStraighten());
    m_leaveOutBlank->setChecked(cleaning.leaveOutBlank);
}

} // namespace pagewren
