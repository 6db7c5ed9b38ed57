// A kit program for the text tests, on the offscreen display. The engine is loaded once per
// process, so what comes before and after the fonts are ready is seen in a probe of its own.
//
//   text_probe           measures and draws one string once the fonts are set up, and
//                        prints on one line:  status S width W ascent A ink N pixels P
//                        (S is the default font's InitCheck, N the pixels the string changed
//                        of the P its window presented)
//   text_probe notices   shows a window whose view draws text, and prints what it saw
//                        before the fonts were ready:  before status S ... pixels P
//                        then, once they are (the font configuration may be a FIFO that the
//                        test feeds only then), whether the window was drawn again and how
//                        many N_FONTS_READY each view got:  after ink N told A B C
//                        (A was in the window, B was made before and joined a window made
//                        after, C was made after)
//   text_probe windows   makes window after window while the fonts are set up (the font
//                        configuration may be a FIFO: it says "making" before it begins to,
//                        and the test feeds the FIFO then), and once they are ready prints how
//                        the views made before they were ready were told:
//                        windows before B told once T after A told more M
//                        (of B views made before, T were told once; of A made after, M were
//                        told more than once)
#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr rgb_color paper = { 255, 255, 255, 255 };

class Writer : public NView {
public:
    Writer()
        : NView(NRect(0, 0, 99, 29), nullptr, N_FOLLOW_NONE, N_WILL_DRAW)
    {
        SetViewColor(paper);
    }
    void Draw(NRect) override
    {
        SetHighColor(0, 0, 0);
        DrawString("Lintra text", NPoint(4, 20));
    }
    void MessageReceived(NMessage* message) override
    {
        if (message->what == N_FONTS_READY)
            told++;
        NView::MessageReceived(message);
    }

    int told = 0;
};

int Ink(const NWindow* window)
{
    int ink = 0;
    for (uint32 pixel : nelk::testing::ReadWindow(window).pixels)
        ink += pixel != nelk::testing::PixelOf(paper);
    return ink;
}

NWindow* ShownWindow(NView* view, float top)
{
    auto* window = new NWindow(NRect(0, top, 99, top + 29), "probe", N_BORDERED_WINDOW, 0);
    window->AddChild(view);
    window->Show();
    return window;
}

void PrintMeasures(const char* prefix, const NWindow* window)
{
    NFont font;
    font_height height;
    font.GetHeight(&height);
    std::printf("%sstatus %d width %g ascent %g ink %d pixels %zu\n", prefix, int(font.InitCheck()),
        double(font.StringWidth("Lintra text")), double(height.ascent), Ink(window),
        nelk::testing::ReadWindow(window).pixels.size());
    std::fflush(stdout);
}

void Close(NWindow* window)
{
    window->Lock();
    window->Quit();
}

int Measures()
{
    NWindow* window = ShownWindow(new Writer, 0);
    if (!nelk::testing::WaitUntilIdle(30000))
        return 3;
    PrintMeasures("", window);
    Close(window);
    return 0;
}

int Notices()
{
    auto* in_window = new Writer;
    auto* made_before = new Writer;
    // The first frame draws text: the fonts' set-up starts here.
    NWindow* first = ShownWindow(in_window, 0);
    PrintMeasures("before ", first);
    if (NFont::WaitForFonts(30000000) != N_OK || !nelk::testing::WaitUntilIdle(30000))
        return 3;
    int ink = Ink(first);
    auto* made_after = new Writer;
    auto* holder = new NView(NRect(0, 0, 99, 29), nullptr, N_FOLLOW_NONE, 0);
    holder->AddChild(made_before);
    holder->AddChild(made_after);
    NWindow* second = ShownWindow(holder, 40);
    if (!nelk::testing::WaitUntilIdle(30000))
        return 3;
    std::printf(
        "after ink %d told %d %d %d\n", ink, in_window->told, made_before->told, made_after->told);
    Close(first);
    Close(second);
    return 0;
}

int Windows()
{
    struct Made {
        NWindow* window;
        Writer* view;
        bool before;
    };
    std::vector<Made> made;
    auto make = [&] {
        auto* view = new Writer;
        bool before = view->Font().InitCheck() != N_OK;
        auto* window = new NWindow(NRect(0, 0, 99, 29), "probe", N_BORDERED_WINDOW, 0);
        window->AddChild(view);
        made.push_back({ window, view, before });
        // The program goes on with work of its own, which makes nothing and takes no lock,
        // as a program does once its window is made: the set-up may tell the windows now.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) { }
        return before;
    };
    font_height height;
    NFont().GetHeight(&height); // the set-up starts here
    make();
    std::printf("making\n");
    std::fflush(stdout);
    int after = 0;
    while (after < 20 && made.size() < 20000)
        after += make() ? 0 : 1;
    if (after < 20 || NFont::WaitForFonts(30000000) != N_OK)
        return 3;
    for (const Made& each : made)
        each.window->Run();
    if (!nelk::testing::WaitUntilIdle(30000))
        return 3;
    int before = 0, once = 0, made_after = 0, more = 0;
    for (const Made& each : made) {
        each.window->Lock();
        if (each.before) {
            before++;
            once += each.view->told == 1;
        } else {
            made_after++;
            more += each.view->told > 1;
        }
        each.window->Quit();
    }
    std::printf(
        "windows before %d told once %d after %d told more %d\n", before, once, made_after, more);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    if (!nelk::testing::IsOffscreen())
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "notices") == 0)
        return Notices();
    if (argc > 1 && std::strcmp(argv[1], "windows") == 0)
        return Windows();
    return Measures();
}
