#include "app/PdfJob.h"

#include "app/AppShared.h"
#include "app/JobView.h"
#include "app/LeftOutPages.h"
#include "app/SearchableFinisher.h"
#include "app/UnfinishedJob.h"
#include "image/ImageFile.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/FileStamp.h"
#include "pdf/PdfAssembly.h"
#include "platform/FolderLock.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "scan/NetworkScanner.h"
#include "scan/NetworkScannerList.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/AppCache.h"
#include "util/JobFiles.h"
#include "util/PostTo.h"
#include "util/StrUtil.h"

#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kPageLimit = std::numeric_limits<std::int32_t>::max();

bool exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(fs::path(path), error));
}

// A path with its trailing separators removed, as the file system wants a folder.
fs::path folderPath(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return fs::path(folder);
}

// The file name of the first page that got no copy and was not left out as blank; "" when
// every such page has one.
std::string missingPage(const StringList& pages, const StringList& copies,
                        const std::vector<std::size_t>& blank, CFileDir& fileDir)
{
    const std::set<std::string> made(copies.begin(), copies.end());
    const std::set<std::size_t> leftOut(blank.begin(), blank.end());
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (!leftOut.contains(i) && !made.contains(JobFiles::CopyOf(pages[i], fileDir)))
            return fs::path(pages[i]).filename().string();
    return "";
}

// Whether the job's folder holds anything but the listed pages and the job's own files that go
// with them: a page the job did not list, or a partial page that may be a whole one, keeps the
// folder out of the trash.
bool holdsOnlyTheJob(const fs::path& folder, const std::set<fs::path>& own)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (own.contains(it->path()))
            continue;
        const std::string name = it->path().filename().string();
        if (JobFiles::PageNumber(name))
            return false;
        if (JobFiles::PartialPageNumber(name)) {
            if (ReadImageFile(it->path().string()).ok())
                return false;
            continue;
        }
        if (!JobFiles::IsOwnFileName(name))
            return false;
    }
    return !error;
}

void removeEmptyFolder(const fs::path& folder, CFileDir& fileDir)
{
    std::error_code error;
    if (!folder.empty() && fs::is_directory(fs::symlink_status(folder, error)) &&
        fs::is_empty(folder, error) && !error)
        fileDir.DeleteFolder(folder.string());
}

// Sends the job's own files to the trash: its pages, their copies, text pages and resolution
// files.
// The folder goes as one item when the job made it and it holds nothing else.
void trashJobFiles(const StringList& pages, const StringList& copies, const fs::path& jobFolder,
                   CFileDir& fileDir, Shell& shell)
{
    std::set<fs::path> own;
    for (const std::string& page : pages) {
        own.insert(fs::path(page));
        own.insert(fs::path(JobFiles::ResolutionFileOf(page)));
        own.insert(fs::path(JobFiles::TextPageOf(page, fileDir)));
    }
    for (const std::string& copy : copies)
        own.insert(fs::path(copy));

    std::error_code error;
    if (!jobFolder.empty() && fs::is_directory(fs::symlink_status(jobFolder, error)) &&
        holdsOnlyTheJob(jobFolder, own) && fileDir.DeleteFolder(jobFolder.string()))
        std::erase_if(own, [&](const fs::path& file) { return file.parent_path() == jobFolder; });
    for (const fs::path& file : own)
        if (fs::is_regular_file(fs::symlink_status(file, error)))
            shell.moveToTrash(file.string());
    removeEmptyFolder(jobFolder, fileDir);
}

} // namespace

struct PdfJob::CloseResult {
    StringList pages;
    StringList copies;
    // Indices in pages of the pages left out as blank.
    std::vector<std::size_t> blank;
    std::string pdfPath;
    fs::path jobFolder;
    bool made = false;
    std::string errorText;
    // The PDF was made without the text, which follows in the background.
    bool searchableLater = false;
    // Every page was blank: no PDF, and the job stays open.
    bool allBlank = false;
};

