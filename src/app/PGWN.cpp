/*
 * The main window. It builds the widgets, menus and tray icon, owns the scanner, the PDF job and
 * the settings savers, forwards the user's actions to PdfJob, and answers the calls the job makes
 * back: status, state, the edits and the scanner selection. The constructor runs createComponents,
 * then createActions, then FormCreate. FormCreate wires the settings, placement, autostart and
 * job, then lists text languages, looks for scanners and probes for a tray. useTray or
 * trayAppeared decides whether the window lives in the tray. acMinMax's data records
 * Minimize/Restore: 0 while shown, -1 while away.
 */
#include "app/PGWN.h"

#include "app/AppResources.h"
#include "app/AppShared.h"
#include "app/Autostart.h"
#include "app/ExceptionGuard.h"
#include "app/HelpWindow.h"
#include "app/LineEdit.h"
#include "app/OptionsMenu.h"
#include "app/OuterGeometry.h"
#include "app/PdfJob.h"
#include "app/PlacementSaver.h"
#include "app/SettingsSaver.h"
#include "app/StatusLine.h"
#include "app/TextLanguages.h"
#include "app/TrayAvailability.h"
#include "app/TrayIcon.h"
#include "app/UiThreadPrompts.h"
#include "app/WindowPlacement.h"
#include "platform/Platform.h"
#include "platform/ProgramInfo.h"
#include "platform/Shell.h"
#include "scan/ScanDriver.h"
#include "scan/TWAINDeviceSelect.h"
#include "scan/TwainComponent.h"
#include "scan/VMKScan.h"
#include "settings/AppCache.h"
#include "settings/RegistryStore.h"
#include "settings/VMKReg.h"
#include "util/FileDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pagewren {

namespace {

// Between the status line and the edits.
constexpr int kPanelGap = 2;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The error_code keeps is_directory from throwing; an empty path or any failure counts as not a
// folder.
bool isFolder(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), error);
}

} // namespace

// createActions fills pmnuTray and hands it to m_trayIcon, both made in createComponents, and
// FormCreate needs all of them, so the order is fixed.
TUIPGWN::TUIPGWN(AppShared& shared, Services services, QWidget* parent)
    : QMainWindow(parent), m_shared(shared), m_services(std::move(services))
{
    InitAppResources();
    setObjectName(QStringLiteral("UIPGWN"));
    createComponents();
    createActions();
    Guarded([this] { FormCreate(); });
}

TUIPGWN::~TUIPGWN()
{
    // A move not yet written is kept; the tray icon goes first, then the job (a close in
    // progress finishes), the session and the scanner component with its thread.
    if (m_placementSaver && m_placementSaver->pending())
        m_placementSaver->flush();
    m_trayIcon->hide();
    m_deviceSelect.reset();
    // A listing of languages still running tells nobody.
    if (m_languageLister) {
        m_languageLister->disconnect(this);
        delete m_languageLister;
    }
    m_job.reset();
    // Scanner was built over *twain, so it goes before twain is deleted.
    Scanner.reset();
    delete twain;
    twain = nullptr;
}

