#include "app/PdfJob.h"

#include "app/AppShared.h"
#include "app/JobView.h"
#include "app/UnfinishedJob.h"
#include "pdf/BackgroundConverter.h"
#include "pdf/PdfAssembly.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/AppCache.h"
#include "util/StrUtil.h"

#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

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

// The file name of the first page that got no copy; "" when every page has one.
std::string missingPage(const StringList& pages, const StringList& copies, CFileDir& fileDir)
{
    const std::set<std::string> made(copies.begin(), copies.end());
    for (const std::string& page : pages)
        if (!made.contains(fileDir.ChangeExt(fileDir.InsertBeforeExt(page, "_COMPRESSED"), "JPG")))
            return fs::path(page).filename().string();
    return "";
}

} // namespace

struct PdfJob::CloseResult {
    StringList pages;
    StringList copies;
    std::string pdfPath;
    bool made = false;
    std::string errorText;
};

PdfJob::PdfJob(JobView& view, TVMKScan& scanner, TwainComponent& twain, AppShared& shared,
               Shell& shell, Prompts& prompts, QObject* parent)
    : QObject(parent), m_view(view), m_scanner(scanner), m_twain(twain), m_shared(shared),
      m_shell(shell), m_prompts(prompts), m_clock([] { return QDateTime::currentDateTime(); }),
      m_converter(std::make_unique<BackgroundConverter>())
{
    connect(&m_twain, &TwainComponent::sourcesListed, this, &PdfJob::sourcesListed);
}

PdfJob::~PdfJob()
{
    // The converter is used by the closing thread: that thread ends first.
    if (m_closer.joinable())
        m_closer.join();
}

void PdfJob::setConverter(std::unique_ptr<BackgroundConverter> converter)
{
    if (m_closer.joinable())
        m_closer.join();
    m_converter = std::move(converter);
}

void PdfJob::showStatus(const std::string& text, int seconds)
{
    m_view.showStatus(text, seconds);
}

void PdfJob::lookForScanners()
{
    m_twain.ListSources();
}

bool PdfJob::withScanners(Pending action, bool refresh)
{
    if (m_resuming == action) {
        m_resuming = Pending::None;
        return true;
    }
    if (!m_twain.IsListing() && (!refresh || !m_twain.ListSources()))
        return true;
    m_pending = action;
    showStatus("Looking for scanners...", 3);
    return false;
}

bool PdfJob::needsFreshList() const
{
    const auto known = m_twain.KnownSources();
    const std::string device = TrimBlanks(m_shared.AppCache.getDefaultDevice());
    if (!known)
        return true;
    if (device.empty())
        return known->empty();
    return std::none_of(known->begin(), known->end(), [&](const std::string& name) {
        return name.find(device) != std::string::npos;
    });
}

void PdfJob::sourcesListed()
{
    const Pending action = std::exchange(m_pending, Pending::None);
    if (action == Pending::None)
        return;
    m_resuming = action;
    run(action);
    m_resuming = Pending::None;
}

