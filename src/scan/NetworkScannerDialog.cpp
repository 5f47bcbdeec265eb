/*
 * Dialog that parses the typed address with NetworkAddress, hands it to a NetworkScannerProbe and
 * reports in lblMessage what came of it. Add runs lookUp instead of accept, so the dialog stays
 * open while the probe works on its own thread. setSearching locks the address field and Add until
 * found or notFound arrives. Cancel goes through reject, which cancels the probe before closing.
 * m_address holds the parsed address text used in every message of one search.
 */
#include "scan/NetworkScannerDialog.h"

#include "scan/NetworkAddress.h"
#include "scan/NetworkScannerProbe.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pagewren {

NetworkScannerDialog::NetworkScannerDialog(QWidget* parent)
    : QDialog(parent), lblPrompt(new QLabel(this)), txtAddress(new QLineEdit(this)),
      lblMessage(new QLabel(this)),
      buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_probe(std::make_unique<NetworkScannerProbe>())
{
    setWindowTitle("Add a network scanner");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblPrompt->setObjectName("lblPrompt");
    lblPrompt->setText("Address of the scanner: its host name or IP address, optionally with a "
                       "port (192.168.1.20:8080), or the URL of its eSCL service "
                       "(http://192.168.1.20/eSCL).");
    lblPrompt->setWordWrap(true);
    txtAddress->setObjectName("txtAddress");
    lblMessage->setObjectName("lblMessage");
    lblMessage->setWordWrap(true);
    buttons->button(QDialogButtonBox::Ok)->setText("Add");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(txtAddress);
    layout->addWidget(lblMessage);
    layout->addWidget(buttons);
    setMinimumWidth(360);

    // Add does not close the dialog; it closes only when the receiver of scannerFound calls
    // accept().
    connect(buttons, &QDialogButtonBox::accepted, this, &NetworkScannerDialog::lookUp);
    connect(buttons, &QDialogButtonBox::rejected, this, &NetworkScannerDialog::reject);
    connect(m_probe.get(), &NetworkScannerProbe::found, this, [this](const NetworkScanner& s) {
        // Input is enabled again before scannerFound is emitted, so an owner that refuses the
        // scanner with showMessage leaves the dialog ready for another address.
        setSearching(false);
        lblMessage->setText("A scanner answered at " + m_address + ": " +
                            QString::fromStdString(s.name) + ".");
        emit scannerFound(s);
    });
    // A probe that finds nothing leaves the dialog open with the address selected for correcting.
    connect(m_probe.get(), &NetworkScannerProbe::notFound, this,
            [this] { showMessage("No scanner answered at " + m_address + "."); });
}

NetworkScannerDialog::~NetworkScannerDialog() = default;

bool NetworkScannerDialog::isSearching() const
{
    return m_probe->isRunning();
}

void NetworkScannerDialog::lookUp()
{
    // A second Add during a search is ignored, so only one address is searched at a time.
    if (isSearching())
        return;
    const std::string text = txtAddress->text().toStdString();
    const auto address = NetworkAddress::parse(text);
    if (!address) {
        // Blank input gets a prompt; any other text is quoted back, trimmed, as not parsable.
        showMessage(txtAddress->text().trimmed().isEmpty()
                        ? QString("Type the address of the scanner.")
                        : txtAddress->text().trimmed() +
                              " is not a host name, an IP address or an http(s) URL.");
        return;
    }
    // The message shows the address in the form NetworkAddress gives it, not as typed.
    m_address = QString::fromStdString(address->text());
    lblMessage->setText("Looking for a scanner at " + m_address + "...");
    setSearching(true);
    m_probe->start(*address);
}

void NetworkScannerDialog::showMessage(const QString& text)
{
    // Ending the search here means any message, whether from a failed search or from the owner
    // refusing a scanner, returns the dialog to editing.
    setSearching(false);
    lblMessage->setText(text);
    txtAddress->setFocus();
    txtAddress->selectAll();
}

void NetworkScannerDialog::reject()
{
    // Cancelling first means no found or notFound reaches a dialog that is closing.
    m_probe->cancel();
    setSearching(false);
    QDialog::reject();
}

void NetworkScannerDialog::setSearching(bool searching)
{
    txtAddress->setEnabled(!searching);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!searching);
}

} // namespace pagewren
