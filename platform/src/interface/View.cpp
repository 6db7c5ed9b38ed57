/*
 * Keeps the tree of views inside a window: who holds whom, where each view stands in its parent,
 * and how drawing calls reach the window's pixels. A view joins and leaves its window through its
 * parent, which carries the whole subtree along. Changes of place, size, colour or visibility end
 * as areas gathered in the window's WindowState, which later redraws them by calling Draw. Drawing
 * calls go to a canvas of that state or, between BeginPicture and EndPicture, into a picture as
 * operations that DrawPicture replays through the same calls.
 */
#include "interface/WindowState.h"

#include "app/Describe.h"
#include "app/LooperState.h"
#include "interface/PictureOps.h"
#include "interface/ToolTip.h"
#include "text/EngineLoader.h"

#include <cstring>

#include <nelk/debug.h>
#include <nelk/interface.h>
#include <nelk/picture.h>

using nelk::detail::Described;
using nelk::detail::PixelRect;
using nelk::detail::WindowState;

namespace {

// One edge of a view following one edge of its parent: how far it moves when the parent
// grows by delta. The nibble names the parent edge: 1 top, 2 left, 3 bottom, 4 right,
// 5 centre; 0 behaves as left or top.
float EdgeShift(uint32 nibble, float delta)
{
    // With delta 20, an edge tied to the bottom or right moves 20, one tied to the centre 10, and
    // one tied to the top or left stays.
    switch (nibble) {
    case 3:
    case 4:
        return delta;
    case 5:
        return delta / 2;
    default:
        return 0;
    }
}

// A view's hook, reported as "<name> of <the view>".
template <typename Hook> void CallViewHook(const NView* view, const char* name, Hook hook)
{
    nelk::CallHook(hook, "%s of %s", name, [view] { return Described("view", view); });
}

} // namespace

NView::NView(NRect frame, const char* name, uint32 resizing_mode, uint32 flags)
    : NHandler(name)
    , frame(frame)
    , resizing_mode(resizing_mode)
    , flags(flags)
{
}

// A view owns its children and deletes them with itself. It leaves its parent first, which
// detaches the whole subtree from the window while the children are still in place. A subclass
// part is gone by the time this runs, so a view whose DetachedFromWindow override must run has to
// be removed before it is deleted.
NView::~NView()
{
    nelk::detail::ForgetToolTip(this);
    if (parent)
        parent->RemoveChild(this);
    else if (window)
        DetachFromWindow();
    while (!children.empty()) {
        NView* child = children.back();
        children.pop_back();
        // With its parent cleared, the child's own destructor does not call back into RemoveChild
        // on this half-destroyed view.
        child->parent = nullptr;
        if (child->window)
            child->DetachFromWindow();
        delete child;
    }
}

// The default hooks do nothing. AttachedToWindow runs with the window already set,
// DetachedFromWindow with it still set, so both can use it.
void NView::AttachedToWindow()
{
}
void NView::DetachedFromWindow()
{
}
// Called once the view's background is filled and before its children draw; the rectangle is the
// area to redraw in the view's own coordinates.
void NView::Draw(NRect)
{
}
void NView::FrameMoved(NPoint)
{
}
void NView::FrameResized(float, float)
{
}
void NView::MouseDown(NPoint)
{
}
void NView::MouseUp(NPoint)
{
}
void NView::MouseMoved(NPoint, uint32, const NMessage*)
{
}
void NView::MessageReceived(NMessage* message)
{
    // The wheel that a view does not take turns its parent's.
    if (message->what == N_MOUSE_WHEEL_CHANGED) {
        if (NView* up = Parent())
            up->MessageReceived(message);
        // The wheel ends here even without a parent to take it; it does not go on to NHandler.
        return;
    }
    NHandler::MessageReceived(message);
}

