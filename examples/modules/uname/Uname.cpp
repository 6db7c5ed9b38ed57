// A module that shows what a command prints: the kernel's release, from `uname -r`, asked
// again every minute. Running a program can take any time, so it never happens on the bar's
// thread: the kit's command runner (nelk/command.h) runs it on a thread of its own and posts
// the lines to the view through a messenger, and the view draws them on the bar's thread.
// The runner is a member of the view: when the bar deletes the view, the runner kills a
// command that still runs, reaps it and stops its thread, before the module is unloaded.
#include <nelk/nelk.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr uint32 output = 'outp';

class UnameView : public NView {
public:
    UnameView()
        : NView(NRect(0, 0, 60, 14), "uname", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW | N_FRAME_EVENTS)
        , text("…")
    {
    }

    void AttachedToWindow() override
    {
        // A view attached again keeps the runner it has.
        if (runner)
            return;
        // The messenger is made here, once the view is in its window; the runner only posts
        // through it, and never touches the view itself.
        runner = std::make_unique<NCommandRunner>(NMessenger(this), NMessage(output));
        command_options options;
        options.schedule = N_COMMAND_EVERY;
        options.interval = 60000000;
        options.timeout = 10000000;
        if (runner->Start("uname -r", options) != N_OK)
            SetText("?");
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what == N_FONTS_READY) {
            // Until the fonts are ready the text measures as nothing: it is measured again.
            SetText(text);
            return;
        }
        if (message->what != output) {
            NView::MessageReceived(message);
            return;
        }
        // One message a run, at its end: its first line, or "?" when it printed nothing.
        const char* line = nullptr;
        int32 status = -1;
        message->FindInt32("status", &status);
        bool printed = message->FindString("line", &line) == N_OK && *line != '\0';
        SetText(printed && status == 0 ? line : "?");
    }

    void Draw(NRect) override
    {
        font_height height;
        Font().GetHeight(&height);
        SetHighColor(40, 40, 40);
        DrawString(text.c_str(), NPoint(2, std::ceil(height.ascent) - 1));
    }

private:
    void SetText(std::string new_text)
    {
        text = std::move(new_text);
        ResizeTo(std::ceil(StringWidth(text.c_str())) + 3, Bounds().Height());
        Invalidate();
    }

    std::string text;
    std::unique_ptr<NCommandRunner> runner;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new UnameView();
}