PdfJob::PdfJob(JobView& view, TVMKScan& scanner, TwainComponent& twain, AppShared& shared,
               Shell& shell, Prompts& prompts, QObject* parent)
    : QObject(parent), m_view(view), m_scanner(scanner), m_twain(twain), m_shared(shared),
      m_shell(shell), m_prompts(prompts), m_clock([] { return QDateTime::currentDateTime(); }),
      m_outputFolderText(shared.AppCache.getOutputFolder()),
      m_subPathText(shared.AppCache.getSubPath()),
      m_converter(std::make_unique<BackgroundConverter>())
{
    connect(&m_twain, &TwainComponent::sourcesListed, this, &PdfJob::sourcesListed);
    m_scanner.OnImageSaved = [this](TVMKScan&, const std::string& path) { scanPageSaved(path); };
    m_scanner.OnScanStart = [this](TVMKScan&) { scanStarted(); };
    m_scanner.OnScanDeclined = [this](TVMKScan&) { scanDeclined(); };
    m_scanner.OnScanComplete = [this](TVMKScan&) { scanCompleted(); };
    m_scanner.OnError = [this](TVMKScan&, const std::exception& E, const std::string&) {
        scanError(E);
    };
    m_scanner.ResetCountersOnScan = false;
}

PdfJob::~PdfJob()
{
    m_scanner.OnImageSaved = nullptr;
    m_scanner.OnScanStart = nullptr;
    m_scanner.OnScanDeclined = nullptr;
    m_scanner.OnScanComplete = nullptr;
    m_scanner.OnError = nullptr;
    // The converter and the recognizer are used by the closing and the removing thread: those
    // end first.
    if (m_closer.joinable())
        m_closer.join();
    if (m_finder.joinable())
        m_finder.join();
    if (m_remover.joinable())
        m_remover.join();
    // A PDF still waiting for its text stays as it is, and its job for the next start.
    m_finishers.clear();
}

void PdfJob::setTextRecognition(std::optional<TextRecognizer::Settings> settings)
{
    // The closing and the removing thread use the recognizer: a change waits for them.
    if (m_closing || m_removing) {
        m_textSettingsLater = std::move(settings);
        return;
    }
    m_textSettingsLater.reset();
    m_textSettings = std::move(settings);
    if (!m_textSettings) {
        m_recognizer.reset();
    } else if (m_recognizer) {
        m_recognizer->setLanguages(m_textSettings->languages);
    } else if (m_state == JobState::Open || m_state == JobState::Scanning) {
        // Pages saved before the text was wanted are recognised now, not at Close.
        for (const std::string& page : PageFiles)
            recognizer()->add(page);
    }
}

void PdfJob::applyLaterSettings()
{
    if (m_textSettingsLater)
        setTextRecognition(*std::exchange(m_textSettingsLater, std::nullopt));
    if (m_recognizer)
        m_recognizer->setStraighten(m_cleaning.straighten);
}

TextRecognizer::Settings PdfJob::textSettings() const
{
    TextRecognizer::Settings settings = *m_textSettings;
    // The text is read of the page as its copy shows it.
    settings.straighten = m_cleaning.straighten;
    return settings;
}

TextRecognizer* PdfJob::recognizer()
{
    if (!m_textSettings)
        return nullptr;
    if (!m_recognizer)
        m_recognizer = std::make_unique<TextRecognizer>(textSettings());
    return m_recognizer.get();
}

void PdfJob::setConverter(std::unique_ptr<BackgroundConverter> converter)
{
    if (m_closer.joinable())
        m_closer.join();
    if (m_remover.joinable())
        m_remover.join();
    m_converter = std::move(converter);
    if (m_converter)
        m_converter->setCleaning(m_cleaning);
}

void PdfJob::setCleaning(const PageCleaning& cleaning)
{
    m_cleaning = cleaning;
    if (m_converter)
        m_converter->setCleaning(cleaning);
    // The closing and the removing thread use the recognizer: it follows once they have ended.
    if (m_recognizer && !m_closing && !m_removing)
        m_recognizer->setStraighten(cleaning.straighten);
}

void PdfJob::showStatus(const std::string& text, int seconds)
{
    m_view.showStatus(text, seconds);
}

bool PdfJob::waitingForUser() const
{
    return m_choosing || m_scanner.IsConfirming();
}

