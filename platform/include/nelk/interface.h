// Views and windows.
//
// A window is a looper with a tree of views and a framebuffer of its own size. Once shown it
// runs its own thread; every hook of its views runs there with the window locked. Before the
// first Show, view code runs on the thread that builds the window.
//
// A view's Frame is in its parent's coordinates, its Bounds in its own, with left and top 0.
// Coordinates are inclusive: a view whose Bounds are (0, 0, 14, 20) covers 15 x 21 pixels.
//
// Drawing. A coordinate c in window space lands on pixel floor(c + 0.5): pixel i is the unit
// square centred on i, and a coordinate exactly between two pixels goes to the right or
// downward one. A view's coordinates are moved into window space (by the view's origin)
// before this rounding, so a view at a fractional place draws exactly what the window would.
// Lines cover both end points; StrokeRect is its four edges; FillRect covers every pixel from
// its left to its right and its top to its bottom. A rectangle or line whose ends are
// inverted draws what its rounded points cover, as if its ends were given the other way
// round. Everything a view draws is clipped to its bounds and those of its ancestors.
//
// Text. DrawString draws a line of UTF-8 in the view's font and high colour, anti-aliased:
// each pixel gets the high colour blended by the glyphs' coverage over what is already there
// (full coverage gives exactly the high colour). The baseline point goes through the same
// rounding as every coordinate, and its pixel is where the pen starts: the advance runs from
// that pixel's left edge StringWidth pixels to the right, and the letters stand on its row,
// with ascent rows up to and including it and descent rows below. A view's font is the
// default plain font until SetFont (nelk/font.h).
//
// Fonts are set up in the background, from the first use of text on (nelk/font.h); until they
// are ready text measures as nothing and draws nothing. Then every window redraws, and every
// view in a window, and every view made before then that joins one later, gets N_FONTS_READY
// once, in MessageReceived on its window's thread: a view that sized itself by its text
// measures it again there. A view that draws text it measured as nothing may wait for the
// notice rather than draw it clipped.
//
// The pointer. MouseDown, MouseUp and MouseMoved go to the view under the pointer, or to the
// view that got the press until its release. While a hook runs, the window's CurrentMessage
// (NView::CurrentMessage) is the pointer message it came from, with these fields:
// - "where": the point, in the window's coordinates (the hook gets it in the view's own);
// - "buttons" (int32): the buttons held now, N_PRIMARY_MOUSE_BUTTON, N_SECONDARY_MOUSE_BUTTON
//   (the right one) and N_TERTIARY_MOUSE_BUTTON (the middle one); in MouseDown the one just
//   pressed is among them, in MouseUp the one just let go is not;
// - "button" (int32, MouseDown and MouseUp): the one button that was pressed or let go;
// - "clicks" (int32, MouseDown): 1 for a press, 2 for the second press of a double click, and
//   so on: a press of the same button within N_DOUBLE_CLICK_INTERVAL of the one before and
//   within N_DOUBLE_CLICK_SLOP pixels of it counts one more (by the kit's clock, nelk/timer.h,
//   as the window comes to the press).
// GetMouse gives the point and the buttons as the window last saw them.
//
// The wheel. A turn of the wheel (or a swipe on a touchpad) is an N_MOUSE_WHEEL_CHANGED
// message to the view under the pointer, in MessageReceived: "where" as above, "dx" and "dy"
// (floats) in steps, one a notch of a wheel, positive to the right and downward, toward the
// user (scrolling down); a touchpad gives fractions. A view that does not take the message
// (NView::MessageReceived) hands it to its parent.
//
// Tooltips. A view with a tooltip text (SetToolTip) has it shown after the pointer has rested
// on it for N_TOOLTIP_DELAY: a small window of the kit's own (N_TOOLTIP_WINDOW), light, with a
// one-pixel border and the text in the default font (nelk/font.h), one line for each line
// of the text, above the pointer and inside the screen (below the pointer where there is no
// room above). It goes when the pointer leaves the view or presses a button, when the text is
// cleared, and when the view leaves its window or is hidden; while it shows, a new text shows
// at once (a figure that changes every second). A view without a text of its own shows its
// nearest ancestor's. To say what lies under the pointer, set the text in MouseMoved. Nothing
// wakes for tooltips while the pointer is not resting on a view that has one.
//
// A redraw paints each view's view colour over its bounds (unless the view colour is
// N_TRANSPARENT_COLOR), calls Draw, then draws the children, back to front. Invalidations
// are gathered and redrawn once per turn of the window's loop; only the changed area is
// presented to the display.
#pragma once

