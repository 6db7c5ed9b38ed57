/*
 * Tries how the bar fills itself from the modules folder beside its executable: which files yield
 * a frame, in what order, and how long a module's image stays mapped. A test fills a TempFolder,
 * BarFor builds a bar on it, and ModuleNames reads back which files got frames. IsLoaded asks the
 * dynamic loader about an image, and the recording fixtures leave a log beside their own file. A
 * module's end shows in that log after its window is closed or its frame deleted, so that has to
 * come before the log is read for it.
 */
#include "app/ModuleLoading.h"
#include "app/LooperState.h"
#include "app/Roster.h"
#include "tests/support/BarProcess.h"
#include "tests/support/BarTesting.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>

#include <filesystem>

using namespace bar_testing;
using namespace app_testing;
namespace fs = std::filesystem;

namespace {

class ModuleLoading : public BarTest { };

// RTLD_NOLOAD maps nothing: it gives a handle only when the image is in the process already. That
// handle counts as one more reference, so without the dlclose the question itself would keep the
// image mapped and later checks would find it loaded.
bool IsLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The names of the files whose views the bar holds, from left to right.
std::vector<std::string> ModuleNames(LintraWindow* window)
{
    // Child 0 is the thumb, so the frames start at 1. A child of another type is listed under a
    // name that matches no file, which fails the comparison instead of following a null pointer.
    std::vector<std::string> names;
    for (int32 i = 1; i < window->CountChildren(); i++) {
        auto* frame = dynamic_cast<ModuleView*>(window->ChildAt(i));
        names.push_back(
            frame ? fs::path(frame->hosted_view->Name()).filename().string() : "(not a frame)");
    }
    return names;
}

// A bar whose modules come from the folder beside executable.
LintraWindow* BarFor(const fs::path& executable)
{
    // The executable is never run; it only says where to look, so an empty file named lintra will
    // do.
    auto* window = new LintraWindow();
    entry_ref ref(executable.c_str());
    FolderWalk walk;
    LoadModules(window, &ref, &walk);
    return window;
}

TEST_F(ModuleLoading, LoadModuleSkipsAndUnloadsWhatYieldsNoView)
{
    // The loader's own refusals are tried in tests/storage; one of them passes through here.
    // What the module's code throws is counted where the kit counts every hook's exceptions
    // (lintra-preview tells an author by that count).
    struct Case {
        const char* fixture;
        status_t reason;
        // How many exceptions the kit should catch during the load. It is separate from the
        // reason: throwing.so throws and is declined, while colour_thrower.so throws once and
        // still gets its frame.
        int64 thrown;
    };
    const Case cases[] = {
        { "sized_31x15.so", N_OK, 0 },
        { "declining.so", N_DECLINED, 0 },
        { "no_entry.so", N_MISSING_SYMBOL, 0 },
        { "throwing.so", N_DECLINED, 1 },
        { "colour_thrower.so", N_OK, 1 },
        { "parented.so", N_DECLINED, 0 },
        { "other_abi.so", N_ABI_MISMATCH, 0 },
    };
    for (const Case& c : cases) {
        std::string path = FixturePath(c.fixture);
        NEntry entry(path.c_str());
        // Starts as an error, so that N_OK in the cases that succeed must have been written by
        // LoadModule.
        status_t reason = N_ERROR;
        // The count runs on for the whole process, so each case compares the difference.
        int64 caught = debug_exceptions_caught();
        ModuleView* frame = LoadModule(&entry, &reason);
        EXPECT_EQ(debug_exceptions_caught() - caught, c.thrown) << c.fixture << ": caught";
        bool gives_frame = c.reason == N_OK;
        EXPECT_EQ(frame != nullptr, gives_frame) << c.fixture;
        EXPECT_EQ(reason, c.reason) << c.fixture << ": " << status_text(reason);
        EXPECT_EQ(IsLoaded(path), gives_frame)
            << c.fixture << ": the image stays loaded only with its frame";
        if (frame) {
            // Both fixtures that give a frame are 31 by 15. The frame adds 8 each way: 31 + 8 = 39
            // and 15 + 8 = 23.
            EXPECT_EQ(frame->hosted_view->Bounds(), NRect(0, 0, 31, 15));
            EXPECT_EQ(frame->Bounds(), NRect(0, 0, 39, 23));
            delete frame;
            EXPECT_FALSE(IsLoaded(path)) << c.fixture << ": the frame unloads its image";
        }
    }
}

TEST_F(ModuleLoading, AnEmptyFolderGivesTheThumbAlone)
{
    TempFolder folder;
    folder.MakeFolder("modules");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    EXPECT_EQ(window->CountChildren(), 1);
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 14, 20));
    // The bar sits with its right bottom corner at (639, 479): 639 - 14 = 625 and 479 - 20 = 459.
    EXPECT_EQ(window->Frame(), NRect(625, 459, 639, 479));
    Close(window);
}