void PdfJob::setState(JobState state)
{
    m_state = state;
    showState();
}

void PdfJob::showState()
{
    m_view.showJobState(m_state, waitingForUser());
}

bool PdfJob::mayAct()
{
    if (m_closing || m_exiting || m_removing)
        return false;
    if (waitingForUser()) {
        showStatus("Answer the question in the open window first.", 3);
        return false;
    }
    return true;
}

void PdfJob::lookForScanners()
{
    // A network scanner added by its address needs no list, and a listing that starts SANE's
    // backends now would only stand in the way of its first scan.
    if (m_twain.OpensWithoutListing(m_shared.AppCache.getDefaultDevice()))
        return;
    m_twain.ListSources();
}

StringList PdfJob::scannerChoices()
{
    StringList sources = m_twain.KnownSources() ? m_scanner.getSourceList() : StringList{};
    try {
        for (const NetworkScanner& scanner : NetworkScannerList(m_shared.AppCache).scanners())
            if (std::find(sources.begin(), sources.end(), scanner.shownName()) == sources.end())
                sources.push_back(scanner.shownName());
    } catch (const std::exception&) {
        // The listed scanners are still there to choose from.
    }
    return sources;
}

bool PdfJob::withScanners(Pending action, bool refresh)
{
    if (!m_twain.IsListing() && (!refresh || !m_twain.ListSources()))
        return true;
    m_pending = action;
    showStatus("Looking for scanners...", 3);
    return false;
}

bool PdfJob::needsFreshList() const
{
    // A stored scanner is opened by its name; only a choice needs the scanners that are there now.
    return TrimBlanks(m_shared.AppCache.getDefaultDevice()).empty();
}

void PdfJob::sourcesListed()
{
    const Pending action = std::exchange(m_pending, Pending::None);
    if (m_exiting)
        return;
    switch (action) {
    case Pending::Open:
        continueOpen();
        break;
    case Pending::Source:
        continueSource();
        break;
    case Pending::Scan:
        scanPages();
        break;
    case Pending::Close:
        closePdf();
        break;
    case Pending::None:
        break;
    }
}

void PdfJob::run(Pending action)
{
    if (m_exiting)
        return;
    switch (action) {
    case Pending::Open:
        openPdf();
        break;
    case Pending::Scan:
        scanPages();
        break;
    case Pending::Close:
        closePdf();
        break;
    case Pending::Source:
        acSourceExecute();
        break;
    case Pending::None:
        break;
    }
}

bool PdfJob::afterScan(Pending action)
{
    if (!m_scanner.IsScanning())
        return false;
    m_pending = action;
    showStatus("Stopping the scan after the page in the scanner...", 3);
    m_scanner.stopScan();
    return true;
}

bool PdfJob::ensureDefaultDevice()
{
    TApplicationCache& cache = m_shared.AppCache;
    if (!TrimBlanks(cache.getDefaultDevice()).empty())
        return true;
    // The network scanners added by address count as installed.
    const StringList sources = scannerChoices();
    if (sources.empty()) {
        m_prompts.warning("There are no TWAIN compliant scanner devices found on this computer.");
    } else if (sources.size() == 1) {
        cache.setDefaultDevice(sources.front());
    } else {
        m_choosing = true;
        showState();
        m_view.chooseDevice(sources, [this] { deviceChosen(); });
    }
    return !TrimBlanks(cache.getDefaultDevice()).empty();
}

std::string PdfJob::freeJobName(const std::string& stamp) const
{
    // Two jobs in one second, or an older document of the same name: never reuse either.
    std::string name = stamp;
    for (int suffix = 2; exists(OutputBase + name + ".pdf") || exists(OutputBase + name); ++suffix)
        name = stamp + "-" + std::to_string(suffix);
    return name;
}

void PdfJob::openPdf()
{
    // A network scanner named by its address is opened at once, listing or not.
    const bool listed = !m_twain.OpensWithoutListing(m_shared.AppCache.getDefaultDevice());
    if (!mayAct() || afterScan(Pending::Open) ||
        (listed && !withScanners(Pending::Open, needsFreshList())))
        return;
    continueOpen();
}

