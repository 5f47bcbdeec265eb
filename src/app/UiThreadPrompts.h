#pragma once

#include "platform/Prompts.h"

namespace pagewren {

// Prompts for work on another thread: notices are shown by the given prompts on the
// user-interface thread, later. A question cannot wait for the user there: it is withdrawn at
// once, and its answer never comes.
class UiThreadPrompts final : public Prompts {
public:
    // prompts is borrowed and must outlive every notice sent.
    explicit UiThreadPrompts(Prompts& prompts) : m_prompts(prompts) {}

    Withdraw ask(const std::string& caption, const std::string& text,
                 std::function<void(bool yes)> answer) override;
    void warning(const std::string& text) override;
    void error(const std::string& text) override;

private:
    Prompts& m_prompts;
};

} // namespace pagewren
