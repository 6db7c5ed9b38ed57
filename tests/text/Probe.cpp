// A kit program for the text tests: it measures and draws one string on the offscreen
// display and prints what it saw on one line:
//   status S width W ascent A ink N
// S is the default font's InitCheck, N the pixels the string changed.
#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <cstdio>
#include <cstdlib>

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
};

} // namespace

int main()
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    if (!nelk::testing::IsOffscreen())
        return 2;
    NFont font;
    font_height height;
    font.GetHeight(&height);
    auto* window = new NWindow(NRect(0, 0, 99, 29), "probe", N_BORDERED_WINDOW, 0);
    window->AddChild(new Writer);
    window->Show();
    if (!nelk::testing::WaitUntilIdle())
        return 3;
    nelk::testing::Image image = nelk::testing::ReadWindow(window);
    int ink = 0;
    for (uint32 pixel : image.pixels)
        ink += pixel != nelk::testing::PixelOf(paper);
    std::printf("status %d width %g ascent %g ink %d\n", int(font.InitCheck()),
        double(font.StringWidth("Lintra text")), double(height.ascent), ink);
    window->Lock();
    window->Quit();
    return 0;
}