void NView::AttachTo(NWindow* new_window)
{
    // The window is set and the handler added before the hook runs, so that the hook can already
    // draw, add children or post to this view.
    window.store(new_window, std::memory_order_release);
    new_window->AddHandler(this);
    CallViewHook(this, "AttachedToWindow", [&] { AttachedToWindow(); });
    // The hook may have added children, which attached themselves already.
    for (size_t i = 0; i < children.size(); i++) {
        if (children[i]->window != new_window)
            children[i]->AttachTo(new_window);
    }
    // A view made before the fonts were ready, joining a window that has told its views
    // already, is told on its own.
    if (WindowState::Of(new_window)->fonts_told && Token() < nelk::detail::FontsReadyMark())
        nelk::detail::Enqueue(
            nelk::detail::Access::Queue(new_window), NMessage(N_FONTS_READY), Token());
}

// Runs the hook top down while this view still has its window, then detaches the children, and
// only then removes this view's traces from the window. The window pointer is cleared last because
// the steps before it read it.
void NView::DetachFromWindow()
{
    if (!window)
        return;
    CallViewHook(this, "DetachedFromWindow", [&] { DetachedFromWindow(); });
    for (NView* child : children)
        child->DetachFromWindow();
    if (window) {
        // A queued notice finds the view gone and is dropped; the next resize is noticed.
        WindowState::Of(Window())->size_noticed.erase(Token());
        WindowState::Of(Window())->ViewGone(this);
        Window()->RemoveHandler(this);
    }
    window.store(nullptr, std::memory_order_release);
}

// Takes ownership of the child. A null child, one that already has a parent, the view itself or a
// window's root is refused silently and stays the caller's.
void NView::AddChild(NView* child, NView* before)
{
    if (!child || child->parent || child == this || child->is_root)
        return;
    // A null before, or one that is not a child here, is not found, so the new child goes to the
    // end: drawn last, and the first to be found under the pointer.
    auto place = std::find(children.begin(), children.end(), before);
    children.insert(place, child);
    child->parent = this;
    if (window) {
        child->AttachTo(window);
        child->Invalidate();
    }
}

// Hands the child back to the caller without deleting it. False means that it was null or not a
// direct child.
bool NView::RemoveChild(NView* child)
{
    auto found = std::find(children.begin(), children.end(), child);
    if (!child || found == children.end())
        return false;
    // Must come before the child is unlinked: VisiblePixels climbs the parent pointers to find the
    // area that the child leaves uncovered.
    if (window)
        WindowState::Of(window)->Invalidate(window, WindowState::Of(window)->VisiblePixels(child));
    children.erase(found);
    // The child's parent pointer still stands during its DetachedFromWindow hook, though the child
    // is no longer in the list.
    child->DetachFromWindow();
    child->parent = nullptr;
    return true;
}

bool NView::RemoveSelf()
{
    return parent && parent->RemoveChild(this);
}

NView* NView::ChildAt(int32 index) const
{
    if (index < 0 || size_t(index) >= children.size())
        return nullptr;
    return children[size_t(index)];
}

int32 NView::CountChildren() const
{
    return int32(children.size());
}

// Searches depth first, a child before its own descendants and before its next sibling. The view
// it is called on is not compared, and a null name matches nothing.
NView* NView::FindView(const char* name) const
{
    for (NView* child : children) {
        if (name && std::strcmp(child->Name(), name) == 0)
            return child;
        if (NView* found = child->FindView(name))
            return found;
    }
    return nullptr;
}

NRect NView::Bounds() const
{
    return NRect(0, 0, frame.Width(), frame.Height());
}

// Calls FrameMoved at once, on the caller's thread, unlike a resize, whose notice is queued.
// Children need no change, since their frames are relative to this view.
void NView::MoveTo(NPoint where)
{
    if (where.x == frame.left && where.y == frame.top)
        return;
    NRect old_frame = frame;
    frame.OffsetTo(where);
    FrameChanged(old_frame);
    if (window && (flags & N_FRAME_EVENTS))
        CallViewHook(this, "FrameMoved", [&] { FrameMoved(where); });
}

