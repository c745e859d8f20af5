// GoogleTest main for the GUI tests: starts the toolkit (on an X server of
// its own, tests/tools/own-display) and runs the tests on the UI thread.
// Listing tests needs no display, so the toolkit is not started for it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <cstring>

#include "gui_support.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    }
    // GTK's file chooser stores its view and size in the desktop settings:
    // the tests keep those in memory, away from the user's.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 1;
    wxTheApp->CallOnInit();
    int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