void PdfJob::continueOpen()
{
    const bool noDevice = TrimBlanks(m_shared.AppCache.getDefaultDevice()).empty();
    if (noDevice && !m_twain.KnownSources() && scannerChoices().empty()) {
        // The listing failed: say why instead of claiming there is no scanner.
        showStatus(m_twain.ListingError(), 10);
        return;
    }
    if (ensureDefaultDevice())
        openJob();
    else if (!m_choosing)
        showStatus("No PDF Device selected... PDF Open Cancelled.", 3);
}

void PdfJob::deviceChosen()
{
    m_choosing = false;
    showState();
    if (m_exiting)
        return;
    if (TrimBlanks(m_shared.AppCache.getDefaultDevice()).empty())
        showStatus("No PDF Device selected... PDF Open Cancelled.", 3);
    else
        openJob();
}

void PdfJob::openJob()
{
    CFileDir& fileDir = m_shared.SharedFileDir;
    const std::string stamp = m_clock().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
    OutputBase = fileDir.EnsureTrailingBackslash(
        fileDir.EnsureTrailingBackslash(fileDir.GetDesktopFolder()) + "Pagewren");
    m_outputFolderText = OutputBase;
    m_view.setOutputFolderText(OutputBase);
    std::error_code ignored;
    fs::create_directories(folderPath(m_outputFolderText), ignored);
    const std::string name = freeJobName(stamp);
    PdfPath = OutputBase + name + ".pdf";
    m_subPathText = name;
    m_view.setSubPathText(name);
    m_scanner.ScanFolder = fileDir.EnsureTrailingBackslash(OutputBase + m_subPathText);
    // Opening by name never waits for a listing; a partial name is completed once the list is
    // known.
    const std::string device = m_shared.AppCache.getDefaultDevice();
    m_sourceUnresolved = !m_twain.KnownSources();
    if (m_sourceUnresolved)
        m_scanner.SourceName = device;
    else
        m_scanner.setSourceName(device);
    m_jobFolder.clear();
    if (fs::create_directories(folderPath(m_scanner.ScanFolder), ignored))
        m_jobFolder = m_scanner.ScanFolder;
    // The previous job, if any, is left as it is: its folder is free for a later start to take up.
    m_lock = FolderLock::tryLock(folderPath(m_scanner.ScanFolder).string());
    PageFiles.clear();
    ImageCount = 0;
    setState(JobState::Open);
    showStatus("PDF Document is open,  click icon to scan.", 2);
    try {
        m_shared.AppCache.setMinMsgDisplayed(true);
    } catch (const std::exception&) {
        // A setting that cannot be stored never stops a job.
    }
}

void PdfJob::resumeUnfinishedJob()
{
    if (m_finder.joinable())
        return;
    CFileDir& fileDir = m_shared.SharedFileDir;
    const StringList folders{
        fileDir.EnsureTrailingBackslash(
            fileDir.EnsureTrailingBackslash(fileDir.GetDesktopFolder()) + "Pagewren"),
        m_shared.AppCache.getOutputFolder()};
    struct Found {
        std::optional<UnfinishedJob> job;
        std::unique_ptr<FolderLock> lock;
        // Closed jobs whose PDF still lacks its text, each with its folder's lock.
        std::vector<std::pair<UnfinishedJob, std::unique_ptr<FolderLock>>> withoutText;
    };
    const bool wantText = m_textSettings.has_value();
    m_finder = std::thread([this, folders, wantText] {
        auto found = std::make_shared<Found>();
        try {
            if (wantText) {
                std::map<std::string, std::unique_ptr<FolderLock>> locks;
                const auto jobs = FindJobsWithoutText(folders, [&](const std::string& folder) {
                    auto lock = FolderLock::tryLock(folderPath(folder).string());
                    if (!lock)
                        return false;
                    locks[folder] = std::move(lock);
                    return true;
                });
                for (const UnfinishedJob& job : jobs)
                    found->withoutText.emplace_back(job, std::move(locks[job.folder]));
            }
        } catch (const std::exception&) {
            found->withoutText.clear();
        }
        try {
            // Only a folder no other running Pagewren holds; its lock is ours from here on.
            found->job = FindUnfinishedJob(folders, [&](const std::string& folder) {
                auto lock = FolderLock::tryLock(folderPath(folder).string());
                if (!lock)
                    return false;
                found->lock = std::move(lock);
                return true;
            });
            if (found->job)
                TakeBackPartialPages(*found->job);
        } catch (const std::exception&) {
            found->job.reset();
        }
        PostTo(this, [this, found] {
            if (m_finder.joinable())
                m_finder.join();
            const bool free = !m_exiting && !m_closing && !waitingForUser() &&
                              !m_scanner.IsScanning() &&
                              (m_state == JobState::Ready || m_state == JobState::PdfFailed);
            const bool takenUp = found->job && !found->job->pages.empty() && free;
            if (takenUp)
                takeUp(std::move(*found->job), std::move(found->lock));
            for (auto& [job, lock] : found->withoutText) {
                if (!m_textSettings || m_exiting)
                    break;
                finishSearchable(std::make_unique<TextRecognizer>(textSettings()), job.pages, {},
                                 job.outputBase + job.name + ".pdf", std::move(lock),
                                 folderPath(job.folder));
            }
            emit unfinishedJobSearched(takenUp);
        });
    });
}

