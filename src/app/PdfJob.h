#pragma once

#include "app/JobState.h"
#include "pdf/PageCleaning.h"
#include "pdf/TextRecognizer.h"
#include "util/FileDir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pagewren {

class BackgroundConverter;
class FolderLock;
class JobView;
class Prompts;
class SearchableFinisher;
class Shell;
class TVMKScan;
class TwainComponent;
struct AppShared;
struct UnfinishedJob;

// The PDF job, from Open PDF to the PDF shown in the file manager: picks a scanner, makes the
// job's folder, scans pages into it and, at Close, turns the pages into one PDF.
//
// Use it on the user-interface thread. Nothing here waits on long work or on the user: the list
// of scanners is gathered in the background, the scanner selection and the scan's confirmation
// answer later, and closing converts the pages, writes the PDF and sends the job's folder to the
// trash on a thread of its own. An action that needs one of these is taken up again when it
// arrives (the pending action). While the user is being asked something, the job's actions wait
// for the answer; during a scan, Close and Open first end the scan after the page in the scanner.
//
// While a job is open, its folder is locked: no other running Pagewren takes it up or closes it.
class PdfJob : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Everything is borrowed and must outlive the job. Installs the job's handlers on the
    // scanner session.
    PdfJob(JobView& view, TVMKScan& scanner, TwainComponent& twain, AppShared& shared, Shell& shell,
           Prompts& prompts, QObject* parent = nullptr);
    // Waits for a close in progress: a PDF is never left half written.
    ~PdfJob() override;

    // The local time that names a new job; tests set their own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The converter that makes the pages' copies while the scanner works; nullptr converts every
    // page at Close instead, as measurements of the difference need (and cleans none).
    void setConverter(std::unique_ptr<BackgroundConverter> converter);

    // How the pages are cleaned on their way into the PDF (the Options menu's switches): for the
    // copies made from now on, and at Close for all of the job's pages. With searchable PDFs,
    // the text is read of the page straightened alike. With blank pages left out, Close says
    // which were left out; a job whose every page is blank makes no PDF and stays open with its
    // pages.
    void setCleaning(const PageCleaning& cleaning);
    const PageCleaning& cleaning() const { return m_cleaning; }

    // Searchable PDFs: each saved page's text is recognised while the scanner works, with these
    // settings (helper program, languages); nothing turns searchable PDFs off. At Close the PDF
    // is searchable at once when every page's text is ready; otherwise the PDF without text is
    // written at once as always, and made searchable in the background once the texts are ready
    // (searchableFinished). Changes during a close or a removal apply once it has ended.
    void setTextRecognition(std::optional<TextRecognizer::Settings> settings);
    bool makesSearchablePdfs() const { return m_textSettings.has_value(); }
    // Whether Close would make the open job's PDF searchable at once: every page's text is done.
    bool textReady() const { return m_recognizer && m_recognizer->ready(PageFiles); }
    // Closed jobs whose PDF is being made searchable.
    std::size_t searchablePending() const { return m_finishers.size(); }

    // Starts gathering the list of scanners in the background.
    void lookForScanners();

    // Looks in the background for the newest job that a previous run left unclosed in the output
    // folders and that no other running Pagewren holds, and takes it up as the current job when
    // no job is open by then: Scan adds pages to it and Close makes its PDF. Pages whose final
    // name a crash lost are taken back. unfinishedJobSearched tells the outcome. Jobs closed with a
    // PDF whose text was still missing (the program ended first) are made searchable, when
    // searchable PDFs are on.
    void resumeUnfinishedJob();

    // True when a default scanner is set. Otherwise, with several scanners, the selection is
    // shown and the open goes on once the user has answered.
    bool ensureDefaultDevice();
    void openPdf();
    void scanPages();
    void closePdf();
    // Takes back the last page saved while a job is open and no scan runs: the page, its copy,
    // its text page and its resolution file go to the trash (after a copy being made of it is
    // written, and its text recognition stopped), nothing else; the next page scanned takes its
    // number. Runs off the user-interface thread; lastPageRemoved tells the outcome.
    void removeLastPage();

    // Close when a job is open, open a job otherwise.
    void acPDFActionExecute();
    void acScanExecute();
    void acRemoveLastPageExecute();
    // The scanner selection, with a fresh list of scanners.
    void acSourceExecute();
    // A left click on the tray icon: scans while a job is open, acknowledges a failed PDF.
    void trayIconClick();

    // The user changed an edit: the next scan goes to output folder + sub-path.
    void outputFolderEdited(const std::string& text);
    void subPathEdited(const std::string& text);

    // Exit is coming: a question still open is withdrawn, nothing pending goes on. False while a
    // close runs: closeFinished follows, and only then may the program end.
    bool prepareExit();

    JobState state() const { return m_state; }
    bool isClosing() const { return m_closing; }
    bool isRemovingPage() const { return m_removing; }
    // The scan's confirmation or the scanner selection waits for the user.
    bool waitingForUser() const;

    // Full paths of the pages saved in the current job, in the order saved; their number.
    StringList PageFiles;
    std::int32_t ImageCount = 0;
    // The PDF of the current job and the folder that receives all PDFs and job folders.
    std::string PdfPath;
    std::string OutputBase;

