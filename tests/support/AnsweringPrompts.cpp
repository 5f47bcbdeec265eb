/*
 * Records each question under an id and keeps its callback open until one of three things happens:
 * it is answered from the event loop, answered by answerOpen, or withdrawn. Each path looks the
 * question up by id, so whichever comes first wins and the others find nothing.
 */
#include "AnsweringPrompts.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <memory>

namespace pagewren::test {

Prompts::Withdraw AnsweringPrompts::ask(const std::string& caption, const std::string& text,
                                        std::function<void(bool yes)> answerWith)
{
    questions.push_back({caption, text});
    const std::size_t id = m_nextId++;
    m_open.push_back({id, std::move(answerWith)});
    if (!hold)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, id] {
                const auto it = std::find_if(m_open.begin(), m_open.end(),
                                             [&](const Open& open) { return open.id == id; });
                if (it == m_open.end())
                    return;
                // The callback is moved out and erased before it is called, so a callback that
                // asks again may change m_open freely.
                auto call = std::move(it->answer);
                m_open.erase(it);
                call(answer);
            },
            Qt::QueuedConnection);
    return [this, id] {
        const auto it = std::find_if(m_open.begin(), m_open.end(),
                                     [&](const Open& open) { return open.id == id; });
        if (it != m_open.end()) {
            m_open.erase(it);
            // Counted only while the question is still open; withdrawing after an answer does
            // nothing.
            ++withdrawn;
        }
    };
}

bool AnsweringPrompts::answerOpen(bool yes)
{
    if (m_open.empty())
        return false;
    auto call = std::move(m_open.front().answer);
    m_open.erase(m_open.begin());
    call(yes);
    return true;
}

std::size_t AnsweringPrompts::openQuestions() const
{
    return m_open.size();
}

} // namespace pagewren::test