void PdfJob::takeUp(UnfinishedJob job, std::unique_ptr<FolderLock> lock)
{
    OutputBase = job.outputBase;
    m_outputFolderText = OutputBase;
    m_view.setOutputFolderText(OutputBase);
    PdfPath = OutputBase + job.name + ".pdf";
    m_subPathText = job.name;
    m_view.setSubPathText(job.name);
    m_scanner.ScanFolder = job.folder;
    // The list of scanners may still be on its way; the name is completed at the next scan.
    m_scanner.SourceName = m_shared.AppCache.getDefaultDevice();
    m_sourceUnresolved = true;
    m_jobFolder = job.folder;
    m_lock = std::move(lock);
    PageFiles = job.pages;
    ImageCount = static_cast<std::int32_t>(PageFiles.size());
    if (m_converter)
        for (const std::string& page : PageFiles)
            m_converter->add(page);
    if (TextRecognizer* texts = recognizer())
        for (const std::string& page : PageFiles)
            texts->add(page);
    setState(JobState::Open);
    showStatus("An unfinished job with " + std::to_string(ImageCount) + " pages from " +
                   QLocale().toString(job.opened, QLocale::ShortFormat).toStdString() +
                   " was found: Close PDF makes its PDF.",
               10);
}

std::string PdfJob::scanFolder() const
{
    return m_shared.SharedFileDir.EnsureTrailingBackslash(m_outputFolderText) + m_subPathText;
}

void PdfJob::scanPages()
{
    if (!mayAct() || (m_state != JobState::Open && m_state != JobState::Scanning))
        return;
    if (m_scanner.IsScanning()) {
        showStatus("A scan is already running.", 3);
        return;
    }
    // A network scanner named by its address is scanned from at once, listing or not.
    if (!m_twain.OpensWithoutListing(m_scanner.SourceName) && !withScanners(Pending::Scan, false))
        return;
    m_scanFailed = false;
    if (m_sourceUnresolved && m_twain.KnownSources()) {
        m_scanner.setSourceName(m_shared.AppCache.getDefaultDevice());
        m_sourceUnresolved = false;
    }
    m_scanner.scan(scanFolder(), kPageLimit);
    showState();
}

