// pagewren-ocr: the text recognition helper of Pagewren. OcrProtocol.h says how it is used.
#include "ocr/OcrProtocol.h"
#include "ocr/PageRecognizer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pagewren::ocr;

struct Arguments {
    enum class Mode { Serve, One, List } mode = Mode::One;
    std::string languages;
    int timeLimit = kDefaultTimeLimitSeconds;
    bool straighten = false;
    std::vector<std::string> files;
};

int usage()
{
    std::fputs("usage: pagewren-ocr --serve --languages LANGS [--time-limit SECONDS] "
               "[--straighten]\n"
               "       pagewren-ocr --languages LANGS [--time-limit SECONDS] [--straighten] PAGE "
               "TEXT_PAGE\n"
               "       pagewren-ocr --list-languages\n",
               stderr);
    return kExitUsage;
}

// Returns nothing for an unknown option, a time limit below 1 or a wrong count of plain arguments.
// An option that needs a value but comes last, such as a trailing "--languages", fails its
// hasValue test and is rejected by the "--" branch. Later options override earlier ones, so
// "--serve --list-languages" ends in List mode.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--serve") {
            arguments.mode = Arguments::Mode::Serve;
        } else if (a == "--straighten") {
            arguments.straighten = true;
        } else if (a == "--list-languages") {
            arguments.mode = Arguments::Mode::List;
        } else if (a == "--languages" && hasValue) {
            arguments.languages = argv[++i];
        } else if (a == "--time-limit" && hasValue) {
            // atoi yields 0 for text that is not a number, so "--time-limit abc" is rejected by
            // the check below.
            arguments.timeLimit = std::atoi(argv[++i]);
            if (arguments.timeLimit < 1)
                return std::nullopt;
        } else if (a.starts_with("--")) {
            return std::nullopt;
        } else {
            arguments.files.push_back(a);
        }
    }
    // One mode takes exactly two plain arguments, the page and its text page; Serve and List take
    // none.
    const std::size_t files = arguments.mode == Arguments::Mode::One ? 2 : 0;
    if (arguments.files.size() != files)
        return std::nullopt;
    return arguments;
}

// Tesseract stops a page itself a little before the caller's limit, which then never needs to
// kill a helper that is only slow.
std::chrono::milliseconds pageLimit(int seconds)
{
    // For 30 seconds: 30 * 1000 * 9 / 10 = 27000 ms. The multiplication is done in long long, so
    // large limits do not overflow int.
    return std::chrono::milliseconds(seconds * 1000LL * 9 / 10);
}

// One line of the answer; line breaks inside a reason would end it early.
void answer(const std::string& word, const std::string& detail)
{
    std::string line = word;
    if (!detail.empty()) {
        line += ' ';
        for (const char c : detail)
            line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Reads bytes up to a NUL terminator, which is not stored. Returns false at end of input; the
// bytes of an unterminated last field are dropped.
bool readField(std::string& field)
{
    field.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\0')
            return true;
        field += static_cast<char>(c);
    }
    return false;
}

// Exactly one status line comes before any request: the unavailable word with the reason, after
// which the helper exits, or ready. Each request is two NUL-terminated fields, the page and the
// text page path, and gets one answer line: ok with the word count, or failed with the reason.
// Input ending even in the middle of a request ends the loop and returns 0.
int serve(const Arguments& arguments)
{
    std::unique_ptr<PageRecognizer> recognizer;
    try {
        recognizer = std::make_unique<PageRecognizer>(arguments.languages, arguments.straighten);
    } catch (const std::exception& e) {
        answer(kUnavailable, e.what());
        return kExitUnavailable;
    }
    answer(kReady, "");
    std::string page, text;
    while (readField(page) && readField(text)) {
        try {
            const int words = recognizer->recognize(page, text, pageLimit(arguments.timeLimit));
            answer(kOk, std::to_string(words));
        } catch (const std::exception& e) {
            answer(kFailed, e.what());
        }
    }
    return 0;
}

int recognizeOne(const Arguments& arguments)
{
    try {
        // A new recognizer per run. Failures in loading the languages and in recognising both go
        // to stderr and return kExitFailed.
        PageRecognizer recognizer(arguments.languages, arguments.straighten);
        const int words = recognizer.recognize(arguments.files[0], arguments.files[1],
                                               pageLimit(arguments.timeLimit));
        std::printf("%d words\n", words);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagewren-ocr: %s\n", e.what());
        return kExitFailed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments)
        return usage();
    switch (arguments->mode) {
    case Arguments::Mode::Serve:
        return serve(*arguments);
    case Arguments::Mode::List:
        for (const std::string& language : PageRecognizer::InstalledLanguages())
            std::printf("%s\n", language.c_str());
        return 0;
    case Arguments::Mode::One:
        return recognizeOne(*arguments);
    }
    // Reached only when mode holds a value outside the enumerators.
    return usage();
}
