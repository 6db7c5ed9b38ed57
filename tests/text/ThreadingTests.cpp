// Text from several threads at once: windows drawing on their own threads while other
// threads measure, all through the one engine.
#include "TextSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32 draw_again = 'DRAW';

// Draws lines in many sizes, so that each redraw finds glyphs and strikes the cache does not
// hold yet; each message redraws it at once, on the window's thread.
class Lines : public NView {
public:
    Lines(NRect frame, std::string text)
        : NView(frame, nullptr, N_FOLLOW_NONE, N_WILL_DRAW)
        , text(std::move(text))
    {
        SetViewColor(paper);
    }
    void Draw(NRect) override
    {
        SetHighColor(ink_blue);
        float y = 0;
        for (float size = 7; size <= 31; size += 2) {
            SetFont(NFont(nullptr, size > 20 ? "Bold" : nullptr, size));
            y += size;
            DrawString(text.c_str(), NPoint(2, y));
        }
    }
    void MessageReceived(NMessage* message) override
    {
        if (message->what != draw_again)
            return NView::MessageReceived(message);
        Invalidate();
        Window()->UpdateIfNeeded();
    }

    std::string text;
};

TEST_F(Offscreen, WindowsDrawTextOnTheirOwnThreadsWhileOthersMeasure)
{
    Watchdog watchdog("windows drawing text at once", 60);
    const char* texts[] = { "Quartz glyph jackdaws vex", "Ωμέγα 0123456789 ÆØÅ éü" };
    std::vector<std::unique_ptr<ShownWindow>> windows;
    std::vector<Lines*> views;
    for (int i = 0; i < 2; i++) {
        float left = float(i * 300);
        windows.push_back(std::make_unique<ShownWindow>(NRect(left, 0, left + 279, 319)));
        views.push_back(new Lines(NRect(0, 0, 279, 319), texts[i]));
        windows.back()->window->AddChild(views.back());
        windows.back()->Show();
    }
    // Both windows redraw, over and over, while two threads measure in sizes of their own.
    std::atomic<bool> measuring { true };
    std::vector<float> widths(2, 0);
    std::vector<std::thread> measurers;
    for (int i = 0; i < 2; i++) {
        measurers.emplace_back([&, i] {
            float first = 0;
            for (int round = 0; measuring.load() || round < 50; round++) {
                float sum = 0;
                for (float size = 5.5f + float(i); size < 40; size += 2)
                    sum += NFont(nullptr, nullptr, size).StringWidth(texts[i]);
                if (round == 0)
                    first = sum;
                else if (sum != first)
                    first = -1;
            }
            widths[size_t(i)] = first;
        });
    }
    for (int round = 0; round < 40; round++) {
        for (auto& shown : windows)
            shown->window->PostMessage(draw_again, shown->window->ChildAt(0));
    }
    ASSERT_TRUE(nelk::testing::WaitUntilIdle(30000)) << "the windows never finished drawing";
    measuring = false;
    for (auto& thread : measurers)
        thread.join();
    for (int i = 0; i < 2; i++)
        EXPECT_GT(widths[size_t(i)], 0) << "thread " << i << " measured the same every time";

    // Each window shows what a window drawing alone shows.
    for (int i = 0; i < 2; i++) {
        ShownWindow reference(NRect(0, 400, 279, 719));
        reference.window->AddChild(new Lines(NRect(0, 0, 279, 319), texts[i]));
        reference.Show();
        EXPECT_TRUE(nelk::testing::ReadWindow(windows[size_t(i)]->window)
            == nelk::testing::ReadWindow(reference.window))
            << "window " << i << " drew what it draws alone";
    }
}

} // namespace
