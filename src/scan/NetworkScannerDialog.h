#pragma once

#include "scan/NetworkScanner.h"

#include <QDialog>

#include <memory>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace pagewren {

class NetworkScannerProbe;

// Asks for the address of a network scanner and looks for a scanner there, without ever waiting
// in an event loop of its own: open it with open() or show(). Add starts the search; when a
// scanner answers, scannerFound is emitted and the owner decides (accept() closes the dialog, or
// showMessage tells why the scanner was not taken). When none answers, the dialog says so and
// the address can be corrected. Cancel or closing drops a search still running.
class NetworkScannerDialog : public QDialog {
    Q_OBJECT

public:
    explicit NetworkScannerDialog(QWidget* parent = nullptr);
    ~NetworkScannerDialog() override;

    // The search, for a caller that sets its time limit or WSD port.
    NetworkScannerProbe& probe() { return *m_probe; }
    bool isSearching() const;

    // Starts looking for a scanner at the address in txtAddress.
    void lookUp();
    // A text under the address, and the address ready to be edited again.
    void showMessage(const QString& text);

    void reject() override;

    QLabel* lblPrompt;
    QLineEdit* txtAddress;
    QLabel* lblMessage;
    QDialogButtonBox* buttons;

signals:
    void scannerFound(const pagewren::NetworkScanner& scanner);

private:
    void setSearching(bool searching);

    std::unique_ptr<NetworkScannerProbe> m_probe;
    QString m_address;
};

} // namespace pagewren
