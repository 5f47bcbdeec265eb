#pragma once

#include "util/Error.h"

namespace pagewren {

// A file could not be opened, read or written: the system refused or failed, whatever the file
// holds. Callers tell it apart from content that is not in the expected form.
class FileAccessError : public Error {
public:
    using Error::Error;
};

} // namespace pagewren
