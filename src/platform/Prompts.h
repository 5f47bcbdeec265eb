#pragma once

#include <functional>
#include <string>

namespace pagewren {

// Questions and notices for the user. None of them waits: the window keeps running while a box
// is open, and an answer comes later through its callback.
class Prompts {
public:
    // Closes a question that is still open; its answer then never comes. Harmless once answered.
    using Withdraw = std::function<void()>;

    virtual ~Prompts() = default;

    // A Yes/No question with the given caption. answer runs once, later, on the calling thread,
    // with true for Yes; closing the box counts as No.
    virtual Withdraw ask(const std::string& caption, const std::string& text,
                         std::function<void(bool yes)> answer) = 0;
    // A warning with an OK button.
    virtual void warning(const std::string& text) = 0;
    // An error box titled "Error" with an OK button.
    virtual void error(const std::string& text) = 0;
};

} // namespace pagewren
