#include "app/UnfinishedJob.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

const QRegularExpression kJobName(QStringLiteral("^(\\d{14})(?:-(\\d+))?$"));
const QRegularExpression kPage(QStringLiteral("^img_(\\d{3,})\\.tif$"));
// The job's own files besides its pages: resolution files, copies, and what a write cut short
// leaves: a page saved halfway (".img_NNN.tif.part") and the temporary files of a copy or of a
// page (".<name>.<8 letters>.tmp").
const QRegularExpression kOwn(QStringLiteral(
    "^(?:img_\\d{3,}\\.INI|img_\\d{3,}_COMPRESSED\\.JPG|\\.img_\\d{3,}\\.tif\\.part|"
    "\\.\\.?img_\\d{3,}(?:_COMPRESSED\\.JPG|\\.tif\\.part|\\.tif)\\.[a-z0-9]{8}\\.tmp)$"));

struct Candidate {
    UnfinishedJob job;
    int suffix = 0;
};

std::optional<Candidate> inspect(const fs::path& base, const fs::directory_entry& entry)
{
    std::error_code error;
    if (!entry.is_directory(error) || entry.is_symlink(error))
        return std::nullopt;
    const std::string name = entry.path().filename().string();
    const auto match = kJobName.match(QString::fromStdString(name));
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime opened =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    if (!opened.isValid() || fs::exists(base / (name + ".pdf"), error))
        return std::nullopt;

    std::vector<std::pair<long long, std::string>> pages;
    for (fs::directory_iterator it(entry.path(), error), end; !error && it != end;
         it.increment(error)) {
        const QString file = QString::fromStdString(it->path().filename().string());
        if (!it->is_regular_file(error) || it->is_symlink(error))
            return std::nullopt;
        if (const auto page = kPage.match(file); page.hasMatch())
            pages.emplace_back(page.captured(1).toLongLong(), it->path().string());
        else if (!kOwn.match(file).hasMatch())
            return std::nullopt;
    }
    if (error || pages.empty())
        return std::nullopt;
    std::sort(pages.begin(), pages.end());

    Candidate candidate;
    candidate.suffix = match.captured(2).toInt();
    candidate.job.outputBase = base.string() + "/";
    candidate.job.folder = entry.path().string() + "/";
    candidate.job.name = name;
    candidate.job.opened = opened;
    for (auto& page : pages)
        candidate.job.pages.push_back(std::move(page.second));
    return candidate;
}

} // namespace

bool IsJobFileName(const std::string& name)
{
    const QString file = QString::fromStdString(name);
    return kPage.match(file).hasMatch() || kOwn.match(file).hasMatch();
}

std::optional<UnfinishedJob> FindUnfinishedJob(const StringList& outputFolders)
{
    std::optional<Candidate> newest;
    std::set<fs::path> seen;
    for (const std::string& folder : outputFolders) {
        std::error_code error;
        fs::path base = fs::path(folder).lexically_normal();
        if (base.has_filename() == false)
            base = base.parent_path();
        if (folder.empty() || !seen.insert(base).second || !fs::is_directory(base, error))
            continue;
        for (fs::directory_iterator it(base, error), end; !error && it != end;
             it.increment(error)) {
            auto candidate = inspect(base, *it);
            if (!candidate)
                continue;
            const bool newer =
                !newest || candidate->job.opened > newest->job.opened ||
                (candidate->job.opened == newest->job.opened && candidate->suffix > newest->suffix);
            if (newer)
                newest = std::move(candidate);
        }
    }
    if (!newest)
        return std::nullopt;
    return std::move(newest->job);
}

} // namespace pagewren
