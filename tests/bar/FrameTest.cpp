/*
 * Checks how a frame wraps a module view: its 4 unit border, its colours and bevel, the centring
 * on resize, and the order in which it lets go of view, watcher and image. The global operator new
 * and delete are replaced for the whole program, so that blocks of one chosen size can be counted
 * while a frame lives and after it is deleted. The teardown test combines that count with the log
 * a fixture writes and with a query to the dynamic loader.
 */
#include "hosting/ModuleFilter.h"
#include "look/ShadePalette.h"
#include "tests/support/BarTesting.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

using namespace bar_testing;

// Tracks the live heap blocks of one size, to see whether a frame frees its watcher: the
// watcher is private to the frame, so its block is the only way to see it go.
namespace {
// Both are atomic because the kit's threads allocate too. The table has a fixed size, so recording
// a block never allocates and cannot re-enter operator new.
std::atomic<size_t> tracked_size { 0 };
std::atomic<void*> tracked_blocks[64];

int TrackedLive()
{
    int live = 0;
    for (auto& slot : tracked_blocks)
        live += slot.load() != nullptr;
    return live;
}

void Forget(void* block)
{
    for (auto& slot : tracked_blocks) {
        // Set afresh for each slot, because a failed compare_exchange_strong overwrites expected
        // with the value it found.
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}
} // namespace

// NOTE: the replacements are kept out of line. Inlined into new and delete expressions, their
// malloc() and free() read to GCC 12 as paired with the wrong kind of allocation
// (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(size_t size)
{
    // malloc(0) may return null, which would be taken for a failed allocation, so an empty request
    // asks for one byte.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    if (size == tracked_size.load()) {
        for (auto& slot : tracked_blocks) {
            void* expected = nullptr;
            // Claims an empty slot in one atomic step, so two threads cannot take the same one.
            // With all 64 slots taken, the block goes unrecorded.
            if (slot.compare_exchange_strong(expected, block))
                break;
        }
    }
    return block;
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    // The slot is cleared before the block is freed. The other way round, another thread could be
    // given the same address and record it, and this call would then erase the new entry.
    if (block)
        Forget(block);
    std::free(block);
}

// The compiler may call the sized form, so it goes through the unsized one to clear the slot as
// well.
void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}

