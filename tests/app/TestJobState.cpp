#include "app/JobState.h"

#include <gtest/gtest.h>

#include <string>

namespace pagewren {
namespace {

TEST(JobState, EachStateShowsItsImageCaptionAndActions)
{
    struct Case {
        JobState state;
        bool waiting;
        int image;
        std::string caption;
        bool scanVisible, pdfEnabled, scanEnabled, sourceEnabled, removeLastPageEnabled;
    };
    const Case cases[] = {
        {JobState::Ready, false, 2, "Open PDF", false, true, false, true, false},
        {JobState::Open, false, 1, "Close PDF", true, true, true, true, true},
        // Close and Open during a scan end the scan first; a second scan or a new scanner waits,
        // and so does taking back a page.
        {JobState::Scanning, false, 4, "Close PDF", true, true, false, false, false},
        // A close runs to its end.
        {JobState::Closing, false, 3, "Close PDF", false, false, false, false, false},
        {JobState::PdfFailed, false, 0, "Open PDF", false, true, false, true, false},
        // While the user is asked something, the job's actions wait for the answer.
        {JobState::Open, true, 1, "Close PDF", true, false, false, false, false},
        {JobState::Ready, true, 2, "Open PDF", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const JobActions actions = ActionsFor(c.state, c.waiting);
        EXPECT_EQ(actions.trayImage, c.image);
        EXPECT_EQ(actions.pdfActionCaption, c.caption);
        EXPECT_EQ(actions.scanVisible, c.scanVisible);
        EXPECT_EQ(actions.pdfActionEnabled, c.pdfEnabled);
        EXPECT_EQ(actions.scanEnabled, c.scanEnabled);
        EXPECT_EQ(actions.sourceEnabled, c.sourceEnabled);
        EXPECT_EQ(actions.removeLastPageEnabled, c.removeLastPageEnabled);
    }
}

} // namespace
} // namespace pagewren
