/*
 * Lets QLineEdit handle the double click first, then emits doubleClicked.
 */
#include "app/LineEdit.h"

namespace pagewren {

void LineEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLineEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

} // namespace pagewren