void TUIPGWN::createComponents()
{
    setWindowTitle(QStringLiteral("Pagewren"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pagewren.svg")));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedWidth(kWidth);
    setMinimumHeight(10);
    setMaximumHeight(kMaxHeight);
    // The frame is no bigger than the window: the limits become outer ones at FormCreate.

    twain = new TwainComponent(m_services.makeDriver, this);

    // No layout on the central widget: the panels keep their height, and an edit row that does
    // not fit whole below the status line is not shown (layoutPanels).
    auto* central = new QWidget(this);

    Panel1 = new QWidget(central);
    lblActiveImage = new QLabel(QStringLiteral("Output Folder:"), Panel1);
    Label1 = new QLabel(QStringLiteral("Sub Path:"), Panel1);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtOutputFolder = new LineEdit(Panel1);
    txtOutputFolder->setToolTip(QStringLiteral("Double click to open the folder"));
    bbtnOpenImage = new QToolButton(Panel1);
    bbtnOpenImage->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    bbtnOpenImage->setToolTip(QStringLiteral("Select a folder"));
    bbtnOpenImage->setFixedSize(27, 20);
    chkAutoScan = new QCheckBox(QStringLiteral("Auto Scan"), Panel1);
    chkAutoScan->setToolTip(
        QStringLiteral("Checking this will cause the application to automatically scan"));
    // Auto Scan is hidden and disabled, yet its stored value is still loaded in FormCreate and
    // saved by chkAutoScanClick.
    chkAutoScan->setEnabled(false);
    chkAutoScan->setVisible(false);
    txtSubPath = new LineEdit(Panel1);
    txtSubPath->setToolTip(QStringLiteral("Double click to open the job's folder"));
    auto* grid = new QGridLayout(Panel1);
    m_rows = grid;
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->addWidget(lblActiveImage, 0, 0);
    grid->addWidget(txtOutputFolder, 0, 1);
    grid->addWidget(bbtnOpenImage, 0, 2);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(txtSubPath, 1, 1);
    grid->addWidget(chkAutoScan, 1, 2);
    // A row that does not fit is hidden without moving the other.
    for (QWidget* cell : {static_cast<QWidget*>(lblActiveImage), static_cast<QWidget*>(Label1),
                          static_cast<QWidget*>(txtOutputFolder), static_cast<QWidget*>(txtSubPath),
                          static_cast<QWidget*>(bbtnOpenImage)}) {
        QSizePolicy policy = cell->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        cell->setSizePolicy(policy);
    }

    pnlMessage = new QWidget(central);
    // The status row's fixed height feeds the least outer height through the content callback
    // below.
    pnlMessage->setFixedHeight(26);
    auto* messageLayout = new QVBoxLayout(pnlMessage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    memMessage = new QTextEdit(pnlMessage);
    memMessage->setReadOnly(true);
    memMessage->setFrameShape(QFrame::NoFrame);
    memMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memMessage->setStyleSheet(QStringLiteral("QTextEdit { background: black; color: lime; }"));
    memMessage->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    // Two lines fit the status line's height without a margin: the longer messages need both.
    memMessage->document()->setDocumentMargin(0);
    memMessage->setPlainText(QStringLiteral("memMessage"));
    messageLayout->addWidget(memMessage);

    pnlOptions = new QWidget(central);

    setCentralWidget(central);

    m_trayIcon = new TrayIcon(this);
    pmnuTray = new QMenu(this);
    // StatusLine takes the tray icon and the message edit by reference, so both are made before
    // it.
    m_statusLine = new StatusLine(*m_trayIcon, *memMessage, this);

    // The central widget has no layout, so eventFilter relays its resizes to layoutPanels.
    central->installEventFilter(this);

    // Whole rows: the status line alone at the least height, both edits at the greatest.
    m_outer = std::make_unique<OuterGeometry>(*this, kWidth, kMinHeight, kMaxHeight, [this] {
        // A native menu bar takes no height from the window. With a 20-pixel bar and a 26-pixel
        // status row, firstPartBottom is 46; with a 55-pixel Panel1 hint, allBottom is 46 + 2 + 55
        // = 103.
        const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
        const int status = menu + pnlMessage->height();
        return OuterGeometry::Content{status, status + kPanelGap + Panel1->sizeHint().height()};
    });

    // textChanged also fires on setText, so the handlers test Loaded to ignore FormCreate's
    // loading. setOutputFolderText and setSubPathText from the job come back through here too.
    connect(txtOutputFolder, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { txtOutputFolderChange(); }); });
    connect(txtSubPath, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { txtSubPathChange(); }); });
    connect(chkAutoScan, &QCheckBox::clicked, this,
            [this] { Guarded([this] { chkAutoScanClick(); }); });
    connect(txtOutputFolder, &LineEdit::doubleClicked, this,
            [this] { Guarded([this] { txtOutputFolderDblClick(); }); });
    connect(txtSubPath, &LineEdit::doubleClicked, this,
            [this] { Guarded([this] { txtSubPathDblClick(); }); });
    connect(bbtnOpenImage, &QToolButton::clicked, this,
            [this] { Guarded([this] { bbtnOpenImageClick(); }); });
    connect(m_trayIcon, &TrayIcon::click, this, [this] { Guarded([this] { TrayIconClick(); }); });
    connect(m_trayIcon, &TrayIcon::dblClick, this,
            [this] { Guarded([this] { TrayIconDblClick(); }); });
}

