/*
 * Finds job folders a previous run left behind and recovers their partial pages. Both finders
 * normalise and dedupe the output folders, then hand each entry to inspect(), which checks the
 * name, the PDF beside it and the contents, and returns the pages in number order.
 * FindUnfinishedJob keeps the newest unclosed job; FindJobsWithoutText collects closed ones
 * lacking text, oldest first.
 */
#include "app/UnfinishedJob.h"

#include "image/ImageFile.h"
#include "platform/Files.h"
#include "util/JobFiles.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

// Group 1 is the 14-digit stamp and group 2 the optional number after "-"; a name without it gets
// suffix 0 from the empty capture.
const QRegularExpression kJobName(QStringLiteral("^(\\d{14})(?:-(\\d+))?$"));

struct Candidate {
    UnfinishedJob job;
    // Orders folders opened in the same second: "<stamp>-2" counts as newer than "<stamp>".
    int suffix = 0;
};

using Numbered = std::vector<std::pair<std::int64_t, std::string>>;

StringList inOrder(Numbered files)
{
    // Pairs sort by number first, so numbers 3, 1, 2 come out as 1, 2, 3.
    std::sort(files.begin(), files.end());
    StringList paths;
    for (auto& file : files)
        paths.push_back(std::move(file.second));
    return paths;
}

// A job folder: unclosed (no PDF beside it), or closed with its PDF but without all its text.
std::optional<Candidate> inspect(const fs::path& base, const fs::directory_entry& entry,
                                 bool closed = false)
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
    // For an unclosed job the PDF must be absent, for a closed one present; an error while
    // checking counts as absent.
    if (!opened.isValid() || fs::exists(base / (name + ".pdf"), error) != closed)
        return std::nullopt;

    Numbered pages;
    Numbered partialPages;
    for (fs::directory_iterator it(entry.path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string file = it->path().filename().string();
        // Anything that is not a plain file, or a name the job does not own, rejects the whole
        // folder rather than being skipped.
        if (!it->is_regular_file(error) || it->is_symlink(error))
            return std::nullopt;
        if (const auto number = JobFiles::PageNumber(file))
            pages.emplace_back(*number, it->path().string());
        else if (const auto partial = JobFiles::PartialPageNumber(file))
            partialPages.emplace_back(*partial, it->path().string());
        else if (!JobFiles::IsOwnFileName(file))
            return std::nullopt;
    }
    // A listing error, or a folder with no page of either kind, is not a job.
    if (error || (pages.empty() && partialPages.empty()))
        return std::nullopt;
    if (closed) {
        CFileDir fileDir(PathStyle::Native);
        // A closed job counts only while at least one page lacks the text page that
        // JobFiles::TextPageOf names for it.
        const bool textMissing = std::any_of(pages.begin(), pages.end(), [&](const auto& page) {
            return !fs::exists(JobFiles::TextPageOf(page.second, fileDir), error);
        });
        if (!textMissing)
            return std::nullopt;
    }

    Candidate candidate;
    candidate.suffix = match.captured(2).toInt();
    candidate.job.outputBase = base.string() + "/";
    candidate.job.folder = entry.path().string() + "/";
    candidate.job.name = name;
    candidate.job.opened = opened;
    candidate.job.pages = inOrder(std::move(pages));
    candidate.job.partialPages = inOrder(std::move(partialPages));
    return candidate;
}

} // namespace

std::optional<UnfinishedJob>
FindUnfinishedJob(const StringList& outputFolders,
                  const std::function<bool(const std::string& folder)>& available)
{
    std::optional<Candidate> newest;
    std::set<fs::path> seen;
    for (const std::string& folder : outputFolders) {
        std::error_code error;
        fs::path base = fs::path(folder).lexically_normal();
        // "/out/" normalises to a path with an empty file name; taking its parent makes it equal
        // to "/out", so seen drops the duplicate.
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
            // available is asked only for a candidate that would become the newest, and a refusal
            // leaves the previous newest in place.
            if (newer && (!available || available(candidate->job.folder)))
                newest = std::move(candidate);
        }
    }
    if (!newest)
        return std::nullopt;
    return std::move(newest->job);
}

std::vector<UnfinishedJob>
FindJobsWithoutText(const StringList& outputFolders,
                    const std::function<bool(const std::string& folder)>& available)
{
    std::vector<Candidate> found;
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
            auto candidate = inspect(base, *it, true);
            // A closed folder with only partial pages is left out.
            if (candidate && !candidate->job.pages.empty() &&
                (!available || available(candidate->job.folder)))
                found.push_back(std::move(*candidate));
        }
    }
    // Sorts oldest first, with the suffix breaking ties within the same second.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.job.opened != b.job.opened ? a.job.opened < b.job.opened : a.suffix < b.suffix;
    });
    std::vector<UnfinishedJob> jobs;
    for (Candidate& candidate : found)
        jobs.push_back(std::move(candidate.job));
    return jobs;
}

void TakeBackPartialPages(UnfinishedJob& job)
{
    if (job.partialPages.empty())
        return;
    const fs::path folder(job.folder);
    // last is the highest page number present, or 0 when there are none.
    std::int64_t last = 0;
    for (const std::string& page : job.pages)
        last = std::max(last, JobFiles::PageNumber(fs::path(page).filename().string()).value_or(0));
    bool renamed = false;
    for (const std::string& partial : job.partialPages) {
        // A partial page that does not read stays on disk and is not renamed.
        if (!ReadImageFile(partial).ok())
            continue; // cut short: a leftover
        const auto own = JobFiles::PartialPageNumber(fs::path(partial).filename().string());
        // A system_error from the rename leaves that partial page as it is, and the loop goes on
        // with the next one.
        try {
            std::int64_t number = own.value_or(last + 1);
            std::string target = (folder / JobFiles::PageName(number)).string();
            // When the target is taken, the number moves past last: with pages 1 to 3 and a
            // partial page numbered 2, the rename tries 2, then 4, and last becomes 4.
            while (!RenameWithoutReplacing(partial, target)) {
                number = ++last;
                target = (folder / JobFiles::PageName(number)).string();
            }
            last = std::max(last, number);
            job.pages.push_back(target);
            renamed = true;
        } catch (const std::system_error&) {
            // Left as it is: the trash keeps it with the folder.
        }
    }
    if (!renamed)
        return;
    SyncFolder(folder.string());
    // Renamed pages were appended at the end, so the list is sorted by number again: pages 1 and 3
    // plus a recovered 2 become 1, 2, 3.
    std::sort(job.pages.begin(), job.pages.end(), [](const std::string& a, const std::string& b) {
        return JobFiles::PageNumber(fs::path(a).filename().string()) <
               JobFiles::PageNumber(fs::path(b).filename().string());
    });
    // The list is cleared once any rename succeeded, including entries that were skipped as
    // unreadable.
    job.partialPages.clear();
}

} // namespace pagewren
