#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

namespace pagewren {

// "Start with the desktop": a copy of the program's desktop entry in the user's autostart folder,
// which desktops read at login. The file itself is the setting: there is nothing else to keep.
class Autostart : public QObject {
    Q_OBJECT

public:
    static constexpr char kFileName[] = "com.tallowmere.Pagewren.desktop";

    // appDir: the program's folder, where an installed program finds its desktop entry under
    // ../share/applications; program: the program's path, run by the entry written when there
    // is no installed one (a program run from its build folder).
    Autostart(QString appDir, QString program, QObject* parent = nullptr);
    // Waits for a change in progress.
    ~Autostart() override;

    // $XDG_CONFIG_HOME/autostart/com.tallowmere.Pagewren.desktop
    static QString filePath();
    // Whether the file is there and not switched off (Hidden, X-GNOME-Autostart-enabled=false).
    static bool enabled();
    // The text of the file: the installed entry with X-GNOME-Autostart-enabled=true, or a small
    // entry of its own that runs the program.
    QString entryText() const;

    // Writes or removes the file in the background, then says how it ended with changed().
    void setEnabled(bool on);

signals:
    // enabled: whether the program now starts with the desktop; error: "" or why it failed.
    void changed(bool enabled, const QString& error);

private:
    QString installedEntry() const;

    QString m_appDir;
    QString m_program;
    QThreadPool m_worker;
};

} // namespace pagewren
