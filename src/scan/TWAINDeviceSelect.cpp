#include "scan/TWAINDeviceSelect.h"

#include "scan/NetworkScanner.h"
#include "scan/NetworkScannerDialog.h"
#include "scan/NetworkScannerList.h"
#include "settings/AppCache.h"
#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

namespace pagewren {

namespace {

constexpr int kClientWidth = 234;
constexpr int kClientHeight = 168;
constexpr int kItemHeight = 13;
constexpr int kKindRole = Qt::UserRole;
constexpr int kDeviceRole = Qt::UserRole + 1;

// Minimised is kept and applied as normal: a window that comes back minimised is lost to the
// user.
int stateValue(Qt::WindowStates state)
{
    if (state & Qt::WindowMaximized)
        return 2;
    return 0;
}

Qt::WindowStates stateOfValue(int value)
{
    return value == 2 ? Qt::WindowMaximized : Qt::WindowNoState;
}

} // namespace

TUITWAINDeviceSelect::TUITWAINDeviceSelect(TApplicationCache& cache, Registry& registry,
                                           Prompts& prompts, QWidget* parent)
    : QDialog(parent), lblInst(new QLabel(this)), lstTWAINDeviceSelect(new QListWidget(this)),
      m_cache(cache)
{
    setWindowTitle("TWAIN Device Select");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(QFont("Tahoma", 8));
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);

    lblInst->setObjectName("lblInst");
    lblInst->setText("Double Click Device Below to Select:");
    lblInst->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lstTWAINDeviceSelect->setObjectName("lstTWAINDeviceSelect");
    lstTWAINDeviceSelect->setSelectionMode(QAbstractItemView::SingleSelection);
    lstTWAINDeviceSelect->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lblInst);
    layout->addWidget(lstTWAINDeviceSelect, 1);

    connect(lstTWAINDeviceSelect, &QListWidget::itemClicked, this,
            &TUITWAINDeviceSelect::lstTWAINDeviceSelectClick);
    // A double click anywhere in the list counts, on an entry or below the last one.
    lstTWAINDeviceSelect->viewport()->installEventFilter(this);
    lstTWAINDeviceSelect->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lstTWAINDeviceSelect, &QListWidget::customContextMenuRequested, this,
            &TUITWAINDeviceSelect::showContextMenu);

    PlacementLoaded = false;
    Reg = std::make_unique<TVMKReg>(registry, prompts);
    LoadPlacement();
    PlacementLoaded = true;
}

TUITWAINDeviceSelect::~TUITWAINDeviceSelect() = default;

TUITWAINDeviceSelect::EntryKind TUITWAINDeviceSelect::kindOf(const QListWidgetItem* item)
{
    return static_cast<EntryKind>(item->data(kKindRole).toInt());
}

QListWidgetItem* TUITWAINDeviceSelect::addEntry(const std::string& text, EntryKind kind, int row)
{
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    item->setSizeHint(QSize(-1, kItemHeight));
    item->setData(kKindRole, kind);
    if (row < 0)
        lstTWAINDeviceSelect->addItem(item);
    else
        lstTWAINDeviceSelect->insertItem(row, item);
    return item;
}

void TUITWAINDeviceSelect::SetDeviceList(const std::vector<std::string>& Devices)
{
    lstTWAINDeviceSelect->clear();
    std::vector<NetworkScanner> added;
    try {
        added = NetworkScannerList(m_cache).scanners();
    } catch (const std::exception&) {
        // The sources alone are still worth choosing from.
    }
    const auto addedScanner = [&](const std::string& shown) -> const NetworkScanner* {
        for (const NetworkScanner& scanner : added)
            if (scanner.shownName() == shown)
                return &scanner;
        return nullptr;
    };
    for (const std::string& name : Devices) {
        const NetworkScanner* scanner = addedScanner(name);
        QListWidgetItem* item = addEntry(name, scanner ? AddedScanner : Source);
        if (scanner)
            item->setData(kDeviceRole, QString::fromStdString(scanner->deviceName()));
    }
    for (const NetworkScanner& scanner : added) {
        const std::string shown = scanner.shownName();
        if (std::find(Devices.begin(), Devices.end(), shown) == Devices.end())
            addEntry(shown, AddedScanner)
                ->setData(kDeviceRole, QString::fromStdString(scanner.deviceName()));
    }
    addEntry(kAddNetworkScanner, AddEntry);
}

void TUITWAINDeviceSelect::SetDefaultDevice(const std::string& Name)
{
    const QString name = QString::fromStdString(Name);
    for (int row = 0; row < lstTWAINDeviceSelect->count(); ++row) {
        const QListWidgetItem* item = lstTWAINDeviceSelect->item(row);
        if (kindOf(item) != AddEntry && item->text() == name)
            lstTWAINDeviceSelect->setCurrentRow(row);
    }
}

std::string TUITWAINDeviceSelect::GetDefaultDevice() const
{
    const auto selected = lstTWAINDeviceSelect->selectedItems();
    if (selected.isEmpty() || kindOf(selected.front()) == AddEntry)
        return std::string();
    return selected.front()->text().toStdString();
}

NetworkScannerDialog* TUITWAINDeviceSelect::networkScannerDialog() const
{
    return m_networkDialog.data();
}