void NView::MoveBy(float dx, float dy)
{
    MoveTo(NPoint(frame.left + dx, frame.top + dy));
}

void NView::ResizeTo(float width, float height)
{
    float dw = width - frame.Width();
    float dh = height - frame.Height();
    if (dw == 0 && dh == 0)
        return;
    NRect old_frame = frame;
    frame.right = frame.left + width;
    frame.bottom = frame.top + height;
    // Children follow by the change in size, not by the new size, so a call that changes nothing
    // must return before this.
    for (NView* child : children)
        child->ParentResized(dw, dh);
    FrameChanged(old_frame);
}

void NView::ResizeBy(float dw, float dh)
{
    ResizeTo(frame.Width() + dw, frame.Height() + dh);
}

// Each nibble of resizing_mode ties one edge, from the highest: top, left, bottom, right. With
// 0x1234, a frame of (10, 10, 50, 30) whose parent grows by 20 and 10 becomes (10, 10, 70, 40):
// the top left corner stays and the other two edges follow.
void NView::ParentResized(float dw, float dh)
{
    NRect moved = frame;
    moved.top += EdgeShift(resizing_mode >> 12 & 0xf, dh);
    moved.left += EdgeShift(resizing_mode >> 8 & 0xf, dw);
    moved.bottom += EdgeShift(resizing_mode >> 4 & 0xf, dh);
    moved.right += EdgeShift(resizing_mode & 0xf, dw);
    if (moved.left != frame.left || moved.top != frame.top)
        MoveTo(NPoint(moved.left, moved.top));
    // The size is taken from the moved edges, so it holds whether or not MoveTo has shifted the
    // frame.
    ResizeTo(moved.Width(), moved.Height());
}

// After the frame changed: redraw where the view was and is, and tell a view that asked for
// frame notices about a new size, through a message the window handles after this one. One
// notice is queued at a time: a view resized over and over (a worker's) cannot fill the
// window's queue, and the notice gives the size the view has when the window comes to it.
void NView::FrameChanged(NRect old_frame)
{
    if (!window)
        return;
    WindowState* state = WindowState::Of(window);
    // The frame is in the parent's coordinates, so its pixels are counted from the parent's
    // origin; the root has no parent and uses the window's.
    NPoint parent_origin = parent ? state->PixelOrigin(parent) : state->Origin();
    auto scale = state->framebuffer.scale;
    PixelRect old_area = nelk::detail::DevicePixelsOf(old_frame, parent_origin, scale);
    PixelRect new_area = nelk::detail::DevicePixelsOf(frame, parent_origin, scale);
    state->Invalidate(window, nelk::detail::Union(old_area, new_area));
    bool resized = old_frame.Width() != frame.Width() || old_frame.Height() != frame.Height();
    // The insert succeeds only when no notice is waiting. Widths of 20 and then 30 before the
    // window gets to it queue one notice, and NWindow::ResolveTarget takes the token out and puts
    // 30 in it.
    if (resized && (flags & N_FRAME_EVENTS) && state->size_noticed.insert(Token()).second) {
        NMessage notice(N_VIEW_RESIZED);
        notice.AddFloat("width", frame.Width());
        notice.AddFloat("height", frame.Height());
        nelk::detail::Enqueue(nelk::detail::Access::Queue(Window()), std::move(notice), Token());
    }
}

NPoint NView::ConvertToParent(NPoint point) const
{
    return NPoint(point.x + frame.left, point.y + frame.top);
}

NPoint NView::ConvertFromParent(NPoint point) const
{
    return NPoint(point.x - frame.left, point.y - frame.top);
}

NPoint NView::ConvertToWindow(NPoint point) const
{
    // The root view's frame is the window's bounds, so the walk may include it.
    for (const NView* view = this; view; view = view->parent)
        point = view->ConvertToParent(point);
    return point;
}

