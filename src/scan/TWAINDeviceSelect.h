#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace pagewren {

class Prompts;
class Registry;
class TApplicationCache;
class TVMKReg;

// The small window in which the user picks the scanner: the source names in a list, the current
// default preselected. A double click stores the selection as the default device, saves the
// window's placement and hides the window; closing it only hides it. The caller shows it without
// modality, waits for hidden(), reads GetDefaultDevice and frees it.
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
    // The selected entry's text; "" when none is selected.
    std::string GetDefaultDevice() const;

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
    TApplicationCache& m_cache;
};

} // namespace pagewren