void TUITWAINDeviceSelect::addNetworkScanner()
{
    if (m_networkDialog) {
        m_networkDialog->raise();
        m_networkDialog->activateWindow();
        return;
    }
    m_networkDialog = new NetworkScannerDialog(this);
    m_networkDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_networkDialog, &NetworkScannerDialog::scannerFound, this,
            &TUITWAINDeviceSelect::networkScannerFound);
    // Window-modal over this dialog, with no event loop of its own.
    m_networkDialog->open();
}

void TUITWAINDeviceSelect::networkScannerFound(const NetworkScanner& scanner)
{
    NetworkScanner stored = scanner;
    try {
        NetworkScannerList list(m_cache);
        // A scanner added before keeps its entry and its name.
        if (const auto known = list.find(scanner))
            stored = *known;
        else
            list.add(scanner);
    } catch (const std::exception& error) {
        m_networkDialog->showMessage(QString("The scanner could not be stored: ") + error.what());
        return;
    }
    const QString device = QString::fromStdString(stored.deviceName());
    int row = 0;
    while (row < lstTWAINDeviceSelect->count() &&
           !(kindOf(lstTWAINDeviceSelect->item(row)) == AddedScanner &&
             lstTWAINDeviceSelect->item(row)->data(kDeviceRole).toString() == device))
        ++row;
    if (row == lstTWAINDeviceSelect->count()) {
        // Before "Add a network scanner...", which stays last.
        row = lstTWAINDeviceSelect->count() - 1;
        addEntry(stored.shownName(), AddedScanner, row)->setData(kDeviceRole, device);
    }
    lstTWAINDeviceSelect->setCurrentRow(row);
    m_networkDialog->accept();
}

void TUITWAINDeviceSelect::removeNetworkScanner(int row)
{
    QListWidgetItem* item = lstTWAINDeviceSelect->item(row);
    if (!item || kindOf(item) != AddedScanner)
        return;
    const auto scanner =
        NetworkScanner::fromDeviceName(item->data(kDeviceRole).toString().toStdString());
    try {
        if (scanner)
            NetworkScannerList(m_cache).remove(*scanner);
        // A removed scanner is not used again behind the user's back.
        if (m_cache.getDefaultDevice() == item->text().toStdString())
            m_cache.removeVar("default_device");
    } catch (const std::exception& error) {
        lblInst->setText(QString("Not removed: ") + error.what());
        return;
    }
    delete lstTWAINDeviceSelect->takeItem(row);
}

void TUITWAINDeviceSelect::showContextMenu(const QPoint& at)
{
    QListWidgetItem* item = lstTWAINDeviceSelect->itemAt(at);
    if (!item || kindOf(item) != AddedScanner)
        return;
    const QString device = item->data(kDeviceRole).toString();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction("Remove network scanner");
    // The row is looked up when chosen: the list may have changed while the menu was open.
    connect(remove, &QAction::triggered, this, [this, device] {
        for (int row = 0; row < lstTWAINDeviceSelect->count(); ++row) {
            const QListWidgetItem* entry = lstTWAINDeviceSelect->item(row);
            if (kindOf(entry) == AddedScanner && entry->data(kDeviceRole).toString() == device) {
                removeNetworkScanner(row);
                return;
            }
        }
    });
    // popup, not exec: no event loop of the menu's own.
    menu->popup(lstTWAINDeviceSelect->viewport()->mapToGlobal(at));
}

void TUITWAINDeviceSelect::lstTWAINDeviceSelectClick()
{
    // A single click only moves the selection.
}

void TUITWAINDeviceSelect::lstTWAINDeviceSelectDblClick()
{
    const auto selected = lstTWAINDeviceSelect->selectedItems();
    if (!selected.isEmpty() && kindOf(selected.front()) == AddEntry) {
        addNetworkScanner();
        return;
    }
    m_cache.setDefaultDevice(GetDefaultDevice());
    SavePlacement();
    hide();
}

void TUITWAINDeviceSelect::LoadPlacement()
{
    // Each value is applied as soon as it is read; a missing one keeps what the window has.
    move(Reg->GetInt("util_dlg_Left", x()), y());
    move(x(), Reg->GetInt("util_dlg_Top", y()));
    // The dialog has a fixed size. The stored outer size includes a window frame that is not
    // known before the dialog is first shown; applied to the inside it would grow the dialog by
    // its frame at every opening. So the size is read but stays as designed.
    Reg->GetInt("util_dlg_Height", frameGeometry().height());
    Reg->GetInt("util_dlg_Width", frameGeometry().width());
    setWindowState(stateOfValue(Reg->GetInt("util_dlg_WindowState", 0)));
}

void TUITWAINDeviceSelect::SavePlacement()
{
    if (!PlacementLoaded)
        return;
    TRegValue value;
    const QRect frame = frameGeometry();
    const std::pair<const char*, int> values[] = {
        {"util_dlg_WindowState", stateValue(windowState())},
        {"util_dlg_Left", frame.x()},
        {"util_dlg_Top", frame.y()},
        {"util_dlg_Height", frame.height()},
        {"util_dlg_Width", frame.width()},
    };
    for (const auto& [name, number] : values) {
        IntRegValue(number, value);
        Reg->SetValue(name, value);
    }
}

void TUITWAINDeviceSelect::closeEvent(QCloseEvent* event)
{
    // Closing only hides; the caller reads the selection and frees the dialog.
    event->ignore();
    hide();
}

void TUITWAINDeviceSelect::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    emit hidden();
}

bool TUITWAINDeviceSelect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lstTWAINDeviceSelect->viewport() &&
        event->type() == QEvent::MouseButtonDblClick) {
        lstTWAINDeviceSelectDblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pagewren