void PdfJob::run(Pending action)
{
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
    if (TrimBlanks(cache.getDefaultDevice()).empty()) {
        // A copy: the dialog lets other handlers run, which may list the scanners again.
        const StringList sources = m_scanner.getSourceList();
        if (sources.empty())
            m_prompts.warning(
                "There are no TWAIN compliant scanner devices found on this computer.");
        else if (sources.size() == 1)
            cache.setDefaultDevice(sources.front());
        else
            m_view.selectDevice(sources);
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
    if (m_closing || afterScan(Pending::Open) || !withScanners(Pending::Open, needsFreshList()))
        return;
    if (!ensureDefaultDevice()) {
        showStatus("No PDF Device selected... PDF Open Cancelled.", 3);
        return;
    }
    CFileDir& fileDir = m_shared.SharedFileDir;
    m_view.setScanVisible(true);
    const std::string stamp = m_clock().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
    OutputBase = fileDir.EnsureTrailingBackslash(
        fileDir.EnsureTrailingBackslash(fileDir.GetDesktopFolder()) + "Pagewren");
    m_view.setOutputFolderText(OutputBase);
    std::error_code ignored;
    fs::create_directories(folderPath(m_view.outputFolderText()), ignored);
    const std::string name = freeJobName(stamp);
    PdfPath = OutputBase + name + ".pdf";
    m_view.setSubPathText(name);
    m_scanner.ScanFolder = fileDir.EnsureTrailingBackslash(OutputBase + m_view.subPathText());
    m_scanner.setSourceName(m_shared.AppCache.getDefaultDevice());
    m_sourceUnresolved = false;
    m_jobFolder.clear();
    if (fs::create_directories(folderPath(m_scanner.ScanFolder), ignored))
        m_jobFolder = m_scanner.ScanFolder;
    m_view.setTrayImage(1);
    m_view.setPdfActionCaption("Close PDF");
    m_view.setScanVisible(true);
    showStatus("PDF Document is open,  click icon to scan.", 2);
    m_shared.AppCache.setMinMsgDisplayed(true);
    PageFiles.clear();
    ImageCount = 0;
}

bool PdfJob::resumeUnfinishedJob()
{
    if (m_closing || m_view.trayImage() != 2)
        return false;
    CFileDir& fileDir = m_shared.SharedFileDir;
    const std::string desktopBase = fileDir.EnsureTrailingBackslash(
        fileDir.EnsureTrailingBackslash(fileDir.GetDesktopFolder()) + "Pagewren");
    const auto job = FindUnfinishedJob({desktopBase, m_shared.AppCache.getOutputFolder()});
    if (!job)
        return false;

    OutputBase = job->outputBase;
    m_view.setOutputFolderText(OutputBase);
    PdfPath = OutputBase + job->name + ".pdf";
    m_view.setSubPathText(job->name);
    m_scanner.ScanFolder = job->folder;
    // The list of scanners may still be on its way; the name is completed at the next scan.
    m_scanner.SourceName = m_shared.AppCache.getDefaultDevice();
    m_sourceUnresolved = true;
    m_jobFolder = job->folder;
    PageFiles = job->pages;
    ImageCount = static_cast<std::int32_t>(PageFiles.size());
    if (m_converter)
        for (const std::string& page : PageFiles)
            m_converter->add(page);
    m_view.setTrayImage(1);
    m_view.setPdfActionCaption("Close PDF");
    m_view.setScanVisible(true);
    showStatus("An unfinished job with " + std::to_string(ImageCount) + " pages from " +
                   QLocale().toString(job->opened, QLocale::ShortFormat).toStdString() +
                   " was found: Close PDF makes its PDF.",
               10);
    return true;
}

void PdfJob::scanPages()
{
    if (m_closing || !withScanners(Pending::Scan, false))
        return;
    CFileDir& fileDir = m_shared.SharedFileDir;
    const std::string folder =
        fileDir.EnsureTrailingBackslash(m_view.outputFolderText()) + m_view.subPathText();
    m_scanFailed = false;
    if (m_sourceUnresolved && m_twain.KnownSources()) {
        m_scanner.setSourceName(m_shared.AppCache.getDefaultDevice());
        m_sourceUnresolved = false;
    }
    m_scanner.scan(folder, kPageLimit);
}

void PdfJob::closePdf()
{
    if (m_closing || afterScan(Pending::Close))
        return;
    showStatus("PDF Closed... Saving to file", 3);
    m_view.setScanVisible(false);
    m_view.setTrayImage(3);
    m_view.setJobActionsEnabled(false);
    m_closing = true;
    m_closeStarted.start();

    auto result = std::make_shared<CloseResult>();
    result->pages = PageFiles;
    result->pdfPath = PdfPath;
    if (m_closer.joinable())
        m_closer.join();
    // The copies' names are plain string work: the thread has a helper of its own.
    m_closer = std::thread([this, result, fileDir = CFileDir(PathStyle::Native)]() mutable {
        try {
            // Only what the converter has not done ahead is left: pages still in flight, and
            // pages changed since their copy was made.
            const auto progress = [this](int ready, int total) {
                QMetaObject::invokeMethod(
                    this, [this, ready, total] { closeProgress(ready, total); },
                    Qt::QueuedConnection);
            };
            if (m_converter)
                m_converter->finish(result->pages, result->copies, fileDir, progress);
            else
                CompressImages(result->pages, result->copies, fileDir);
            // A PDF without one of the pages is no result: say which page is missing instead.
            const std::string missing = missingPage(result->pages, result->copies, fileDir);
            if (!missing.empty())
                result->errorText = "The page " + missing + " could not be read.";
            else
                result->made = CreatePDF(result->copies, result->pdfPath, result->errorText);
        } catch (const std::exception& error) {
            result->made = false;
            result->errorText = error.what();
        } catch (...) {
            result->made = false;
            result->errorText = "An unknown error stopped the PDF.";
        }
        // Nothing is written into the job's folder once it goes to the trash.
        if (m_converter)
            m_converter->clear();
        QMetaObject::invokeMethod(
            this, [this, result] { closeEnded(result); }, Qt::QueuedConnection);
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
    m_view.setJobActionsEnabled(true);
    if (result->made) {
        removeJobFiles(result->pages, result->copies);
        m_view.setTrayImage(2);
        m_view.setPdfActionCaption("Open PDF");
        showStatus("Ready...", 3);
    } else {
        // Nothing of the job goes to the trash when it gave no PDF.
        std::string where;
        if (!result->pages.empty())
            where = "  The scanned pages are kept in " +
                    fs::path(result->pages.front()).parent_path().string();
        removeEmptyJobFolder();
        m_view.setTrayImage(0);
        showStatus("Could not create PDF! " + result->errorText + where, 3);
        m_view.setPdfActionCaption("Open PDF");
    }
    m_view.setScanVisible(false);
    // Only this job's own PDF is shown: never an older file of the same name.
    if (result->made && exists(result->pdfPath))
        m_shell.revealFile(result->pdfPath);
    m_view.setPdfActionCaption("Open PDF");
    emit closeFinished(result->made);
}

fs::path PdfJob::jobFolderPath() const
{
    return m_jobFolder.empty() ? fs::path() : folderPath(m_jobFolder);
}

void PdfJob::removeJobFiles(const StringList& pages, const StringList& copies)
{
    // The job's own files: its pages, their copies and their resolution files. Nothing else in
    // a folder is touched, and a folder goes only when the job made it and nothing else is in it.
    std::set<fs::path> own;
    for (const std::string& page : pages) {
        own.insert(fs::path(page));
        own.insert(fs::path(page).replace_extension(".INI"));
    }
    for (const std::string& copy : copies)
        own.insert(fs::path(copy));

    std::error_code error;
    const fs::path jobFolder = jobFolderPath();
    if (!jobFolder.empty() && fs::is_directory(fs::symlink_status(jobFolder, error))) {
        bool onlyOwn = true;
        for (fs::directory_iterator it(jobFolder, error), end; !error && it != end;
             it.increment(error))
            onlyOwn = onlyOwn &&
                      (own.contains(it->path()) || IsJobFileName(it->path().filename().string()));
        // One item in the trash for the whole job when its folder holds nothing else.
        if (onlyOwn && !error && m_shared.SharedFileDir.DeleteFolder(jobFolder.string()))
            std::erase_if(own,
                          [&](const fs::path& file) { return file.parent_path() == jobFolder; });
    }
    for (const fs::path& file : own)
        if (fs::is_regular_file(fs::symlink_status(file, error)))
            m_shell.moveToTrash(file.string());
    removeEmptyJobFolder();
}

void PdfJob::removeEmptyJobFolder()
{
    std::error_code error;
    const fs::path jobFolder = jobFolderPath();
    if (!jobFolder.empty() && fs::is_directory(fs::symlink_status(jobFolder, error)) &&
        fs::is_empty(jobFolder, error) && !error)
        m_shared.SharedFileDir.DeleteFolder(jobFolder.string());
}

void PdfJob::acPDFActionExecute()
{
    if (m_view.trayImage() == 1)
        closePdf();
    else
        openPdf();
}

void PdfJob::acScanExecute()
{
    scanPages();
}

void PdfJob::acSourceExecute()
{
    if (!withScanners(Pending::Source, true))
        return;
    const StringList sources = m_scanner.getSourceList();
    m_view.selectDevice(sources);
}

void PdfJob::trayIconClick()
{
    switch (m_view.trayImage()) {
    case 1:
        scanPages();
        break;
    case 0:
        m_view.setTrayImage(2);
        break;
    default:
        break;
    }
}

void PdfJob::scanPageSaved(TVMKScan& /*Sender*/, const std::string& path)
{
    PageFiles.push_back(path);
    ImageCount += 1;
    if (m_converter)
        m_converter->add(path);
    showStatus("Image " + fs::path(path).filename().string() +
                   " scanned. Image Count: " + std::to_string(ImageCount),
               3);
    m_view.setTrayImage(1);
}

void PdfJob::scanStarted(TVMKScan& /*Sender*/)
{
    m_view.setTrayImage(4);
    showStatus("Scanning...", 3);
}

void PdfJob::scanCompleted(TVMKScan& /*Sender*/)
{
    if (m_view.trayImage() == 4 || m_view.trayImage() == 1)
        m_view.setTrayImage(1);
    // A failure stays in the status line: the user must see why the scan ended.
    if (!m_scanFailed)
        showStatus("Scan Job has completed...  Image Count: " + std::to_string(ImageCount), 3);
    m_scanFailed = false;
    if (m_pending == Pending::Open || m_pending == Pending::Close) {
        const Pending action = std::exchange(m_pending, Pending::None);
        // The session reports completion from inside its own handler: act once it has returned.
        QMetaObject::invokeMethod(
            this, [this, action] { run(action); }, Qt::QueuedConnection);
    }
}

void PdfJob::scanError(TVMKScan& /*Sender*/, const std::exception& E, const std::string& /*Origin*/)
{
    m_scanFailed = true;
    if (m_view.trayImage() == 4)
        m_view.setTrayImage(1);
    showStatus(E.what(), 3);
}

} // namespace pagewren