// Conversions only shift, so the view's origin in the window is enough. For a view at (5, 5) in a
// parent at (10, 20) under the root, the origin is (15, 25), and (20, 30) becomes (5, 5).
NPoint NView::ConvertFromWindow(NPoint point) const
{
    NPoint origin = ConvertToWindow(NPoint());
    return NPoint(point.x - origin.x, point.y - origin.y);
}

// Without a window the result stays relative to the topmost ancestor's parent space.
NPoint NView::ConvertToScreen(NPoint point) const
{
    point = ConvertToWindow(point);
    if (window) {
        NRect window_frame = Window()->Frame();
        point.x += window_frame.left;
        point.y += window_frame.top;
    }
    return point;
}

NPoint NView::ConvertFromScreen(NPoint point) const
{
    if (window) {
        NRect window_frame = Window()->Frame();
        point.x -= window_frame.left;
        point.y -= window_frame.top;
    }
    return ConvertFromWindow(point);
}

NRect NView::ConvertToWindow(NRect rect) const
{
    NPoint origin = ConvertToWindow(NPoint());
    return rect.OffsetByCopy(origin.x, origin.y);
}

// Replaces the whole set of flags and redraws nothing. N_FRAME_EVENTS is read at each change of
// frame, so it counts from the next one.
void NView::SetFlags(uint32 new_flags)
{
    flags = new_flags;
}

void NView::Show()
{
    if (!hidden)
        return;
    // Cleared before Invalidate, since a hidden view has no visible pixels to redraw.
    hidden = false;
    Invalidate();
}

void NView::Hide()
{
    if (hidden)
        return;
    // Invalidated while still visible: once hidden is set, VisiblePixels is empty and the view's
    // old picture would stay on the screen.
    Invalidate();
    hidden = true;
    if (window)
        WindowState::Of(window)->ViewGone(this);
}

// Gives the pointer and buttons as the window last handled them, not as the device has them now.
// Either result may be null if it is not wanted.
void NView::GetMouse(NPoint* where, uint32* buttons, bool) const
{
    NPoint pointer;
    uint32 pressed = 0;
    if (window) {
        WindowState* state = WindowState::Of(window);
        pointer = state->pointer;
        pressed = state->buttons;
    }
    if (where)
        *where = ConvertFromWindow(pointer);
    if (buttons)
        *buttons = pressed;
}

NMessage* NView::CurrentMessage() const
{
    NWindow* in = Window();
    return in ? in->CurrentMessage() : nullptr;
}

// The window fills the background with this colour before Draw, so a change needs a redraw; the
// high and low colours affect only what is drawn after they are set.
void NView::SetViewColor(rgb_color color)
{
    if (color == view_color)
        return;
    view_color = color;
    Invalidate();
}

void NView::SetHighColor(rgb_color color)
{
    high_color = color;
    // The colour is both set and recorded, so the replay changes colour at the same point between
    // the drawing operations.
    if (recording)
        recording->operations.push_back({ nelk::detail::PictureOp::HighColor, color });
}

void NView::SetLowColor(rgb_color color)
{
    low_color = color;
    if (recording)
        recording->operations.push_back({ nelk::detail::PictureOp::LowColor, color });
}

void NView::StrokeLine(NPoint start, NPoint end, pattern fill)
{
    using nelk::detail::PictureOp;
    if (recording) {
        // The rectangle just carries the two ends, start as left and top, end as right and bottom.
        // It may be inverted and must not be put in order, or the line would change direction.
        recording->operations.push_back(
            { PictureOp::Line, {}, NRect(start.x, start.y, end.x, end.y), fill });
        return;
    }
    // The canvas is made anew for each call, with the colours of this moment and a clip of the
    // view's visible pixels, cut further to the area being redrawn during a redraw.
    if (window)
        WindowState::Of(window)->CanvasFor(this).StrokeLine(start, end, fill);
}

void NView::StrokeRect(NRect rect, pattern fill)
{
    using nelk::detail::PictureOp;
    if (recording) {
        recording->operations.push_back({ PictureOp::StrokeRect, {}, rect, fill });
        return;
    }
    if (window)
        WindowState::Of(window)->CanvasFor(this).StrokeRect(rect, fill);
}