TEST_F(ModuleLoading, AMissingFolderIsCreatedAndUsedNextTime)
{
    TempFolder folder;
    fs::path executable = folder.Write("lintra", "");
    LintraWindow* window = BarFor(executable);
    EXPECT_EQ(window->CountChildren(), 1);
    Close(window);
    ASSERT_TRUE(fs::is_directory(folder.Path() / "modules")) << "the folder was made";
    // The process's mask is taken off 0755, so the expected mode follows it: 022 leaves 0755, 077
    // leaves 0700. Masking with perms::all drops the set-group-ID bit, which a new folder can
    // inherit from its parent.
    EXPECT_EQ(fs::status(folder.Path() / "modules").permissions() & fs::perms::all,
        fs::perms(0755) & ~Umask());

    // The second bar uses the very folder that the first one made, which shows that it is the
    // right place and can be written to.
    fs::copy_file(FixturePath("sized_31x15.so"), folder.Path() / "modules" / "sized_31x15.so");
    window = BarFor(executable);
    EXPECT_EQ(ModuleNames(window), std::vector<std::string> { "sized_31x15.so" });
    Close(window);
}

// The name is taken by a file, so the folder can be neither opened nor made. The bar still comes
// up with its thumb.
TEST_F(ModuleLoading, APlainFileNamedModulesLoadsNothing)
{
    TempFolder folder;
    folder.Write("modules", "in the way");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    EXPECT_EQ(window->CountChildren(), 1);
    EXPECT_TRUE(fs::is_regular_file(folder.Path() / "modules")) << "the file is left alone";
    Close(window);
}

TEST_F(ModuleLoading, EveryEntryIsTriedInFolderOrder)
{
    TempFolder folder;
    fs::path modules = folder.MakeFolder("modules");
    // Copied out of order, so that the order of the names can't be mistaken for the order of
    // creation. The entries from c to g all fail in different ways, and h after them shows that a
    // failure doesn't stop the walk. Its name says 10x5, but it is a copy of the 20 by 25 fixture.
    folder.Copy(FixturePath("sized_20x25.so"), "modules/b_20x25.so");
    folder.Copy(FixturePath("declining.so"), "modules/c_declining.so");
    folder.Copy(FixturePath("sized_31x15.so"), "modules/a_31x15.so");
    folder.Copy(FixturePath("no_entry.so"), "modules/d_no_entry.so");
    folder.Copy(FixturePath("throwing.so"), "modules/e_throwing.so");
    folder.Write("modules/f_readme.txt", "not an add-on");
    folder.MakeFolder("modules/g_folder");
    folder.Copy(FixturePath("sized_20x25.so"), "modules/h_10x5.so");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));

    EXPECT_EQ(ModuleNames(window),
        (std::vector<std::string> { "a_31x15.so", "b_20x25.so", "h_10x5.so" }));
    // The height is that of the tallest view in its frame, 25 + 8 = 33. The corner stays at (639,
    // 479) as the bar grows: 537 + 102 = 639 and 446 + 33 = 479.
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 102, 33)) << "laid out after every module";
    EXPECT_EQ(window->Frame().LeftTop(), NPoint(537, 446));
    for (const char* name : { "c_declining.so", "d_no_entry.so", "e_throwing.so" })
        EXPECT_FALSE(IsLoaded((modules / name).string())) << name << " is unloaded again";
    Close(window);
}

