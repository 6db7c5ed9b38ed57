#include "interface/ToolTip.h"
#include "interface/ToolTipPlace.h"
#include "interface/WindowState.h"

#include <nelk/timer.h>

#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nelk::detail {

namespace {

// Every view's tooltip text, by view. A view sets its own text on its window's thread (or
// before it is in a window, on the thread that builds it), and windows read the texts of
// their own views: several windows read at once, so the table has a lock of its own.
struct Texts {
    std::mutex mutex;
    std::unordered_map<const NView*, std::string> by_view;
};

Texts& TheTexts()
{
    static Texts* texts = new Texts; // never destroyed: views may go after static destructors
    return *texts;
}

// True when the text changed.
bool SetText(const NView* view, std::string text)
{
    Texts& texts = TheTexts();
    std::lock_guard lock(texts.mutex);
    auto found = texts.by_view.find(view);
    if (text.empty()) {
        if (found == texts.by_view.end())
            return false;
        texts.by_view.erase(found);
        return true;
    }
    if (found != texts.by_view.end() && found->second == text)
        return false;
    texts.by_view[view] = std::move(text);
    return true;
}

// The tooltip's inside: a border, then this much room around the text.
constexpr float border = 1;
constexpr float margin_x = 3;
constexpr float margin_y = 1;

float LineHeight(const font_height& height)
{
    return std::ceil(height.ascent) + std::ceil(height.descent);
}

// The text, one line for each line of it, on paper inside a one-pixel edge.
class ToolTipView : public NView {
public:
    ToolTipView()
        : NView(NRect(0, 0, 0, 0), "tooltip", N_FOLLOW_ALL, N_WILL_DRAW)
    {
        SetViewColor(tooltip_paper);
    }

    void SetText(const std::string& text)
    {
        lines.clear();
        for (size_t start = 0;;) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        Invalidate();
    }

    // The inclusive size the text takes, its edge and room included.
    NPoint Size() const
    {
        float widest = 0;
        for (const std::string& line : lines)
            widest = std::max(widest, std::ceil(StringWidth(line.c_str())));
        font_height height;
        Font().GetHeight(&height);
        return NPoint(widest + 2 * (border + margin_x) - 1,
            float(lines.size()) * LineHeight(height) + 2 * (border + margin_y) - 1);
    }

    void Draw(NRect) override
    {
        SetHighColor(tooltip_edge);
        StrokeRect(Bounds());
        SetHighColor(tooltip_ink);
        font_height height;
        Font().GetHeight(&height);
        float baseline = border + margin_y + std::ceil(height.ascent) - 1;
        for (const std::string& line : lines) {
            DrawString(line.c_str(), NPoint(border + margin_x, baseline));
            baseline += LineHeight(height);
        }
    }

private:
    std::vector<std::string> lines;
};

// The kit's tooltip window: it takes nothing from the pointer, and shows, moves or hides as
// the window it belongs to posts.
class ToolTipWindow : public NWindow {
public:
    explicit ToolTipWindow(display::WindowHandle owner)
        : NWindow(NRect(0, 0, 0, 0), "tooltip", N_TOOLTIP_WINDOW, 0, N_ALL_WORKSPACES)
        , view(new ToolTipView)
    {
        WindowState::Of(this)->parent = owner;
        AddChild(view);
    }

protected:
    NHandler* ResolveTarget(NMessage* message, NHandler* target) override
    {
        switch (message->what) {
        case N_MOUSE_DOWN:
        case N_MOUSE_UP:
        case N_MOUSE_MOVED:
        case N_MOUSE_WHEEL_CHANGED:
            return nullptr;
        default:
            return NWindow::ResolveTarget(message, target);
        }
    }

    void HandleMessage(NMessage* message, NHandler* target) override
    {
        switch (message->what) {
        case kToolTipShow: {
            std::string text;
            NPoint where;
            message->FindString("text", &text);
            message->FindPoint("where", &where);
            wanted = true;
            Place(text, where);
            return;
        }
        case kToolTipHide:
            wanted = false;
            Hide();
            return;
        case N_FONTS_READY:
            // A tooltip asked for before the fonts were ready waited for them.
            if (wanted)
                Place(shown_text, shown_at);
            return;
        default:
            NWindow::HandleMessage(message, target);
        }
    }

private:
    void Place(const std::string& text, NPoint where)
    {
        shown_text = text;
        shown_at = where;
        // Until the fonts are ready the text measures and draws as nothing: the tooltip
        // shows once they are (N_FONTS_READY), and never without text.
        if (view->Font().InitCheck() != N_OK)
            return;
        view->SetText(text);
        NPoint size = view->Size();
        display::Backend* backend = WindowState::Of(this)->backend;
        NRect screen = backend ? backend->MainScreenFrame() : NRect(0, 0, 0, 0);
        NRect frame = ToolTipFrame(where, size.x, size.y, screen);
        ResizeTo(frame.Width(), frame.Height());
        MoveTo(frame.LeftTop());
        Show();
    }

