#include "app/UiThreadPrompts.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pagewren {

bool UiThreadPrompts::confirm(const std::string&, const std::string&)
{
    return false;
}

void UiThreadPrompts::warning(const std::string& text)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&prompts = m_prompts, text] { prompts.warning(text); },
        Qt::QueuedConnection);
}

void UiThreadPrompts::error(const std::string& text)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&prompts = m_prompts, text] { prompts.error(text); },
        Qt::QueuedConnection);
}

} // namespace pagewren
