/*
 * Qt message boxes that never block. Each box is created without a parent, deletes itself when
 * closed and is shown with open(), so the caller returns at once. A question's answer arrives
 * through the box's finished signal. The returned Withdraw holds a QPointer, so it does nothing
 * once the box is gone.
 */
#include "platform/MessageBoxPrompts.h"

#include <QMessageBox>
#include <QPointer>

namespace pagewren {

namespace {

// A box that deletes itself when closed and never blocks the caller.
QMessageBox* openBox(QMessageBox::Icon icon, const QString& caption, const std::string& text,
                     QMessageBox::StandardButtons buttons)
{
    auto* box = new QMessageBox(icon, caption, QString::fromStdString(text), buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

Prompts::Withdraw MessageBoxPrompts::ask(const std::string& caption, const std::string& text,
                                         std::function<void(bool yes)> answer)
{
    QMessageBox* box = openBox(QMessageBox::Question, QString::fromStdString(caption), text,
                               QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    // With No as both default and escape button, Enter or Esc without a choice answers No.
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QDialog::finished, box, [box, answer = std::move(answer)] {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        // Once answered, the box is gone for whoever asked.
        box->disconnect();
        answer(yes);
    });
    box->open();
    // Disconnecting before close keeps finished from reaching the callback, so a withdrawn
    // question gets no answer.
    return [guard = QPointer<QMessageBox>(box)] {
        if (guard) {
            guard->disconnect();
            guard->close();
        }
    };
}

void MessageBoxPrompts::warning(const std::string& text)
{
    openBox(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok)->open();
}

void MessageBoxPrompts::error(const std::string& text)
{
    openBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok)->open();
}

} // namespace pagewren
