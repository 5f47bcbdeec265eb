#pragma once

#include "app/JobView.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QGridLayout;
class QLabel;
class QMenu;
class QProcess;
class QTextEdit;
class QToolButton;

namespace pagewren {

class Autostart;
class CFileDir;
class HelpWindow;
class LineEdit;
class OuterGeometry;
class OptionsMenu;
class PdfJob;
class PlacementSaver;
class Registry;
class ScanDriver;
class SettingsSaver;
class StatusLine;
class TrayAvailability;
class TrayIcon;
class TUITWAINDeviceSelect;
class TVMKReg;
class TVMKScan;
class TwainComponent;
class UiThreadPrompts;
class WindowPlacement;
struct AppShared;
struct Placement;
struct Platform;

// The program's one window: a narrow tool window with the status line, the output folder and
// sub-path edits, the menus and the tray icon. It lives in the tray; without a tray host it stays
// a normal window that minimises to the taskbar. The job itself is PdfJob's; the window shows it.
class TUIPGWN : public QMainWindow, public JobView {
    Q_OBJECT

public:
    // What the window reaches outside itself; all borrowed, all must outlive the window.
    struct Services {
        const Platform& platform;
        Registry& registry;
        TrayAvailability& trayHost;
        // Makes the scanner driver: SANE in the program, a simulated one in tests.
        std::function<std::unique_ptr<ScanDriver>()> makeDriver;
    };

    TUIPGWN(AppShared& shared, Services services, QWidget* parent = nullptr);
    ~TUIPGWN() override;

    // The status line: memo, tray tooltip and balloon.
    void showStatus(const std::string& text, int seconds) override;
    void minimizeToTray();
    void restoreFromTray();
    void toggleTray();
    // Reads the stored placement and applies it; with nothing stored yet, centres the window.
    void loadPlacement();
    // Writes the placement now, in the background.
    void savePlacement();
    // Another start of the program asked for the window: out of the tray or the taskbar, in
    // front, with the focus.
    void bringToFront();

    // Sizes and positions are outer ones, frame and title bar included. The limits are 65 to
    // 105 pixels high, more where the frame and the font need it to show the status line alone
    // at the least height and both edits whole at the greatest.
    static constexpr int kWidth = 425;
    static constexpr int kMinHeight = 65;
    static constexpr int kMaxHeight = 105;
    int minimumOuterHeight() const;
    int maximumOuterHeight() const;
    // Sets the outer height, held to the limits.
    void resizeOuter(int height);

    // JobView.
    void showJobState(JobState state, bool waitingForUser) override;
    void setOutputFolderText(const std::string& text) override;
    void setSubPathText(const std::string& text) override;
    // Shows the scanner selection without waiting; once the user has chosen or closed it, the
    // choice is stored and done runs.
    void chooseDevice(const StringList& sources, std::function<void()> done) override;

    // The tray image, which shows the job's state.
    int trayImage() const;
    std::string outputFolderText() const;
    std::string subPathText() const;

    // Handlers.
    void acPDFActionExecute();
    void acScanExecute();
    void acRemoveLastPageExecute();
    void acMinMaxExecute();
    void acCenterExecute();
    void acSourceExecute();
    void acHelpDocExecute();
    void acExitExecute();
    // "Start with the desktop": checked, the program starts at login.
    void acAutostartExecute(bool checked);
    void mnuAboutClick();
    void TrayIconClick();
    void TrayIconDblClick();
    void txtOutputFolderChange();
    void txtOutputFolderDblClick();
    void txtSubPathChange();
    void txtSubPathDblClick();
    void bbtnOpenImageClick();
    void chkAutoScanClick();

    // Whether the icon lives in a tray; false while no tray host is known.
    bool inTray() const { return m_inTray; }
    TrayIcon& trayIcon() { return *m_trayIcon; }
    StatusLine& statusLine() { return *m_statusLine; }
    PdfJob& job() { return *m_job; }
    TVMKScan& scanner() { return *Scanner; }
    TwainComponent& twainComponent() { return *twain; }
    QMenu& trayMenu() { return *pmnuTray; }
    QAction& autostartAction() { return *acAutostart; }
    PlacementSaver& placementSaver() { return *m_placementSaver; }
    OptionsMenu& optionsMenu() { return *m_options; }
    SettingsSaver& settingsSaver() { return *m_settingsSaver; }

