// The harness is the bar's own loading and hosting, driven by a test: LoadModule, a frame, a
// LintraWindow holding that one frame. Nothing here draws or lays out on its own, so that what a
// test sees is what the bar shows.
#include <nelk/testing/module.h>

#include "app/ModuleLoading.h"
#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace nelk::testing {

namespace {

enum PointerKind { press, move, release, scroll };

// The pixel a window coordinate lands on, by the kit's rule: floor(c + 0.5).
int32 PixelAt(float coordinate)
{
    return nelk::Truncate(std::floor(coordinate + 0.5f));
}

status_t Settled(int32 timeout_ms)
{
    return nelk::testing::WaitUntilIdle(timeout_ms) ? N_OK : N_TIMED_OUT;
}

// Names the hook a thread is in for as long as it runs, then what was named before.
class InHook {
public:
    InHook(std::atomic<const char*>* record, const char* hook)
        : record(record)
        , before(record->exchange(hook))
    {
    }
    ~InHook() { record->store(before); }
    InHook(const InHook&) = delete;
    InHook& operator=(const InHook&) = delete;

private:
    std::atomic<const char*>* record;
    const char* before;
};

// The bar's window, which also tells the harness which of the module's hooks its thread is
// in. It changes nothing of what the bar does: each override calls the bar's own.
class HarnessWindow : public LintraWindow {
public:
    explicit HarnessWindow(std::atomic<const char*>* record)
        : record(record)
    {
    }

    void SetModuleView(const NView* view) { module_view = view; }

    void HandleMessage(NMessage* message, NHandler* target) override
    {
        InHook in(record, HookFor(message, target));
        LintraWindow::HandleMessage(message, target);
    }
    // The turn's end redraws what is invalid: the bar's own views never stall there, the
    // module's Draw may.
    void TurnEnded() override
    {
        InHook in(record, "Draw");
        LintraWindow::TurnEnded();
    }
    // The window's end removes every view and deletes it; the frame's destructor deletes the
    // module's view, then unloads the module.
    void LoopEnded() override
    {
        InHook in(record, "DetachedFromWindow or its destructor");
        LintraWindow::LoopEnded();
    }

private:
    const char* HookFor(const NMessage* message, const NHandler* target) const
    {
        const auto* view = dynamic_cast<const NView*>(target);
        while (view && view != module_view)
            view = view->Parent();
        if (!view)
            return nullptr;
        switch (message->what) {
        case N_MOUSE_DOWN:
            return "MouseDown";
        case N_MOUSE_UP:
            return "MouseUp";
        case N_MOUSE_MOVED:
            return "MouseMoved";
        case N_VIEW_RESIZED:
            return "FrameResized";
        default:
            return "MessageReceived";
        }
    }

    std::atomic<const char*>* record;
    const NView* module_view = nullptr;
};

} // namespace

ModuleHarness::ModuleHarness() = default;

ModuleHarness::~ModuleHarness()
{
    Close();
}

status_t ModuleHarness::Load(const char* path, int32 timeout_ms)
{
    if (window)
        return load_status = N_NOT_ALLOWED;
    if (path == nullptr || *path == '\0')
        return load_status = N_BAD_VALUE;
    if (!UseOffscreen())
        return load_status = N_NOT_SUPPORTED;
    // The bar hands a module its entry with links followed.
    NEntry entry(path, true);
    status_t reason = N_ERROR;
    ModuleView* loaded;
    {
        InHook in(&test_thread_hook, "create_module");
        loaded = LoadModule(&entry, &reason);
    }
    if (loaded == nullptr)
        return load_status = reason;
    // As in the bar: the window first, the frame added before the first Show, which draws
    // the first frame on this thread.
    auto* bar = new HarnessWindow(&window_thread_hook);
    bar->SetModuleView(loaded->hosted_view);
    {
        InHook in(&test_thread_hook, "AttachedToWindow");
        bar->AddModule(loaded);
    }
    window = bar;
    frame = loaded;
    view = loaded->hosted_view;
    {
        InHook in(&test_thread_hook, "Draw");
        bar->Show();
    }
    return load_status = Settled(timeout_ms);
}

void ModuleHarness::Close()
{
    if (!window)
        return;
    NWindow* closing = window;
    window = nullptr;
    frame = nullptr;
    view = nullptr;
    closing->Lock();
    closing->Quit();
}

NRect ModuleHarness::ViewBounds() const
{
    if (!window || !window->Lock())
        return NRect();
    NRect bounds = view->Bounds();
    window->Unlock();
    return bounds;
}

NRect ModuleHarness::FrameBounds() const
{
    if (!window || !window->Lock())
        return NRect();
    NRect bounds = frame->Bounds();
    window->Unlock();
    return bounds;
}

