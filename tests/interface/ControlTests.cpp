/*
 * Drives a picture button with simulated pointer events and checks both the pixels it shows and
 * the messages its target view gets. Pointer positions are screen coordinates while pixels are
 * read in window coordinates, so pointer (104, 104) is window pixel (4, 4). Each pixel read
 * through the fixture first waits for idle, and the tests look at the collected messages after
 * such a read.
 */
#include "tests/support/KitWindows.h"

#include <mutex>

using namespace window_testing;

namespace {

class Inbox : public NView {
public:
    Inbox()
        : NView(NRect(0, 0, 9, 9), "inbox", N_FOLLOW_LEFT | N_FOLLOW_TOP, 0)
    {
        SetViewColor(white);
    }
    // Stores a copy, so the message can still be read after this call returns; the mutex covers
    // the test reading the list meanwhile.
    void MessageReceived(NMessage* message) override
    {
        std::lock_guard lock(mutex);
        received.push_back(*message);
    }
    std::vector<NMessage> Received()
    {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::vector<NMessage> received;
};

// Records a fill from 0 to 4 on both axes, ends included: 5 x 5 pixels, the size of a button from
// 2 to 6.
NPicture Filled(rgb_color color)
{
    NPicture picture;
    NView recorder(NRect(0, 0, 4, 4), nullptr, 0, 0);
    recorder.BeginPicture(&picture);
    recorder.SetHighColor(color);
    recorder.FillRect(NRect(0, 0, 4, 4));
    recorder.EndPicture();
    return picture;
}

// A window at (100, 100) with an inbox view and, in it, a picture button at (2, 2) to
// (6, 6): red while released, blue while held.
struct ButtonWindow {
    ShownWindow shown { NRect(100, 100, 109, 109) };
    Inbox* inbox = new Inbox;
    NPictureButton* button;

    ButtonWindow()
    {
        NPicture off = Filled(red);
        NPicture on = Filled(blue);
        auto* message = new NMessage('CLIK');
        message->AddInt32("detail", 5);
        button = new NPictureButton(NRect(2, 2, 6, 6), nullptr, &off, &on, message);
        // The button keeps copies: what it was given may go.
        delete message;
        button->SetTarget(inbox);
        inbox->AddChild(button);
        shown.window->AddChild(inbox);
        shown.Show();
    }
    uint32 Shown()
    {
        EXPECT_TRUE(nelk::testing::WaitUntilIdle());
        return nelk::testing::ReadWindow(shown.window).At(4, 4);
    }
};

TEST_F(Offscreen, APictureButtonShowsItsOnPictureOnlyWhileHeldInside)
{
    ButtonWindow w;
    const uint32 off = nelk::testing::PixelOf(red);
    const uint32 on = nelk::testing::PixelOf(blue);
    EXPECT_EQ(w.Shown(), off);
    nelk::testing::PressPointer(NPoint(104, 104));
    EXPECT_EQ(w.Shown(), on) << "pressed";
    // This is (8, 8) in the window: past the button's edge at 6, yet still inside the window,
    // which ends at 9.
    nelk::testing::MovePointer(NPoint(108, 108));
    EXPECT_EQ(w.Shown(), off) << "held, but moved out";
    nelk::testing::MovePointer(NPoint(103, 105));
    EXPECT_EQ(w.Shown(), on) << "held and back inside";
    nelk::testing::ReleasePointer(NPoint(103, 105));
    EXPECT_EQ(w.Shown(), off) << "released";
    auto received = w.inbox->Received();
    // Stops the test on an empty list, because received[0] is read below.
    ASSERT_EQ(received.size(), 1u) << "one click, one message";
    EXPECT_EQ(received[0].what, uint32('CLIK'));
    int32 detail = 0;
    EXPECT_EQ(received[0].FindInt32("detail", &detail), N_OK);
    EXPECT_EQ(detail, 5);
    EXPECT_EQ(received[0].CountNames(), 1) << "an exact copy of the button's message";
}

TEST_F(Offscreen, APictureButtonReleasedOutsideSendsNothing)
{
    ButtonWindow w;
    nelk::testing::PressPointer(NPoint(104, 104));
    nelk::testing::MovePointer(NPoint(150, 150));
    nelk::testing::ReleasePointer(NPoint(150, 150));
    // Shown() waits for idle, so the release has been handled by the time the list is checked.
    EXPECT_EQ(w.Shown(), nelk::testing::PixelOf(red));
    EXPECT_TRUE(w.inbox->Received().empty());
    nelk::testing::ClickPointer(NPoint(101, 101));
    EXPECT_EQ(w.Shown(), nelk::testing::PixelOf(red));
    EXPECT_TRUE(w.inbox->Received().empty()) << "a click beside the button is not on it";
    EXPECT_EQ(nelk::testing::ReadWindow(w.shown.window).At(2, 7), nelk::testing::PixelOf(white))
        << "the button takes its parent's view colour where its pictures do not draw";
}

} // namespace
