/*
 * Loads, looks up and unloads add-on images from several threads at once, then checks what is left
 * behind. The first test churns one file around a shared image, the second lets a lookup race the
 * unload of the same id, and the third unloads an image while a looper made by its code is still
 * ending. The first two finish by asking the dynamic loader whether the file is still open, which
 * works only once every id has been unloaded.
 */
#include <nelk/app.h>
#include <nelk/image.h>

#include "Descriptors.h"
#include "tests/modules/kit/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

TEST(ImageThreading, ConcurrentLoadLookupAndUnload)
{
    const std::string path = std::string(NELK_FIXTURE_DIR) + "/kit_good.so";
    constexpr int threads = 8;
    constexpr int rounds = 200;

    const size_t descriptors = OpenDescriptors();
    // One image stays loaded throughout and is read by every thread while the others come
    // and go around it.
    image_id shared = load_add_on(path.c_str());
    ASSERT_GE(shared, 0);

    std::latch start(threads);
    std::atomic<int> failures { 0 };
    // Each thread appends only to its own inner vector and the outer one keeps its size, so no
    // lock is needed; the ids are read after the joins.
    std::vector<std::vector<image_id>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; round++) {
                image_id image = load_add_on(path.c_str());
                void* address = nullptr;
                // The checks run left to right and stop at the first failure: a lookup in the
                // thread's own image, one in the shared image, then two unloads, the second of
                // which must be refused because the id is gone.
                if (image < 0
                    || get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &address)
                        != N_OK
                    || get_image_symbol(shared, "kit_good_calls", N_SYMBOL_TYPE_DATA, &address)
                        != N_OK
                    || unload_add_on(image) != N_OK || unload_add_on(image) != N_BAD_IMAGE_ID)
                    failures++;
                ids[t].push_back(image);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ(failures.load(), 0) << "every load, lookup and unload succeeded";
    std::vector<image_id> all;
    for (const auto& mine : ids)
        all.insert(all.end(), mine.begin(), mine.end());
    // Sorting puts equal ids side by side, where adjacent_find can see them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
        << "no id was handed out twice";
    EXPECT_EQ(all.size(), size_t(threads * rounds));

    EXPECT_EQ(unload_add_on(shared), N_OK);
    // With RTLD_NOLOAD, dlopen gives a handle only if the file is already loaded. Such a handle
    // adds a reference, which the dlclose below gives back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr) << "the image is closed once every id is unloaded";
    if (handle != nullptr)
        dlclose(handle);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "every load's descriptor is closed again";
}

TEST(ImageThreading, LookupRacesUnloadOfTheSameId)
{
    const std::string path = std::string(NELK_FIXTURE_DIR) + "/kit_good.so";
    std::atomic<image_id> current { -1 };
    std::atomic<bool> done { false };
    std::atomic<int> unexpected { 0 };

    // The reader looks up whatever id is current while the writer unloads it underneath;
    // each lookup either finds the symbol in a still-loaded image or sees the id gone.
    std::thread reader([&] {
        while (!done.load()) {
            void* address = nullptr;
            status_t status
                = get_image_symbol(current.load(), "kit_good_calls", N_SYMBOL_TYPE_DATA, &address);
            if (status != N_OK && status != N_BAD_IMAGE_ID)
                unexpected++;
        }
    });
    for (int round = 0; round < 500; round++) {
        image_id image = load_add_on(path.c_str());
        // Leaves the loop but not the test: the reader must still be stopped and joined, since
        // destroying a joinable std::thread ends the program.
        if (image < 0) {
            ADD_FAILURE() << "round " << round << ": the add-on did not load";
            break;
        }
        current.store(image);
        void* address = nullptr;
        EXPECT_EQ(get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &address), N_OK);
        EXPECT_EQ(unload_add_on(image), N_OK);
    }
    done.store(true);
    reader.join();

    EXPECT_EQ(unexpected.load(), 0) << "a lookup racing an unload gives N_OK or N_BAD_IMAGE_ID";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr) << "the last unload closed the image";
    if (handle != nullptr)
        dlclose(handle);
}

TEST(ImageThreading, AnImageStaysMappedWhileALooperOfItsClassEnds)
{
    const std::string path = std::string(NELK_FIXTURE_DIR) + "/kit_ending_looper.so";
    image_id image = load_add_on(path.c_str());
    ASSERT_GE(image, 0);
    void* make = nullptr;
    ASSERT_EQ(get_image_symbol(image, "make_looper", N_SYMBOL_TYPE_TEXT, &make), N_OK);
    Gate gate;
    NLooper* looper = reinterpret_cast<NLooper* (*)(Gate*)>(make)(&gate);
    // Taken before Run, so that the quitting thread needs only the token and never the looper's
    // pointer.
    uint64 token = looper->Token();
    looper->Run();

    // The looper has left the roster of running loopers and runs its LoopEnded, which is code
    // of the image, when the image is unloaded.
    std::thread quitter([token] { NLooper::QuitAndWait(token); });
    // The unload waits for stage 1 and stage 2 is set only after it, which places the unload in
    // the middle of the looper's ending.
    gate.WaitFor(1);
    EXPECT_EQ(unload_add_on(image), N_OK);
    gate.Set(2);
    quitter.join();
    // Had the image been unmapped, the looper's thread would have crashed on its way out.
    EXPECT_EQ(gate.stage, 3) << "the looper's destructor ran";
    void* address = nullptr;
    EXPECT_EQ(get_image_symbol(image, "make_looper", N_SYMBOL_TYPE_TEXT, &address), N_BAD_IMAGE_ID);
}
