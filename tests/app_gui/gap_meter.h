// The longest turn of the event loop on the window thread: the stretch of
// work it did between two looks at its input, for the deep folder tree's
// test and its benchmark.
#pragma once

#include <dlfcn.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "test_support.h"

namespace qt::gui_test {

// The longest stretch of work the event loop did between two looks at its
// input (two calls of the toolkit main loop's poll), as the window thread's
// own processor time and as wall time. A turn of the loop dispatches what is
// ready, then polls again: what one turn takes is how long the window does
// not answer. Measured turn by turn, a machine busy with other programs does
// not join several short turns into one gap (as the time between two ticks
// of a timer would, the timer's tick waiting for the thread). Wall time
// includes what other programs take from this one.
class GapMeter {
public:
    struct Gap {
        long long wallMs = 0;
        long long cpuMs = 0;
    };

    GapMeter() {
        Reset();
        using PollFunc = int (*)(void*, unsigned, int);
        void* context = GlibCall<void* (*)()>("g_main_context_default")();
        s_poll = GlibCall<PollFunc (*)(void*)>("g_main_context_get_poll_func")(context);
        s_meter = this;
        GlibCall<void (*)(void*, PollFunc)>("g_main_context_set_poll_func")(context, &Poll);
    }
    ~GapMeter() {
        GlibCall<void (*)(void*, int (*)(void*, unsigned, int))>("g_main_context_set_poll_func")(
            GlibCall<void* (*)()>("g_main_context_default")(), s_poll);
        s_meter = nullptr;
    }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;

    // The longest turn so far, the one still going on included.
    Gap Max() const {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto wall = std::max(m_wall, std::chrono::steady_clock::now() - m_last);
        const auto cpu = std::max(m_cpu, test::ThreadCpuTime() - m_lastCpu);
        return {duration_cast<milliseconds>(wall).count(), duration_cast<milliseconds>(cpu).count()};
    }
    // Measures from now on: a step that runs at once after the reset counts.
    void Reset() {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = test::ThreadCpuTime();
        m_wall = {};
        m_cpu = {};
    }

private:
    template <class Fn>
    static Fn GlibCall(const char* name) {
        auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
        if (!fn) std::abort();  // GLib is loaded with the toolkit
        return fn;
    }
    // The loop's poll: the turn before it ends where it starts, the next
    // begins where it returns. Only the window thread's turns count.
    static int Poll(void* fds, unsigned count, int timeout) {
        GapMeter* meter = wxIsMainThread() ? s_meter : nullptr;
        if (meter) meter->EndTurn();
        const int result = s_poll(fds, count, timeout);
        if (meter) meter->StartTurn();
        return result;
    }
    void EndTurn() {
        m_wall = std::max(m_wall, std::chrono::steady_clock::now() - m_last);
        m_cpu = std::max(m_cpu, test::ThreadCpuTime() - m_lastCpu);
    }
    void StartTurn() {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = test::ThreadCpuTime();
    }

    static inline GapMeter* s_meter = nullptr;
    static inline int (*s_poll)(void*, unsigned, int) = nullptr;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::nanoseconds m_lastCpu{};
    std::chrono::steady_clock::duration m_wall{};
    std::chrono::nanoseconds m_cpu{};
};

}  // namespace qt::gui_test
