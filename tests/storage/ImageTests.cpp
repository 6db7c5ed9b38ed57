#include <nelk/image.h>
#include <nelk/storage.h>

#include "DamagedTables.h"
#include "Descriptors.h"
#include "tests/support/InChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <link.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using folder_testing::TempFolder;
using folder_testing::WorkingFolder;

class NView;

namespace {

typedef NView* (*CreateModule)(NEntry*);

std::string Fixture(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Loads path in a child process and says what went wrong there: a crash, a hang, an image
// id where -1 was due, or another reason than N_NOT_AN_ADD_ON.
ChildEnd RefusedInChild(const std::string& path)
{
    return RunInChild(
        [&] {
            status_t reason = N_OK;
            image_id image = load_add_on(path.c_str(), &reason);
            if (image == -1)
                return reason == N_NOT_AN_ADD_ON
                    ? std::string()
                    : std::string("it was refused with ") + status_text(reason);
            unload_add_on(image);
            return "it loaded as image " + std::to_string(image);
        },
        std::chrono::seconds(20));
}

// Whether the dynamic loader still holds the shared object at path.
bool StillLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace

TEST(Image, LoadsAnAddOnAndFindsItsSymbolsByKind)
{
    std::string path = Fixture("kit_good.so");
    image_id image = load_add_on(path.c_str());
    ASSERT_GE(image, 0) << "the well-formed add-on loads";

    void* code = nullptr;
    void* data = nullptr;
    ASSERT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &code), N_OK);
    ASSERT_EQ(get_image_symbol(image, "kit_good_calls", N_SYMBOL_TYPE_DATA, &data), N_OK);
    int* calls = static_cast<int*>(data);
    int before = *calls;
    void* last_path = nullptr;
    ASSERT_EQ(get_image_symbol(image, "kit_good_last_path", N_SYMBOL_TYPE_DATA, &last_path), N_OK);
    NEntry entry(path.c_str());
    EXPECT_EQ(reinterpret_cast<CreateModule>(code)(&entry), nullptr);
    EXPECT_EQ(*calls, before + 1) << "the code and data addresses belong to the loaded image";
    EXPECT_EQ(static_cast<const char*>(last_path), path) << "the entry function read its entry";

    struct Lookup {
        const char* name;
        int32 type;
        status_t expected;
        void* address;
    };
    const Lookup lookups[] = {
        { "create_module", N_SYMBOL_TYPE_ANY, N_OK, code },
        { "kit_good_calls", N_SYMBOL_TYPE_ANY, N_OK, data },
        { "create_module", N_SYMBOL_TYPE_DATA, N_MISSING_SYMBOL, nullptr },
        { "kit_good_calls", N_SYMBOL_TYPE_TEXT, N_MISSING_SYMBOL, nullptr },
        { "no_such_symbol", N_SYMBOL_TYPE_ANY, N_MISSING_SYMBOL, nullptr },
        // dlsym finds it in the C library the image links against; it is not the image's own.
        { "malloc", N_SYMBOL_TYPE_TEXT, N_MISSING_SYMBOL, nullptr },
        { "create_module", 3, N_BAD_VALUE, nullptr },
    };
    for (const Lookup& lookup : lookups) {
        void* untouched = &path;
        void* address = untouched;
        EXPECT_EQ(get_image_symbol(image, lookup.name, lookup.type, &address), lookup.expected)
            << lookup.name << " as type " << lookup.type;
        EXPECT_EQ(address, lookup.expected == N_OK ? lookup.address : untouched)
            << lookup.name << " as type " << lookup.type << ": stored only on success";
    }

    EXPECT_EQ(unload_add_on(image), N_OK);
    EXPECT_FALSE(StillLoaded(path)) << "unloading the only id closes the image";
    EXPECT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &code), N_BAD_IMAGE_ID);
    EXPECT_EQ(unload_add_on(image), N_BAD_IMAGE_ID) << "an id is unloaded once";
}

