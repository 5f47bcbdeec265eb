#pragma once

#include "platform/Prompts.h"

namespace pagewren {

// Qt message boxes, shown without a nested event loop; needs a QApplication.
class MessageBoxPrompts final : public Prompts {
public:
    Withdraw ask(const std::string& caption, const std::string& text,
                 std::function<void(bool yes)> answer) override;
    void warning(const std::string& text) override;
    void error(const std::string& text) override;
};

} // namespace pagewren
