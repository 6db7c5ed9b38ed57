// The checks an add-on's file passes before the dynamic loader sees it, run on damaged copies
// of good fixture add-ons held in memory. The copies themselves pass, so each refusal is its
// change's doing.
#include "kernel/ElfFile.h"

#include "ElfCopy.h"

#include <gtest/gtest.h>

namespace {

using nelk::detail::CheckElfFile;
using nelk::detail::ElfCheck;
using nelk::detail::MemoryReader;

std::string Fixture(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
}

ElfCheck Check(const std::string& bytes)
{
    return CheckElfFile(MemoryReader(bytes.data(), bytes.size()));
}

struct Damage {
    const char* what;
    std::string bytes;
};

// Runs each case, and the copy they were made from, which must pass.
void ExpectRefused(const ElfCopy& good, const std::vector<Damage>& cases)
{
    ElfCheck whole = Check(good.bytes);
    ASSERT_EQ(whole.damage, nullptr) << "the good copy: " << whole.damage;
    for (const Damage& test : cases) {
        ElfCheck check = Check(test.bytes);
        EXPECT_NE(check.damage, nullptr) << test.what << " passed";
        EXPECT_FALSE(check.abi_stamp) << test.what << ": a refused file has no stamp";
    }
}

} // namespace

TEST(ElfFile, RefusesBrokenHeadersAndSegments)
{
    const ElfCopy good(Fixture("kit_stripped.so"));
    const ElfW(Ehdr) header = good.Header();
    ASSERT_GT(good.bytes.size(), 4000u);
    ASSERT_EQ(header.e_phentsize, sizeof(ElfW(Phdr)));
    const size_t size = good.bytes.size();

    auto with_header = [&](const std::function<void(ElfW(Ehdr)&)>& change) {
        ElfCopy copy = good;
        copy.Change<ElfW(Ehdr)>(0, change);
        return copy.bytes;
    };
    auto with_segment = [&](uint32_t type, const std::function<void(ElfW(Phdr)&)>& change) {
        ElfCopy copy = good;
        copy.Change<ElfW(Phdr)>(copy.SegmentAt(type), change);
        return copy.bytes;
    };
    const std::string& image = good.bytes;
    ExpectRefused(good,
        {
            { "nothing at all", "" },
            { "its first byte", image.substr(0, 1) },
            { "its first 64 bytes, the ELF header alone", image.substr(0, 64) },
            { "its first 2000 bytes", image.substr(0, 2000) },
            { "its first half", image.substr(0, size / 2) },
            { "a bad magic", with_header([](auto& changed) { changed.e_ident[EI_MAG1] = 'X'; }) },
            { "the other class", with_header([](auto& changed) {
                 changed.e_ident[EI_CLASS] ^= ELFCLASS32 ^ ELFCLASS64;
             }) },
            { "the other byte order", with_header([](auto& changed) {
                 changed.e_ident[EI_DATA] ^= ELFDATA2LSB ^ ELFDATA2MSB;
             }) },
            { "another machine", with_header([](auto& changed) {
                 changed.e_machine = changed.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
             }) },
            { "an executable", with_header([](auto& changed) { changed.e_type = ET_EXEC; }) },
            { "program headers of another size",
                with_header([](auto& changed) { changed.e_phentsize++; }) },
            { "no program headers", with_header([](auto& changed) { changed.e_phnum = 0; }) },
            { "program headers running past the end",
                with_header([&](auto& changed) { changed.e_phoff = size - sizeof(ElfW(Phdr)); }) },
            { "a loaded segment running past the end",
                with_segment(PT_LOAD,
                    [&](auto& segment) {
                        segment.p_filesz = size - segment.p_offset + 0x4000;
                        segment.p_memsz = segment.p_filesz;
                    }) },
            { "a loaded segment with more bytes in the file than in memory",
                with_segment(
                    PT_LOAD, [](auto& segment) { segment.p_memsz = segment.p_filesz - 1; }) },
            { "a dynamic section past the end",
                with_segment(
                    PT_DYNAMIC, [&](auto& segment) { segment.p_offset = size + 0x1000; }) },
            { "a dynamic section outside every loaded segment",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_vaddr += 0x100000; }) },
            { "a dynamic section too small for one entry",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_filesz = 4; }) },
            { "no dynamic section",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_type = PT_NULL; }) },
            { "two dynamic sections",
                with_segment(PT_GNU_STACK,
                    [&](auto& segment) {
                        segment = good.Get<ElfW(Phdr)>(good.SegmentAt(PT_DYNAMIC));
                    }) },
            { "a note outside every loaded segment",
                with_segment(PT_NOTE, [](auto& segment) { segment.p_vaddr += 0x100000; }) },
        });
}
