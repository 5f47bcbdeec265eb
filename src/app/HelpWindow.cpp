/*
 * Shows a local HTML manual in a browser widget that opens outside links externally. Images given
 * as data: addresses are decoded here, and every other resource is left to QTextBrowser.
 */
#include "app/HelpWindow.h"

#include <QFileInfo>
#include <QImage>
#include <QUrl>

namespace pagewren {

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent)
{
    setWindowTitle(QStringLiteral("Pagewren Help"));
    setOpenExternalLinks(true);
    resize(640, 720);
}

bool HelpWindow::showManual(const QString& path)
{
    // An empty or missing path shows nothing and returns false, so the caller can say the manual
    // is absent.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    setSource(QUrl::fromLocalFile(path));
    show();
    raise();
    activateWindow();
    return true;
}

QVariant HelpWindow::loadResource(int type, const QUrl& name)
{
    // Only images are decoded here; a data: address for any other resource type falls through to
    // the base class.
    if (name.scheme() == QLatin1String("data") && type == QTextDocument::ImageResource) {
        // data:[<type>][;base64],<data>
        const QByteArray address = name.toEncoded();
        // indexOf gives -1 when there is no comma, and then nothing is decoded here.
        const int comma = address.indexOf(',');
        if (comma > 0) {
            const QByteArray header = address.left(comma);
            QByteArray payload = QByteArray::fromPercentEncoding(address.mid(comma + 1));
            // Percent-decoding comes first, so a base64 payload with escaped characters is decoded
            // whole.
            if (header.endsWith(";base64"))
                payload = QByteArray::fromBase64(payload);
            QImage image;
            if (image.loadFromData(payload))
                return image;
        }
    }
    // Reached for other addresses and for data: payloads that QImage cannot read.
    return QTextBrowser::loadResource(type, name);
}

} // namespace pagewren
