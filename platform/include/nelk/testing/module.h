// A module hosted for a test, exactly as Lintra hosts it.
//
// ModuleHarness loads one module from its file with the bar's own loader, wraps its view in
// the bar's own frame (the grey bevel, 4 pixels of margin) and puts that frame, alone, into
// the bar's own window, shown on the offscreen display and docked at the screen's bottom-right
// corner. What it shows is what Lintra shows for that module; a module that changes its size
// has the frame and the window follow, as in the bar. It is built into libnelk-testing.a
// (Nelk::testing in CMake, nelk-testing in pkg-config) with the bar's classes; it uses no test
// framework, and every operation returns a status rather than throwing, so that a test says
// in its own words what went wrong:
//
//     nelk::testing::ModuleHarness harness;
//     ASSERT_EQ(harness.Load("build/clock.so"), N_OK) << status_text(harness.LoadStatus());
//     ASSERT_EQ(harness.Click(NPoint(3, 4)), N_OK);
//     nelk::testing::Image frame = harness.ReadFrame();
//     EXPECT_EQ(frame.width, 39);
//
// The offscreen display must be this process's display: Load opens it when no display is
// open yet, whatever NELK_DISPLAY says, and fails with N_NOT_SUPPORTED when another one is.
// Its screen is 1024 x 768 unless NELK_OFFSCREEN_SIZE or SetScreenSize (offscreen.h) says
// otherwise.
//
// Threads: call a harness from one thread, the test's, never from a hook of the module. The
// module's create_module, its view's AttachedToWindow and its first Draw run on that thread
// inside Load, as they run on the bar's application thread, and are not bounded; from Load's
// return on, every hook of the view runs on the window's thread, so a test that touches the
// view locks the window first (Window()->Lock()). Every wait for the window has a bound and
// says N_TIMED_OUT when it runs out. A module that never returns from a hook holds the thread
// that called it, for good: RunningHook names that hook, from any thread, so that a watchdog
// can say where the module hung and end the process with _exit, which waits for no thread.
#pragma once

#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <atomic>

namespace nelk::testing {

class ModuleHarness {
public:
    ModuleHarness();
    // Closes the window, as Close does.
    ~ModuleHarness();
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    // Loads the module at path (relative to the working folder; links followed), frames its
    // view, shows the window and waits until it has drawn. N_OK, or why not: the loader's
    // reasons (nelk/image.h: N_ENTRY_NOT_FOUND, N_NOT_AN_ADD_ON, N_ABI_MISMATCH,
    // N_LOAD_FAILED, ...), N_MISSING_SYMBOL when the add-on has no create_module, N_DECLINED
    // when create_module made no view, threw, or gave a view that is already in use;
    // N_NOT_SUPPORTED when the process's display is not the offscreen one, N_NOT_ALLOWED for
    // a second Load, N_TIMED_OUT when the window has not settled after timeout_ms (it is
    // shown and loaded all the same). Nothing is left loaded when it fails otherwise.
    status_t Load(const char* path, int32 timeout_ms = 5000);
    // The status of the last Load; N_NO_INIT before the first.
    status_t LoadStatus() const { return load_status; }
    bool IsLoaded() const { return window != nullptr; }

    // Ends the window on its thread: it deletes the module's view, then the module is
    // unloaded. Waits for that thread to end; a module whose destructor never returns holds
    // it. Nothing happens when nothing is loaded.
    void Close();

    // The module's own view, the frame around it and the window; null when nothing is loaded.
    NView* View() const { return view; }
    NView* Frame() const { return frame; }
    NWindow* Window() const { return window; }
    // The module view's bounds and the frame's, read with the window locked.
    NRect ViewBounds() const;
    NRect FrameBounds() const;

    // Presses and releases the primary button at a point in the module view's own
    // coordinates, the ones its MouseDown gets, then waits until every looper is idle.
    // N_BAD_VALUE for a point outside the view's bounds (which would reach the frame or the
    // rest of the bar), N_NO_INIT when nothing is loaded, N_TIMED_OUT.
    status_t Click(NPoint where, int32 timeout_ms = 5000);
    status_t Press(NPoint where, int32 timeout_ms = 5000);
    status_t Move(NPoint where, int32 timeout_ms = 5000);
    status_t Release(NPoint where, int32 timeout_ms = 5000);
    // The same with another button: N_PRIMARY_MOUSE_BUTTON, N_SECONDARY_MOUSE_BUTTON (the
    // right one) or N_TERTIARY_MOUSE_BUTTON (the middle one).
    status_t ClickButton(NPoint where, uint32 button, int32 timeout_ms = 5000);
    // The wheel over a point of the view, in steps: dy -1 is a notch up (away from the user),
    // 1 a notch down; dx the same to the left and right (nelk/interface.h).
    status_t Scroll(NPoint where, float dx, float dy, int32 timeout_ms = 5000);
    // The pointer leaves the bar's window, for a point of the screen beside it.
    status_t Leave(int32 timeout_ms = 5000);

    // The tooltip the module's views show now (nelk/interface.h: it shows once the pointer
    // has rested on the view for N_TOOLTIP_DELAY, on the kit's clock, which a TestClock
    // moves), and its frame on the screen; empty when none shows.
    Image ReadToolTip(NRect* frame = nullptr) const;

    // Waits until no looper has a message queued or is handling one.
    status_t WaitUntilIdle(int32 timeout_ms = 5000);
    // Lets milliseconds of real time pass, so that the module's timers fire as they would in
    // the bar, then waits until idle, for at most timeout_ms more. With a TestClock
    // (nelk/testing/clock.h) real time moves no timer: advance the clock and WaitUntilIdle.
    status_t Wait(int32 milliseconds, int32 timeout_ms = 5000);

    // What the window last presented: the frame with the module in it (the bevel included),
    // or the module's view alone. Empty when nothing is loaded.
    Image ReadFrame() const;
    Image ReadView() const;
    // ReadFrame as a PNG file, written as WritePNG (offscreen.h) writes one.
    status_t WriteFramePNG(const char* path) const;

    // The module's hook that a thread of the harness is in now, by its name: "create_module",
    // "AttachedToWindow", "Draw", "MouseDown", "MouseUp", "MouseMoved", "FrameResized",
    // "MessageReceived", "DetachedFromWindow or its destructor"; null when the module's code
    // is not running on them. Safe from any thread.
    const char* RunningHook() const;

private:
    status_t Pointer(int kind, NPoint where, uint32 button, int32 timeout_ms);
    Image Crop(const NView* part) const;

    NWindow* window = nullptr;
    NView* frame = nullptr;
    NView* view = nullptr;
    status_t load_status = N_NO_INIT;
    // What the test's thread runs of the module, and what the window's thread runs.
    std::atomic<const char*> test_thread_hook { nullptr };
    std::atomic<const char*> window_thread_hook { nullptr };
};

} // namespace nelk::testing