void TUIPGWN::createActions()
{
    // Each action calls its member handler inside Guarded. The inner lambda captures by reference
    // because Guarded runs it within the outer call.
    const auto action = [this](const char* caption, void (TUIPGWN::*handler)()) {
        auto* item = new QAction(QString::fromLatin1(caption), this);
        connect(item, &QAction::triggered, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
        return item;
    };
    // These are the starting captions; showJobState rewrites the PDF action's caption.
    acPDFAction = action("Open PDF", &TUIPGWN::acPDFActionExecute);
    acScan = action("Scan", &TUIPGWN::acScanExecute);
    acRemoveLastPage = action("Remove Last Page", &TUIPGWN::acRemoveLastPageExecute);
    acMinMax = action("Minimize", &TUIPGWN::acMinMaxExecute);
    acCenter = action("Center", &TUIPGWN::acCenterExecute);
    acSource = action("Source", &TUIPGWN::acSourceExecute);
    acHelpDoc = action("Help Doc", &TUIPGWN::acHelpDocExecute);
    acExit = action("Exit", &TUIPGWN::acExitExecute);
    mnuAbout = action("About", &TUIPGWN::mnuAboutClick);
    // Autostart needs the new check state in its handler, so it is wired apart from the helper.
    acAutostart = new QAction(QStringLiteral("Start with the desktop"), this);
    acAutostart->setCheckable(true);
    connect(acAutostart, &QAction::triggered, this,
            [this](bool checked) { Guarded([&] { acAutostartExecute(checked); }); });

    // The same OptionsMenu menu, and so the same actions, goes into both the tray menu and the
    // menu bar.
    m_options = new OptionsMenu(this);

    pmnuTray->addAction(acScan);
    pmnuTray->addAction(acRemoveLastPage);
    pmnuTray->addAction(acPDFAction);
    pmnuTray->addSeparator();
    pmnuTray->addAction(acMinMax);
    pmnuTray->addAction(acSource);
    pmnuTray->addMenu(m_options->menu());
    pmnuTray->addSeparator();
    pmnuTray->addAction(acExit);
    m_trayIcon->setPopupMenu(pmnuTray);

    QMenu* mnuAction = menuBar()->addMenu(QStringLiteral("Action"));
    mnuAction->addAction(acPDFAction);
    mnuAction->addAction(acScan);
    mnuAction->addAction(acRemoveLastPage);
    mnuAction->addSeparator();
    mnuAction->addAction(acSource);
    mnuAction->addSeparator();
    mnuAction->addAction(acExit);
    QMenu* Window1 = menuBar()->addMenu(QStringLiteral("Window"));
    Window1->addAction(acMinMax);
    Window1->addAction(acCenter);
    Window1->addSeparator();
    Window1->addAction(acAutostart);
    menuBar()->addMenu(m_options->menu());
    // cleaningChanged is connected later, in FormCreate, once m_job exists.
    connect(m_options, &OptionsMenu::textChoiceChanged, this,
            [this] { Guarded([this] { textChoiceChanged(); }); });
    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("Help"));
    mnuHelp->addAction(mnuAbout);
    mnuHelp->addAction(acHelpDoc);
}

