#include "app/PGWN.h"

#include "app/AppResources.h"
#include "app/AppShared.h"
#include "app/ExceptionGuard.h"
#include "app/HelpWindow.h"
#include "app/LineEdit.h"
#include "app/OptionsMenu.h"
#include "app/PdfJob.h"
#include "app/SettingsSaver.h"
#include "app/StatusLine.h"
#include "app/TrayAvailability.h"
#include "app/TrayIcon.h"
#include "app/WindowPlacement.h"
#include "platform/Platform.h"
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
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pagewren {

namespace {

constexpr int kWidth = 425;
constexpr int kMinHeight = 65;
constexpr int kMaxHeight = 105;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

bool isFolder(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), error);
}

} // namespace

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
    // The tray icon goes first, then the job (a close in progress finishes), the session and
    // the scanner component with its thread.
    m_trayIcon->hide();
    m_deviceSelect.reset();
    m_job.reset();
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

    twain = new TwainComponent(m_services.makeDriver, this);

    // No layout on the central widget: the panels keep their height and a short window simply
    // cuts off the edits below the status line, as drawn.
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
    chkAutoScan->setEnabled(false);
    chkAutoScan->setVisible(false);
    txtSubPath = new LineEdit(Panel1);
    txtSubPath->setToolTip(QStringLiteral("Double click to open the job's folder"));
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->addWidget(lblActiveImage, 0, 0);
    grid->addWidget(txtOutputFolder, 0, 1);
    grid->addWidget(bbtnOpenImage, 0, 2);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(txtSubPath, 1, 1);
    grid->addWidget(chkAutoScan, 1, 2);

    pnlMessage = new QWidget(central);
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
    m_statusLine = new StatusLine(*m_trayIcon, *memMessage, this);

    // Mouse movement anywhere over the window saves the placement.
    setMouseTracking(true);
    for (QWidget* child : {central, Panel1, pnlMessage, pnlOptions})
        child->setMouseTracking(true);
    central->installEventFilter(this);
    Panel1->installEventFilter(this);
    pnlOptions->installEventFilter(this);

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
    const auto action = [this](const char* caption, void (TUIPGWN::*handler)()) {
        auto* item = new QAction(QString::fromLatin1(caption), this);
        connect(item, &QAction::triggered, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
        return item;
    };
    acPDFAction = action("Open PDF", &TUIPGWN::acPDFActionExecute);
    acScan = action("Scan", &TUIPGWN::acScanExecute);
    acRemoveLastPage = action("Remove Last Page", &TUIPGWN::acRemoveLastPageExecute);
    acMinMax = action("Minimize", &TUIPGWN::acMinMaxExecute);
    acCenter = action("Center", &TUIPGWN::acCenterExecute);
    acSource = action("Source", &TUIPGWN::acSourceExecute);
    acHelpDoc = action("Help Doc", &TUIPGWN::acHelpDocExecute);
    acExit = action("Exit", &TUIPGWN::acExitExecute);
    mnuAbout = action("About", &TUIPGWN::mnuAboutClick);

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
    menuBar()->addMenu(m_options->menu());
    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("Help"));
    mnuHelp->addAction(mnuAbout);
    mnuHelp->addAction(acHelpDoc);
}

void TUIPGWN::FormCreate()
{
    Loaded = false;
    setMinMax(0, "Minimize");
    ExitRequested = false;
    m_trayIcon->setImageIndex(static_cast<int>(JobState::Ready));
    Reg = std::make_unique<TVMKReg>(m_services.registry, m_services.platform.prompts);
    FileDir = std::make_unique<CFileDir>(PathStyle::Native, m_services.platform);
    m_placement = std::make_unique<WindowPlacement>(*Reg, *this);

    TApplicationCache& cache = m_shared.AppCache;
    // Changes are saved after a quiet moment; a failed save is told in the status line, once.
    m_settingsSaver = std::make_unique<SettingsSaver>(cache);
    connect(m_settingsSaver.get(), &SettingsSaver::failed, this,
            [this](const QString& message) { showStatus(message.toStdString(), 10); });
    if (cache.getOutputFolder().empty())
        storeSetting([&] { cache.setOutputFolder(m_shared.WorkFolder); });
    txtOutputFolder->setText(qt(cache.getOutputFolder()));
    txtSubPath->setText(qt(cache.getSubPath()));
    chkAutoScan->setChecked(cache.getAutoScan());
    loadPlacement();
    setWindowState(Qt::WindowNoState);

    Scanner = std::make_unique<TVMKScan>(*twain, m_services.platform.prompts);
    m_job = std::make_unique<PdfJob>(*this, *Scanner, *twain, m_shared, m_services.platform.shell,
                                     m_services.platform.prompts);
    connect(m_job.get(), &PdfJob::closeFinished, this, [this] {
        if (m_exitAfterClose)
            Guarded([this] { acExitExecute(); });
    });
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

    resize(width(), kMinHeight);
    setMinimumHeight(kMinHeight);
    showStatus("Ready...", 3);
    setVisible(false);
    showJobState(JobState::Ready, false);

    // Where the icon goes is known once the desktop has had a moment to show its tray.
    connect(&m_services.trayHost, &TrayAvailability::ready, this,
            [this](bool available) { Guarded([&] { useTray(available); }); });
    connect(&m_services.trayHost, &TrayAvailability::appeared, this,
            [this] { Guarded([this] { trayAppeared(); }); });
    Loaded = true;
    m_job->lookForScanners();
    m_services.trayHost.probe();
}

