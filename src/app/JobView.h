#pragma once

#include "app/JobState.h"
#include "util/FileDir.h"

#include <functional>
#include <string>

namespace pagewren {

// What the job control needs of the window: the status line, the job's state, the two edits
// that show where the job's pages go, and the scanner selection. The window implements it;
// tests give the job control a recording fake.
class JobView {
public:
    virtual ~JobView() = default;

    virtual void showStatus(const std::string& text, int seconds) = 0;
    // Shows the state with its tray image, captions and usable actions (see ActionsFor).
    virtual void showJobState(JobState state, bool waitingForUser) = 0;

    // The edits' texts; the window stores them as output_folder and sub_path. A change the user
    // types goes back to the job through PdfJob::outputFolderEdited and subPathEdited.
    virtual void setOutputFolderText(const std::string& text) = 0;
    virtual void setSubPathText(const std::string& text) = 0;

    // Shows the scanner selection and returns at once. Once the user has chosen or closed it,
    // the selection is stored as the default device and done runs. When the selection goes away
    // with the window, done never runs.
    virtual void chooseDevice(const StringList& sources, std::function<void()> done) = 0;
};

} // namespace pagewren
