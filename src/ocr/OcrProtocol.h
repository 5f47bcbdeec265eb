#pragma once

// How the program talks to pagewren-ocr, its text recognition helper. The helper runs apart from
// the program so that a crash or a page that never ends costs only that page's text.
//
//   pagewren-ocr --serve --languages eng+deu [--time-limit SECONDS] [--straighten]
//
// loads the language data, then answers "ready\n", or "unavailable REASON\n" and ends with
// kExitUnavailable. Each request on standard input is the page file and the text page to write,
// each ended by a NUL byte. Each answer is one line: "ok WORDS\n" once the text page is in place
// (WORDS words recognised, 0 for a page without text), or "failed REASON\n". The helper ends when
// its input ends. With --straighten each page is straightened first, exactly as the program
// straightens its JPEG copy, so that the text lies where the straightened picture shows it.
//
//   pagewren-ocr --languages eng [--straighten] PAGE TEXT_PAGE
//                                                   one page, the same work, exit code 0 on success
//   pagewren-ocr --list-languages                   the installed languages, one a line

namespace pagewren::ocr {

inline constexpr const char* kReady = "ready";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kOk = "ok";
inline constexpr const char* kFailed = "failed";

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnavailable = 3;

// The time a page may take, in seconds, unless --time-limit says otherwise.
inline constexpr int kDefaultTimeLimitSeconds = 60;

} // namespace pagewren::ocr
