/*
 * Finishes one job on a thread started in the constructor. run() waits for the recognizer's texts
 * while forwarding progress, builds the searchable PDF from the page copies, and renames it over
 * the job's PDF when the file stamp still matches. It then clears the recognizer and trashes the
 * job. The destructor sets m_stopping and stops the recognizer before joining, so run() reports
 * Stopped and leaves the job's files in place.
 */
#include "app/SearchableFinisher.h"

#include "pdf/CleanCopy.h"
#include "pdf/PdfAssembly.h"
#include "pdf/TextRecognizer.h"
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace pagewren {

namespace fs = std::filesystem;

namespace {

// Flushes the folder's entry list so that the rename survives a crash; a folder that cannot be
// opened is skipped silently.
void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

SearchableFinisher::SearchableFinisher(std::unique_ptr<TextRecognizer> recognizer, Job job,
                                       Trash trash, QObject* parent)
    : QObject(parent), m_recognizer(std::move(recognizer)), m_job(std::move(job)),
      m_trash(std::move(trash)), m_thread([this] { run(); })
{
}

SearchableFinisher::~SearchableFinisher()
{
    m_stopping = true;
    m_recognizer->stop();
    m_thread.join();
}

std::string SearchableFinisher::SearchableName(const std::string& pdfPath)
{
    const fs::path pdf(pdfPath);
    const std::string base = (pdf.parent_path() / pdf.stem()).string() + "-searchable";
    std::string name = base + ".pdf";
    std::error_code error;
    // Never over a file of the user's.
    for (int n = 2; fs::exists(fs::symlink_status(name, error)); ++n)
        name = base + "-" + std::to_string(n) + ".pdf";
    return name;
}

void SearchableFinisher::run()
{
    Outcome outcome = Outcome::Failed;
    std::string where;
    try {
        const StringList texts = m_recognizer->finish(
            m_job.pages, [this](int done, int total) { emit progress(done, total); });
        if (m_stopping) {
            emit finished(static_cast<int>(Outcome::Stopped), {});
            return;
        }
        CFileDir fileDir(PathStyle::Native);
        // Copies are made only when the job holds none, filling m_job.copies in place.
        if (m_job.copies.empty())
            CleanCopy::CompressImages(m_job.pages, m_job.copies, m_job.cleaning, fileDir);
        const std::string searchable = SearchableName(m_job.pdfPath);
        std::string error;
        if (CreatePDF(m_job.copies, TextsOfCopies(m_job.pages, texts, m_job.copies, fileDir),
                      searchable, error)) {
            outcome = Outcome::KeptBeside;
            where = searchable;
            // Only over the PDF the job wrote: one the user opened and saved, or replaced, stays.
            std::error_code failed;
            if (FileStamp::Of(m_job.pdfPath) == m_job.written) {
                // On a failed rename the searchable PDF stays under its own name and the outcome
                // stays KeptBeside.
                fs::rename(searchable, m_job.pdfPath, failed);
                if (!failed) {
                    outcome = Outcome::Replaced;
                    where = m_job.pdfPath;
                    syncFolder(fs::path(m_job.pdfPath).parent_path());
                }
            }
        }
    } catch (const std::exception&) {
        outcome = Outcome::Failed;
    }
    // The job is done with once its searchable PDF exists; otherwise the next start tries again.
    if (outcome != Outcome::Failed && !m_stopping) {
        m_recognizer->clear();
        try {
            m_trash(m_job);
        } catch (const std::exception&) {
            // What could not go to the trash stays where it is.
        }
    }
    emit finished(static_cast<int>(outcome), QString::fromStdString(where));
}

} // namespace pagewren
