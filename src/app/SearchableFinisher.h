#pragma once

#include "pdf/FileStamp.h"
#include "pdf/PageCleaning.h"
#include "util/FileDir.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pagewren {

class FolderLock;
class TextRecognizer;

// Makes a closed job's PDF searchable once the text of its last page is ready, so that Close never
// waits for recognition: the PDF without text is already there. On a thread of its own it waits
// for the job's texts, writes the searchable PDF beside the PDF ("<name>-searchable.pdf"), and
// renames it over the PDF if that is still the file the job wrote (same size, time and file);
// otherwise the searchable PDF keeps its own name. Then the job's files go to the trash.
//
// Stopped (the program ends) or failing, it leaves everything as it is: the PDF without text stays
// valid and the job's folder stays, for the next start to make the PDF searchable.
class SearchableFinisher : public QObject {
    Q_OBJECT

public:
    struct Job {
        StringList pages;
        // The copies the PDF was made of, in its page order; made again when empty, cleaned as
        // cleaning says (the texts must have been read of pages straightened alike).
        StringList copies;
        PageCleaning cleaning;
        std::string pdfPath;
        // The PDF as the job wrote it.
        FileStamp written;
        std::filesystem::path jobFolder;
        // Held until the job's files are gone, so that no other Pagewren takes the job up.
        std::shared_ptr<FolderLock> lock;
    };
    enum class Outcome { Replaced, KeptBeside, Failed, Stopped };
    // Sends the job's own files to the trash; called on the finisher's thread.
    using Trash = std::function<void(const Job& job)>;

    // Starts at once.
    SearchableFinisher(std::unique_ptr<TextRecognizer> recognizer, Job job, Trash trash,
                       QObject* parent = nullptr);
    // Stops and waits for the thread: a searchable PDF being written is finished first.
    ~SearchableFinisher() override;

    const Job& job() const { return m_job; }

    // The name the searchable PDF gets beside pdfPath when it cannot take its place.
    static std::string SearchableName(const std::string& pdfPath);

signals:
    // Pages whose text is done, of all; from the finisher's thread.
    void progress(int done, int total);
    // The end, an Outcome: where the searchable PDF is (for Replaced, the PDF's own path).
    void finished(int outcome, const QString& searchablePdf);

private:
    void run();

    std::unique_ptr<TextRecognizer> m_recognizer;
    Job m_job;
    Trash m_trash;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread; // last: it uses everything above
};

} // namespace pagewren