void TUIPGWN::FormCreate()
{
    // Loaded stays false while the stored values are loaded, so the edits' change handlers neither
    // write them back nor tell the job.
    Loaded = false;
    setMinMax(0, "Minimize");
    ExitRequested = false;
    // The Ready image shows until showJobState sets it below.
    m_trayIcon->setImageIndex(static_cast<int>(JobState::Ready));
    Reg = std::make_unique<TVMKReg>(m_services.registry, m_services.platform.prompts);
    FileDir = std::make_unique<CFileDir>(PathStyle::Native, m_services.platform);
    m_placement = std::make_unique<WindowPlacement>(*Reg);
    m_workerPrompts = std::make_unique<UiThreadPrompts>(m_services.platform.prompts);
    // The writer captures the registry and the worker prompts by reference, not this, and builds
    // its own TVMKReg for each write instead of using Reg.
    m_placementSaver = std::make_unique<PlacementSaver>(
        [this] { return currentPlacement(); },
        [&registry = m_services.registry, &prompts = *m_workerPrompts](const Placement& placement) {
            // A placement that cannot be written is not worth more than the box the registry
            // layer has shown already.
            try {
                TVMKReg reg(registry, prompts);
                WindowPlacement(reg).save(placement);
            } catch (...) {
            }
        });

    TApplicationCache& cache = m_shared.AppCache;
    // Changes are saved after a quiet moment; a failed save is told in the status line, once.
    m_settingsSaver = std::make_unique<SettingsSaver>(cache);
    connect(m_settingsSaver.get(), &SettingsSaver::failed, this,
            [this](const QString& message) { showStatus(message.toStdString(), 10); });
    // On a first run the output folder is empty; it starts as the work folder and is stored.
    if (cache.getOutputFolder().empty())
        storeSetting([&] { cache.setOutputFolder(m_shared.WorkFolder); });
    txtOutputFolder->setText(qt(cache.getOutputFolder()));
    txtSubPath->setText(qt(cache.getSubPath()));
    chkAutoScan->setChecked(cache.getAutoScan());
    loadPlacement();
    setWindowState(Qt::WindowNoState);

    m_autostart = std::make_unique<Autostart>(qt(m_shared.AppDir),
                                              qt(m_services.platform.program.executablePath()));
    // The check mark starts from Autostart's current state. changed sets it again later and
    // re-enables the item that acAutostartExecute disabled.
    acAutostart->setChecked(Autostart::enabled());
    connect(m_autostart.get(), &Autostart::changed, this,
            [this](bool enabled, const QString& error) {
                acAutostart->setChecked(enabled);
                acAutostart->setEnabled(true);
                if (!error.isEmpty())
                    showStatus(
                        "Start with the desktop could not be changed: " + error.toStdString(), 10);
            });

    Scanner = std::make_unique<TVMKScan>(*twain, m_services.platform.prompts);
    m_job = std::make_unique<PdfJob>(*this, *Scanner, *twain, m_shared, m_services.platform.shell,
                                     m_services.platform.prompts);
    connect(m_job.get(), &PdfJob::closeFinished, this, [this] {
        // An Exit that waited for a close in acExitExecute runs again here.
        if (m_exitAfterClose)
            Guarded([this] { acExitExecute(); });
    });
    // The stored switches are shown first. setCleaning emits nothing, so the job is told on the
    // next line.
    m_options->setCleaning({cache.getStraightenPages(), cache.getLeaveOutBlankPages()});
    m_job->setCleaning(m_options->cleaning());
    connect(m_options, &OptionsMenu::cleaningChanged, this, [this](const PageCleaning& cleaning) {
        Guarded([&] {
            m_job->setCleaning(cleaning);
            storeSetting([&] {
                m_shared.AppCache.setStraightenPages(cleaning.straighten);
                m_shared.AppCache.setLeaveOutBlankPages(cleaning.leaveOutBlank);
            });
        });
    });

    // The limits come before the first resize. The frame is still empty, so outer and client sizes
    // agree until followFrame runs on show.
    m_outer->applyLimits();
    resizeOuter(kMinHeight);
    showStatus("Ready...", 3);
    // The window stays hidden until useTray decides between tray and window.
    setVisible(false);
    showJobState(JobState::Ready, false);

    // Where the icon goes is known once the desktop has had a moment to show its tray.
    connect(&m_services.trayHost, &TrayAvailability::ready, this,
            [this](bool available) { Guarded([&] { useTray(available); }); });
    connect(&m_services.trayHost, &TrayAvailability::appeared, this,
            [this] { Guarded([this] { trayAppeared(); }); });
    // Loaded goes true before the language listing, the scanner search and the tray probe, whose
    // answers arrive later.
    Loaded = true;
    listTextLanguages();
    m_job->lookForScanners();
    m_services.trayHost.probe();
}

void TUIPGWN::listTextLanguages()
{
    // An empty program path means no recognizer: the menu gets no languages and searchable PDFs
    // stay off.
    m_textRecognizer = FindTextRecognizer(m_shared.AppDir);
    const std::optional<bool> stored = m_shared.AppCache.getSearchablePdf();
    const StringList storedLanguages = SplitLanguages(m_shared.AppCache.getTextLanguages());
    if (m_textRecognizer.empty()) {
        textLanguagesListed({});
        return;
    }
    // The stored choice works from the first page; the list only checks it.
    if (stored.value_or(false) && !storedLanguages.empty())
        applyTextChoice(true, storedLanguages);
    auto* lister = new QProcess(this);
    m_languageLister = lister;
    // A normal exit with code 0 gives one language code per non-blank output line; any other end
    // counts as none installed.
    connect(lister, &QProcess::finished, this, [this, lister](int code, QProcess::ExitStatus how) {
        StringList installed;
        if (how == QProcess::NormalExit && code == 0) {
            for (const QByteArray& line : lister->readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty())
                    installed.push_back(line.trimmed().toStdString());
        }
        // deleteLater, because the process is still inside its own signal.
        lister->deleteLater();
        m_languageLister = nullptr;
        Guarded([&] { textLanguagesListed(installed); });
    });
    connect(lister, &QProcess::errorOccurred, this, [this, lister](QProcess::ProcessError error) {
        // Only a failed start ends the listing here; other errors are left to finished.
        if (error != QProcess::FailedToStart)
            return;
        lister->deleteLater();
        m_languageLister = nullptr;
        Guarded([this] { textLanguagesListed({}); });
    });
    lister->start(QString::fromStdString(m_textRecognizer), {QStringLiteral("--list-languages")});
}

