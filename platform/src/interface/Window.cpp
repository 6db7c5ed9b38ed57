#include "crash/CrashGuard.h"
#include "interface/ToolTip.h"
#include "interface/WindowState.h"

#include "app/Describe.h"
#include "app/LooperState.h"
#include "text/EngineLoader.h"

#include <cmath>

#include <nelk/debug.h>
#include <nelk/interface.h>

using namespace nelk::detail;
using nelk::display::Display;

namespace {

// The window's notices to itself that its frame moved or resized (FrameMoved, FrameResized).
enum : uint32 {
    kWindowMoved = 0x5F574D56, // '_WMV'
    kWindowResized = 0x5F575253, // '_WRS'
};

// Queues the window's notice to itself, unless one is queued already or the window does not
// run: a window not yet shown has no thread to tell.
void Notice(NWindow* window, bool* noticed, uint32 code)
{
    if (*noticed || !window->IsRunning())
        return;
    *noticed = true;
    Enqueue(Access::Queue(window), NMessage(code));
}

// The window's pixel size: its bounds are inclusive, so a window 14 wide covers 15 columns.
int32 PixelExtent(float extent)
{
    return std::max(PixelOf(extent) + 1, 1);
}

// Past these a window is vast: a framebuffer side of at most this many device pixels, and
// this many device pixels in all (128 MiB).
constexpr int32 held_side_limit = 16384;
constexpr int64 held_pixel_limit = int64(1) << 25;

// The limits in logical pixels at a scale.
int32 SideLimit(Scale scale)
{
    return scale.LogicalPixel(held_side_limit);
}

bool IsVast(int32 width, int32 height, Scale scale)
{
    int64 device_pixels = int64(scale.Edge(width)) * scale.Edge(height);
    return width > SideLimit(scale) || height > SideLimit(scale)
        || device_pixels > held_pixel_limit;
}

// The part of a window of width x height logical pixels that its framebuffer holds. A window
// within the limits is held whole. A vast one keeps its frame, but on each side longer than
// the screen only the part facing the screen is held (at least one pixel, the one nearest the
// screen): so a module that makes its window vast still leaves it drawn where it can be
// seen, and its memory bounded. screen: the main screen in the window's logical pixels.
PixelRect HeldArea(int32 width, int32 height, PixelRect screen, Scale scale)
{
    if (!IsVast(width, height, scale))
        return { 0, 0, width, height };
    int32 side_limit = SideLimit(scale);
    auto side = [&](int32 extent, int32 screen_start, int32 screen_end, int32* start, int32* end) {
        int32 facing = std::min(screen_end - screen_start, side_limit);
        if (extent <= facing) {
            *start = 0;
            *end = extent;
            return;
        }
        *start = std::clamp(screen_start, 0, extent - 1);
        *end = std::clamp(screen_start + facing, *start + 1, extent);
    };
    PixelRect held;
    side(width, screen.left, screen.right, &held.left, &held.right);
    side(height, screen.top, screen.bottom, &held.top, &held.bottom);
    return held;
}

// Gathered areas are few: past this many they merge into one.
constexpr size_t max_invalid_areas = 8;

bool Touches(PixelRect a, PixelRect b)
{
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Adds an area to a few gathered ones: merged with one it touches, and all merged into one
// past max_invalid_areas.
void Gather(std::vector<PixelRect>& areas, PixelRect area)
{
    if (area.IsEmpty())
        return;
    for (auto& existing : areas) {
        if (Touches(existing, area)) {
            existing = Union(existing, area);
            return;
        }
    }
    areas.push_back(area);
    if (areas.size() > max_invalid_areas) {
        PixelRect all;
        for (auto& existing : areas)
            all = Union(all, existing);
        areas.assign(1, all);
    }
}

int64 PixelCount(PixelRect area)
{
    return int64(area.Width()) * area.Height();
}

} // namespace

namespace nelk::detail {

void WindowState::FitToFrame(NWindow* window)
{
    if (!shown_once)
        return;
    Scale scale = backend ? backend->MainScreenScale() : Scale {};
    int32 left = PixelOf(frame.left);
    int32 top = PixelOf(frame.top);
    int32 width = PixelExtent(frame.Width());
    int32 height = PixelExtent(frame.Height());
    PixelRect screen;
    if (backend && IsVast(width, height, scale)) {
        NRect screen_frame = backend->MainScreenFrame();
        screen = PixelsOf(screen_frame, NPoint(-float(left), -float(top)));
    }
    PixelRect wanted = HeldArea(width, height, screen, scale);
    bool moved = wanted.left != held.left || wanted.top != held.top;
    if (scale != framebuffer.scale || scale.Edge(wanted.Width()) != framebuffer.width
        || scale.Edge(wanted.Height()) != framebuffer.height) {
        // NOTE: a framebuffer that cannot be had leaves the window one pixel big: it draws
        // nothing, and nothing is thrown at the caller.
        try {
            framebuffer.Resize(scale.Edge(wanted.Width()), scale.Edge(wanted.Height()));
        } catch (const std::bad_alloc&) {
            framebuffer.Resize(scale.Edge(1), scale.Edge(1));
            wanted.right = wanted.left + 1;
            wanted.bottom = wanted.top + 1;
        }
        framebuffer.scale = scale;
        if (backend && handle)
            backend->ResizeWindow(handle, wanted.Width(), wanted.Height());
        moved = true;
    }
    held = wanted;
    if (backend && handle && (left + held.left != native_x || top + held.top != native_y)) {
        native_x = left + held.left;
        native_y = top + held.top;
        backend->MoveWindow(handle, native_x, native_y);
    }
    if (moved)
        Invalidate(window, framebuffer.Area());
}

NPoint WindowState::PixelOrigin(const NView* view) const
{
    return view->ConvertToWindow(Origin());
}

void WindowState::Invalidate(NWindow* window, PixelRect area)
{
    area = Intersection(area, framebuffer.Area());
    if (area.IsEmpty())
        return;
    Gather(invalid, area);
    // Another thread changed the window: wake its loop so the turn's end redraws.
    if (window->IsRunning() && window->Thread() != CurrentThreadId() && !wake_posted) {
        wake_posted = true;
        Enqueue(Access::Queue(window), NMessage(kWake));
    }
}

PixelRect WindowState::VisiblePixels(const NView* view) const
{
    PixelRect visible = framebuffer.Area();
    for (const NView* ancestor = view; ancestor; ancestor = ancestor->parent) {
        if (ancestor->hidden)
            return {};
        NRect bounds = ancestor->Bounds();
        visible = Intersection(
            visible, DevicePixelsOf(bounds, PixelOrigin(ancestor), framebuffer.scale));
    }
    return visible;
}

Canvas WindowState::CanvasFor(NView* view)
{
    PixelRect clip = VisiblePixels(view);
    if (redrawing)
        clip = Intersection(clip, redraw_area);
    Gather(unpresented, clip);
    return Canvas(framebuffer, PixelOrigin(view), clip, view->high_color, view->low_color);
}

void WindowState::DrawTree(NView* view, NPoint origin, PixelRect clip)
{
    if (view->hidden)
        return;
    clip = Intersection(clip, DevicePixelsOf(view->Bounds(), origin, framebuffer.scale));
    if (clip.IsEmpty())
        return;
    PixelRect saved = redraw_area;
    redraw_area = clip;
    if (view->view_color != N_TRANSPARENT_COLOR) {
        Canvas(framebuffer, origin, clip, view->view_color, view->view_color)
            .FillRect(view->Bounds(), N_SOLID_HIGH);
    }
    NRect update
        = display::RectOf(framebuffer.scale.Logical(clip)).OffsetByCopy(-origin.x, -origin.y);
    nelk::CallHook(
        [&] {
            nelk::detail::crash_guard::HookCall hook(view);
            view->Draw(update);
        },
        "Draw of %s", [view] { return Described("view", view); });
    for (size_t i = 0; i < view->children.size(); i++) {
        NView* child = view->children[i];
        DrawTree(child, NPoint(origin.x + child->frame.left, origin.y + child->frame.top), clip);
    }
    redraw_area = saved;
}

void WindowState::Redraw(NWindow* window)
{
    wake_posted = false;
    if (invalid.empty() && unpresented.empty())
        return;
    std::vector<PixelRect> areas;
    areas.swap(invalid);
    redrawing = true;
    for (PixelRect area : areas) {
        DrawTree(Root(window), Origin(), area);
        Gather(unpresented, area);
    }
    redrawing = false;
    if (!hidden)
        Present(unpresented);
    unpresented.clear();
}

void WindowState::Present(std::vector<PixelRect> areas)
{
    if (!backend || !handle)
        return;
    // Each area apart when that sends fewer pixels than the one area that holds them all: a
    // module that did not change between two that did is not sent again.
    PixelRect all;
    int64 apart = 0;
    std::erase_if(areas, [&](PixelRect& area) {
        area = Intersection(area, framebuffer.Area());
        all = Union(all, area);
        apart += PixelCount(area);
        return area.IsEmpty();
    });
    if (all.IsEmpty())
        return;
    if (apart >= PixelCount(all))
        areas.assign(1, all);
    backend->Present(handle, framebuffer.Surface(), areas);
}

NView* WindowState::ViewAt(NView* view, NPoint where) const
{
    for (size_t i = view->children.size(); i-- > 0;) {
        NView* child = view->children[i];
        if (child->hidden || !child->frame.Contains(where))
            continue;
        return ViewAt(child, child->ConvertFromParent(where));
    }
    return view;
}

void WindowState::CountClick(NMessage* press, NPoint where)
{
    int32 button = 0;
    press->FindInt32("button", &button);
    bigtime_t now = monotonic_time();
    bool again = clicks > 0 && uint32(button) == click_button
        && now - click_time <= N_DOUBLE_CLICK_INTERVAL
        && std::fabs(where.x - click_where.x) <= N_DOUBLE_CLICK_SLOP
        && std::fabs(where.y - click_where.y) <= N_DOUBLE_CLICK_SLOP;
    clicks = again ? clicks + 1 : 1;
    click_button = uint32(button);
    click_time = now;
    click_where = where;
    if (press->ReplaceInt32("clicks", clicks) != N_OK)
        press->AddInt32("clicks", clicks);
}

void WindowState::TellViewsOfFonts(NWindow* window)
{
    if (fonts_told || FontsReadyMark() == 0)
        return;
    fonts_told = true;
    fonts_turn = true;
    // By token: a view's answer may remove or delete other views.
    std::vector<uint64> tokens;
    std::vector<NView*> pending(Root(window)->children.begin(), Root(window)->children.end());
    while (!pending.empty()) {
        NView* view = pending.back();
        pending.pop_back();
        tokens.push_back(view->Token());
        pending.insert(pending.end(), view->children.rbegin(), view->children.rend());
    }
    for (uint64 token : tokens) {
        if (NView* view = FindByToken(Root(window), token)) {
            NMessage ready(N_FONTS_READY);
            window->DispatchMessage(&ready, view);
        }
    }
    Invalidate(window, framebuffer.Area());
}

NView* WindowState::FindByToken(NView* view, uint64 token) const
{
    if (view->Token() == token)
        return view;
    for (NView* child : view->children) {
        if (NView* found = FindByToken(child, token))
            return found;
    }
    return nullptr;
}

} // namespace nelk::detail

NWindow::NWindow(NRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : NLooper(title)
    , root(new NView(NRect(0, 0, frame.Width(), frame.Height()), "root", N_FOLLOW_ALL, 0))
    , state(new WindowState)
{
    state->frame = frame;
    state->title = title ? title : "";
    state->type = type;
    state->flags = flags;
    state->workspaces = workspace;
    Access::State(this)->is_window = true;
    // A window made once the fonts are ready is told nothing; its views that were made
    // before are told as they join it.
    state->fonts_told = FontsReadyMark() != 0;
    root->is_root = true;
    root->view_color = N_TRANSPARENT_COLOR;
    root->window = this;
    AddHandler(root);
    // NOTE: nothing is made for the display yet. Until the first Show the window is its frame
    // alone: a bar that lays itself out once for every module makes its framebuffer and its
    // native window once, at the size it ends up with.
    state->backend = Display();
}

void WindowState::MakeNative(NWindow* window)
{
    FitToFrame(window);
    if (!backend)
        return;
    display::WindowSpec spec;
    spec.token = window->Token();
    native_x = spec.x = PixelOf(frame.left) + held.left;
    native_y = spec.y = PixelOf(frame.top) + held.top;
    spec.width = held.Width();
    spec.height = held.Height();
    spec.type = int32(type);
    spec.flags = flags;
    spec.workspaces = workspaces;
    spec.title = title.c_str();
    spec.parent = parent;
    handle = backend->CreateWindow(spec);
}

NWindow::~NWindow()
{
    // A window deleted without Quit is torn down here; one that quit was already.
    TearDown();
    delete root;
    if (state->backend && state->handle)
        state->backend->DestroyWindow(state->handle);
    delete state;
}

void NWindow::LoopEnded()
{
    TearDown();
}

// Closing, on the thread that ends the window, with the window locked: hide, then detach and
// delete every view, once. By now no other thread can take the window's lock, so a module's
// worker thread that wants it is refused rather than left waiting for a window that waits
// for it.
void NWindow::TearDown()
{
    if (state->torn_down)
        return;
    state->torn_down = true;
    // A window that closes is the program beginning to end: a crash from here on (a module's
    // destructor, say) takes the default action rather than starting the program again.
    nelk::detail::crash_guard::StandDown();
    state->EndToolTip();
    if (!state->hidden && state->backend && state->handle)
        state->backend->HideWindow(state->handle);
    state->hidden = true;
    while (!root->children.empty()) {
        NView* child = root->children.back();
        root->RemoveChild(child);
        // The view's name goes with it; it is copied for a report.
        Described described("view", child);
        nelk::CallHook([&] { delete child; }, "the destructor of %s", described.text);
    }
}

void NWindow::Show()
{
    // NOTE: under the lock from the start: a module's own looper may hold the window and
    // change its state before its first Show (it starts in create_module).
    bool held = IsLocked();
    bool locked = held || Lock();
    auto unlock = [&] {
        if (locked && !held)
            Unlock();
    };
    if (!state->hidden) {
        unlock();
        return;
    }
    state->hidden = false;
    bool first = !state->shown_once;
    if (first) {
        state->shown_once = true;
        state->MakeNative(this);
    }
    if (state->backend && state->handle)
        state->backend->ShowWindow(state->handle);
    if (first) {
        // The first frame is drawn here, on the showing thread, so the window appears
        // whole; then the window's own thread starts.
        state->invalid.assign(1, state->framebuffer.Area());
        state->Redraw(this);
        unlock();
        Run();
        return;
    }
    state->Invalidate(this, state->framebuffer.Area());
    unlock();
}

void NWindow::Hide()
{
    if (state->hidden)
        return;
    state->hidden = true;
    state->HideToolTip();
    if (state->backend && state->handle)
        state->backend->HideWindow(state->handle);
}

bool NWindow::IsHidden() const
{
    return state->hidden;
}

void NWindow::MoveTo(NPoint where)
{
    if (where.x == state->frame.left && where.y == state->frame.top)
        return;
    state->frame.OffsetTo(where);
    state->FitToFrame(this);
    Notice(this, &state->move_noticed, kWindowMoved);
}

void NWindow::MoveBy(float dx, float dy)
{
    MoveTo(NPoint(state->frame.left + dx, state->frame.top + dy));
}

void NWindow::ResizeTo(float width, float height)
{
    if (width == state->frame.Width() && height == state->frame.Height())
        return;
    state->frame.right = state->frame.left + width;
    state->frame.bottom = state->frame.top + height;
    state->FitToFrame(this);
    root->ResizeTo(width, height);
    state->Invalidate(this, state->framebuffer.Area());
    Notice(this, &state->resize_noticed, kWindowResized);
}

void NWindow::ResizeBy(float dw, float dh)
{
    ResizeTo(state->frame.Width() + dw, state->frame.Height() + dh);
}

NRect NWindow::Bounds() const
{
    return NRect(0, 0, state->frame.Width(), state->frame.Height());
}
NRect NWindow::Frame() const
{
    return state->frame;
}

void NWindow::AddChild(NView* child, NView* before)
{
    root->AddChild(child, before);
}
bool NWindow::RemoveChild(NView* child)
{
    return root->RemoveChild(child);
}
NView* NWindow::ChildAt(int32 index) const
{
    return root->ChildAt(index);
}
int32 NWindow::CountChildren() const
{
    return root->CountChildren();
}
NView* NWindow::FindView(const char* name) const
{
    return root->FindView(name);
}

const char* NWindow::Title() const
{
    return state->title.c_str();
}
void NWindow::SetTitle(const char* title)
{
    state->title = title ? title : "";
}
window_type NWindow::Type() const
{
    return state->type;
}
uint32 NWindow::Flags() const
{
    return state->flags;
}
uint32 NWindow::Workspaces() const
{
    return state->workspaces;
}

bool NWindow::QuitRequested()
{
    return true;
}

void NWindow::FrameMoved(NPoint)
{
}
void NWindow::FrameResized(float, float)
{
}
void NWindow::Zoom(NPoint, float, float)
{
}
void NWindow::ScreenChanged(NRect, color_space)
{
}
void NWindow::MenusBeginning()
{
}

void NWindow::UpdateIfNeeded()
{
    state->Redraw(this);
}

void NWindow::TurnEnded()
{
    // A window whose notice of the fonts was lost (no memory for it) tells its views here.
    state->TellViewsOfFonts(this);
    // NOTE: views that resized for the fonts in this turn have their size notices queued; the
    // next turn, which handles them, draws the window laid out for the text, so that no
    // picture shows text cut by frames of the sizes from before.
    if (state->fonts_turn) {
        state->fonts_turn = false;
        if (!state->size_noticed.empty())
            return;
    }
    state->Redraw(this);
}

NHandler* NWindow::ResolveTarget(NMessage* message, NHandler* target)
{
    if (message->what == N_VIEW_RESIZED) {
        // The one queued notice of a view's resizes: from here on its filters and its hook
        // see the size it has now, and a resize from now on is noticed again.
        if (auto* view = dynamic_cast<NView*>(target);
            view && state->size_noticed.erase(view->Token()) > 0) {
            message->ReplaceFloat("width", view->Frame().Width());
            message->ReplaceFloat("height", view->Frame().Height());
        }
        return target;
    }
    bool wheel = message->what == N_MOUSE_WHEEL_CHANGED;
    if (message->what != N_MOUSE_DOWN && message->what != N_MOUSE_UP
        && message->what != N_MOUSE_MOVED && !wheel)
        return target;
    NPoint where;
    message->FindPoint("where", &where);
    // The display speaks of the native window's device pixels; it shows the held part of
    // this one. From here on the point is a logical one, for the filters too.
    if (Scale scale = state->framebuffer.scale; !scale.IsOne()) {
        where = NPoint(float(scale.LogicalPixel(nelk::Truncate(std::floor(where.x)))),
            float(scale.LogicalPixel(nelk::Truncate(std::floor(where.y)))));
        message->ReplacePoint("where", where);
    }
    where.x += float(state->held.left);
    where.y += float(state->held.top);
    state->pointer = where;
    // The wheel goes to the view under the pointer, whichever holds the pointer.
    if (wheel)
        return state->ViewAt(root, where);
    int32 buttons = 0;
    message->FindInt32("buttons", &buttons);
    state->buttons = uint32(buttons);
    if (message->what == N_MOUSE_DOWN)
        state->CountClick(message, where);
    NView* view = nullptr;
    if (state->capture)
        view = state->FindByToken(root, state->capture);
    // The pointer left the window: only the view it was over hears of it.
    if (message->HasName("exited"))
        return view ? view : state->FindByToken(root, state->under_pointer);
    if (!view)
        view = state->ViewAt(root, where);
    if (message->what == N_MOUSE_DOWN)
        state->capture = view->Token();
    return view;
}

void NWindow::HandleMessage(NMessage* message, NHandler* target)
{
    NView* view = dynamic_cast<NView*>(target);
    switch (message->what) {
    case N_VIEW_RESIZED: {
        float width = 0;
        float height = 0;
        message->FindFloat("width", &width);
        message->FindFloat("height", &height);
        if (view)
            view->FrameResized(width, height);
        return;
    }
    case N_MOUSE_DOWN:
    case N_MOUSE_UP:
    case N_MOUSE_MOVED: {
        if (!view)
            return;
        NPoint where = view->ConvertFromWindow(state->pointer);
        if (message->what == N_MOUSE_DOWN) {
            // A press hides the tooltip; it shows again after the pointer moves and rests.
            state->HideToolTip();
            view->MouseDown(where);
        } else if (message->what == N_MOUSE_UP) {
            state->capture = 0;
            view->MouseUp(where);
        } else if (message->HasName("exited")) {
            bool was_inside = view->Token() == state->under_pointer;
            state->under_pointer = 0;
            state->PointerOver(this, nullptr);
            view->MouseMoved(where, was_inside ? N_EXITED_VIEW : N_OUTSIDE_VIEW, nullptr);
        } else {
            bool inside = view->Bounds().Contains(where);
            bool entered = view->Token() != state->under_pointer;
            state->under_pointer = inside ? view->Token() : 0;
            uint32 transit = inside ? (entered ? N_ENTERED_VIEW : N_INSIDE_VIEW)
                                    : (entered ? N_OUTSIDE_VIEW : N_EXITED_VIEW);
            // NOTE: before the hook, which may set the text for the point it is told of.
            state->PointerOver(this, inside ? view : nullptr);
            view->MouseMoved(where, transit, nullptr);
        }
        return;
    }
    case kWindowMoved:
        if (target != this) {
            NLooper::HandleMessage(message, target);
            return;
        }
        state->move_noticed = false;
        FrameMoved(state->frame.LeftTop());
        return;
    case kWindowResized:
        if (target != this) {
            NLooper::HandleMessage(message, target);
            return;
        }
        state->resize_noticed = false;
        FrameResized(state->frame.Width(), state->frame.Height());
        return;
    case kToolTipRest:
        if (target == this)
            state->ToolTipRest(this);
        return;
    case N_SCREEN_CHANGED: {
        NRect frame;
        message->FindRect("frame", &frame);
        state->HideToolTip();
        state->FitToFrame(this);
        ScreenChanged(frame, N_RGB32);
        return;
    }
    case N_FONTS_READY:
        state->fonts_turn = true;
        if (target == this)
            state->TellViewsOfFonts(this);
        else
            NLooper::HandleMessage(message, target);
        return;
    case N_WINDOW_EXPOSED: {
        NRect area;
        message->FindRect("area", &area);
        // The framebuffer already holds the pixels: no view code runs for an exposure. The
        // area is in its device pixels.
        state->Present({ PixelsOf(area, NPoint()) });
        return;
    }
    default:
        NLooper::HandleMessage(message, target);
    }
}