TEST(Image, LoadsAnAddOnWhoseTablesReachFarPastItsFirstBytes)
{
    // Its thousands of symbols are read a window at a time, not with the headers.
    std::string path = Fixture("kit_large.so");
    ASSERT_GT(std::filesystem::file_size(path), 100000u);
    image_id image = load_add_on(path.c_str());
    ASSERT_GE(image, 0) << "the large add-on loads";
    for (int i : { 0, 1500, 2999 }) {
        std::string name = "kit_large_" + std::to_string(i);
        void* code = nullptr;
        ASSERT_EQ(get_image_symbol(image, name.c_str(), N_SYMBOL_TYPE_TEXT, &code), N_OK) << name;
        EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), i) << name;
    }
    EXPECT_EQ(unload_add_on(image), N_OK);
}

TEST(Image, EntryFunctionMustBeCode)
{
    struct Case {
        const char* file;
        const char* data_symbol;
    };
    const Case cases[] = {
        { "kit_no_entry.so", "kit_no_entry_value" },
        { "kit_data_entry.so", "create_module" },
    };
    for (const Case& test : cases) {
        image_id image = load_add_on(Fixture(test.file).c_str());
        ASSERT_GE(image, 0) << test.file << " is a loadable image";
        void* address = nullptr;
        EXPECT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &address),
            N_MISSING_SYMBOL)
            << test.file;
        EXPECT_EQ(get_image_symbol(image, test.data_symbol, N_SYMBOL_TYPE_DATA, &address), N_OK)
            << test.file << " has its data symbol";
        EXPECT_EQ(unload_add_on(image), N_OK);
    }
}

TEST(Image, SameFileTwiceGivesTwoIds)
{
    std::string path = Fixture("kit_good.so");
    image_id first = load_add_on(path.c_str());
    TempFolder folder;
    image_id linked = load_add_on(folder.Link("linked.so", path).c_str());
    ASSERT_GE(first, 0);
    ASSERT_GE(linked, 0) << "a link to an add-on loads the add-on";
    EXPECT_NE(first, linked);
    void* calls = nullptr;
    void* linked_calls = nullptr;
    ASSERT_EQ(get_image_symbol(first, "kit_good_calls", N_SYMBOL_TYPE_DATA, &calls), N_OK);
    ASSERT_EQ(get_image_symbol(linked, "kit_good_calls", N_SYMBOL_TYPE_DATA, &linked_calls), N_OK);
    EXPECT_EQ(calls, linked_calls) << "both ids name one image";

    ASSERT_EQ(unload_add_on(first), N_OK);
    void* code = nullptr;
    EXPECT_EQ(get_image_symbol(linked, "create_module", N_SYMBOL_TYPE_TEXT, &code), N_OK)
        << "the other id keeps the image loaded";
    *static_cast<int*>(calls) = 7;
    EXPECT_EQ(reinterpret_cast<CreateModule>(code)(nullptr), nullptr);
    EXPECT_EQ(*static_cast<int*>(calls), 8) << "its code and data stay where they were";
    EXPECT_TRUE(StillLoaded(path));
    EXPECT_EQ(unload_add_on(linked), N_OK);
    EXPECT_FALSE(StillLoaded(path));
}