void NView::FillRect(NRect rect, pattern fill)
{
    using nelk::detail::PictureOp;
    if (recording) {
        recording->operations.push_back({ PictureOp::FillRect, {}, rect, fill });
        return;
    }
    if (window)
        WindowState::Of(window)->CanvasFor(this).FillRect(rect, fill);
}

void NView::SetFont(const NFont& new_font)
{
    font = new_font;
}

void NView::GetFont(NFont* copy) const
{
    if (copy)
        *copy = font;
}

void NView::DrawString(const char* utf8, NPoint baseline)
{
    DrawString(font, utf8, baseline);
}

void NView::DrawString(const NFont& in_font, const char* utf8, NPoint baseline)
{
    using nelk::detail::PictureOp;
    if (!utf8)
        return;
    if (recording) {
        PictureOp op { PictureOp::String, {},
            NRect(baseline.x, baseline.y, baseline.x, baseline.y) };
        op.text = utf8;
        // The font goes with the string, so a later SetFont does not alter the replay.
        op.font = in_font;
        recording->operations.push_back(std::move(op));
        return;
    }
    if (window)
        WindowState::Of(window)->CanvasFor(this).DrawString(in_font, utf8, baseline);
}

void NView::Invalidate()
{
    if (window) {
        WindowState* state = WindowState::Of(window);
        state->Invalidate(window, state->VisiblePixels(this));
    }
}

// Takes the rectangle in the view's coordinates and cuts it to what is visible, so a part outside
// the view or its ancestors causes no redraw.
void NView::Invalidate(NRect rect)
{
    if (window) {
        WindowState* state = WindowState::Of(window);
        PixelRect area = nelk::detail::DevicePixelsOf(
            rect, state->PixelOrigin(this), state->framebuffer.scale);
        state->Invalidate(window, nelk::detail::Intersection(area, state->VisiblePixels(this)));
    }
}

// The picture loses what it held and must live until EndPicture, since the view keeps just a
// pointer to it. Recordings do not nest: a second call turns to the new picture.
void NView::BeginPicture(NPicture* picture)
{
    if (!picture)
        return;
    picture->operations.clear();
    recording = picture;
}

NPicture* NView::EndPicture()
{
    NPicture* picture = recording;
    recording = nullptr;
    return picture;
}

void NView::DrawPicture(const NPicture* picture, NPoint where)
{
    using nelk::detail::PictureOp;
    if (!picture)
        return;
    // NOTE: a picture replayed into itself while it records grows as it is read, and its
    // operations move when it does: it replays what it held before the call, from a copy.
    std::vector<PictureOp> held;
    const std::vector<PictureOp>* operations = &picture->operations;
    if (picture == recording) {
        held = picture->operations;
        operations = &held;
    }
    rgb_color saved_high = high_color;
    rgb_color saved_low = low_color;
    for (const PictureOp& op : *operations) {
        // A line recorded from (0, 0) to (10, 0) and replayed at (5, 7) runs from (5, 7) to (15,
        // 7).
        NRect rect = op.rect.OffsetByCopy(where.x, where.y);
        switch (op.kind) {
        case PictureOp::HighColor:
            SetHighColor(op.color);
            break;
        case PictureOp::LowColor:
            SetLowColor(op.color);
            break;
        case PictureOp::Line:
            StrokeLine(NPoint(rect.left, rect.top), NPoint(rect.right, rect.bottom), op.fill);
            break;
        case PictureOp::StrokeRect:
            StrokeRect(rect, op.fill);
            break;
        case PictureOp::FillRect:
            FillRect(rect, op.fill);
            break;
        case PictureOp::String:
            DrawString(op.font, op.text.c_str(), NPoint(rect.left, rect.top));
            break;
        }
    }
    // Restored through the setters, so that a picture being recorded meanwhile also returns to the
    // colours from before the replay.
    SetHighColor(saved_high);
    SetLowColor(saved_low);
}
