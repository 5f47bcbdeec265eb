#include "scan/TWAINDeviceSelect.h"

#include "settings/AppCache.h"
#include "settings/RegValue.h"
#include "settings/VMKReg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace pagewren {

namespace {

constexpr int kClientWidth = 234;
constexpr int kClientHeight = 168;
constexpr int kItemHeight = 13;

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

    PlacementLoaded = false;
    Reg = std::make_unique<TVMKReg>(registry, prompts);
    LoadPlacement();
    PlacementLoaded = true;
}

TUITWAINDeviceSelect::~TUITWAINDeviceSelect() = default;

void TUITWAINDeviceSelect::SetDeviceList(const std::vector<std::string>& Devices)
{
    lstTWAINDeviceSelect->clear();
    for (const std::string& name : Devices) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), lstTWAINDeviceSelect);
        item->setSizeHint(QSize(-1, kItemHeight));
    }
}

void TUITWAINDeviceSelect::SetDefaultDevice(const std::string& Name)
{
    const QString name = QString::fromStdString(Name);
    for (int row = 0; row < lstTWAINDeviceSelect->count(); ++row)
        if (lstTWAINDeviceSelect->item(row)->text() == name)
            lstTWAINDeviceSelect->setCurrentRow(row);
}

std::string TUITWAINDeviceSelect::GetDefaultDevice() const
{
    const auto selected = lstTWAINDeviceSelect->selectedItems();
    return selected.isEmpty() ? std::string() : selected.front()->text().toStdString();
}

void TUITWAINDeviceSelect::lstTWAINDeviceSelectClick()
{
    // A single click only moves the selection.
}

void TUITWAINDeviceSelect::lstTWAINDeviceSelectDblClick()
{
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
