/*
 * Checks the typed, named fields an NMessage stores and the four-byte codes that identify
 * messages. The field tests build their own messages, add values by name, then read them back
 * through a Find call of the same type or compare the status that a wrong call returns. Copies are
 * changed and the original is read again afterwards.
 */
#include <nelk/message.h>

#include <gtest/gtest.h>

namespace {

// Built during static initialisation, before main and before any kit object exists.
NMessage* const early_message = new NMessage('LIzm');

TEST(Message, CanBeBuiltBeforeMain)
{
    EXPECT_EQ(early_message->what, uint32('LIzm'));
    // C++ leaves the value of a multi-character literal to the compiler, so the hex number pins
    // the order: L is 0x4C in the top byte, m is 0x6D in the lowest.
    EXPECT_EQ(early_message->what, 0x4C497A6Du);
    EXPECT_TRUE(early_message->IsEmpty());
}

// message_code spells a code as the four-character literal does, first character highest, bytes
// above 0x7f included; a case label takes it.
TEST(Message, CodesSpelledByMessageCodeAreTheLiterals)
{
    struct Case {
        uint32 code;
        uint32 literal;
    };
    // In the last row, a signed char 0xff widened without masking would fill the bytes above it
    // and give 0xFFFFFF7F instead of 0x8001FF7F.
    const Case cases[] = {
        { message_code("LIzm"), 0x4C497A6Du },
        { message_code("_QRQ"), 0x5F515251u },
        { message_code("\x80\x01\xff\x7f"), 0x8001FF7Fu },
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.code, each.literal) << std::hex << each.code;
    // A case label must be a constant expression, so this stops compiling if message_code cannot
    // be evaluated at compile time.
    switch (uint32('LIzm')) {
    case message_code("LIzm"):
        break;
    default:
        ADD_FAILURE() << "message_code(\"LIzm\") is the code 'LIzm'";
    }
}

TEST(Message, FieldsRoundTripByTypeAndIndex)
{
    NMessage message('TEST');
    ASSERT_EQ(message.AddInt32("count", 7), N_OK);
    ASSERT_EQ(message.AddInt32("count", -3), N_OK);
    ASSERT_EQ(message.AddBool("flag", true), N_OK);
    ASSERT_EQ(message.AddFloat("width", 30.5f), N_OK);
    ASSERT_EQ(message.AddPoint("where", NPoint(1, 2)), N_OK);
    ASSERT_EQ(message.AddRect("frame", NRect(0, 0, 14, 20)), N_OK);
    ASSERT_EQ(message.AddPointer("self", &message), N_OK);
    ASSERT_EQ(message.AddString("name", "lintra"), N_OK);

    int32 count = 0;
    // Values under one name keep the order they were added in: index 0 holds 7, index 1 holds -3.
    EXPECT_EQ(message.FindInt32("count", 1, &count), N_OK);
    EXPECT_EQ(count, -3);
    bool flag = false;
    EXPECT_EQ(message.FindBool("flag", &flag), N_OK);
    EXPECT_TRUE(flag);
    float width = 0;
    EXPECT_EQ(message.FindFloat("width", &width), N_OK);
    EXPECT_EQ(width, 30.5f);
    NPoint where;
    EXPECT_EQ(message.FindPoint("where", &where), N_OK);
    EXPECT_EQ(where, NPoint(1, 2));
    NRect frame;
    EXPECT_EQ(message.FindRect("frame", &frame), N_OK);
    EXPECT_EQ(frame, NRect(0, 0, 14, 20));
    void* self = nullptr;
    EXPECT_EQ(message.FindPointer("self", &self), N_OK);
    EXPECT_EQ(self, &message);
    const char* name = nullptr;
    EXPECT_EQ(message.FindString("name", &name), N_OK);
    EXPECT_STREQ(name, "lintra");

    type_code type;
    int32 values = 0;
    EXPECT_EQ(message.GetInfo("count", &type, &values), N_OK);
    EXPECT_EQ(type, N_INT32_TYPE);
    EXPECT_EQ(values, 2);
    // Eight adds make seven names, because both count values share one.
    EXPECT_EQ(message.CountNames(), 7);
}

TEST(Message, FailuresSayWhyAndLeaveTheOutputAlone)
{
    NMessage message('TEST');
    message.AddInt32("count", 1);
    int32 value = 42;
    float real = 4.5f;
    // The calls run here, in row order, while the array is filled; the loop below only compares
    // stored results. The single count value sits at index 0, so index 1 is already past the end.
    struct Case {
        const char* what;
        status_t got;
        status_t expected;
    } cases[] = {
        { "absent name", message.FindInt32("missing", &value), N_NAME_NOT_FOUND },
        { "other type", message.FindFloat("count", &real), N_BAD_TYPE },
        { "index past the values", message.FindInt32("count", 1, &value), N_BAD_INDEX },
        { "adding another type to a name", message.AddBool("count", true), N_BAD_TYPE },
        { "replacing an absent name", message.ReplaceInt32("missing", 3), N_NAME_NOT_FOUND },
        { "replacing with another type", message.ReplaceFloat("count", 1), N_BAD_TYPE },
        { "null name", message.AddInt32(nullptr, 1), N_BAD_VALUE },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(value, 42) << "a failed find leaves its output alone";
    EXPECT_EQ(real, 4.5f);
}

TEST(Message, CopiesAreIndependentAndReplaceChangesOneValue)
{
    NMessage original('COPY');
    original.AddString("text", "one");
    original.AddInt32("n", 1);
    NMessage copy = original;
    // Changing the copy before reading the original would expose any storage the two still shared.
    EXPECT_EQ(copy.ReplaceString("text", "two"), N_OK);
    EXPECT_EQ(copy.ReplaceInt32("n", 5), N_OK);
    std::string text;
    original.FindString("text", &text);
    EXPECT_EQ(text, "one") << "a copy shares nothing with its original";
    int32 n = 0;
    copy.FindInt32("n", &n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(copy.what, uint32('COPY'));
    EXPECT_EQ(copy.RemoveName("n"), N_OK);
    EXPECT_FALSE(copy.HasName("n"));
    EXPECT_TRUE(original.HasName("n"));
}

} // namespace
