#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace pagewren {

class NetworkScannerDialog;
struct NetworkScanner;
class Prompts;
class Registry;
class TApplicationCache;
class TVMKReg;

// The small window in which the user picks the scanner: the source names in a list, the current
// default preselected. A double click stores the selection as the default device, saves the
// window's placement and hides the window; closing it only hides it. The caller shows it without
// modality, waits for hidden(), reads GetDefaultDevice and frees it.
//
// After the sources come the network scanners the user added by address that are not among them,
// and last the entry "Add a network scanner...": a double click on it asks for an address in a
// dialog of its own and, when a scanner answers there, stores that scanner in the settings and
// selects it. The context menu of an added scanner removes it.
class TUITWAINDeviceSelect : public QDialog {
    Q_OBJECT

public:
    // cache, registry and prompts are borrowed and must outlive the dialog. Loads the placement.
    TUITWAINDeviceSelect(TApplicationCache& cache, Registry& registry, Prompts& prompts,
                         QWidget* parent = nullptr);
    ~TUITWAINDeviceSelect() override;

    // Replaces the entries by the names, in their order.
    void SetDeviceList(const std::vector<std::string>& Devices);
    // Selects the last entry equal to Name (exact, case-sensitive); none equal: the selection
    // stays as it was.
    void SetDefaultDevice(const std::string& Name);
    // The selected entry's text; "" when none is selected or the selection is the entry that
    // adds a network scanner.
    std::string GetDefaultDevice() const;

    static constexpr const char* kAddNetworkScanner = "Add a network scanner...";
    // Asks for a network scanner's address; an open request is brought to the front.
    void addNetworkScanner();
    // Takes the added network scanner of that row out of the list and the settings; no other
    // entry is touched. The default device goes with it when it was that scanner.
    void removeNetworkScanner(int row);
    // The open request for an address; nullptr when none is open.
    NetworkScannerDialog* networkScannerDialog() const;

    void lstTWAINDeviceSelectClick();
    void lstTWAINDeviceSelectDblClick();
    void LoadPlacement();
    // Writes the placement, only once it has been loaded.
    void SavePlacement();

    QLabel* lblInst;
    QListWidget* lstTWAINDeviceSelect;

    std::unique_ptr<TVMKReg> Reg;
    bool PlacementLoaded = false;

signals:
    // The dialog has been hidden (double click or close button).
    void hidden();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum EntryKind { Source, AddedScanner, AddEntry };
    static EntryKind kindOf(const QListWidgetItem* item);
    QListWidgetItem* addEntry(const std::string& text, EntryKind kind, int row = -1);
    void networkScannerFound(const NetworkScanner& scanner);
    void showContextMenu(const QPoint& at);

    TApplicationCache& m_cache;
    QPointer<NetworkScannerDialog> m_networkDialog; // a child; deleted once closed
};

} // namespace pagewren