void PdfJob::closePdf()
{
    if (!mayAct() || afterScan(Pending::Close))
        return;
    showStatus("PDF Closed... Saving to file", 3);
    setState(JobState::Closing);
    m_closing = true;
    m_closeStarted.start();

    auto result = std::make_shared<CloseResult>();
    result->pages = PageFiles;
    result->pdfPath = PdfPath;
    result->jobFolder = m_jobFolder.empty() ? fs::path() : folderPath(m_jobFolder);
    if (m_closer.joinable())
        m_closer.join();
    TextRecognizer* texts = recognizer();
    // The copies' names are plain string work: the thread has a helper of its own.
    m_closer = std::thread([this, result, texts, fileDir = CFileDir(PathStyle::Native)]() mutable {
        try {
            // Only what the converter has not done ahead is left: pages still in flight, and
            // pages changed since their copy was made.
            const auto progress = [this](int ready, int total) {
                PostTo(this, [this, ready, total] { closeProgress(ready, total); });
            };
            if (m_converter)
                m_converter->finish(result->pages, result->copies, fileDir, progress,
                                    &result->blank);
            else
                CompressImages(result->pages, result->copies, fileDir);
            // A PDF without one of the pages is no result: say which page is missing instead.
            const std::string missing =
                missingPage(result->pages, result->copies, result->blank, fileDir);
            result->allBlank =
                !result->pages.empty() && result->blank.size() == result->pages.size();
            if (!missing.empty()) {
                result->errorText = "The page " + missing + " could not be read.";
            } else if (result->allBlank) {
                // No PDF, and the job stays open with its pages (closeEnded).
            } else if (texts && texts->ready(result->pages)) {
                // Every text is there: searchable at once. A blank page's text goes with it.
                const StringList pageTexts = texts->finish(result->pages);
                result->made =
                    CreatePDF(result->copies,
                              TextsOfCopies(result->pages, pageTexts, result->copies, fileDir),
                              result->pdfPath, result->errorText);
            } else {
                // Close never waits for recognition: the PDF without text now, the text later.
                result->made = CreatePDF(result->copies, result->pdfPath, result->errorText);
                result->searchableLater = result->made && texts;
            }
        } catch (const std::exception& error) {
            result->made = false;
            result->errorText = error.what();
        } catch (...) {
            result->made = false;
            result->errorText = "An unknown error stopped the PDF.";
        }
        // Nothing is written into the job's folder once it goes to the trash. A job of blank
        // pages only stays open: what was made for it stays too.
        if (m_converter && !result->allBlank)
            m_converter->clear();
        if (texts && !result->searchableLater && !result->allBlank)
            texts->clear();
        // The trash may have to copy the folder to another disk: never on the window's thread.
        // Nothing of the job goes to the trash when it gave no PDF.
        try {
            if (result->made && !result->searchableLater)
                trashJobFiles(result->pages, result->copies, result->jobFolder,
                              m_shared.SharedFileDir, m_shell);
            else
                removeEmptyFolder(result->jobFolder, m_shared.SharedFileDir);
        } catch (const std::exception&) {
            // What could not go to the trash stays where it is.
        }
        PostTo(this, [this, result] { closeEnded(result); });
    });
}

void PdfJob::closeProgress(int ready, int total)
{
    // Only a close that takes longer than a moment is worth a word.
    if (!m_closing || m_closeStarted.elapsed() < 500)
        return;
    showStatus("Saving page " + std::to_string(ready) + " of " + std::to_string(total) + "...", 3);
}

void PdfJob::closeEnded(const std::shared_ptr<CloseResult>& result)
{
    if (m_closer.joinable())
        m_closer.join();
    m_closing = false;
    if (result->allBlank) {
        // Nothing to make a PDF of, and nothing lost: the user may scan the other sides, or turn
        // Leave Out Blank Pages off and close again. The copies and texts made so far stay.
        setState(JobState::Open);
        showStatus(AllPagesBlankText(result->pages.size()), 10);
        applyLaterSettings();
        emit closeFinished(false);
        return;
    }
    if (result->searchableLater)
        finishSearchable(std::move(m_recognizer), result->pages, result->copies, result->pdfPath,
                         std::move(m_lock), result->jobFolder);
    resetJob();
    if (result->made) {
        setState(JobState::Ready);
        std::vector<std::size_t> numbers;
        for (const std::size_t index : result->blank)
            numbers.push_back(index + 1);
        const std::string leftOut = LeftOutPagesText(numbers);
        const std::string ready =
            result->searchableLater ? "Making the PDF searchable..." : "Ready...";
        showStatus(leftOut.empty() ? ready : ready + "  " + leftOut, leftOut.empty() ? 3 : 10);
    } else {
        std::string where;
        if (!result->pages.empty())
            where = "  The scanned pages are kept in " +
                    fs::path(result->pages.front()).parent_path().string();
        setState(JobState::PdfFailed);
        showStatus("Could not create PDF! " + result->errorText + where, 3);
    }
    // Only this job's own PDF is shown: never an older file of the same name.
    if (result->made && exists(result->pdfPath))
        m_shell.revealFile(result->pdfPath);
    applyLaterSettings();
    emit closeFinished(result->made);
}

