#pragma once

#include "util/FileDir.h"

#include <string>

namespace pagewren {

// What the job control needs of the window: the status line, the tray image (which is the job's
// state), the captions and visibility of the job's actions, and the two edits' texts. The window
// implements it; tests give the job control a recording fake.
class JobView {
public:
    virtual ~JobView() = default;

    virtual void showStatus(const std::string& text, int seconds) = 0;
    // 2 ready, 1 job open, 4 scanning, 3 closing, 0 the last PDF failed.
    virtual int trayImage() const = 0;
    virtual void setTrayImage(int index) = 0;
    virtual void setPdfActionCaption(const std::string& caption) = 0;
    virtual void setScanVisible(bool visible) = 0;
    // Off while a job is being closed: the actions that would disturb it.
    virtual void setJobActionsEnabled(bool enabled) = 0;

    // Setting the edits' texts stores them as output_folder and sub_path.
    virtual std::string outputFolderText() const = 0;
    virtual void setOutputFolderText(const std::string& text) = 0;
    virtual std::string subPathText() const = 0;
    virtual void setSubPathText(const std::string& text) = 0;

    // Lets the user pick the default scanner from the list and stores the choice.
    virtual bool selectDevice(const StringList& sources) = 0;
};

} // namespace pagewren
