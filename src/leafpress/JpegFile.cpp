/*
 * Reads a JPEG file through JpegScanner in fixed-size chunks, either only until its header is
 * known or in full while passing every chunk to a sink. Both paths share openImage and scanFile.
 * copy compares the scanned info with the info that an earlier readHeader returned, so a file that
 * changed between the two calls is refused. Every failure becomes a LeafpressError naming the
 * image path.
 */
#include "leafpress/JpegFile.h"

#include "leafpress/JpegScanner.h"
#include "leafpress/LeafpressError.h"
#include "leafpress/SystemFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace pagewren::leafpress {

namespace {

constexpr std::size_t copyChunkSize = 256 * 1024;
// A header almost always fits in the first few kilobytes; reading more would read most images
// twice, since every image is copied in full later.
constexpr std::size_t headerChunkSize = 16 * 1024;

// unique_ptr calls this only for a non-null pointer.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openImage(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = systemPath(path);
    // The error_code overload does not throw. A status failure other than not-found falls through
    // to the open, whose errno then explains it.
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        throw LeafpressError::forImage(path, "the image file does not exist");
    // Refuse folders and devices before opening: a FIFO would block the caller.
    if (!error && status.type() != fs::file_type::regular)
        throw LeafpressError::forImage(path, "not a regular file");
    // errno is cleared so a stale value is not reported. The fallbacks are the status error, then
    // EIO.
    errno = 0;
    FilePtr opened(openForReading(file));
    if (!opened) {
        const int cause = errno ? errno : (error ? error.value() : EIO);
        throw LeafpressError::forImage(path, std::string("cannot open the image file (") +
                                                 std::strerror(cause) + ")");
    }
    return opened;
}

// Feeds the file to the scanner until `enough` says so or the file ends.
template <typename Enough, typename Each>
JpegScanner scanFile(const std::string& path, std::size_t chunkSize, Enough enough, Each each)
{
    FilePtr file = openImage(path);
    std::vector<std::uint8_t> buffer(chunkSize);
    JpegScanner scanner;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) {
            // Each chunk reaches `each` only after the scanner accepts it, so the sink never gets
            // a chunk that was rejected.
            if (!scanner.feed(buffer.data(), n))
                throw LeafpressError::forImage(path, scanner.fault());
            each(buffer.data(), n);
            // `enough` is tested once per chunk, so readHeader may have read up to 16 KiB past the
            // header's end.
            if (enough(scanner))
                return scanner;
        }
        // A short read means end of file or an error, and ferror tells them apart. A file whose
        // size is an exact multiple of the chunk size ends on a zero-byte read.
        if (n < buffer.size()) {
            if (std::ferror(file.get()))
                throw LeafpressError::forImage(path, "cannot read the image file");
            // finish lets the scanner refuse a file that stops before the JPEG is complete.
            if (!scanner.finish())
                throw LeafpressError::forImage(path, scanner.fault());
            return scanner;
        }
    }
}

} // namespace

JpegInfo JpegFile::readHeader(const std::string& path)
{
    // If the file ends before the header completes, finish decides whether that is a fault.
    const JpegScanner scanner = scanFile(
        path, headerChunkSize, [](const JpegScanner& s) { return s.headerComplete(); },
        [](const std::uint8_t*, std::size_t) {});
    return scanner.info();
}

void JpegFile::copy(const std::string& path, const JpegInfo& expected, const Sink& sink)
{
    // Because `enough` never returns true, the whole file is scanned and streamed.
    const JpegScanner scanner = scanFile(
        path, copyChunkSize, [](const JpegScanner&) { return false; }, sink);
    if (scanner.info() != expected)
        throw LeafpressError::forImage(path, "the image file changed while the PDF was written");
}

} // namespace pagewren::leafpress