#include <nelk/app.h>
#include <nelk/font.h>
#include <nelk/graphics.h>

#include <string>

class NPicture;
class NWindow;

namespace nelk::detail {
struct ViewState;
struct WindowState;
} // namespace nelk::detail

// Resizing modes: four nibbles, from high to low for the view's top, left, bottom and right
// edges. Each names the parent edge it keeps its distance to.
enum : uint32 {
    N_FOLLOW_NONE = 0x0000,
    N_FOLLOW_LEFT = 0x0202,
    N_FOLLOW_RIGHT = 0x0404,
    N_FOLLOW_LEFT_RIGHT = 0x0204,
    N_FOLLOW_H_CENTER = 0x0505,
    N_FOLLOW_TOP = 0x1010,
    N_FOLLOW_BOTTOM = 0x3030,
    N_FOLLOW_TOP_BOTTOM = 0x1030,
    N_FOLLOW_V_CENTER = 0x5050,
    N_FOLLOW_ALL_SIDES = 0x1234,
    N_FOLLOW_ALL = 0x1234,
};

// View flags. "Unread" marks a flag that the kit accepts and never reads.
enum : uint32 {
    N_FULL_UPDATE_ON_RESIZE = 0x80000000, // Unread: a view that moves or resizes is redrawn whole
    N_WILL_DRAW = 0x20000000, // Unread: every view's Draw is called
    N_FRAME_EVENTS = 0x04000000, // FrameMoved, FrameResized, and N_VIEW_RESIZED to the filters
    N_NAVIGABLE = 0x02000000, // Unread: the kit has no keyboard navigation
};

// Codes the kit posts to windows.
enum : uint32 {
    N_VIEW_RESIZED = 0x5F565253, // '_VRS', fields "width" and "height" (floats)
    N_MOUSE_DOWN = 0x5F4D444E, // '_MDN', fields "where" (window point), "buttons"
    N_MOUSE_UP = 0x5F4D5550, // '_MUP'
    N_MOUSE_MOVED = 0x5F4D4D56, // '_MMV'
    N_SCREEN_CHANGED = 0x5F534348, // '_SCH', field "frame"
    N_WINDOW_EXPOSED = 0x5F455850, // '_EXP', field "area" (window rect)
    N_MOUSE_WHEEL_CHANGED = 0x5F4D5748, // '_MWH', fields "where", "dx", "dy" (see above)
    N_FONTS_READY = 0x5F464E54, // '_FNT', to views: text now measures and draws (nelk/font.h)
};

// Two presses of a button make a double click when the second comes within this many
// microseconds of the first and within this many pixels of it, across and down.
inline constexpr bigtime_t N_DOUBLE_CLICK_INTERVAL = 500000;
inline constexpr float N_DOUBLE_CLICK_SLOP = 4;
// How long the pointer rests on a view before its tooltip shows, in microseconds.
inline constexpr bigtime_t N_TOOLTIP_DELAY = 600000;

// Transits for MouseMoved.
enum : uint32 {
    N_ENTERED_VIEW = 0,
    N_INSIDE_VIEW = 1,
    N_EXITED_VIEW = 2,
    N_OUTSIDE_VIEW = 3,
};

enum : uint32 {
    N_PRIMARY_MOUSE_BUTTON = 0x01,
    N_SECONDARY_MOUSE_BUTTON = 0x02,
    N_TERTIARY_MOUSE_BUTTON = 0x04,
};

