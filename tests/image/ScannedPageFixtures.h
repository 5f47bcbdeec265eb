#pragma once

#include <filesystem>
#include <string>

namespace pagewren::test {

// US letter pages at 300 dpi as a scanner gives them (PackBits TIFF, 8-bit RGB, 2550 x 3300),
// drawn by ImageMagick: paper of a colour, what lies on it, the page turned as a feeder skews it,
// then the sensor's noise.

inline constexpr int kLetterWidth = 2550;
inline constexpr int kLetterHeight = 3300;
inline constexpr const char* kWhitePaper = "#f6f5f2";

// marks: ImageMagick arguments drawing on the paper (empty for none), quoted for the shell as
// needed. turnDegrees: clockwise as seen, about the centre, the corners filled with paper.
void MakeScannedPage(const std::filesystem::path& path, const std::string& marks,
                     double turnDegrees = 0, const std::string& paper = kWhitePaper,
                     bool noise = true);

// Lines of plain prose, different for every seed, about 80 letters a line, for -annotate.
std::string Prose(int lines, unsigned seed);

// ImageMagick arguments for a page of text: lines of prose in DejaVu Serif at pointsize (pixels)
// in the colour, from (left, top), the shell quoting done.
std::string TextBlock(int lines, unsigned seed, int left = 200, int top = 300, int pointsize = 42,
                      const std::string& colour = "#1a1a1a");

// The skew of a picture's text lines as ImageMagick measures it (its deskew, a Radon transform,
// nothing like the program's own search): the degrees it would turn the picture clockwise to
// straighten it, to about 0.02 degree.
double MeasuredSkew(const std::filesystem::path& picture);

} // namespace pagewren::test
