#include "app/JobState.h"

namespace pagewren {

JobActions ActionsFor(JobState state, bool waitingForUser)
{
    const bool open = state == JobState::Open || state == JobState::Scanning;
    JobActions actions{};
    actions.trayImage = static_cast<int>(state);
    actions.pdfActionCaption = open || state == JobState::Closing ? "Close PDF" : "Open PDF";
    actions.scanVisible = open;
    // A close runs to its end; during a scan Close and Open wait for the page in the scanner.
    actions.pdfActionEnabled = state != JobState::Closing && !waitingForUser;
    actions.scanEnabled = state == JobState::Open && !waitingForUser;
    actions.removeLastPageEnabled = actions.scanEnabled;
    actions.sourceEnabled =
        state != JobState::Closing && state != JobState::Scanning && !waitingForUser;
    return actions;
}

} // namespace pagewren