void TUIPGWN::textLanguagesListed(const StringList& installed)
{
    m_options->setInstalledLanguages(installed);
    TApplicationCache& cache = m_shared.AppCache;
    StringList languages;
    // Only stored languages that are still installed are kept. For example, stored deu and eng
    // with eng and fra installed leaves eng.
    for (const std::string& language : SplitLanguages(cache.getTextLanguages()))
        if (std::find(installed.begin(), installed.end(), language) != installed.end())
            languages.push_back(language);
    // A language whose data was removed is left out; with none left, the default again.
    if (languages.empty())
        languages = DefaultLanguages(installed, QLocale());
    // With no stored value, searchable defaults to on whenever there is a language.
    const bool searchable = !languages.empty() && cache.getSearchablePdf().value_or(true);
    if (!languages.empty())
        storeSetting([&] { cache.setTextLanguages(JoinLanguages(languages)); });
    // Searchable is stored only when languages are installed or a value was stored before;
    // otherwise an unset value stays unset.
    if (!installed.empty() || cache.getSearchablePdf())
        storeSetting([&] { cache.setSearchablePdf(searchable); });
    m_options->setChoice(searchable, languages);
    applyTextChoice(searchable, languages);
}

void TUIPGWN::textChoiceChanged()
{
    const bool searchable = m_options->searchable();
    const StringList languages = m_options->languages();
    TApplicationCache& cache = m_shared.AppCache;
    // The value is stored even when unchanged. An empty language list leaves the stored languages
    // as they were.
    storeSetting([&] { cache.setSearchablePdf(searchable); });
    if (!languages.empty())
        storeSetting([&] { cache.setTextLanguages(JoinLanguages(languages)); });
    applyTextChoice(searchable, languages);
}

void TUIPGWN::applyTextChoice(bool searchable, const StringList& languages)
{
    // Recognition goes off when the choice is off, lists no language, or has no program to run.
    if (!searchable || languages.empty() || m_textRecognizer.empty()) {
        m_job->setTextRecognition(std::nullopt);
        return;
    }
    TextRecognizer::Settings settings;
    settings.program = m_textRecognizer;
    settings.languages = languages;
    m_job->setTextRecognition(settings);
}

void TUIPGWN::useTray(bool available)
{
    if (available) {
        m_inTray = true;
        // setWindowFlags hides the window; as a Qt::Tool window it has no taskbar button.
        setWindowFlags(Qt::Tool);
        // Hidden first: the one-time hint replaces "Ready..." before any balloon goes out.
        minimizeToTray();
        m_trayIcon->attach();
        // A tray host that took long to come (at login) finds the start's message gone: it is
        // news all the same.
        if (m_trayIcon->balloonHint().isEmpty())
            m_statusLine->showStatus(m_statusLine->text(), 3);
    } else {
        // Never hide the only window into a tray that is not there.
        m_inTray = false;
        // setWindowFlags hides the window, so show() follows.
        setWindowFlags(Qt::Window);
        setMinMax(0, "Minimize");
        show();
        showStatus("No system tray was found: Pagewren stays open in this window.", 3);
        // The one-time tray hint is marked as shown, so a later minimize does not show it.
        storeSetting([this] { m_shared.AppCache.setMinMsgDisplayed(true); });
    }
    // Both paths end by reporting kept-aside files and resuming the unfinished job, after the
    // window's place is settled.
    reportKeptAsideFiles();
    m_job->resumeUnfinishedJob();
}

void TUIPGWN::trayAppeared()
{
    if (m_inTray)
        return;
    m_inTray = true;
    // Read before setWindowFlags, which hides the window.
    const bool visible = isVisible() && !isMinimized();
    setWindowFlags(Qt::Tool);
    // A message about the missing tray is no news for the tray that came.
    m_trayIcon->setBalloonHint(QString());
    m_trayIcon->attach();
    if (visible)
        show();
    else
        minimizeToTray();
}

void TUIPGWN::reportKeptAsideFiles()
{
    const TApplicationCache& cache = m_shared.AppCache;
    // A kept-aside file means defaults were used; a load error alone means nothing will be saved.
    if (!cache.keptAsideFile().empty())
        showStatus("The settings file could not be read (" + cache.loadError() +
                       "); it was kept as " + cache.keptAsideFile() +
                       " and Pagewren started with default settings.",
                   10);
    else if (!cache.loadError().empty())
        showStatus("The settings file could not be read, so changes will not be saved: " +
                       cache.loadError(),
                   10);
    // Only a RegistryStore keeps a file aside; other registry services skip this report.
    if (auto* store = dynamic_cast<RegistryStore*>(&m_services.registry);
        store && !store->keptAsideFile().empty())
        showStatus("The window placement file could not be read; it was kept as " +
                       store->keptAsideFile() + ".",
                   10);
}