void TUIPGWN::useTray(bool available)
{
    if (available) {
        m_inTray = true;
        setWindowFlags(Qt::Tool);
        m_trayIcon->attach();
        minimizeToTray();
    } else {
        // Never hide the only window into a tray that is not there.
        m_inTray = false;
        setWindowFlags(Qt::Window);
        setMinMax(0, "Minimize");
        show();
        showStatus("No system tray was found: Pagewren stays open in this window.", 3);
        storeSetting([this] { m_shared.AppCache.setMinMsgDisplayed(true); });
    }
    reportKeptAsideFiles();
    m_job->resumeUnfinishedJob();
}

void TUIPGWN::trayAppeared()
{
    if (m_inTray)
        return;
    m_inTray = true;
    const bool visible = isVisible() && !isMinimized();
    setWindowFlags(Qt::Tool);
    m_trayIcon->attach();
    if (visible)
        show();
    else
        minimizeToTray();
}

void TUIPGWN::reportKeptAsideFiles()
{
    const TApplicationCache& cache = m_shared.AppCache;
    if (!cache.keptAsideFile().empty())
        showStatus("The settings file could not be read (" + cache.loadError() +
                       "); it was kept as " + cache.keptAsideFile() +
                       " and Pagewren started with default settings.",
                   10);
    else if (!cache.loadError().empty())
        showStatus("The settings file could not be read, so changes will not be saved: " +
                       cache.loadError(),
                   10);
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
    m_hiddenForms.clear();
    for (QWidget* form : QApplication::topLevelWidgets()) {
        const bool ours = qobject_cast<QDialog*>(form) || form == m_help.get();
        if (ours && form->isVisible()) {
            m_hiddenForms.emplace_back(form);
            form->hide();
        }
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
    loadPlacement();
    setMinMax(0, "Minimize");
    for (auto it = m_hiddenForms.rbegin(); it != m_hiddenForms.rend(); ++it)
        if (*it)
            (*it)->show();
    m_hiddenForms.clear();
    setWindowState(Qt::WindowNoState);
    show();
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
    m_placement->load();
}

void TUIPGWN::savePlacement()
{
    if (!Loaded || !m_placement)
        return;
    m_savedGeometry = geometry();
    m_placement->save();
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
                // Hidden with the window to the tray, the selection is still open.
                if (!m_deviceSelect || !m_hiddenForms.empty())
                    return;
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
    const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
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
    if (!m_job->prepareExit()) {
        // A PDF is never left half written: Exit waits for the close to end.
        m_exitAfterClose = true;
        showStatus("Saving the PDF before Pagewren ends...", 3);
        return;
    }
    ExitRequested = true;
    // Exit ends the program even when the settings cannot be written; the user is told why.
    Guarded([this] { m_settingsSaver->saveNow(); });
    close();
    emit exitDone();
}

void TUIPGWN::mnuAboutClick() {}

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
    openFolderIfExists(FileDir->EnsureTrailingBackslash(outputFolderText()) + subPathText());
}

void TUIPGWN::bbtnOpenImageClick()
{
    std::string folder;
    if (FileDir->BrowseForFolder(folder))
        txtOutputFolder->setText(qt(folder));
}

void TUIPGWN::closeEvent(QCloseEvent* event)
{
    if (ExitRequested) {
        event->accept();
        return;
    }
    event->ignore();
    Guarded([this] { minimizeToTray(); });
}

void TUIPGWN::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    Guarded([this] { savePlacement(); });
}

void TUIPGWN::layoutPanels()
{
    // The status line on top; the edits show when the window is drawn taller.
    const int width = centralWidget()->width();
    pnlMessage->setGeometry(0, 0, width, pnlMessage->height());
    const int panelTop = pnlMessage->height() + 2;
    Panel1->setGeometry(0, panelTop, width, Panel1->sizeHint().height());
    const int optionsTop = panelTop + Panel1->height();
    pnlOptions->setGeometry(0, optionsTop, width,
                            std::max(0, centralWidget()->height() - optionsTop));
}

void TUIPGWN::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutPanels();
    Guarded([this] { savePlacement(); });
}

bool TUIPGWN::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && Loaded)
        Guarded([this] { loadPlacement(); });
    if (event->type() == QEvent::MouseMove)
        savePlacementIfMoved();
    return QMainWindow::event(event);
}

bool TUIPGWN::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == centralWidget())
        layoutPanels();
    if (event->type() == QEvent::MouseMove)
        savePlacementIfMoved();
    return QMainWindow::eventFilter(watched, event);
}

void TUIPGWN::savePlacementIfMoved()
{
    // Mouse movement comes often: only a moved or resized window is worth writing again.
    if (geometry() != m_savedGeometry)
        Guarded([this] { savePlacement(); });
}

} // namespace pagewren