status_t ModuleHarness::Pointer(int kind, NPoint where, uint32 button, int32 timeout_ms)
{
    if (!window)
        return N_NO_INIT;
    // NOTE: the point is placed on the screen afresh each time: a module that changed its size
    // has moved the bar, and with it the view.
    if (!window->Lock())
        return N_NO_INIT;
    bool inside = view->Bounds().Contains(where);
    NPoint on_screen = view->ConvertToScreen(where);
    window->Unlock();
    if (!inside)
        return N_BAD_VALUE;
    switch (kind) {
    case press:
        PressPointer(on_screen, button);
        break;
    case move:
        MovePointer(on_screen);
        break;
    default:
        ReleasePointer(on_screen, button);
        break;
    }
    return Settled(timeout_ms);
}

status_t ModuleHarness::Click(NPoint where, int32 timeout_ms)
{
    return ClickButton(where, N_PRIMARY_MOUSE_BUTTON, timeout_ms);
}

status_t ModuleHarness::ClickButton(NPoint where, uint32 button, int32 timeout_ms)
{
    status_t status = Pointer(press, where, button, timeout_ms);
    return status == N_OK ? Pointer(release, where, button, timeout_ms) : status;
}

status_t ModuleHarness::Press(NPoint where, int32 timeout_ms)
{
    return Pointer(press, where, N_PRIMARY_MOUSE_BUTTON, timeout_ms);
}

status_t ModuleHarness::Move(NPoint where, int32 timeout_ms)
{
    return Pointer(move, where, 0, timeout_ms);
}

status_t ModuleHarness::Release(NPoint where, int32 timeout_ms)
{
    return Pointer(release, where, N_PRIMARY_MOUSE_BUTTON, timeout_ms);
}

status_t ModuleHarness::Scroll(NPoint where, float dx, float dy, int32 timeout_ms)
{
    if (!window)
        return N_NO_INIT;
    if (!window->Lock())
        return N_NO_INIT;
    bool inside = view->Bounds().Contains(where);
    NPoint on_screen = view->ConvertToScreen(where);
    window->Unlock();
    if (!inside)
        return N_BAD_VALUE;
    ScrollPointer(on_screen, dx, dy);
    return Settled(timeout_ms);
}

status_t ModuleHarness::Leave(int32 timeout_ms)
{
    if (!window)
        return N_NO_INIT;
    if (!window->Lock())
        return N_NO_INIT;
    NRect frame = window->Frame();
    window->Unlock();
    // The bar sits at the screen's bottom-right corner: the screen's top-left pixel is beside
    // it, unless the bar reaches it, when the pixel above or left of the bar is.
    NPoint beside(0, 0);
    if (frame.Contains(beside))
        beside = frame.top >= 1 ? NPoint(frame.left, frame.top - 1) : NPoint(frame.left - 1, 0);
    MovePointer(beside);
    return Settled(timeout_ms);
}

Image ModuleHarness::ReadToolTip(NRect* frame) const
{
    return window ? nelk::testing::ReadToolTip(window, frame) : Image();
}

status_t ModuleHarness::WaitUntilIdle(int32 timeout_ms)
{
    return Settled(timeout_ms);
}

status_t ModuleHarness::Wait(int32 milliseconds, int32 timeout_ms)
{
    // Real time is what the module's timers count; nothing else would let them fire.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
    return Settled(timeout_ms);
}

Image ModuleHarness::Crop(const NView* part) const
{
    if (!window || !window->Lock())
        return {};
    NRect rect = part->ConvertToWindow(part->Bounds());
    window->Unlock();
    Image whole = ReadWindow(window);
    int32 left = std::max(PixelAt(rect.left), 0);
    int32 top = std::max(PixelAt(rect.top), 0);
    int32 right = std::min(PixelAt(rect.right), whole.width - 1);
    int32 bottom = std::min(PixelAt(rect.bottom), whole.height - 1);
    Image image;
    if (right < left || bottom < top)
        return image;
    image.width = right - left + 1;
    image.height = bottom - top + 1;
    image.pixels.reserve(size_t(image.width) * size_t(image.height));
    for (int32 y = top; y <= bottom; y++) {
        for (int32 x = left; x <= right; x++)
            image.pixels.push_back(whole.At(x, y));
    }
    return image;
}

Image ModuleHarness::ReadFrame() const
{
    return frame ? Crop(frame) : Image();
}

Image ModuleHarness::ReadView() const
{
    return view ? Crop(view) : Image();
}

const char* ModuleHarness::RunningHook() const
{
    const char* hook = window_thread_hook.load();
    return hook ? hook : test_thread_hook.load();
}

status_t ModuleHarness::WriteFramePNG(const char* path) const
{
    Image image = ReadFrame();
    if (image.pixels.empty())
        return N_NO_INIT;
    return WritePNG(image, path);
}

} // namespace nelk::testing
