#pragma once

#include "platform/Prompts.h"

#include <functional>
#include <string>
#include <vector>

namespace pagewren::test {

// Stands in for the message boxes: remembers what was asked and answers as the test says. Like
// a real box it never answers from inside ask: the answer comes from the event loop, or, while
// hold is set, only when the test calls answerOpen.
class AnsweringPrompts : public Prompts {
public:
    Withdraw ask(const std::string& caption, const std::string& text,
                 std::function<void(bool yes)> answer) override;
    void warning(const std::string& text) override
    {
        warnings.push_back(text);
        notices.push_back(text);
    }
    void error(const std::string& text) override
    {
        errors.push_back(text);
        notices.push_back(text);
    }

    // Answers the oldest question still open; false when none is.
    bool answerOpen(bool yes);
    // Questions asked and neither answered nor withdrawn.
    std::size_t openQuestions() const;

    struct Question {
        std::string caption;
        std::string text;
    };
    std::vector<Question> questions;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> notices;
    // The answer given from the event loop while hold is off.
    bool answer = true;
    bool hold = false;
    std::size_t withdrawn = 0;

private:
    struct Open {
        std::size_t id;
        std::function<void(bool)> answer;
    };
    std::vector<Open> m_open;
    std::size_t m_nextId = 0;
};

} // namespace pagewren::test
