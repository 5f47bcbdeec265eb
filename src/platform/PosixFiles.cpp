/*
 * POSIX helpers for writing raw bytes to a descriptor and for naming temporary files.
 */
#include "platform/PosixFiles.h"

#include <cerrno>
#include <random>

#include <unistd.h>

namespace pagewren {

bool WriteAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes would loop forever, so it becomes an EIO failure.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string RandomFileTag()
{
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once, so threads need no lock; 36 characters in 8 places
    // give 36^8 possible tags.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string tag(8, ' ');
    for (char& c : tag)
        c = kLetters[pick(generator)];
    return tag;
}

} // namespace pagewren