void TUIPGWN::storeSetting(const std::function<void()>& store)
{
    // A value the settings file cannot hold is refused; the status line tells why, and the
    // program goes on with the previous value.
    try {
        store();
    } catch (const std::exception& error) {
        showStatus(error.what(), 10);
    }
}

int TUIPGWN::minMaxTag() const
{
    return acMinMax->data().toInt();
}

// Tag 0 means the window is shown and Minimize is offered; -1 means it is away and Restore is
// offered. bringToFront and toggleTray read it.
void TUIPGWN::setMinMax(int tag, const char* caption)
{
    acMinMax->setData(tag);
    acMinMax->setText(QString::fromLatin1(caption));
}

void TUIPGWN::showStatus(const std::string& text, int seconds)
{
    m_statusLine->showStatus(text, seconds);
}

void TUIPGWN::minimizeToTray()
{
    setMinMax(-1, "Restore");
    if (!m_inTray) {
        // Without a tray the taskbar is where the window waits.
        showMinimized();
        return;
    }
    // The program's own windows go with it; the tray's icon is a window too and stays.
    // Boxes and dialogs that wait for the user stay where they are: hiding one would answer it
    // for the user.
    m_hiddenForms.clear();
    if (m_help && m_help->isVisible()) {
        // The help window is remembered so that restoreFromTray shows it again.
        m_hiddenForms.emplace_back(m_help.get());
        m_help->hide();
    }
    hide();
    TApplicationCache& cache = m_shared.AppCache;
    if (!cache.getMinMsgDisplayed()) {
        showStatus("The app is still active here.  Right click to use the menu options (which "
                   "includes the option to exit the application).",
                   3);
        storeSetting([&] { cache.setMinMsgDisplayed(true); });
    }
}

void TUIPGWN::restoreFromTray()
{
    // Reloads the stored placement, which hideEvent wrote when the window went away.
    loadPlacement();
    setMinMax(0, "Minimize");
    // Windows are shown again in the reverse of the order they were hidden; null entries are
    // skipped.
    for (auto it = m_hiddenForms.rbegin(); it != m_hiddenForms.rend(); ++it)
        if (*it)
            (*it)->show();
    m_hiddenForms.clear();
    setWindowState(Qt::WindowNoState);
    show();
    raise();
    activateWindow();
}

void TUIPGWN::bringToFront()
{
    // Any sign of being away (the tag, minimized, or hidden) takes the full restore path.
    if (minMaxTag() != 0 || isMinimized() || !isVisible()) {
        restoreFromTray();
        return;
    }
    raise();
    activateWindow();
}

void TUIPGWN::toggleTray()
{
    if (minMaxTag() != 0)
        restoreFromTray();
    else
        minimizeToTray();
}

void TUIPGWN::loadPlacement()
{
    // Asked before load. Without a stored position the window is centred, and m_centred keeps it
    // centred when the frame changes later (followFrame).
    const bool stored = m_placement->hasPosition();
    applyPlacement(m_placement->load(currentPlacement()));
    m_centred = !stored;
    if (m_centred)
        m_outer->centre();
}

void TUIPGWN::savePlacement()
{
    // Hides during FormCreate, before Loaded, write nothing.
    if (!Loaded || !m_placementSaver)
        return;
    m_placementSaver->flush();
}

void TUIPGWN::placementChanged()
{
    // Only moves and resizes of a visible window count; the saver decides when to write.
    if (Loaded && m_placementSaver && isVisible())
        m_placementSaver->changed();
}

Placement TUIPGWN::currentPlacement() const
{
    const QRect outer = m_outer->outer();
    // State 2 marks maximized, as applyPlacement reads it.
    return Placement{outer.x(), outer.y(), outer.height(), outer.width(), isMaximized() ? 2 : 0};
}