TEST(Image, AnAddOnLoadedAfterAnUnloadIsTheOneAskedFor)
{
    // The dynamic loader knows an image by every name it was loaded under, and a descriptor
    // number given back comes round again with the next file opened. Each case leaves an
    // image loaded after an unload; the add-on loaded next must still be itself.
    struct Case {
        const char* what;
        const char* file;
        bool second_id;
    };
    const Case cases[] = {
        { "one of two ids of an image unloaded", "kit_good.so", true },
        { "an image that stays loaded after its unload", "kit_resident.so", false },
    };
    for (const Case& test : cases) {
        image_id first = load_add_on(Fixture(test.file).c_str());
        image_id second = test.second_id ? load_add_on(Fixture(test.file).c_str()) : -1;
        ASSERT_GE(first, 0) << test.what;
        ASSERT_EQ(second >= 0, test.second_id) << test.what;
        ASSERT_EQ(unload_add_on(first), N_OK) << test.what;
        ASSERT_TRUE(StillLoaded(Fixture(test.file))) << test.what << ": the image stays";

        image_id other = load_add_on(Fixture("kit_no_entry.so").c_str());
        ASSERT_GE(other, 0) << test.what;
        void* address = nullptr;
        EXPECT_EQ(get_image_symbol(other, "kit_no_entry_value", N_SYMBOL_TYPE_DATA, &address), N_OK)
            << test.what << ": the image loaded is the one asked for";
        EXPECT_EQ(get_image_symbol(other, "kit_good_calls", N_SYMBOL_TYPE_DATA, &address),
            N_MISSING_SYMBOL)
            << test.what << ": the image loaded is not the one that stayed";
        EXPECT_EQ(unload_add_on(other), N_OK);
        if (second >= 0) {
            EXPECT_EQ(unload_add_on(second), N_OK);
        }
    }
}

TEST(Image, AnImageThatStaysLoadedKeepsOneDescriptor)
{
    // The dynamic loader keeps every name an image was loaded under for as long as the image
    // stays, and each name holds a descriptor open.
    struct Case {
        const char* what;
        const char* file;
        bool loaded_by_path;
    };
    const Case cases[] = {
        { "an image that stays loaded after its unload", "kit_resident.so", false },
        { "an image the process loaded by its path as well", "kit_good.so", true },
    };
    for (const Case& test : cases) {
        const std::string path = Fixture(test.file);
        void* by_path = test.loaded_by_path ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        ASSERT_EQ(by_path != nullptr, test.loaded_by_path) << test.what;
        const size_t before = OpenDescriptors();
        for (int round = 0; round < 20; round++) {
            image_id image = load_add_on(path.c_str());
            ASSERT_GE(image, 0) << test.what << ", round " << round;
            ASSERT_EQ(unload_add_on(image), N_OK) << test.what;
        }
        EXPECT_LE(OpenDescriptors(), before + 1)
            << test.what << ": twenty loads and unloads keep at most one descriptor";
        if (by_path != nullptr)
            dlclose(by_path);
    }
}

TEST(Image, RefusesABrokenImageWithoutMappingIt)
{
    // Every check of the file is tried on its own (ElfFileTests.cpp); this one goes through
    // load_add_on in a child process: before the loader checked the headers against the file,
    // a copy cut short was mapped past its end and the dynamic loader died of SIGBUS on
    // touching it.
    const std::string image = Contents(Fixture("kit_stripped.so"));
    ASSERT_GT(image.size(), 4000u);
    TempFolder folder;
    ChildEnd end = RefusedInChild(folder.Write("cut.so", image.substr(0, image.size() / 2)));
    EXPECT_TRUE(end.Clean()) << "its first half: " << end.Describe();

    // The copy itself loads, so the refusal above is the cut's doing.
    image_id whole = load_add_on(folder.Write("whole.so", image).c_str());
    EXPECT_GE(whole, 0) << "a whole copy of the add-on loads";
    EXPECT_EQ(unload_add_on(whole), N_OK);
}

TEST(Image, RefusesDamagedDynamicTablesBeforeTheDynamicLoaderSeesThem)
{
    // Every damaged table is refused by the file's checks on their own (ElfFileTests.cpp);
    // one goes through load_add_on, in a child process, so that a dynamic loader that walked
    // its chains for good would fail the test at the bound rather than hold it.
    TempFolder folder;
    const std::string looping = "GNU hash chains that never end";
    bool found = false;
    for (const DamagedCopy& test : DamagedTables()) {
        if (test.what != looping)
            continue;
        found = true;
        ChildEnd end = RefusedInChild(folder.Write("damaged.so", test.bytes));
        EXPECT_TRUE(end.Clean()) << test.what << ": " << end.Describe();
    }
    EXPECT_TRUE(found) << "no damaged copy has " << looping;
    for (const std::string& good : { GnuModule(), SysvModule(), VersionedModule() }) {
        image_id whole = load_add_on(folder.Write("whole.so", Contents(good)).c_str());
        EXPECT_GE(whole, 0) << "a whole copy of " << good << " loads";
        EXPECT_EQ(unload_add_on(whole), N_OK);
    }
}