signals:
    // A close has ended, with or without a PDF.
    void closeFinished(bool pdfMade);
    // A scan has ended: every page it delivered is saved (or reported as not).
    void scanFinished();
    // The search that resumeUnfinishedJob started has ended.
    void unfinishedJobSearched(bool takenUp);
    // A removal of the last page has ended; removed is false when the page stays in the job.
    void lastPageRemoved(bool removed);
    // A closed job's PDF was made searchable in the background (or could not be).
    void searchableFinished(bool made);

private:
    // The scanners to choose from: the listed ones, then the network scanners added by address.
    StringList scannerChoices();
    enum class Pending { None, Open, Scan, Close, Source };
    struct CloseResult;

    // The scanner session's events.
    void scanPageSaved(const std::string& path);
    void scanStarted();
    void scanDeclined();
    void scanCompleted();
    void scanError(const std::exception& E);

    void setState(JobState state);
    void showState();
    // Refuses a job action while the user is being asked something; true when it may go on.
    bool mayAct();
    // True when the action can go on with the scanners known now. Otherwise a listing runs
    // (started when refresh is set) and the action goes on when the list arrives.
    bool withScanners(Pending action, bool refresh);
    bool needsFreshList() const;
    void sourcesListed();
    // Ends a running scan first; the action is run again once the scan has completed.
    bool afterScan(Pending action);
    void run(Pending action);
    // The steps of an open once the scanners are known, and once a scanner is chosen.
    void continueOpen();
    void deviceChosen();
    void openJob();
    void continueSource();
    std::string freeJobName(const std::string& stamp) const;
    void takeUp(UnfinishedJob job, std::unique_ptr<FolderLock> lock);
    void closeEnded(const std::shared_ptr<CloseResult>& result);
    void removalEnded(const std::string& page, bool removed);
    // The recognizer of the current job, made when first needed; nullptr while texts are off.
    TextRecognizer* recognizer();
    // Settings that came while the job's threads used the recognizer.
    void applyLaterSettings();
    // The text settings with the job's straightening.
    TextRecognizer::Settings textSettings() const;
    // Makes a closed job's PDF searchable in the background with the recognizer given.
    void finishSearchable(std::unique_ptr<TextRecognizer> recognizer, const StringList& pages,
                          const StringList& copies, const std::string& pdfPath,
                          std::unique_ptr<FolderLock> lock, const std::filesystem::path& folder);
    void searchableEnded(SearchableFinisher* finisher, int outcome, const QString& where);
    void closeProgress(int ready, int total);
    // Forgets the closed job: pages, PDF, folder and its lock.
    void resetJob();
    // The next scan's folder as the edits say, with a trailing separator.
    std::string scanFolder() const;
    void showStatus(const std::string& text, int seconds);

    JobView& m_view;
    TVMKScan& m_scanner;
    TwainComponent& m_twain;
    AppShared& m_shared;
    Shell& m_shell;
    Prompts& m_prompts;
    Clock m_clock;

    JobState m_state = JobState::Ready;
    Pending m_pending = Pending::None;
    // The scanner selection of an open is on the screen.
    bool m_choosing = false;
    bool m_exiting = false;
    // What the edits show: where the next scan's pages go.
    std::string m_outputFolderText;
    std::string m_subPathText;
    // The folder this job created at opening; only it may go to the trash as a whole.
    std::string m_jobFolder;
    std::unique_ptr<FolderLock> m_lock;
    bool m_closing = false;
    bool m_removing = false;
    QElapsedTimer m_closeStarted;
    PageCleaning m_cleaning;
    // Makes each page's JPEG copy while the scanner works, so that Close mostly writes the PDF.
    std::unique_ptr<BackgroundConverter> m_converter;
    bool m_scanFailed = false;
    // The job's scanner name is completed once the list of scanners is known.
    bool m_sourceUnresolved = false;
    std::optional<TextRecognizer::Settings> m_textSettings;
    // A change of the settings that waits for the close or the removal to end.
    std::optional<std::optional<TextRecognizer::Settings>> m_textSettingsLater;
    std::unique_ptr<TextRecognizer> m_recognizer;
    std::vector<std::unique_ptr<SearchableFinisher>> m_finishers;
    std::thread m_closer;
    std::thread m_finder;
    std::thread m_remover;
};

} // namespace pagewren