void TUIPGWN::applyPlacement(const Placement& placement)
{
    // The limits come first, so resizeOuter clamps the stored height to the current content and
    // frame.
    m_outer->applyLimits();
    move(placement.left, placement.top);
    resizeOuter(placement.height);
    setWindowState(placement.state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
}

void TUIPGWN::followFrame()
{
    // A centred window stays centred when the frame arrives or changes; a placed or maximized
    // window is left where it is.
    if (m_outer && m_outer->followFrame() && m_centred && !isMaximized())
        m_outer->centre();
}

int TUIPGWN::minimumOuterHeight() const
{
    return m_outer->minimumHeight();
}

int TUIPGWN::maximumOuterHeight() const
{
    return m_outer->maximumHeight();
}

void TUIPGWN::resizeOuter(int height)
{
    m_outer->resize(height);
}

int TUIPGWN::trayImage() const
{
    return m_trayIcon->imageIndex();
}

void TUIPGWN::showJobState(JobState state, bool waitingForUser)
{
    const JobActions actions = ActionsFor(state, waitingForUser);
    m_trayIcon->setImageIndex(actions.trayImage);
    acPDFAction->setText(QString::fromLatin1(actions.pdfActionCaption));
    acScan->setVisible(actions.scanVisible);
    acRemoveLastPage->setVisible(actions.scanVisible);
    acRemoveLastPage->setEnabled(actions.removeLastPageEnabled);
    acPDFAction->setEnabled(actions.pdfActionEnabled);
    acScan->setEnabled(actions.scanEnabled);
    acSource->setEnabled(actions.sourceEnabled);
}

std::string TUIPGWN::outputFolderText() const
{
    return txtOutputFolder->text().toStdString();
}

void TUIPGWN::setOutputFolderText(const std::string& text)
{
    txtOutputFolder->setText(qt(text));
}

std::string TUIPGWN::subPathText() const
{
    return txtSubPath->text().toStdString();
}

void TUIPGWN::setSubPathText(const std::string& text)
{
    txtSubPath->setText(qt(text));
}

void TUIPGWN::chooseDevice(const StringList& sources, std::function<void()> done)
{
    if (m_deviceSelect) {
        // Already on the screen: the first request's answer stands.
        m_deviceSelect->raise();
        m_deviceSelect->activateWindow();
        return;
    }
    m_deviceSelect = std::make_unique<TUITWAINDeviceSelect>(m_shared.AppCache, m_services.registry,
                                                            m_services.platform.prompts);
    m_deviceSelect->SetDeviceList(sources);
    m_deviceSelect->SetDefaultDevice(m_shared.AppCache.getDefaultDevice());
    connect(m_deviceSelect.get(), &TUITWAINDeviceSelect::hidden, this,
            [this, done = std::move(done)] {
                // The window going to the tray leaves the selection open: hidden means answered.
                if (!m_deviceSelect)
                    return;
                // Read before release. The dialog is deleted after this slot, and m_deviceSelect
                // is then null, so another hidden signal returns early.
                const std::string chosen = m_deviceSelect->GetDefaultDevice();
                m_deviceSelect.release()->deleteLater();
                Guarded([&] { m_shared.AppCache.setDefaultDevice(chosen); });
                done();
            });
    m_deviceSelect->show();
}

void TUIPGWN::acPDFActionExecute()
{
    m_job->acPDFActionExecute();
}

void TUIPGWN::acScanExecute()
{
    m_job->acScanExecute();
}

void TUIPGWN::acRemoveLastPageExecute()
{
    m_job->acRemoveLastPageExecute();
}

void TUIPGWN::acMinMaxExecute()
{
    toggleTray();
}

void TUIPGWN::acCenterExecute()
{
    m_outer->centre();
}

void TUIPGWN::acSourceExecute()
{
    m_job->acSourceExecute();
}

void TUIPGWN::acHelpDocExecute()
{
    const std::string manual = FindManual(m_shared.AppDir);
    if (manual.empty()) {
        showStatus("The manual was not found beside the program.", 3);
        return;
    }
    if (!m_help)
        m_help = std::make_unique<HelpWindow>();
    m_help->showManual(qt(manual));
}

void TUIPGWN::acExitExecute()
{
    // A question still open goes; nothing pending goes on.
    m_deviceSelect.reset();
    // false means a PDF close is running; closeFinished calls this again with m_exitAfterClose
    // set.
    if (!m_job->prepareExit()) {
        // A PDF is never left half written: Exit waits for the close to end.
        m_exitAfterClose = true;
        showStatus("Saving the PDF before Pagewren ends...", 3);
        return;
    }
    // Set before close(), so closeEvent accepts instead of going to the tray.
    ExitRequested = true;
    // Exit ends the program even when the settings cannot be written; the user is told why.
    Guarded([this] { m_settingsSaver->saveNow(); });
    close();
    // The placement is on disk before the program ends.
    savePlacement();
    // Blocks until the placement writes end, then emits exitDone.
    m_placementSaver->waitForWrites();
    emit exitDone();
}

void TUIPGWN::mnuAboutClick() {}

void TUIPGWN::acAutostartExecute(bool checked)
{
    // The check mark follows the file once it is written or removed.
    acAutostart->setEnabled(false);
    // The mark goes back to its old state until Autostart reports changed, and the disabled item
    // blocks a second change meanwhile.
    acAutostart->setChecked(!checked);
    m_autostart->setEnabled(checked);
}

void TUIPGWN::TrayIconClick()
{
    m_job->trayIconClick();
}

void TUIPGWN::TrayIconDblClick()
{
    toggleTray();
}

// A text the settings file cannot hold is refused in the status line, never in a box per
// keystroke.
void TUIPGWN::txtOutputFolderChange()
{
    if (!Loaded)
        return;
    // Every keystroke goes to the job and into the cache.
    m_job->outputFolderEdited(outputFolderText());
    storeSetting([this] { m_shared.AppCache.setOutputFolder(outputFolderText()); });
}

void TUIPGWN::txtSubPathChange()
{
    if (!Loaded)
        return;
    m_job->subPathEdited(subPathText());
    storeSetting([this] { m_shared.AppCache.setSubPath(subPathText()); });
}

void TUIPGWN::chkAutoScanClick()
{
    if (Loaded)
        storeSetting([this] { m_shared.AppCache.setAutoScan(chkAutoScan->isChecked()); });
}

void TUIPGWN::openFolderIfExists(const std::string& folder)
{
    if (isFolder(folder))
        m_services.platform.shell.openFolder(folder);
}

void TUIPGWN::txtOutputFolderDblClick()
{
    openFolderIfExists(outputFolderText());
}

void TUIPGWN::txtSubPathDblClick()
{
    // The sub path is joined to the output folder after a trailing separator; only an existing
    // folder is opened.
    openFolderIfExists(FileDir->EnsureTrailingBackslash(outputFolderText()) + subPathText());
}

void TUIPGWN::bbtnOpenImageClick()
{
    std::string folder;
    // A cancelled browse leaves the edit as it was. A chosen folder reaches the job and the cache
    // through textChanged.
    if (FileDir->BrowseForFolder(folder))
        txtOutputFolder->setText(qt(folder));
}

void TUIPGWN::closeEvent(QCloseEvent* event)
{
    if (ExitRequested) {
        event->accept();
        return;
    }
    // Closing without Exit only sends the window away.
    event->ignore();
    Guarded([this] { minimizeToTray(); });
}

void TUIPGWN::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    // Hiding writes any pending placement at once.
    Guarded([this] { savePlacement(); });
}