TEST_F(ModuleLoading, ALinkLoadsItsTargetWhichGetsItsOwnEntry)
{
    TempFolder folder;
    folder.MakeFolder("modules");
    folder.MakeFolder("elsewhere");
    fs::path target = folder.Copy(FixturePath("recorder.so"), "elsewhere/recorder.so");
    fs::create_symlink(target, folder.Path() / "modules" / "link.so");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    // The view goes by the target's file name, not by link.so, and the log lies beside the target
    // too.
    EXPECT_EQ(ModuleNames(window), std::vector<std::string> { "recorder.so" });
    std::vector<std::string> log = Lines(target.string() + ".log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Field(log[0], 2), target.string()) << "create_module got the target's entry";
    Close(window);
}

TEST_F(ModuleLoading, EveryModuleGetsTheSameEntryObjectPointingAtItself)
{
    TempFolder folder;
    folder.MakeFolder("modules");
    // Two copies rather than two links: the loader knows a file by its identity on disk, so links
    // to one file would share one image and one log.
    fs::path first = folder.Copy(FixturePath("recorder.so"), "modules/a.so");
    fs::path second = folder.Copy(FixturePath("recorder.so"), "modules/b.so");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    ASSERT_EQ(ModuleNames(window), (std::vector<std::string> { "a.so", "b.so" }));
    std::vector<std::string> first_log = Lines(first.string() + ".log");
    std::vector<std::string> second_log = Lines(second.string() + ".log");
    ASSERT_EQ(first_log.size(), 1u);
    ASSERT_EQ(second_log.size(), 1u);
    // The second word of the recorder's line tells which entry object it was given and the third
    // the path it named. One object is pointed at each file in turn, so a module can't count on it
    // naming its own file after create_module returns.
    EXPECT_EQ(Field(first_log[0], 1), Field(second_log[0], 1)) << "one entry object";
    EXPECT_EQ(Field(first_log[0], 2), first.string());
    EXPECT_EQ(Field(second_log[0], 2), second.string());
    Close(window);
}

TEST_F(ModuleLoading, AViewThatCannotBecomeTheFramesChildCountsAsDeclining)
{
    // The same file reached through two links gives the same view twice; another module
    // gives a view that has a parent already.
    TempFolder folder;
    folder.MakeFolder("modules");
    folder.MakeFolder("elsewhere");
    fs::path target = folder.Copy(FixturePath("twice.so"), "elsewhere/twice.so");
    fs::create_symlink(target, folder.Path() / "modules" / "a_twice.so");
    fs::create_symlink(target, folder.Path() / "modules" / "b_twice.so");
    fs::path parented = folder.Copy(FixturePath("parented.so"), "modules/c_parented.so");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    // Asserted, since the next check reads child 1 without testing it. The first link's view gets
    // the frame; the second link yields that same view, which has a parent by then, and is turned
    // down.
    ASSERT_EQ(window->CountChildren(), 2) << "the thumb and one frame for the shared view";
    EXPECT_EQ(
        std::string(static_cast<ModuleView*>(window->ChildAt(1))->hosted_view->Name()), "shared");
    EXPECT_FALSE(IsLoaded(parented.string())) << "the module that gave a parented view left";
    // Turning down the second link gives up that load alone. The first frame still holds its own,
    // so the code of the view it hosts stays mapped.
    EXPECT_TRUE(IsLoaded(target.string())) << "the frame keeps the shared view's image";
    Close(window);
    std::vector<std::string> log = Lines(target.string() + ".log");
    // The view's destructor is code in the image, so the view must be deleted before the image is
    // unloaded.
    EXPECT_EQ(log, (std::vector<std::string> { "create", "create", "view deleted", "unloaded" }))
        << "asked twice, the one view deleted once, then the image unloaded";
    EXPECT_FALSE(IsLoaded(target.string()));
}

TEST_F(ModuleLoading, ABrokenModuleOrAFifoInTheFolderIsSkipped)
{
    TempFolder folder;
    fs::path modules = folder.MakeFolder("modules");
    // The first few thousand bytes of a real module: its segments reach past the file's end.
    std::ifstream whole(FixturePath("sized_31x15.so"), std::ios::binary);
    std::string bytes(4000, '\0');
    whole.read(bytes.data(), std::streamsize(bytes.size()));
    folder.Write("modules/a_truncated.so", bytes);
    // Opening a fifo to read waits until something opens it to write, and nothing here does. A
    // loader that simply opened it would hang the test.
    ASSERT_EQ(mkfifo((modules / "b_fifo.so").c_str(), 0644), 0);
    folder.Copy(FixturePath("sized_31x15.so"), "modules/c_31x15.so");
    LintraWindow* window = BarFor(folder.Write("lintra", ""));
    EXPECT_EQ(ModuleNames(window), std::vector<std::string> { "c_31x15.so" });
    Close(window);
}

TEST_F(ModuleLoading, AnImageStaysMappedWhileALooperOfItsOwnStillRuns)
{
    // A module that leaves its looper running when its view goes; the looper keeps posting
    // to itself, so its code runs on after the module is unloaded.
    TempFolder folder;
    // A copy, because this image stays mapped to the end of the process; the shared fixture file
    // itself isn't left loaded.
    fs::path module = folder.Copy(FixturePath("own_looper.so"), "careless_looper.so");
    std::string log = module.string() + ".log";
    NEntry entry(module.c_str());
    ModuleView* frame = LoadModule(&entry);
    ASSERT_NE(frame, nullptr);
    delete frame;
    EXPECT_TRUE(IsLoaded(module.string())) << "its code stays while its looper runs";
    // Tokens are collected during the walk and the looper is quit after it. A token, unlike a
    // pointer, can still be held once its looper is deleted.
    std::vector<uint64> loopers;
    nelk::detail::Roster::Get().ForEach(0, [&](NLooper* looper, nelk::detail::LooperState*) {
        if (std::string(looper->Name()) == "module looper")
            loopers.push_back(looper->Token());
    });
    // The looper outlived the frame, which is what kept the image mapped above.
    ASSERT_EQ(loopers.size(), 1u);
    // It runs the unloaded module's code until it is quit.
    EXPECT_EQ(NLooper::QuitAndWait(loopers[0]), N_OK);
    // QuitAndWait has returned, so the looper's last line is in the log. The missing "unloaded"
    // shows that the looper's end doesn't unload the image later.
    EXPECT_TRUE(HasLine(log, "looper deleted"));
    EXPECT_FALSE(HasLine(log, "unloaded")) << "the image stays mapped for the process's life";
}

} // namespace
