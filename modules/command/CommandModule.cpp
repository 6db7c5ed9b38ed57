// The command module: shows what a shell command prints, set up by a settings file beside the
// name under which it sits in the modules folder ("60-weather.so" reads "60-weather.conf").
// Linked in under several names it makes several frames, each with its own settings; with no
// settings file it declines, and costs the bar nothing more.
//
// The command runs on the kit's command runner (nelk/command.h), never on the bar's thread:
// the view only receives the lines, formats the first, and sizes itself to it. Commands given
// for the pointer run without waiting, with the module's name, the button and the pointer's
// place in their environment, and the module's own command runs again once they end. The
// runner is a member of the view, so when the bar deletes the view every child of the module
// is killed and reaped before the module is unloaded.
#include "command/CommandSettings.h"
#include "support/HistoryGraph.h"

#include <nelk/nelk.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using stock::CommandConfig;
using stock::PointerAction;

constexpr uint32 output = 'outp';
constexpr float padding = 2;
constexpr rgb_color ink = { 40, 40, 40, 255 };
// The number over a graph, light on its dark ground.
constexpr rgb_color graph_ink = { 235, 235, 235, 255 };

// The button a press was of, as the kit's pointer message says.
uint32 ButtonOf(const NMessage* press)
{
    int32 button = 0;
    if (press)
        press->FindInt32("button", &button);
    return uint32(button);
}

// The inclusive height of a line of the default font, as the stock text modules have it.
float LineHeight()
{
    font_height height;
    NFont().GetHeight(&height);
    float rows = std::ceil(height.ascent) + std::ceil(height.descent);
    return rows > 0 ? rows - 1 : 14;
}

class CommandView : public NView {
public:
    explicit CommandView(CommandConfig config)
        : NView(NRect(0, 0, 0, config.graph ? 15 : LineHeight()), config.name.c_str(),
            N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW | N_FRAME_EVENTS)
        , config(std::move(config))
    {
        // Until the command has spoken: the format alone, or nothing with hide-empty.
        Show("");
    }

    void AttachedToWindow() override
    {
        // A view attached again keeps the runner it has.
        if (runner)
            return;
        runner = std::make_unique<NCommandRunner>(NMessenger(this), NMessage(output));
        if (config.exec.empty())
            return;
        command_options options;
        options.schedule = config.schedule;
        options.interval = config.interval;
        options.timeout = config.timeout;
        options.environment = { { "LINTRA_MODULE", config.name } };
        if (runner->Start(config.exec.c_str(), options) != N_OK)
            Show("?");
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what == N_MOUSE_WHEEL_CHANGED && Turned(message))
            return;
        if (message->what == N_FONTS_READY) {
            // Until the fonts are ready the text measures as nothing: it is measured again.
            FitText();
            return;
        }
        if (message->what != output) {
            NView::MessageReceived(message);
            return;
        }
        const char* line = nullptr;
        bool has_line = message->FindString("line", &line) == N_OK;
        // A continuous command shows each line as it comes and keeps the last one when it ends;
        // the others show the first line of each run, or nothing when it printed none.
        if (config.schedule == N_COMMAND_CONTINUOUS && !has_line)
            return;
        Show(has_line ? line : "");
    }

    void MouseDown(NPoint where) override
    {
        if (std::optional<PointerAction> action = stock::ActionOfButton(ButtonOf(CurrentMessage())))
            Run(*action, where);
    }

    void Draw(NRect) override
    {
        if (hidden)
            return;
        NRect bounds = Bounds();
        if (config.graph)
            graph.Draw(this, bounds);
        font_height height;
        Font().GetHeight(&height);
        float baseline = config.graph
            ? std::floor(
                (bounds.Height() + std::ceil(height.ascent) - std::ceil(height.descent)) / 2)
            : std::ceil(height.ascent) - 1;
        SetHighColor(config.graph ? graph_ink : ink);
        DrawString(text.c_str(), NPoint(padding, baseline));
    }

private:
    // The wheel runs on-scroll-up or on-scroll-down once a whole step; false when the module
    // has no command for it, and the wheel goes on to the frame around.
    bool Turned(NMessage* message)
    {
        if (config.on[size_t(PointerAction::ScrollUp)].empty()
            && config.on[size_t(PointerAction::ScrollDown)].empty())
            return false;
        float dy = 0;
        message->FindFloat("dy", &dy);
        int steps = stock::WheelSteps(&wheel_carried, dy);
        NPoint where;
        GetMouse(&where, nullptr);
        for (int i = 0; i < std::abs(steps); i++) {
            if (!Run(steps < 0 ? PointerAction::ScrollUp : PointerAction::ScrollDown, where))
                break;
        }
        return true;
    }

    // Runs the command given for the action, without waiting; false when there was none to
    // run, or it could not start.
    bool Run(PointerAction action, NPoint where)
    {
        const std::string& command = config.on[size_t(action)];
        if (command.empty() || !runner)
            return false;
        NPoint on_screen = ConvertToScreen(where);
        command_environment environment = {
            { "LINTRA_MODULE", config.name },
            { "LINTRA_BUTTON", std::to_string(stock::ButtonNumberOf(action)) },
            { "LINTRA_X", std::to_string(int(std::floor(where.x))) },
            { "LINTRA_Y", std::to_string(int(std::floor(where.y))) },
            { "LINTRA_SCREEN_X", std::to_string(int(std::floor(on_screen.x))) },
            { "LINTRA_SCREEN_Y", std::to_string(int(std::floor(on_screen.y))) },
        };
        // The text is refreshed once the command has done its work; a continuous command
        // speaks for itself.
        bool refresh = !config.exec.empty() && config.schedule != N_COMMAND_CONTINUOUS;
        status_t status = runner->Launch(command.c_str(), environment, refresh);
        if (status == N_WOULD_BLOCK)
            debug_report("the module %s: a click came while %d of its commands still ran",
                config.name.c_str(), int(N_COMMAND_MAX_LAUNCHED));
        return status == N_OK;
    }

    // Shows the command's line: formatted, or hidden when it is empty and hide-empty is set;
    // in a graph, its number joins the history.
    void Show(const std::string& line)
    {
        hidden = config.hide_empty && line.empty();
        text = hidden ? std::string() : stock::Formatted(config.format, line);
        if (config.graph) {
            std::optional<double> number = stock::LeadingNumber(line);
            graph.Push(number ? stock::ShareOf(*number, config.min, config.max) : -1);
        }
        FitText();
    }

    // The view's width for its text, or none while it is hidden.
    void FitText()
    {
        float width = 0;
        if (!hidden) {
            width = std::ceil(StringWidth(text.c_str())) + 2 * padding - 1;
            if (config.graph)
                width = std::max(width, stock::HistoryGraph::width);
        }
        if (width != Bounds().Width())
            ResizeTo(width, Bounds().Height());
        Invalidate();
    }

    CommandConfig config;
    std::string text;
    bool hidden = false;
    float wheel_carried = 0;
    stock::HistoryGraph graph;
    std::unique_ptr<NCommandRunner> runner;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    NSettings settings;
    // No settings file: nothing to show, and nothing said.
    if (settings.SetToModule(entry) != N_OK)
        return nullptr;
    NPath reached;
    if (entry->GetFolderEntry(&reached) != N_OK)
        return nullptr;
    std::string name = reached.Leaf();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    std::optional<CommandConfig> config = stock::ReadCommandConfig(settings, name);
    if (!config)
        return nullptr;
    return new CommandView(std::move(*config));
}