    ToolTipView* view;
    bool wanted = false; // shown, or waiting for the fonts to show
    std::string shown_text;
    NPoint shown_at;
};

bool HasText(const NView* view)
{
    Texts& texts = TheTexts();
    std::lock_guard lock(texts.mutex);
    return texts.by_view.count(view) > 0;
}

// The view whose text shows over a view: the view itself, or its nearest ancestor with a text.
NView* HostOf(NView* view)
{
    while (view && !HasText(view))
        view = view->Parent();
    return view;
}

// The rest begins now: the tooltip shows once the pointer has stayed N_TOOLTIP_DELAY. The
// timer is made once, and made again for what is left of the rest when it comes early.
void StartRest(WindowState::ToolTip& tooltip, NWindow* window)
{
    tooltip.rest_until = monotonic_time() + N_TOOLTIP_DELAY;
    if (!tooltip.rest)
        tooltip.rest = std::make_unique<NTimer>(
            NMessenger(window), NMessage(kToolTipRest), N_TOOLTIP_DELAY, 1);
}

} // namespace

std::string ToolTipOf(const NView* view)
{
    Texts& texts = TheTexts();
    std::lock_guard lock(texts.mutex);
    auto found = texts.by_view.find(view);
    return found == texts.by_view.end() ? std::string() : found->second;
}

void ForgetToolTip(const NView* view)
{
    SetText(view, std::string());
}

void WindowState::PointerOver(NWindow* window, NView* view)
{
    NView* host = HostOf(view);
    // NOTE: a drag is no rest: nothing shows while a button is held.
    uint64 token = host && buttons == 0 ? host->Token() : 0;
    if (token != tooltip.host) {
        HideToolTip();
        tooltip.host = token;
    } else if (tooltip.shown) {
        return;
    }
    // Each move starts the rest anew.
    if (token)
        StartRest(tooltip, window);
}

void WindowState::ToolTipRest(NWindow* window)
{
    tooltip.rest.reset();
    if (!tooltip.host || tooltip.shown)
        return;
    bigtime_t left = tooltip.rest_until - monotonic_time();
    if (left > 0) {
        tooltip.rest = std::make_unique<NTimer>(
            NMessenger(window), NMessage(kToolTipRest), std::max<bigtime_t>(left, 1000), 1);
        return;
    }
    NView* host = FindByToken(Root(window), tooltip.host);
    std::string text = host ? ToolTipOf(host) : std::string();
    if (text.empty() || !backend || !handle)
        return;
    if (!tooltip.window.IsValid()) {
        auto* made = new ToolTipWindow(handle);
        made->Run();
        tooltip.window = NMessenger(made);
    }
    NRect frame = window->Frame();
    tooltip.shown_at = NPoint(frame.left + pointer.x, frame.top + pointer.y);
    NMessage show(kToolTipShow);
    show.AddString("text", text.c_str());
    show.AddPoint("where", tooltip.shown_at);
    tooltip.shown = tooltip.window.SendMessage(&show) == N_OK;
}

void WindowState::ToolTipChanged(NWindow* window, NView* view)
{
    if (tooltip.shown && view->Token() == tooltip.host) {
        std::string text = ToolTipOf(view);
        if (text.empty()) {
            HideToolTip();
            return;
        }
        NMessage show(kToolTipShow);
        show.AddString("text", text.c_str());
        show.AddPoint("where", tooltip.shown_at);
        tooltip.window.SendMessage(&show);
        return;
    }
    // The view the pointer rests on, or one around it, may have another text to show now,
    // after a rest of its own; the same view's rest goes on as it was.
    NView* host = HostOf(under_pointer ? FindByToken(Root(window), under_pointer) : nullptr);
    uint64 token = host && buttons == 0 ? host->Token() : 0;
    if (token == tooltip.host)
        return;
    HideToolTip();
    tooltip.host = token;
    if (token)
        StartRest(tooltip, window);
}

void WindowState::ViewGone(NView* view)
{
    if (!tooltip.host || !FindByToken(view, tooltip.host))
        return;
    HideToolTip();
    tooltip.host = 0;
}

void WindowState::HideToolTip()
{
    tooltip.rest.reset();
    if (!tooltip.shown)
        return;
    tooltip.shown = false;
    tooltip.window.SendMessage(kToolTipHide);
}

void WindowState::EndToolTip()
{
    tooltip.rest.reset();
    tooltip.shown = false;
    tooltip.host = 0;
    if (uint64 token = tooltip.window.LooperToken())
        NLooper::QuitAndWait(token);
    tooltip.window = NMessenger();
}

} // namespace nelk::detail

void NView::SetToolTip(const char* text)
{
    if (!nelk::detail::SetText(this, text ? text : ""))
        return;
    if (NWindow* in = Window())
        nelk::detail::WindowState::Of(in)->ToolTipChanged(in, this);
}

std::string NView::ToolTip() const
{
    return nelk::detail::ToolTipOf(this);
}
