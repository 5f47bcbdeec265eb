#pragma once

#include "pdf/PageCleaning.h"
#include "util/FileDir.h"

#include <QObject>

#include <optional>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace pagewren {

// The "Options" menu, in the menu bar and in the tray menu: "Searchable PDF" and the languages of
// the text to recognise (several at once, from the language data installed); then the page
// cleaning, "Straighten Pages" and "Leave Out Blank Pages", each off until the user turns it on.
// It shows and edits the choice; the window stores it and hands it to the job.
class OptionsMenu : public QObject {
    Q_OBJECT

public:
    // parent owns the menu and this object.
    explicit OptionsMenu(QWidget* parent);

    QMenu* menu() const { return m_menu; }
    QAction* searchablePdf() const { return m_searchable; }
    QMenu* textLanguages() const { return m_languages; }
    QAction* straightenPages() const { return m_straighten; }
    QAction* leaveOutBlankPages() const { return m_leaveOutBlank; }

    // The installed languages are known; the menu lists them by name. Without any, searchable PDFs
    // cannot be made: the item is off and disabled.
    void setInstalledLanguages(const StringList& installed);
    // Shows a choice; languages that are not installed are left out.
    void setChoice(bool searchable, const StringList& languages);

    bool searchable() const;
    // The languages checked, in the menu's order.
    StringList languages() const;

    PageCleaning cleaning() const;
    // Shows the given switches, without telling anyone.
    void setCleaning(const PageCleaning& cleaning);

signals:
    // The user changed the choice of text recognition.
    void textChoiceChanged();
    // The user flipped a switch of the page cleaning.
    void cleaningChanged(const PageCleaning& cleaning);

private:
    void languageToggled(QAction* action);

    QMenu* m_menu;
    QAction* m_searchable;
    QMenu* m_languages;
    QAction* m_straighten = nullptr;
    QAction* m_leaveOutBlank = nullptr;
    std::optional<StringList> m_installed;
};

} // namespace pagewren