void PdfJob::finishSearchable(std::unique_ptr<TextRecognizer> texts, const StringList& pages,
                              const StringList& copies, const std::string& pdfPath,
                              std::unique_ptr<FolderLock> lock, const fs::path& folder)
{
    SearchableFinisher::Job job{pages,  copies,         m_cleaning, pdfPath, FileStamp::Of(pdfPath),
                                folder, std::move(lock)};
    auto trash = [this](const SearchableFinisher::Job& done) {
        trashJobFiles(done.pages, done.copies, done.jobFolder, m_shared.SharedFileDir, m_shell);
    };
    auto finisher = std::make_unique<SearchableFinisher>(std::move(texts), std::move(job),
                                                         std::move(trash), this);
    SearchableFinisher* running = finisher.get();
    connect(running, &SearchableFinisher::progress, this, [this](int done, int total) {
        showStatus("Making the PDF searchable: page " + std::to_string(std::min(done + 1, total)) +
                       " of " + std::to_string(total) + "...",
                   3);
    });
    connect(running, &SearchableFinisher::finished, this,
            [this, running](int outcome, const QString& where) {
                searchableEnded(running, outcome, where);
            });
    m_finishers.push_back(std::move(finisher));
}

void PdfJob::searchableEnded(SearchableFinisher* finisher, int outcome, const QString& where)
{
    const auto it = std::find_if(m_finishers.begin(), m_finishers.end(),
                                 [finisher](const auto& own) { return own.get() == finisher; });
    if (it == m_finishers.end())
        return;
    const std::unique_ptr<SearchableFinisher> done = std::move(*it);
    m_finishers.erase(it);
    switch (static_cast<SearchableFinisher::Outcome>(outcome)) {
    case SearchableFinisher::Outcome::Replaced:
        showStatus("The PDF is searchable now.", 3);
        break;
    case SearchableFinisher::Outcome::KeptBeside:
        showStatus("The PDF was changed meanwhile; the searchable PDF is " +
                       fs::path(where.toStdString()).filename().string() + " beside it.",
                   5);
        break;
    case SearchableFinisher::Outcome::Failed:
        showStatus("The PDF could not be made searchable; the next start tries again.", 5);
        break;
    case SearchableFinisher::Outcome::Stopped:
        break;
    }
    emit searchableFinished(outcome == static_cast<int>(SearchableFinisher::Outcome::Replaced) ||
                            outcome == static_cast<int>(SearchableFinisher::Outcome::KeptBeside));
}

void PdfJob::resetJob()
{
    PageFiles.clear();
    ImageCount = 0;
    PdfPath.clear();
    m_jobFolder.clear();
    m_lock.reset();
    m_sourceUnresolved = false;
}

void PdfJob::acPDFActionExecute()
{
    if (m_state == JobState::Open)
        closePdf();
    else
        openPdf();
}

void PdfJob::acScanExecute()
{
    scanPages();
}

void PdfJob::acRemoveLastPageExecute()
{
    removeLastPage();
}