enum window_type {
    N_UNTYPED_WINDOW = 0,
    N_TITLED_WINDOW = 1,
    N_MODAL_WINDOW = 3,
    N_DOCUMENT_WINDOW = 11,
    N_BORDERED_WINDOW = 20, // no title tab
    N_FLOATING_WINDOW = 21,
    // A tooltip: borderless, above everything, never focused, placed exactly where the kit
    // puts it (X11: override-redirect, of the tooltip type), deaf to the pointer. The
    // kit makes these for views' tooltips; on Wayland it is a popup of the window it belongs
    // to, and one a program makes by itself has none, and is never shown there.
    N_TOOLTIP_WINDOW = 30,
};

// Window flags. "Unread" marks a flag that the kit accepts and never reads.
enum : uint32 {
    N_NOT_MOVABLE = 0x00000001, // Unread: the window manager decides
    N_NOT_CLOSABLE = 0x00000020, // Unread: the window manager decides
    N_WILL_ACCEPT_FIRST_CLICK = 0x00000010, // Unread: every click reaches the window
    N_AVOID_FRONT = 0x00000080, // kept below other windows (X11: below; Wayland: bottom layer)
};

inline constexpr uint32 N_CURRENT_WORKSPACE = 0;
inline constexpr uint32 N_ALL_WORKSPACES = 0xffffffff;

inline constexpr rgb_color N_TRANSPARENT_COLOR = { 0x77, 0x74, 0x73, 0x00 };

class NELK_API NView : public NHandler {
public:
    NView(NRect frame, const char* name, uint32 resizing_mode, uint32 flags);
    // Deletes the children that are still attached. A view still in a parent leaves it first.
    ~NView() override;

    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void Draw(NRect update);
    virtual void FrameMoved(NPoint new_position);
    virtual void FrameResized(float width, float height);
    virtual void MouseDown(NPoint where);
    virtual void MouseUp(NPoint where);
    virtual void MouseMoved(NPoint where, uint32 transit, const NMessage* drag);
    void MessageReceived(NMessage* message) override;

    // Tree. AddChild calls AttachedToWindow for the child and then its children when the
    // parent is in a window. A view has one parent; adding a view that has one fails.
    void AddChild(NView* child, NView* before = nullptr);
    bool RemoveChild(NView* child);
    bool RemoveSelf();
    // A view added to the window itself has no parent view.
    NView* Parent() const { return parent && !parent->is_root ? parent : nullptr; }
    NView* ChildAt(int32 index) const;
    int32 CountChildren() const;
    NView* FindView(const char* name) const;
    // May be read from any thread: a worker thread asks its view for the window to lock.
    NWindow* Window() const { return window.load(std::memory_order_acquire); }

    // Geometry.
    NRect Frame() const { return frame; }
    NRect Bounds() const;
    void MoveTo(NPoint where);
    void MoveTo(float x, float y) { MoveTo(NPoint(x, y)); }
    void MoveBy(float dx, float dy);
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    NPoint ConvertToParent(NPoint point) const;
    NPoint ConvertFromParent(NPoint point) const;
    NPoint ConvertToWindow(NPoint point) const;
    NPoint ConvertFromWindow(NPoint point) const;
    NPoint ConvertToScreen(NPoint point) const;
    NPoint ConvertFromScreen(NPoint point) const;
    NRect ConvertToWindow(NRect rect) const;

    uint32 Flags() const { return flags; }
    void SetFlags(uint32 new_flags);
    uint32 ResizingMode() const { return resizing_mode; }
    void SetResizingMode(uint32 mode) { resizing_mode = mode; }
    bool IsHidden() const { return hidden; }
    void Show();
    void Hide();

    // The pointer's place in this view's coordinates and its buttons, as the window last saw.
    // check_history is Unread: the kit keeps no history of the pointer.
    void GetMouse(NPoint* where, uint32* buttons, bool check_history = true) const;
    // The message the window is handling now (a hook's pointer message, above), or null.
    NMessage* CurrentMessage() const;

    // The text shown when the pointer rests on the view (above); null or "" for none. Safe
    // before the view is in a window; in one, with the window locked, as every view call.
    void SetToolTip(const char* text);
    std::string ToolTip() const;

