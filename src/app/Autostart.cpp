/*
 * Keeps the user's autostart desktop entry. entryText takes the installed entry, or else a
 * generated one, and withAutostartKey rewrites its [Desktop Entry] group so that group's one
 * switch reads enabled. setEnabled builds that text on the calling thread, writes or deletes the
 * file on a one-thread pool, and posts changed back through PostTo. enabled rereads the file on
 * every call, so the file is the only state.
 */
#include "app/Autostart.h"

#include "util/PostTo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace pagewren {

namespace {

const QString kEnabledKey = QStringLiteral("X-GNOME-Autostart-enabled");

// The lines of the entry's main group, without the autostart switches it may carry.
QString withAutostartKey(const QString& entry)
{
    // Trailing blank lines are dropped so the key is not placed after them and the output ends in
    // exactly one newline.
    QStringList lines = entry.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    QStringList out;
    bool inMain = false;
    bool added = false;
    // Called at each group header and once at the end. It only acts when the group being left is
    // the main one, and only the first time.
    const auto addKey = [&] {
        if (!inMain || added)
            return;
        // At the end of the group, before the blank lines that part it from the next.
        qsizetype at = out.size();
        // Example: if out ends with "Name=P" and "", the key goes between them, keeping the blank
        // line before the next group.
        while (at > 0 && out[at - 1].trimmed().isEmpty())
            --at;
        out.insert(at, kEnabledKey + QStringLiteral("=true"));
        added = true;
    };
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            addKey();
            inMain = trimmed == QLatin1String("[Desktop Entry]");
        } else if (inMain && (trimmed.startsWith(kEnabledKey + QLatin1Char('=')) ||
                              trimmed.startsWith(QLatin1String("Hidden=")))) {
            // Hidden= and existing enabled lines of the main group are dropped so the single key
            // added wins. E.g. "Hidden=true" in [Desktop Entry] disappears; the same line in
            // another group stays.
            continue;
        }
        out << line;
    }
    addKey();
    // Split dropped the newlines, so they are restored by join and one final newline.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A program path as the desktop entry's Exec wants it: quoted, with its own escapes.
QString execArgument(const QString& program)
{
    QString quoted = program;
    // The backslash is escaped first so the backslashes added for the other specials are not
    // doubled again. Example: a"b becomes "a\"b", and 50% becomes "50%%".
    for (const char* special : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(special), QLatin1String("\\") + QLatin1String(special));
    return QLatin1Char('"') + quoted.replace(QLatin1String("%"), QLatin1String("%%")) +
           QLatin1Char('"');
}

} // namespace

Autostart::Autostart(QString appDir, QString program, QObject* parent)
    : QObject(parent), m_appDir(std::move(appDir)), m_program(std::move(program))
{
    // A single thread runs queued changes one at a time.
    m_worker.setMaxThreadCount(1);
}

Autostart::~Autostart()
{
    // Tasks capture this, so the destructor waits until none is running.
    m_worker.waitForDone();
}

QString Autostart::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + QString::fromLatin1(kFileName);
}

bool Autostart::enabled()
{
    QFile file(filePath());
    // A missing or unreadable file means off.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMain = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMain = line == QLatin1String("[Desktop Entry]");
        else if (inMain && (line == QLatin1String("Hidden=true") ||
                            line == kEnabledKey + QStringLiteral("=false")))
            return false;
    }
    // A file present without an off switch in its main group counts as on.
    return true;
}

QString Autostart::installedEntry() const
{
    QFile file(QDir(m_appDir).filePath(QStringLiteral("../share/applications/")) +
               QString::fromLatin1(kFileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString Autostart::entryText() const
{
    QString entry = installedEntry();
    if (entry.isEmpty())
        entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Pagewren\n"
                               "Comment=Scan paper pages into PDF files from the tray\n"
                               "Exec=%1\nIcon=com.tallowmere.Pagewren\nTerminal=false\n")
                    .arg(execArgument(m_program));
    return withAutostartKey(entry);
}

void Autostart::setEnabled(bool on)
{
    const QString path = filePath();
    // Built on the calling thread and captured by value, so the task reads no members while it
    // runs.
    const QByteArray text = on ? entryText().toUtf8() : QByteArray();
    m_worker.start([this, on, path, text] {
        QString error;
        if (on) {
            QDir().mkpath(QFileInfo(path).path());
            // QSaveFile writes aside and replaces the file only on commit, so a failed write
            // leaves the old file.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
                !file.commit())
                error = QStringLiteral("%1: %2").arg(path, file.errorString());
        } else {
            QFile file(path);
            // An absent file already counts as removed.
            if (file.exists() && !file.remove())
                error = QStringLiteral("%1: %2").arg(path, file.errorString());
        }
        // On failure the reported state is the opposite of the one requested.
        const bool now = error.isEmpty() ? on : !on;
        PostTo(this, [this, now, error] { emit changed(now, error); });
    });
}

} // namespace pagewren
