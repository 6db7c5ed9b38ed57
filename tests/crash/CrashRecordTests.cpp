// The record a restart hands the program it starts again: read back as it was written, and a
// text that is not whole and well-formed in every part counts as no record at all.
#include "crash/CrashRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace nelk::detail;

namespace {

// Builds a record on the heap, as its path buffers make it large. Entries are appended through
// count, which has to start at 0; callers pass no more than most_left_out of them, with paths that
// fit the buffer and its NUL.
std::unique_ptr<CrashRecord> Record(
    int32 restarts, int64 last, std::vector<std::tuple<uint64, uint64, std::string>> left_out)
{
    auto record = std::make_unique<CrashRecord>();
    record->restarts = restarts;
    record->last_restart = last;
    for (auto& [device, inode, path] : left_out) {
        CrashRecord::LeftOut& entry = record->left_out[record->count++];
        entry.device = device;
        entry.inode = inode;
        std::strcpy(entry.path, path.c_str());
    }
    return record;
}

// The extra byte is for the NUL, which the returned length leaves out. A record that does not fit
// has length 0 and gives an empty string.
std::string Format(const CrashRecord& record)
{
    auto buffer = std::make_unique<char[]>(longest_crash_record + 1);
    size_t length = FormatCrashRecord(record, buffer.get(), longest_crash_record + 1);
    return std::string(buffer.get(), length);
}

TEST(CrashRecord, ReadsBackWhatItWrote)
{
    // The path holds every separator of the format and a newline. It can be read back because its
    // length is written before it, so the reader need not search for its end.
    std::string odd_path = "/m/a;b,c:d\n" + std::string(4000, 'x') + ".so";
    auto written = Record(3, 1234567890123,
        { { 2049, 77, "/usr/lib/lintra/modules/60-x.so" }, { UINT64_MAX, 0, odd_path } });
    std::string text = Format(*written);
    // The head is version, restarts and time, each closed by ';'. An entry is device, inode and
    // path length, then ':' and the path: 31 is the length of the first path.
    EXPECT_EQ(text.substr(0, 54), "1;3;1234567890123;2049,77,31:/usr/lib/lintra/modules/6");
    auto read = std::make_unique<CrashRecord>();
    ASSERT_TRUE(ParseCrashRecord(text.c_str(), read.get())) << text.substr(0, 200);
    EXPECT_EQ(read->restarts, 3);
    EXPECT_EQ(read->last_restart, 1234567890123);
    ASSERT_EQ(read->count, 2);
    EXPECT_STREQ(read->left_out[0].path, "/usr/lib/lintra/modules/60-x.so");
    EXPECT_EQ(read->left_out[1].device, UINT64_MAX);
    EXPECT_EQ(read->left_out[1].path, odd_path) << "any byte but NUL may be in a path";
}

TEST(CrashRecord, AFullRecordFitsItsLongestText)
{
    auto full = std::make_unique<CrashRecord>();
    full->restarts = INT32_MAX;
    full->last_restart = INT64_MAX;
    // The largest numbers have the most digits, and the path fills its buffer up to the last byte,
    // which stays NUL from the record's creation.
    for (auto& entry : full->left_out) {
        entry.device = entry.inode = UINT64_MAX;
        std::memset(entry.path, 'p', sizeof entry.path - 1);
    }
    full->count = CrashRecord::most_left_out;
    std::string text = Format(*full);
    ASSERT_FALSE(text.empty()) << "a record of the most modules with the longest paths fits";
    EXPECT_LT(text.size(), size_t(128 * 1024)) << "the kernel's limit on one variable";
    auto read = std::make_unique<CrashRecord>();
    EXPECT_TRUE(ParseCrashRecord(text.c_str(), read.get()));
    EXPECT_EQ(read->count, CrashRecord::most_left_out);

    // The head alone takes 33 characters and would fit, but the first entry does not. The buffer
    // must then come back empty, not with a shortened record.
    char small[40];
    EXPECT_EQ(FormatCrashRecord(*full, small, sizeof small), 0u) << "too small a buffer";
    EXPECT_STREQ(small, "");
}

TEST(CrashRecord, ABrokenTextIsNoRecord)
{
    // One entry more than the table holds, each well-formed, so only their number can be refused.
    std::string many;
    for (int i = 0; i <= CrashRecord::most_left_out; i++)
        many += "1,1,2:/m;";
    // The numbers out of range are one past the largest value of their type. A path is taken by
    // its stated length and must be followed by ';': with 3, "/abcd" leaves 'c' there, and with 5,
    // "/ab;" runs past the end of the text.
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        { "empty", "" },
        { "another version", "2;0;0;" },
        { "no version", ";0;0;" },
        { "a sign", "1;-1;0;" },
        { "restarts beyond 32 bits", "1;2147483648;0;" },
        { "a time beyond 63 bits", "1;0;9223372036854775808;" },
        { "cut in its head", "1;0;" },
        { "a letter in a number", "1;0;12a;" },
        { "a path longer than it says", "1;0;0;1,2,3:/abcd;" },
        { "a path longer than it says, an entry after it", "1;0;0;1,2,2:/ab1,2,2:/m;" },
        { "a path shorter than it says", "1;0;0;1,2,5:/ab;" },
        { "a path cut at the end", "1;0;0;1,2,5:/ab" },
        { "an empty path", "1;0;0;1,2,0:;" },
        { "a path's length beyond PATH_MAX", "1;0;0;1,2,4096:/" },
        { "a device beyond 64 bits", "1;0;0;18446744073709551616,2,2:/m;" },
        { "a field missing", "1;0;0;1,2:/m;" },
        { "more modules than a record holds", "1;0;0;" + many },
        { "a second entry broken", "1;0;0;1,2,2:/m;1,2,2:/m" },
    };
    for (const auto& c : cases) {
        // Starts from a filled record, so the zeros below show that a failed parse clears it, even
        // when its first entry was read before the second one broke.
        auto read = Record(9, 9, { { 1, 1, "/old" } });
        EXPECT_FALSE(ParseCrashRecord(c.text.c_str(), read.get())) << c.name;
        EXPECT_EQ(read->count, 0) << c.name << ": nothing left out";
        EXPECT_EQ(read->restarts, 0) << c.name;
        EXPECT_EQ(read->last_restart, 0) << c.name;
    }
    auto read = std::make_unique<CrashRecord>();
    // A null pointer is what getenv returns for a variable that is not set.
    EXPECT_FALSE(ParseCrashRecord(nullptr, read.get()));
}

TEST(CrashRecord, AModuleIsLeftOutByItsFileOrByItsPath)
{
    // Either match is enough: device and inode together still find a renamed file, and the path
    // still finds a replaced one. An inode number is unique only within its device, so it does not
    // count alone.
    auto record = Record(1, 1, { { 8, 100, "/m/b.so" } });
    struct {
        const char* name;
        const char* path;
        uint64 device, inode;
        bool out;
    } cases[] = {
        { "the same file by the same path", "/m/b.so", 8, 100, true },
        { "the same file by another name", "/m/z_b.so", 8, 100, true },
        { "another file put at its path", "/m/b.so", 8, 101, true },
        { "another file elsewhere", "/m/c.so", 8, 101, false },
        { "the same inode on another device", "/m/c.so", 9, 100, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLeftOut(*record, c.path, c.device, c.inode), c.out) << c.name;
    // The same path, device and inode as the entry above, so only the empty list makes the
    // difference.
    auto none = Record(0, 0, {});
    EXPECT_FALSE(IsLeftOut(*none, "/m/b.so", 8, 100)) << "a fresh start leaves nothing out";
}

} // namespace
