#pragma once

#include "util/FileDir.h"

#include <QObject>

#include <optional>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace pagewren {

// The "Options" menu, in the menu bar and in the tray menu: "Searchable PDF", and the languages of
// the text to recognise (several at once), from the language data installed. It shows and edits
// the choice; the window stores it and hands it to the job.
class OptionsMenu : public QObject {
    Q_OBJECT

public:
    explicit OptionsMenu(QWidget* parent);

    QMenu* menu() const { return m_menu; }

    // The installed languages are known; the menu lists them by name. Without any, searchable PDFs
    // cannot be made: the item is off and disabled.
    void setInstalledLanguages(const StringList& installed);
    // Shows a choice; languages that are not installed are left out.
    void setChoice(bool searchable, const StringList& languages);

    bool searchable() const;
    // The languages checked, in the menu's order.
    StringList languages() const;

signals:
    // The user changed the choice.
    void changed();

private:
    void languageToggled(QAction* action);

    QMenu* m_menu;
    QAction* m_searchable;
    QMenu* m_languages;
    std::optional<StringList> m_installed;
};

} // namespace pagewren
