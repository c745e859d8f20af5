// Benchmark of the item grid: 100,000 rows made on a worker thread and fed
// through the batch path the listing uses (GridRowBatcher -> the frame ->
// the grid, on the UI thread) into the real main window under a running event
// loop. Needs a display: run it under xvfb-run.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" build/bench/bench_grid [ROWS]
//
// For each pass it prints the time from the first row made to the last row
// shown, and the longest gap of the event loop while the rows arrive (a 2 ms
// timer on the UI thread measures it). Passes: append order; sorted by
// "From" descending with a "<Filter>" on the subject (rows merge into place).
// Between them, every row is selected (as Ctrl+Shift+End from the first row
// does) and the grid repainted: whole and after a resize of the window, with
// the processor time and the wall time of each repaint.
#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <time.h>

#include "app/core/app_core.h"
#include "app/core/grid_row_batcher.h"
#include "app/ui/main_frame.h"
#include "platform/services.h"
#include "platform/text.h"

using namespace qt;
using Clock = std::chrono::steady_clock;

namespace {

MessageSummary MakeRow(int i) {
    static const char16_t* senders[] = {u"Anna Berg <anna@example.org>", u"bob@example.net", u"Carla Diaz",
                                        u"Dave O'Neill", u"Erik Falk"};
    static const char16_t* classes[] = {u"IPM.Note", u"IPM.Appointment", u"IPM.Contact", u"IPM.Task",
                                        u"IPM.Note.SMIME", u"", u"IPM.StickyNote"};
    MessageSummary s;
    s.m_sender = senders[i % 5];
    s.m_subject = u"Weekly status report, item " + Utf8ToUtf16(std::to_string(i));
    s.m_messageClass = classes[i % 7];
    s.m_importance = i % 3 ? u"Normal" : u"High";
    s.m_hasAttachments = i % 4 == 0;
    s.m_deliveryTime = Utf8ToUtf16("0" + std::to_string(1 + i % 9) + "/03/2021 10:" + std::to_string(10 + i % 50));
    return s;
}

// Runs the event loop for a while (the window maps and paints first).
void RunLoopFor(int ms) {
    wxEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(ms);
    loop.Run();
}

struct Result {
    double seconds = 0;
    double longestGapMs = 0;
};

// Feeds rows from a worker while the UI thread's event loop runs; returns
// when every row is in the grid and the window has been painted.
Result FeedUnderEventLoop(CMainFrame* frame, int rows) {
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    const std::size_t target = grid->Model().RowCount() + static_cast<std::size_t>(rows);
    Result result;
    Clock::time_point last = Clock::now();
    Clock::time_point start;
    bool feeding = false;
    std::thread worker;
    wxEventLoop loop;
    wxTimer beat;
    beat.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        Clock::time_point now = Clock::now();
        if (feeding) result.longestGapMs = std::max(result.longestGapMs,
                                                    std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (!feeding) {
            feeding = true;
            start = Clock::now();
            worker = std::thread([frame, rows] {
                GridRowBatcher batcher(frame);
                for (int i = 0; i < rows; ++i) batcher.Add({MakeRow(i), static_cast<std::uint32_t>(i)});
            });
        } else if (grid->Model().RowCount() == target) {
            grid->Update();  // the last rows painted
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            beat.Stop();
            loop.Exit();
        }
    });
    beat.Start(2);
    loop.Run();
    worker.join();
    return result;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Selects every row with the keyboard on the grid (as Ctrl+Shift+End from
// the first row does) and repaints the grid, in place and after the window's
// width changed; prints the costliest repaint of each kind.
void RepaintWithAllSelected(CMainFrame* frame) {
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    const int rows = grid->GetNumberRows();
    if (rows == 0) return;
    grid->SetFocus();
    grid->SetGridCursor(0, 0);
    grid->SelectBlock(0, 0, rows - 1, grid->GetNumberCols() - 1);
    RunLoopFor(200);
    struct Worst {
        double cpu = 0, wall = 0;
    } repaint, resize;
    const wxSize size = frame->GetSize();
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point start = Clock::now();
        const double cpu = ThreadCpuMs();
        if (i % 2) frame->SetSize(wxSize(size.x - 40 * i, size.y));
        grid->GetGridWindow()->Refresh();
        grid->GetGridWindow()->Update();
        Worst& worst = i % 2 ? resize : repaint;
        worst.cpu = std::max(worst.cpu, ThreadCpuMs() - cpu);
        worst.wall = std::max(worst.wall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    frame->SetSize(size);
    std::printf("bench_grid: %d rows selected: repaint %.1f ms processor (%.1f ms wall), resize and repaint %.1f ms "
                "processor (%.1f ms wall), the costliest of five each\n",
                rows, repaint.cpu, repaint.wall, resize.cpu, resize.wall);
    grid->ClearSelection();
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "bench_grid: no display (run it under xvfb-run)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    std::string settings = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/qt-bench-grid-" + std::to_string(::getpid()) + ".ini";
    delete wxConfigBase::Set(new wxFileConfig("qt-bench", wxEmptyString, settings, wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE));
    BusyFlag() = false;

    auto* frame = new CMainFrame(false);
    frame->SetSize(wxDisplay(0u).GetClientArea());
    frame->Show();
    wxTheApp->SetTopWindow(frame);
    RunLoopFor(1000);

    Result plain = FeedUnderEventLoop(frame, rows);
    std::printf("bench_grid: %d rows in append order: %.3f s to add, longest event-loop gap %.1f ms\n", rows,
                plain.seconds, plain.longestGapMs);
    RepaintWithAllSelected(frame);

    frame->GetItemGrid()->RemoveAll();
    frame->GetItemGrid()->SortByColumn(3);
    frame->GetItemGrid()->SortByColumn(3);
    frame->GetItemGrid()->SetColumnFilter(4, "report");
    Result sorted = FeedUnderEventLoop(frame, rows);
    std::printf("bench_grid: %d rows sorted and filtered: %.3f s to add, longest event-loop gap %.1f ms\n", rows,
                sorted.seconds, sorted.longestGapMs);
    std::printf("bench_grid: grid holds %zu rows, %zu shown\n", frame->GetItemGrid()->Model().RowCount(),
                frame->GetItemGrid()->Model().VisibleCount());

    frame->Destroy();
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::remove(settings.c_str());
    AppCore().ReleaseTempFolders();
    return 0;
}