    // False while the window is being created: the edits' handlers and the placement's saving
    // do nothing then.
    bool Loaded = false;
    // Set only by Exit: the answer to a close request.
    bool ExitRequested = false;

signals:
    // Exit has saved the settings and closed the window.
    void exitDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Searchable PDFs: the installed languages are asked of pagewren-ocr in the background, then
    // the stored choice (or, on a first start, the default one) goes to the menu and the job.
    void listTextLanguages();
    void textLanguagesListed(const StringList& installed);
    void textChoiceChanged();
    void applyTextChoice(bool searchable, const StringList& languages);

    void FormCreate();
    void createComponents();
    void createActions();
    void layoutPanels();
    Placement currentPlacement() const;
    void applyPlacement(const Placement& placement);
    // The window manager's frame became known or changed: the outer size stays what it was.
    void followFrame();
    void placementChanged();
    void useTray(bool available);
    void trayAppeared();
    void reportKeptAsideFiles();
    void openFolderIfExists(const std::string& folder);
    void storeSetting(const std::function<void()>& store);
    int minMaxTag() const;
    void setMinMax(int tag, const char* caption);

    AppShared& m_shared;
    Services m_services;

    // Components, in the order they are made.
    TwainComponent* twain = nullptr;
    QWidget* Panel1 = nullptr;
    QGridLayout* m_rows = nullptr;
    QLabel* lblActiveImage = nullptr;
    QLabel* Label1 = nullptr;
    LineEdit* txtOutputFolder = nullptr;
    QToolButton* bbtnOpenImage = nullptr;
    QCheckBox* chkAutoScan = nullptr;
    LineEdit* txtSubPath = nullptr;
    QWidget* pnlMessage = nullptr;
    QTextEdit* memMessage = nullptr;
    QWidget* pnlOptions = nullptr;
    TrayIcon* m_trayIcon = nullptr;
    QMenu* pmnuTray = nullptr;
    OptionsMenu* m_options = nullptr;
    std::string m_textRecognizer;
    QProcess* m_languageLister = nullptr;
    StatusLine* m_statusLine = nullptr;

    QAction* acPDFAction = nullptr;
    QAction* acScan = nullptr;
    QAction* acRemoveLastPage = nullptr;
    QAction* acMinMax = nullptr;
    QAction* acCenter = nullptr;
    QAction* acSource = nullptr;
    QAction* acHelpDoc = nullptr;
    QAction* acExit = nullptr;
    QAction* mnuAbout = nullptr;
    QAction* acAutostart = nullptr;

    // Writes the settings after a quiet moment, off this thread.
    std::unique_ptr<SettingsSaver> m_settingsSaver;
    std::unique_ptr<TVMKReg> Reg;
    std::unique_ptr<CFileDir> FileDir;
    std::unique_ptr<TVMKScan> Scanner;
    std::unique_ptr<WindowPlacement> m_placement;
    std::unique_ptr<UiThreadPrompts> m_workerPrompts;
    std::unique_ptr<PlacementSaver> m_placementSaver;
    std::unique_ptr<PdfJob> m_job;
    std::unique_ptr<HelpWindow> m_help;
    std::unique_ptr<Autostart> m_autostart;
    // The scanner selection while it is on the screen.
    std::unique_ptr<TUITWAINDeviceSelect> m_deviceSelect;

    bool m_inTray = false;
    bool m_exitAfterClose = false;
    // Forms hidden with the window, shown again with it.
    std::vector<QPointer<QWidget>> m_hiddenForms;
    std::unique_ptr<OuterGeometry> m_outer;
    // Placed in the middle for want of a stored place: centred again once the frame is known.
    bool m_centred = false;
};

} // namespace pagewren
