#include "platform/DesktopShell.h"

#include "platform/PosixFiles.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pagewren {

namespace fs = std::filesystem;

// Paths go to the system byte for byte and to the desktop as file URIs whose bytes are
// percent-escaped: a folder name that is not UTF-8 cannot pass through QString unchanged.

namespace {

constexpr int kFileManagerTimeoutMs = 5000;
constexpr std::size_t kMaxTrashedName = 230;

// Reveals sent to the file manager whose answer has not come yet, in the whole process.
std::atomic<int> revealsWaiting{0};

// xdg-open runs detached: it may stay alive for as long as the opened window does.
bool xdgOpen(const QString& target)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {target});
}

// The path's bytes percent-escaped, "/" and the unreserved characters as they are.
std::string escapedPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '/') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

QString fileUri(const fs::path& absolute)
{
    return QString::fromStdString("file://" + escapedPath(absolute.string()));
}

fs::path absolutePath(const std::string& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? fs::path() : absolute.lexically_normal();
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// $XDG_DATA_HOME, else ~/.local/share.
fs::path dataHome()
{
    const std::string data = variable("XDG_DATA_HOME");
    if (!data.empty() && data.front() == '/')
        return data;
    std::string home = variable("HOME");
    if (home.empty() || home.front() != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry && entry->pw_dir ? entry->pw_dir : "";
    }
    if (home.empty() || home.front() != '/')
        return {};
    return fs::path(home) / ".local/share";
}

bool isOwnFolder(const fs::path& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid();
}

bool makeFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnFolder(folder);
}

// A trash folder with its files and info folders, made when missing.
bool prepareTrash(const fs::path& trash)
{
    return makeFolder(trash) && makeFolder(trash / "files") && makeFolder(trash / "info");
}

// The folder a file system is mounted on: the highest folder above path on the same device.
fs::path mountPoint(const fs::path& path, dev_t device)
{
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat info {};
        if (::stat(top.parent_path().c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = top.parent_path();
    }
    return top;
}

// The trash for a file on another file system than the user's data folder, with the folder the
// info file's path is written relative to: $topdir/.Trash/$uid when the administrator set up
// $topdir/.Trash (a real folder with the sticky bit), else $topdir/.Trash-$uid.
bool topTrash(const fs::path& top, fs::path& trash)
{
    const std::string uid = std::to_string(::getuid());
    struct stat shared {};
    if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        trash = top / ".Trash" / uid;
        if (prepareTrash(trash))
            return true;
    }
    trash = top / (".Trash-" + uid);
    return prepareTrash(trash);
}

std::string randomDigits()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::to_string(std::uniform_int_distribution<unsigned>(100000, 999999)(generator));
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local);
    return text.data();
}

// Moves item into the trash folder as the freedesktop trash standard has it: first an info
// file claims a free name (created exclusively), then the item moves under that name. recorded is
// the path the info file holds.
bool trashInto(const fs::path& trash, const fs::path& item, const std::string& recorded)
{
    // Room for a number and ".trashinfo" within the file system's limit of 255 bytes.
    std::string name = item.filename().string();
    if (name.size() > kMaxTrashedName) {
        std::size_t end = kMaxTrashedName;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end; // never inside a UTF-8 character
        name.resize(end);
    }
    const std::string info =
        "[Trash Info]\nPath=" + escapedPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string trashed =
            attempt == 0
                ? name
                : name + "." + (attempt < 100 ? std::to_string(attempt + 1) : randomDigits());
        const fs::path infoFile = trash / "info" / (trashed + ".trashinfo");
        const int fd =
            ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        const bool written = WriteAll(fd, info);
        if (::close(fd) != 0 || !written) {
            ::unlink(infoFile.c_str());
            return false;
        }
        // A leftover without its info file keeps its name too: rename would replace it.
        const fs::path target = trash / "files" / trashed;
        struct stat taken {};
        if (::lstat(target.c_str(), &taken) == 0) {
            ::unlink(infoFile.c_str());
            continue;
        }
        if (::rename(item.c_str(), target.c_str()) == 0)
            return true;
        ::unlink(infoFile.c_str());
        return false;
    }
    return false;
}

bool openFolderOf(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !fs::is_directory(path, error))
        return false;
    return xdgOpen(fileUri(absolutePath(path)));
}

} // namespace

bool DesktopShell::moveToTrash(const std::string& path)
{
    if (path.empty())
        return false;
    fs::path item = absolutePath(path);
    if (!item.has_filename())
        item = item.parent_path(); // "job/" is the folder job
    struct stat itemInfo {};
    if (item.empty() || !item.has_relative_path() || ::lstat(item.c_str(), &itemInfo) != 0)
        return false;

    // The user's own trash when the item is on the same file system, so that it can move there.
    const fs::path data = dataHome();
    std::error_code ignored;
    if (data.empty() || (fs::create_directories(data, ignored), !fs::is_directory(data, ignored)))
        return false;
    const fs::path homeTrash = data / "Trash";
    struct stat dataInfo {};
    if (::stat(data.c_str(), &dataInfo) == 0 && dataInfo.st_dev == itemInfo.st_dev)
        return prepareTrash(homeTrash) && trashInto(homeTrash, item, item.string());

    // Elsewhere the trash at the top of the item's file system, which records the path from there.
    const fs::path top = mountPoint(item, itemInfo.st_dev);
    fs::path trash;
    if (!topTrash(top, trash))
        return false;
    return trashInto(trash, item, item.lexically_relative(top).string());
}

bool DesktopShell::revealFile(const std::string& path)
{
    const fs::path file = absolutePath(path);
    if (file.empty())
        return false;
    const std::string folder = file.parent_path().string();
    // The answer comes through the event loop of the application's thread; without one, only
    // the folder can be shown.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        return openFolderOf(folder);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolderOf(folder);

    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    call << QStringList{fileUri(file)} << QString();
    // A file manager that starts slowly or hangs must not hold up the window: the call is sent
    // and the answer handled when it comes. The watcher belongs to the application, so one still
    // waiting at the end goes with it.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), application);
    ++revealsWaiting;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, application, [watcher, folder] {
        watcher->deleteLater();
        --revealsWaiting;
        // No file manager on the bus, an error, or no answer in time.
        if (watcher->isError())
            openFolderOf(folder);
    });
    return true;
}

int DesktopShell::revealsInFlight()
{
    return revealsWaiting;
}

bool DesktopShell::openFolder(const std::string& path)
{
    return openFolderOf(path);
}

std::optional<std::string> DesktopShell::browseForFolder(const std::string& title)
{
    const auto folder = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title));
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder).toStdString();
}

bool DesktopShell::showHelp(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return false;
    return xdgOpen(fileUri(absolutePath(path)));
}

} // namespace pagewren
