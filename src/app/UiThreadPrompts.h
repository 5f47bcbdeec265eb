#pragma once

#include "platform/Prompts.h"

namespace pagewren {

// Prompts for work on another thread: notices are shown by the given prompts on the
// user-interface thread, later; a question cannot wait there and is answered No.
class UiThreadPrompts final : public Prompts {
public:
    // prompts is borrowed and must outlive every notice sent.
    explicit UiThreadPrompts(Prompts& prompts) : m_prompts(prompts) {}

    bool confirm(const std::string& caption, const std::string& text) override;
    void warning(const std::string& text) override;
    void error(const std::string& text) override;

private:
    Prompts& m_prompts;
};

} // namespace pagewren
