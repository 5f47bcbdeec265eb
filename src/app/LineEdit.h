#pragma once

#include <QLineEdit>

namespace pagewren {

// A one-line edit that reports a double click.
class LineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace pagewren