TEST(Image, APathSwappedForAFIFONeverBlocksALoad)
{
    TempFolder folder;
    const std::string module = folder.Write("module", Contents(Fixture("kit_stripped.so")));
    const std::string fifo = folder.Child("fifo");
    const std::string staged = folder.Child("staged");
    const std::string path = folder.Child("swapped.so");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(link(module.c_str(), path.c_str()), 0);

    // A loader that looked at the path and then opened it again could find the FIFO the
    // second time and wait for a writer that never comes; the child then hangs and is killed.
    ChildEnd end = RunInChild(
        [&] {
            std::atomic<bool> done { false };
            // Puts the FIFO and the module at the path in turn, each by one atomic rename.
            std::thread swapper([&] {
                for (bool to_fifo = true; !done.load(); to_fifo = !to_fifo) {
                    if (link((to_fifo ? fifo : module).c_str(), staged.c_str()) != 0
                        || rename(staged.c_str(), path.c_str()) != 0)
                        unlink(staged.c_str());
                }
            });
            int loaded = 0;
            int refused = 0;
            bool unloaded = true;
            auto longest = std::chrono::steady_clock::duration::zero();
            // Until the path has been seen often enough as either, within a bound.
            for (int call = 0; call < 100000 && (call < 1000 || loaded < 100 || refused < 100);
                 call++) {
                auto start = std::chrono::steady_clock::now();
                image_id image = load_add_on(path.c_str());
                longest = std::max(longest, std::chrono::steady_clock::now() - start);
                if (image >= 0) {
                    loaded++;
                    unloaded = unload_add_on(image) == N_OK && unloaded;
                } else {
                    refused++;
                }
            }
            done.store(true);
            swapper.join();
            std::ostringstream complaint;
            if (longest > std::chrono::seconds(3))
                complaint << "a load took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                          << " ms; ";
            if (loaded == 0 || refused == 0)
                complaint << "the path was not seen as both: " << loaded << " loads, " << refused
                          << " refusals; ";
            if (!unloaded)
                complaint << "an unload failed";
            return complaint.str();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

TEST(Image, RefusesEverythingButALoadableRegularFile)
{
    TempFolder folder;
    ASSERT_EQ(mkfifo(folder.Child("fifo").c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::string path;
        status_t reason;
    };
    const Case cases[] = {
        { "a FIFO", folder.Child("fifo"), N_NOT_AN_ADD_ON },
        { "a link to a FIFO", folder.Link("fifo-link.so", folder.Child("fifo")), N_NOT_AN_ADD_ON },
        { "a character device", "/dev/zero", N_NOT_AN_ADD_ON },
        { "a folder", folder.MakeFolder("folder.so"), N_IS_A_DIRECTORY },
        { "an empty file", folder.Write("empty.so"), N_NOT_AN_ADD_ON },
        { "a text file", folder.Write("text.so", "create_module is not here\n"), N_NOT_AN_ADD_ON },
        { "a missing file", folder.Child("missing.so"), N_ENTRY_NOT_FOUND },
        { "a broken link", folder.Link("broken.so", folder.Child("missing.so")),
            N_ENTRY_NOT_FOUND },
        { "an unresolved symbol", Fixture("kit_unresolved.so"), N_LOAD_FAILED },
        { "an empty path", "", N_BAD_VALUE },
    };
    for (const Case& test : cases) {
        // A loader that opened the FIFO would wait for a writer; run it aside so that such a
        // fault fails the test instead of hanging it.
        status_t reason = N_OK;
        auto loading = std::async(
            std::launch::async, [&] { return load_add_on(test.path.c_str(), &reason); });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << test.what << ": load_add_on blocked";
            int writer = open(folder.Child("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        EXPECT_EQ(loading.get(), -1) << test.what;
        EXPECT_EQ(reason, test.reason) << test.what << ": " << status_text(reason);
    }
    EXPECT_EQ(load_add_on(nullptr), -1);

    // A relative path is refused even where it would name a good add-on.
    WorkingFolder inside(NELK_FIXTURE_DIR);
    ASSERT_TRUE(std::filesystem::is_regular_file("kit_good.so"));
    EXPECT_EQ(load_add_on("kit_good.so"), -1) << "a relative path";
    EXPECT_EQ(load_add_on("./kit_good.so"), -1) << "a relative path";
}

TEST(Image, AnAddOnStampedWithAnotherAbiIsRefusedBeforeAnyOfItRuns)
{
    struct Case {
        const char* fixture;
        status_t reason;
    };
    const Case cases[] = {
        { "kit_abi_other.so", N_ABI_MISMATCH }, // its stamp found through the GNU hash table
        { "kit_abi_other_sysv.so", N_ABI_MISMATCH }, // through the System V one
        { "kit_abi_same.so", N_OK },
        { "kit_good.so", N_OK }, // no stamp at all
        // Built as authors build modules: the weak stamp of nelk/module.h.
        { "kit_authored_same_gnu.so", N_OK },
        { "kit_authored_same_sysv.so", N_OK },
        { "kit_authored_other_gnu.so", N_ABI_MISMATCH },
        { "kit_authored_other_sysv.so", N_ABI_MISMATCH },
    };
    for (const Case& test : cases) {
        unsetenv("KIT_STAMPED_RAN");
        std::string path = Fixture(test.fixture);
        status_t reason = N_ERROR;
        image_id image = load_add_on(path.c_str(), &reason);
        EXPECT_EQ(reason, test.reason) << test.fixture << ": " << status_text(reason);
        if (test.reason != N_OK) {
            EXPECT_EQ(image, -1) << test.fixture;
            EXPECT_FALSE(StillLoaded(path)) << test.fixture << " was never mapped";
            EXPECT_EQ(getenv("KIT_STAMPED_RAN"), nullptr)
                << test.fixture << ": its constructor ran";
            continue;
        }
        EXPECT_GE(image, 0) << test.fixture;
        void* symbol = nullptr;
        EXPECT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &symbol), N_OK)
            << test.fixture;
        unload_add_on(image);
    }
}

TEST(Image, WithoutProcNoAddOnLoads)
{
    // Run in a child with a mount namespace of its own, where /proc can be covered.
    auto private_mounts = [] {
        return unshare(CLONE_NEWNS) == 0
                && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            ? std::string()
            : std::string("no private mount namespace");
    };
    if (!RunInChild(private_mounts, std::chrono::seconds(20)).Clean())
        GTEST_SKIP() << "covering /proc needs a mount namespace of its own (root)";

    const std::string good = Fixture("kit_good.so");
    const std::string impostor = Fixture("kit_no_entry.so");
    ChildEnd end = RunInChild(
        [&] {
            if (!private_mounts().empty() || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                return std::string("/proc could not be covered");
            image_id image = load_add_on(good.c_str());
            if (image != -1)
                return "with an empty /proc, the add-on loaded as image " + std::to_string(image);
            // Names in this process's descriptor folder, all of them a link to another add-on.
            std::string folder = "/proc/" + std::to_string(getpid()) + "/fd";
            std::filesystem::create_directories(folder);
            for (int descriptor = 0; descriptor < 256; descriptor++)
                std::filesystem::create_symlink(
                    impostor, folder + "/" + std::to_string(descriptor));
            image = load_add_on(good.c_str());
            if (image != -1)
                return "with a false /proc, the add-on loaded as image " + std::to_string(image);
            return std::string();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

TEST(Image, UnknownIdsAreRefused)
{
    void* address = nullptr;
    for (image_id image : { -1, -7, 1 << 30 }) {
        EXPECT_EQ(unload_add_on(image), N_BAD_IMAGE_ID) << image;
        EXPECT_EQ(
            get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &address), N_BAD_IMAGE_ID)
            << image;
    }
}
