/*
 * Checks NList, a list of untyped pointers, through its growth, its access by index, its copies
 * and its DoForEach walk. The items point at ints that the tests own, so most checks compare
 * either the pointers themselves or, through Contents, the numbers behind them.
 */
#include <nelk/list.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

int values[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };

std::vector<int> Contents(const NList& list)
{
    std::vector<int> contents;
    for (int32 i = 0; i < list.CountItems(); i++)
        contents.push_back(*static_cast<int*>(list.ItemAt(i)));
    return contents;
}

} // namespace

TEST(List, BlockSizeNeverLimitsTheCount)
{
    for (int32 block_size : { 1, 2, 3, 20, 0, -4 }) {
        NList list(block_size);
        // Sized up front because the list keeps pointers to the elements; a vector that grew
        // during the loop would move them and leave those pointers dangling.
        std::vector<int> numbers(1000);
        for (int i = 0; i < 1000; i++) {
            numbers[i] = i;
            ASSERT_TRUE(list.AddItem(&numbers[i])) << "item " << i << ", block size " << block_size;
        }
        ASSERT_EQ(list.CountItems(), 1000) << "block size " << block_size;
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(list.ItemAt(i), &numbers[i])
                << "items keep their order, block " << block_size;
    }
}

TEST(List, InsertsRemovesAndFindsByIndex)
{
    NList list(2);
    EXPECT_TRUE(list.AddItem(&values[1]));
    EXPECT_TRUE(list.AddItem(&values[3]));
    EXPECT_TRUE(list.AddItem(&values[0], 0));
    // The list is 0, 1, 3 here, so inserting at index 2 moves 3 up and gives 0, 1, 2, 3. Index 4
    // then equals the count and appends; with five items, index 6 lies beyond the end.
    EXPECT_TRUE(list.AddItem(&values[2], 2));
    EXPECT_TRUE(list.AddItem(&values[4], 4)) << "the index just past the end appends";
    EXPECT_FALSE(list.AddItem(&values[5], 6)) << "an index beyond the end is refused";
    EXPECT_FALSE(list.AddItem(&values[5], -1));
    EXPECT_EQ(Contents(list), (std::vector<int> { 0, 1, 2, 3, 4 }));

    EXPECT_EQ(list.IndexOf(&values[3]), 3);
    EXPECT_EQ(list.IndexOf(&values[7]), -1);
    EXPECT_EQ(list.ItemAt(5), nullptr);
    EXPECT_EQ(list.ItemAt(-1), nullptr);

    // The int32 cast selects removal by index, which returns the removed pointer or null; removal
    // by item returns whether it was found.
    EXPECT_EQ(list.RemoveItem(int32(0)), &values[0]);
    EXPECT_TRUE(list.RemoveItem(&values[3]));
    EXPECT_FALSE(list.RemoveItem(&values[3])) << "an item no longer there is not removed twice";
    EXPECT_EQ(list.RemoveItem(int32(9)), nullptr);
    EXPECT_EQ(Contents(list), (std::vector<int> { 1, 2, 4 }));

    NList copy(list);
    list.MakeEmpty();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(Contents(copy), (std::vector<int> { 1, 2, 4 })) << "a copy has its own storage";
    EXPECT_TRUE(list.AddItem(&values[6])) << "an emptied list takes items again";
    copy = list;
    EXPECT_EQ(Contents(copy), (std::vector<int> { 6 }));
}

TEST(List, DoForEachRunsInOrderAndStopsAtFirstTrue)
{
    NList list;
    for (int& value : values)
        list.AddItem(&value);

    std::vector<int> seen;
    list.DoForEach(
        [](void* item, void* argument) {
            auto* seen = static_cast<std::vector<int>*>(argument);
            seen->push_back(*static_cast<int*>(item));
            // The value is recorded before the test for 3, so the item that stops the walk is
            // itself among those seen.
            return *static_cast<int*>(item) == 3;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2, 3 })) << "the walk ends at the first true";

    seen.clear();
    list.DoForEach(
        [](void* item, void* argument) {
            static_cast<std::vector<int>*>(argument)->push_back(*static_cast<int*>(item));
            return false;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));

    static int calls;
    // Reset by assignment because a static's initializer runs only once, even if the test is
    // repeated in the same process. Being static also lets the lambdas use it without a capture.
    calls = 0;
    list.DoForEach([](void* item) {
        calls++;
        return *static_cast<int*>(item) == 0;
    });
    EXPECT_EQ(calls, 1) << "a true on the first item stops at once";

    NList empty;
    empty.DoForEach([](void*) {
        calls++;
        return false;
    });
    EXPECT_EQ(calls, 1) << "an empty list calls nothing";
}