void PdfJob::removeLastPage()
{
    if (!mayAct() || m_state != JobState::Open)
        return;
    if (m_scanner.IsScanning()) {
        showStatus("Remove Last Page waits until the scan has ended.", 3);
        return;
    }
    if (PageFiles.empty()) {
        showStatus("There is no page to remove.", 3);
        return;
    }
    const std::string page = PageFiles.back();
    m_removing = true;
    if (m_remover.joinable())
        m_remover.join();
    TextRecognizer* texts = m_recognizer.get();
    // Waiting for a copy or a text in flight and the trash all take their time: never on this
    // thread.
    m_remover = std::thread([this, page, texts, fileDir = CFileDir(PathStyle::Native)]() mutable {
        bool removed = false;
        try {
            // No copy and no text of the page is written after this.
            if (m_converter)
                m_converter->forget(page);
            if (texts)
                texts->forget(page);
            const StringList files = JobFiles::FilesOfPage(page, fileDir);
            std::error_code error;
            removed = !fs::exists(fs::symlink_status(files.front(), error)) ||
                      m_shell.moveToTrash(files.front());
            // The page's other files follow it; one that stays goes with the job's folder.
            for (std::size_t i = 1; removed && i < files.size(); ++i)
                if (fs::is_regular_file(fs::symlink_status(files[i], error)))
                    m_shell.moveToTrash(files[i]);
        } catch (const std::exception&) {
            // The page stays in the job; removalEnded says so.
        }
        PostTo(this, [this, page, removed] { removalEnded(page, removed); });
    });
}

void PdfJob::removalEnded(const std::string& page, bool removed)
{
    if (m_remover.joinable())
        m_remover.join();
    m_removing = false;
    const std::string name = fs::path(page).filename().string();
    // No other action ran meanwhile: the page is still the last.
    if (removed && !PageFiles.empty() && PageFiles.back() == page) {
        PageFiles.pop_back();
        ImageCount -= 1;
        showStatus("Page " + name + " was removed. Image Count: " + std::to_string(ImageCount), 3);
    } else if (!removed) {
        showStatus("Page " + name + " could not be moved to the trash: it stays in the job.", 5);
    }
    showState();
    applyLaterSettings();
    emit lastPageRemoved(removed);
}

void PdfJob::acSourceExecute()
{
    if (!mayAct() || !withScanners(Pending::Source, true))
        return;
    continueSource();
}

void PdfJob::continueSource()
{
    if (!m_twain.KnownSources()) {
        showStatus(m_twain.ListingError(), 10);
        return;
    }
    const StringList sources = m_scanner.getSourceList();
    m_choosing = true;
    showState();
    m_view.chooseDevice(sources, [this] {
        m_choosing = false;
        showState();
    });
}

void PdfJob::trayIconClick()
{
    switch (m_state) {
    case JobState::Open:
        scanPages();
        break;
    case JobState::PdfFailed:
        setState(JobState::Ready);
        break;
    default:
        break;
    }
}

void PdfJob::outputFolderEdited(const std::string& text)
{
    m_outputFolderText = text;
}

void PdfJob::subPathEdited(const std::string& text)
{
    m_subPathText = text;
}

bool PdfJob::prepareExit()
{
    m_exiting = true;
    m_pending = Pending::None;
    m_scanner.cancelConfirmation();
    return !m_closing;
}

void PdfJob::scanPageSaved(const std::string& path)
{
    PageFiles.push_back(path);
    ImageCount += 1;
    if (m_converter)
        m_converter->add(path);
    // Recognised while the next page is scanned, so that Close finds the text ready.
    if (TextRecognizer* texts = recognizer())
        texts->add(path);
    showStatus("Image " + fs::path(path).filename().string() +
                   " scanned. Image Count: " + std::to_string(ImageCount),
               3);
    setState(JobState::Open);
}

void PdfJob::scanStarted()
{
    setState(JobState::Scanning);
    showStatus("Scanning...", 3);
}

void PdfJob::scanDeclined()
{
    showState();
}

void PdfJob::scanCompleted()
{
    if (m_state == JobState::Scanning)
        setState(JobState::Open);
    else
        showState();
    // A failure stays in the status line: the user must see why the scan ended.
    if (!m_scanFailed)
        showStatus("Scan Job has completed...  Image Count: " + std::to_string(ImageCount), 3);
    m_scanFailed = false;
    emit scanFinished();
    if (m_pending == Pending::Open || m_pending == Pending::Close) {
        const Pending action = std::exchange(m_pending, Pending::None);
        // The session reports completion from inside its own handler: act once it has returned.
        PostTo(this, [this, action] { run(action); });
    }
}

void PdfJob::scanError(const std::exception& E)
{
    m_scanFailed = true;
    if (m_state == JobState::Scanning)
        setState(JobState::Open);
    else
        showState();
    showStatus(E.what(), 3);
}

} // namespace pagewren
