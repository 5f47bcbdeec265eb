/*
 * Queues each notice as a call on the application object, so the borrowed prompts show it from the
 * event loop. The text is captured by copy, the prompts by reference.
 */
#include "app/UiThreadPrompts.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pagewren {

Prompts::Withdraw UiThreadPrompts::ask(const std::string&, const std::string&,
                                       std::function<void(bool yes)>)
{
    return [] {};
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
