#pragma once

#include <QTextBrowser>

namespace pagewren {

// The program's small help window: the manual, one HTML file with its pictures inside it.
class HelpWindow : public QTextBrowser {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the manual at path; false when there is none.
    bool showManual(const QString& path);

protected:
    // Pictures come as data: addresses inside the file.
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace pagewren
