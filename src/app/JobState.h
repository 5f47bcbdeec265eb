#pragma once

namespace pagewren {

// The state of the PDF job. The values are the tray images that show it.
enum class JobState { PdfFailed = 0, Open = 1, Ready = 2, Closing = 3, Scanning = 4 };

// What the window shows for a state: the tray image, the PDF action's caption, and which of the
// job's actions can be used. While the user is being asked something (the scan's confirmation,
// the scanner selection), the job's actions wait for the answer.
struct JobActions {
    int trayImage;
    const char* pdfActionCaption;
    bool scanVisible;
    bool pdfActionEnabled;
    bool scanEnabled;
    // Remove Last Page shows beside Scan.
    bool removeLastPageEnabled;
    bool sourceEnabled;
};

JobActions ActionsFor(JobState state, bool waitingForUser);

} // namespace pagewren
