/*
 * Keeps one replaceable box for the process in a function-local static and shows an escaped
 * exception's text through it. With no box set it shows a Qt critical box; an exception thrown
 * while showing is swallowed.
 */
#include "app/ExceptionGuard.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace pagewren {

namespace {

ExceptionBox& currentBox()
{
    static ExceptionBox box;
    return box;
}

} // namespace

void SetExceptionBox(ExceptionBox box)
{
    currentBox() = std::move(box);
}

void ShowException(const std::string& text)
{
    try {
        if (currentBox()) {
            currentBox()(text);
            return;
        }
        QMessageBox::critical(nullptr, QString::fromLatin1(kApplicationTitle),
                              QString::fromStdString(text));
    } catch (...) {
        // Nothing is left to tell the user with.
    }
}

} // namespace pagewren
