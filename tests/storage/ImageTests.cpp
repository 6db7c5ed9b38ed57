#include <nelk/image.h>
#include <nelk/storage.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

class NView;

namespace {

typedef NView* (*CreateModule)(NEntry*);

std::string Fixture(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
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

    ASSERT_EQ(unload_add_on(first), N_OK);
    void* code = nullptr;
    EXPECT_EQ(get_image_symbol(linked, "create_module", N_SYMBOL_TYPE_TEXT, &code), N_OK)
        << "the other id keeps the image loaded";
    EXPECT_TRUE(StillLoaded(path));
    EXPECT_EQ(unload_add_on(linked), N_OK);
    EXPECT_FALSE(StillLoaded(path));
}

TEST(Image, RefusesEverythingButALoadableRegularFile)
{
    TempFolder folder;
    ASSERT_EQ(mkfifo(folder.Child("fifo").c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        { "a FIFO", folder.Child("fifo") },
        { "a link to a FIFO", folder.Link("fifo-link.so", folder.Child("fifo")) },
        { "a character device", "/dev/zero" },
        { "a folder", folder.Folder("folder.so") },
        { "an empty file", folder.Write("empty.so") },
        { "a text file", folder.Write("text.so", "create_module is not here\n") },
        { "a missing file", folder.Child("missing.so") },
        { "a broken link", folder.Link("broken.so", folder.Child("missing.so")) },
        { "an unresolved symbol", Fixture("kit_unresolved.so") },
        { "an empty path", "" },
    };
    for (const Case& test : cases) {
        // A loader that opened the FIFO would wait for a writer; run it aside so that such a
        // fault fails the test instead of hanging it.
        auto loading
            = std::async(std::launch::async, [&] { return load_add_on(test.path.c_str()); });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << test.what << ": load_add_on blocked";
            int writer = open(folder.Child("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        EXPECT_EQ(loading.get(), -1) << test.what;
    }
    EXPECT_EQ(load_add_on(nullptr), -1);

    // A relative path is refused even where it would name a good add-on.
    WorkingFolder inside(NELK_FIXTURE_DIR);
    ASSERT_TRUE(std::filesystem::is_regular_file("kit_good.so"));
    EXPECT_EQ(load_add_on("kit_good.so"), -1) << "a relative path";
    EXPECT_EQ(load_add_on("./kit_good.so"), -1) << "a relative path";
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
