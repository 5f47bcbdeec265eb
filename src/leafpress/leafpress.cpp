/*
 * Exposes the C entry points. Each takes one mutex and works on a single PendingDocument created
 * on first use, and callResult turns a thrown LeafpressError into a result code, with a message
 * only for LPRS_MakePDF. A missing image path is both returned at once and recorded, so that the
 * next PDF fails instead of lacking a page.
 */
#include "leafpress/leafpress.h"

#include "leafpress/CallResult.h"
#include "leafpress/LeafpressError.h"
#include "leafpress/PendingDocument.h"

#include <mutex>

namespace {

using pagewren::leafpress::callResult;
using pagewren::leafpress::LeafpressError;
using pagewren::leafpress::PendingDocument;
using pagewren::leafpress::ResultCode;

// The program calls from one thread; the lock keeps other callers from corrupting the state.
std::mutex documentMutex;

PendingDocument& document()
{
    // The function-local static is built on the first call, with thread-safe initialisation.
    static PendingDocument pending;
    return pending;
}

[[noreturn]] void throwInvalid(const std::string& reason)
{
    throw LeafpressError(ResultCode::InvalidParameter, "Invalid parameter: " + reason);
}

} // namespace

extern "C" {

int LPRS_AddImage(const char* path)
{
    // nullptr: these calls have no message buffer to fill.
    return callResult(nullptr, [path] {
        const std::lock_guard lock(documentMutex);
        if (!path || !*path) {
            // The caller may not read this result: make the next PDF fail rather than miss a page.
            document().rejectParameter("Invalid parameter: an image was added without a path");
            throwInvalid("no image path");
        }
        document().addImage(path);
    });
}

int LPRS_AddImageWithText(const char* path, const char* textPage)
{
    return callResult(nullptr, [path, textPage] {
        const std::lock_guard lock(documentMutex);
        if (!path || !*path) {
            document().rejectParameter("Invalid parameter: an image was added without a path");
            throwInvalid("no image path");
        }
        // A null textPage becomes an empty one, meaning a page without text.
        document().addImage(path, textPage ? textPage : "");
    });
}

int LPRS_SetDPI(int dpi)
{
    return callResult(nullptr, [dpi] {
        const std::lock_guard lock(documentMutex);
        // The value is stored before the check, so make() keeps refusing until a valid resolution
        // is set.
        document().setDpi(dpi);
        if (dpi < 1)
            throwInvalid("a resolution below 1 dpi");
    });
}

int LPRS_MakePDF(const char* pdfPath, int /*reserved1*/, char* message, int /*reserved2*/)
{
    return callResult(message, [pdfPath, message] {
        const std::lock_guard lock(documentMutex);
        if (!pdfPath || !message) {
            // The document is emptied even here, as every LPRS_MakePDF result requires.
            document().discard();
            throwInvalid(pdfPath ? "no message buffer" : "no path for the PDF");
        }
        document().make(pdfPath);
    });
}

} // extern "C"