    // Colours.
    virtual void SetViewColor(rgb_color color);
    rgb_color ViewColor() const { return view_color; }
    void SetHighColor(rgb_color color);
    void SetHighColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255)
    {
        SetHighColor(rgb_color { red, green, blue, alpha });
    }
    rgb_color HighColor() const { return high_color; }
    void SetLowColor(rgb_color color);
    rgb_color LowColor() const { return low_color; }

    // Drawing. Outside Draw the view draws straight into the window's framebuffer; between
    // BeginPicture and EndPicture it records into the picture instead.
    void StrokeLine(NPoint start, NPoint end, pattern fill = N_SOLID_HIGH);
    void StrokeRect(NRect rect, pattern fill = N_SOLID_HIGH);
    void FillRect(NRect rect, pattern fill = N_SOLID_HIGH);
    void SetFont(const NFont& new_font);
    const NFont& Font() const { return font; }
    void GetFont(NFont* copy) const;
    float StringWidth(const char* utf8) const { return font.StringWidth(utf8); }
    void DrawString(const char* utf8, NPoint baseline);
    void Invalidate();
    void Invalidate(NRect rect);
    void BeginPicture(NPicture* picture);
    NPicture* EndPicture();
    void DrawPicture(const NPicture* picture, NPoint where);
    void DrawPicture(const NPicture* picture) { DrawPicture(picture, NPoint()); }

private:
    friend class NWindow;
    friend struct nelk::detail::WindowState;

    void AttachTo(NWindow* new_window);
    void DetachFromWindow();
    void ParentResized(float dw, float dh);
    void FrameChanged(NRect old_frame);
    void DrawString(const NFont& in_font, const char* utf8, NPoint baseline);

    NRect frame;
    uint32 resizing_mode;
    uint32 flags;
    bool hidden = false;
    bool is_root = false;
    NView* parent = nullptr;
    std::atomic<NWindow*> window { nullptr };
    std::vector<NView*> children;
    rgb_color view_color = { 255, 255, 255, 255 };
    rgb_color high_color = { 0, 0, 0, 255 };
    rgb_color low_color = { 255, 255, 255, 255 };
    NFont font;
    NPicture* recording = nullptr;
};

class NELK_API NWindow : public NLooper {
public:
    NWindow(NRect frame, const char* title, window_type type, uint32 flags,
        uint32 workspace = N_CURRENT_WORKSPACE);
    ~NWindow() override;

    // The first Show starts the window's thread.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;

    // Screen coordinates; a place partly or wholly off the screen is kept as given.
    void MoveTo(NPoint where);
    void MoveTo(float x, float y) { MoveTo(NPoint(x, y)); }
    void MoveBy(float dx, float dy);
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    NRect Bounds() const;
    NRect Frame() const;

    void AddChild(NView* child, NView* before = nullptr);
    bool RemoveChild(NView* child);
    NView* ChildAt(int32 index) const;
    int32 CountChildren() const;
    NView* FindView(const char* name) const;

    const char* Title() const;
    void SetTitle(const char* title);
    window_type Type() const;
    uint32 Flags() const;
    uint32 Workspaces() const;

    // Closing: hides the window, detaches and deletes its views, then deletes the window and
    // ends its thread.
    void Quit() override;
    bool QuitRequested() override;
    void MessageReceived(NMessage* message) override;

    // Called on the window's thread, once a turn of its loop, after MoveTo or MoveBy (and
    // ResizeTo or ResizeBy) changed the frame of a window that runs: with where it is and its
    // size then. A place that the window manager chooses on its own is not reported here.
    virtual void FrameMoved(NPoint new_position);
    virtual void FrameResized(float width, float height);
    // Unused: the kit never calls it.
    virtual void Zoom(NPoint origin, float width, float height);
    // Called on the window's thread when the screen's frame changed (N_SCREEN_CHANGED).
    virtual void ScreenChanged(NRect frame, color_space space);
    // Unused: the kit has no menus.
    virtual void MenusBeginning();

    // Draws every invalid area now instead of at the end of the loop's turn.
    void UpdateIfNeeded();

protected:
    void TurnEnded() override;
    NHandler* ResolveTarget(NMessage* message, NHandler* target) override;
    void HandleMessage(NMessage* message, NHandler* target) override;
    void LoopEnded() override;

private:
    friend class NView;
    friend struct nelk::detail::WindowState;

    void TearDown();

    NView* root;
    nelk::detail::WindowState* state;
};