namespace {

class Frame : public BarTest { };

constexpr rgb_color marker = { 0, 0, 255, 255 };

// A module view that fills itself with the marker colour.
class MarkerView : public NView {
public:
    MarkerView(float width, float height)
        : NView(NRect(0, 0, width, height), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    void Draw(NRect) override
    {
        SetHighColor(marker);
        FillRect(Bounds());
    }
};

std::string Contents(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD yields a handle only if the image is already in the process. That handle counts
    // as a reference, so it must be closed, or the query itself would keep the image loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST_F(Frame, WrapsTheModuleViewAtTheBorder)
{
    NView* view = PlainView(40, 20);
    view->SetViewColor({ 255, 0, 0, 255 });
    ModuleView* frame = FrameAround(view);
    // The border adds 4 on each side: 40 + 8 is 48 and 20 + 8 is 28.
    EXPECT_EQ(frame->Bounds(), NRect(0, 0, 48, 28));
    EXPECT_EQ(frame->hosted_view, view);
    ASSERT_EQ(frame->CountChildren(), 1) << "the module view is the frame's only child";
    EXPECT_EQ(frame->ChildAt(0), view);
    EXPECT_EQ(view->Frame(), NRect(4, 4, 44, 24));
    EXPECT_EQ(view->ViewColor(), frame_shades->base) << "the module's own colour is replaced";
    EXPECT_EQ(frame->ViewColor(), frame_shades->base);
    // Deleting the frame deletes the module view with it, so the tests never delete a framed view
    // themselves.
    delete frame;
}

// A module view whose colour override throws.
class StubbornView : public NView {
public:
    StubbornView()
        : NView(NRect(0, 0, 10, 6), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    void SetViewColor(rgb_color) override { throw std::runtime_error("keeps its colour"); }
};

TEST_F(Frame, AModuleViewThatThrowsFromSetViewColorIsFramedAllTheSame)
{
    auto* view = new StubbornView();
    ModuleView* frame = nullptr;
    EXPECT_NO_THROW(frame = FrameAround(view));
    ASSERT_NE(frame, nullptr);
    // The size still has its borders, 10 + 8 by 6 + 8, so the exception does not cut the layout
    // short.
    EXPECT_EQ(frame->Bounds(), NRect(0, 0, 18, 14));
    EXPECT_EQ(view->Frame().LeftTop(), NPoint(4, 4));
    EXPECT_EQ(view->Parent(), frame);
    delete frame;
}

TEST_F(Frame, FrameResizedCentresTheModuleViewTruncatingTowardZero)
{
    struct Case {
        const char* name;
        float width;
        float height;
        NPoint expected;
    };
    // Half the spare room goes before the view. A height of 29 leaves 9 over the module's 20, and
    // 4.5 becomes 4. A width of 37 leaves -3, and -1.5 becomes -1, where rounding down would give
    // -2.
    const Case cases[] = {
        { "48 x 40", 48, 40, { 4, 10 } },
        { "a spare height of 9", 48, 29, { 4, 4 } },
        { "a spare width of 8.9", 48.9f, 28, { 4, 4 } },
        { "a spare of -3 on both", 37, 17, { -1, -1 } },
    };
    ModuleView* frame = FrameAround(PlainView(40, 20));
    for (const Case& c : cases) {
        // The hook is called directly with a size and the frame itself is not resized, so the
        // expected positions follow from the arguments alone.
        frame->FrameResized(c.width, c.height);
        EXPECT_EQ(frame->hosted_view->Frame().LeftTop(), c.expected) << c.name;
    }
    delete frame;
}

TEST_F(Frame, DrawsATwoRingRaisedBevelOverItsWholeBounds)
{
    // Frame A is 12 wide around a 4 x 2 module; B, 6 high, makes the bar 14 high, so A is
    // resized after it was drawn first and its module moves down to y 6.
    auto* window = new LintraWindow();
    NView* module = new MarkerView(4, 2);
    module->SetViewColor({ 255, 0, 0, 255 });
    window->AddModule(FrameAround(module));
    window->AddModule(FrameAround(new MarkerView(4, 6)));
    ShowAndSettle(window);
    window->Lock();
    // Child 0 is the thumb, which ends at x 14, so frame A starts at 15 and ends at 15 + 4 + 8 =
    // 27. The height is 6 + 8 = 14.
    ASSERT_EQ(window->ChildAt(1)->Frame(), NRect(15, 0, 27, 14));
    window->Unlock();

    const Legend legend
        = { { 'b', frame_shades->base }, { 'd', frame_shades->dark }, { 'D', frame_shades->darker },
              { 'l', frame_shades->light }, { 'L', frame_shades->lighter }, { 'X', marker } };
    // A rectangle includes its right and bottom edges, so a 12 x 14 frame covers 13 x 15 pixels.
    // In the same way the 4 x 2 module fills the 5 x 3 block of X, at column 4 and row 6.
    EXPECT_TRUE(MapMatches(MapOf(nelk::testing::ReadWindow(window), 15, 0, 13, 15, legend),
        {
            "lllllllllllll",
            "lLLLLLLLLLLLD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLbbXXXXXbbdD",
            "lLbbXXXXXbbdD",
            "lLbbXXXXXbbdD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLbbbbbbbbbdD",
            "lLddddddddddD",
            "lDDDDDDDDDDDD",
        }));
    window->Lock();
    Close(window);
}

TEST_F(Frame, DeletesTheViewBeforeUnloadingTheImageAndFreesItsWatcher)
{
    struct Case {
        const char* name;
        bool joins_window;
    };
    const Case cases[]
        = { { "a frame in a window", true }, { "a frame that never joined a window", false } };
    for (const Case& c : cases) {
        std::string module = FixturePath("recorder.so");
        std::string log = module + ".log";
        // A log left by an earlier run or by the previous case could satisfy the check below, so
        // it goes first.
        std::remove(log.c_str());
        NEntry entry(module.c_str());
        ASSERT_EQ(entry.InitCheck(), N_OK);

        image_id image = load_add_on(module.c_str());
        ASSERT_GE(image, 0);
        void* symbol = nullptr;
        ASSERT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &symbol), N_OK);
        NView* view = reinterpret_cast<NView* (*)(NEntry*)>(symbol)(&entry);
        ASSERT_NE(view, nullptr);
        // The slots are emptied and the size is set only once the module view exists, just before
        // the frame is made, so blocks from earlier work do not count.
        for (auto& slot : tracked_blocks)
            slot = nullptr;
        tracked_size = sizeof(ModuleFilter);
        auto* frame = new ModuleView(view, image);
        // At least one, not exactly one, since another block may happen to have the same size.
        EXPECT_GE(TrackedLive(), 1) << c.name << ": the frame made its watcher";

        if (c.joins_window) {
            auto* window = new NWindow(NRect(0, 0, 50, 50), nullptr, N_BORDERED_WINDOW, 0);
            window->AddChild(frame);
            EXPECT_EQ(window->CommonFilterList()->CountItems(), 1)
                << "the watcher is installed while the frame is in the window";
            // The frame leaves the window before the window closes, so it outlives the window and
            // the test can delete it in both cases.
            window->RemoveChild(frame);
            EXPECT_EQ(window->CommonFilterList()->CountItems(), 0)
                << "the watcher is taken out with the frame";
            Close(window);
        }
        EXPECT_TRUE(IsLoaded(module)) << c.name;
        delete frame;
        EXPECT_EQ(TrackedLive(), 0) << c.name << ": the watcher is freed";
        tracked_size = 0;

        std::string lines = Contents(log);
        // The leading newline requires a line before "view deleted", and the unbroken text
        // requires "unloaded" to follow at once with nothing between.
        EXPECT_NE(lines.find("\nview deleted\nunloaded\n"), std::string::npos)
            << c.name << ": the view goes first, then the image; the log says:\n"
            << lines;
        EXPECT_FALSE(IsLoaded(module)) << c.name << ": the image is unloaded";
        std::remove(log.c_str());
    }
}

} // namespace