void TUIPGWN::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The frame is known only once the window is shown.
    followFrame();
}

void TUIPGWN::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    followFrame();
    placementChanged();
}

void TUIPGWN::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only window state changes after loading update the item.
    if (event->type() != QEvent::WindowStateChange || !Loaded)
        return;
    // Minimize/Restore says what the window manager did.
    if (isMinimized()) {
        // Queued, so minimizeToTray runs after this state change has been handled.
        if (m_inTray) {
            // A tool window minimised by the window manager goes where Minimize puts it.
            QMetaObject::invokeMethod(
                this, [this] { Guarded([this] { minimizeToTray(); }); }, Qt::QueuedConnection);
        } else {
            setMinMax(-1, "Restore");
        }
    } else if (isVisible()) {
        setMinMax(0, "Minimize");
    }
}

void TUIPGWN::layoutPanels()
{
    // The status line on top; the edits show when the window is drawn taller.
    const int width = centralWidget()->width();
    const int height = centralWidget()->height();
    // The status line sits at the top and the edits 2 pixels below at their hint height, whatever
    // the window's height.
    pnlMessage->setGeometry(0, 0, width, pnlMessage->height());
    const int panelTop = pnlMessage->height() + kPanelGap;
    Panel1->setGeometry(0, panelTop, width, Panel1->sizeHint().height());
    // Lays the grid out now, so the cells' geometry read below is current.
    m_rows->setGeometry(Panel1->rect());
    // A row shows only when all of it fits: never half an edit.
    const std::initializer_list<QWidget*> rows[] = {
        {lblActiveImage, txtOutputFolder, bbtnOpenImage}, {Label1, txtSubPath}};
    for (const auto& row : rows) {
        int bottom = 0;
        for (QWidget* cell : row)
            bottom = std::max(bottom, cell->geometry().bottom() + 1);
        for (QWidget* cell : row)
            cell->setVisible(panelTop + bottom <= height);
    }
    const int optionsTop = panelTop + Panel1->height();
    // pnlOptions takes whatever is left below Panel1, and zero height when nothing is.
    pnlOptions->setGeometry(0, optionsTop, width,
                            std::max(0, centralWidget()->height() - optionsTop));
}

void TUIPGWN::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutPanels();
    followFrame();
    placementChanged();
}

bool TUIPGWN::eventFilter(QObject* watched, QEvent* event)
{
    // Returns the base class's answer, so the resize still reaches the central widget.
    if (event->type() == QEvent::Resize && watched == centralWidget())
        layoutPanels();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace pagewren
