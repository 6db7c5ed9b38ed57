// Drawing at a scale: every logical pixel a block of device pixels, against hand-drawn maps,
// and the scale-1 path as it was.
#include "Support.h"

namespace {

// One scene of every primitive the kit draws, but text: fills with and without a pattern,
// lines of several slopes, clipped and at fractional places, rectangles given inverted, a
// child clipped by its parent, a picture replayed at an offset, and, once shown, a redraw of
// part of it: the backdrop's second blue line shows only where it was invalidated.
struct Scene {
    NView* backdrop = nullptr;
    bool second_line = false;
};

void DrawScene(NWindow* window, Scene* scene)
{
    auto* backdrop = new DrawnView(NRect(0, 0, 31, 17), [scene](NView* view) {
        if (scene->second_line) {
            view->SetHighColor(blue);
            view->StrokeLine(NPoint(0, 2), NPoint(31, 6));
        }
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 17), NPoint(31, 0));
        view->StrokeLine(NPoint(2.5, 1), NPoint(9.4, 3.6));
        view->SetHighColor(red);
        view->SetLowColor(blue);
        view->FillRect(NRect(20, 12, 29, 15), N_MIXED_COLORS);
        view->StrokeRect(NRect(14.5, 15, 4, 9.5));
    });
    backdrop->SetViewColor(white);
    window->AddChild(backdrop);
    scene->backdrop = backdrop;

    auto* parent = new DrawnView(NRect(18.5, 1, 28, 8));
    parent->SetViewColor(blue);
    auto* child = new DrawnView(NRect(3, 2, 14, 12), [](NView* view) {
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 0), NPoint(9, 3));
        view->StrokeLine(NPoint(1, 5), NPoint(1, -4));
    });
    child->SetViewColor(red);
    parent->AddChild(child);
    window->AddChild(parent);

    auto* replaying = new DrawnView(NRect(1, 10, 12, 16), [](NView* view) {
        NPicture picture;
        view->BeginPicture(&picture);
        view->SetHighColor(blue);
        view->FillRect(NRect(0, 0, 3, 2));
        view->SetHighColor(black);
        view->StrokeRect(NRect(1, 1, 6, 5));
        view->StrokeLine(NPoint(0, 5), NPoint(5, 0));
        view->EndPicture();
        view->DrawPicture(&picture, NPoint(2.5, 0.5));
    });
    replaying->SetViewColor(white);
    window->AddChild(replaying);
}

// What the scene drew before the kit knew of scales, pixel for pixel.
const std::string scene_at_one = Rows({
    "...............................#",
    "...#...............bbbbbbbbbb##.",
    "....##.............bbbbbbbbbb...",
    "......##bbbb.......bbb##rrrrr...",
    "........##..b......bbbr####rr...",
    "...................bbbr#rrr##...",
    "...................bbbr#rrrrr...",
    "..................#bbbr#rrrrr...",
    "................##.bbbr#rrrrr...",
    "..............##................",
    ".............rrr................",
    "....bbbb.#.....r................",
    "....b######....r....rbrbrbrbrb..",
    "....b#b#..#....r....brbrbrbrbr..",
    ".....##...#....r....rbrbrbrbrb..",
    ".....#....#..rrr....brbrbrbrbr..",
    "....#######.....................",
    "#...............................",
});

TEST_F(Offscreen, AtScaleOneEveryPrimitiveDrawsThePixelsItAlwaysDrew)
{
    ShownWindow shown(NRect(0, 0, 31, 17));
    Scene scene;
    DrawScene(shown.window, &scene);
    shown.Show();
    shown.window->Lock();
    scene.second_line = true;
    scene.backdrop->Invalidate(NRect(5.5, 0, 12.4, 5));
    shown.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    auto image = nelk::testing::ReadWindow(shown.window);
    ASSERT_EQ(image.width, 32) << "at scale 1 the framebuffer is the window's own size";
    ASSERT_EQ(image.height, 18);
    EXPECT_EQ(CharacterMap(image, basic_legend), scene_at_one);
}

} // namespace
