// The checks an add-on's file passes before the dynamic loader sees it, run on damaged copies
// of good fixture add-ons held in memory. The copies themselves pass, so each refusal is its
// change's doing.
#include "kernel/ElfFile.h"

#include <nelk/version.h>

#include "DamagedTables.h"
#include "tests/support/InChild.h"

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
    // An empty string is a legal argument here and stands for a file of no bytes.
    return CheckElfFile(MemoryReader(bytes.data(), bytes.size()));
}

// Runs each case, and the copy they were made from, which must pass. Each case must be refused
// by the check it names, not by another that it happens to trip.
void ExpectRefused(const ElfCopy& good, const std::vector<DamagedCopy>& cases)
{
    ElfCheck whole = Check(good.bytes);
    // An ASSERT leaves only this function, which must return void for it; if the good copy fails,
    // no case is run, as a refusal would then prove nothing about its change.
    ASSERT_EQ(whole.damage, nullptr) << "the good copy: " << whole.damage;
    for (const DamagedCopy& test : cases) {
        ElfCheck check = Check(test.bytes);
        // Compares the text and accepts a null damage, which is what a copy that passed has; that
        // fails the case instead of crashing it.
        EXPECT_STREQ(check.damage, test.damage) << test.what;
        EXPECT_FALSE(check.abi_stamp) << test.what << ": a refused file has no stamp";
    }
}

} // namespace

TEST(ElfFile, RefusesBrokenHeadersAndSegments)
{
    const ElfCopy good(Fixture("kit_stripped.so"));
    const ElfW(Ehdr) header = good.Header();
    // More than 4000 bytes make half the file longer than 2000, so the two cuts below are
    // different cases.
    ASSERT_GT(good.bytes.size(), 4000u);
    // The segment helpers step through the table by sizeof(ElfW(Phdr)), so the file's own entry
    // size has to agree.
    ASSERT_EQ(header.e_phentsize, sizeof(ElfW(Phdr)));
    const size_t size = good.bytes.size();

    auto with_header = [&](const std::function<void(ElfW(Ehdr)&)>& change) {
        ElfCopy copy = good;
        copy.Change<ElfW(Ehdr)>(0, change);
        return copy.bytes;
    };
    // SegmentAt takes the last header of the type, so for PT_LOAD this changes one segment and
    // leaves the others whole.
    auto with_segment = [&](uint32_t type, const std::function<void(ElfW(Phdr)&)>& change) {
        ElfCopy copy = good;
        copy.Change<ElfW(Phdr)>(copy.SegmentAt(type), change);
        return copy.bytes;
    };
    const std::string& image = good.bytes;
    const char* not_elf = "not an ELF file";
    const char* other_kind = "an ELF file of another class, byte order or version";
    const char* headers_outside = "its program headers do not lie in the file";
    const char* load_outside = "a loaded segment does not lie in the file";
    const char* dynamic_outside
        = "its dynamic section lies outside the file part of its loaded segments";
    ExpectRefused(good,
        {
            { "nothing at all", "", not_elf },
            { "its first byte", image.substr(0, 1), not_elf },
            { "its first 64 bytes, the ELF header alone", image.substr(0, 64), headers_outside },
            { "its first 2000 bytes", image.substr(0, 2000), load_outside },
            { "its first half", image.substr(0, size / 2), load_outside },
            { "a bad magic", with_header([](auto& changed) { changed.e_ident[EI_MAG1] = 'X'; }),
                not_elf },
            { "the other class", with_header([](auto& changed) {
                 // The two class values are 1 and 2, so XOR with 1 ^ 2 = 3 turns either into the
                 // other, whichever class the fixture was built for.
                 changed.e_ident[EI_CLASS] ^= ELFCLASS32 ^ ELFCLASS64;
             }),
                other_kind },
            { "the other byte order", with_header([](auto& changed) {
                 changed.e_ident[EI_DATA] ^= ELFDATA2LSB ^ ELFDATA2MSB;
             }),
                other_kind },
            { "another machine", with_header([](auto& changed) {
                 // Picks a machine that is not the fixture's own, so the case holds on x86-64 and
                 // AArch64 alike.
                 changed.e_machine = changed.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
             }),
                "an ELF file for another machine" },
            { "an executable", with_header([](auto& changed) { changed.e_type = ET_EXEC; }),
                "not a shared object" },
            { "program headers of another size",
                with_header([](auto& changed) { changed.e_phentsize++; }), headers_outside },
            { "no program headers", with_header([](auto& changed) { changed.e_phnum = 0; }),
                headers_outside },
            { "program headers running past the end",
                with_header([&](auto& changed) { changed.e_phoff = size - sizeof(ElfW(Phdr)); }),
                headers_outside },
            { "a loaded segment running past the end",
                with_segment(PT_LOAD,
                    [&](auto& segment) {
                        // Ends the segment 0x4000 bytes past the file: its offset plus this comes
                        // to size + 0x4000.
                        segment.p_filesz = size - segment.p_offset + 0x4000;
                        // Raised along with the file size; otherwise the segment would also have
                        // more bytes in the file than in memory, which is the next case and gives
                        // the same message.
                        segment.p_memsz = segment.p_filesz;
                    }),
                load_outside },
            { "a loaded segment with more bytes in the file than in memory",
                with_segment(
                    PT_LOAD, [](auto& segment) { segment.p_memsz = segment.p_filesz - 1; }),
                load_outside },
            { "no loaded segment",
                [&] {
                    ElfCopy copy = good;
                    // with_segment changes one header only, so all loaded segments are cleared
                    // here. They become PT_NULL, which is ignored, and keep their places, so the
                    // header table itself remains valid.
                    for (int i = 0; i < header.e_phnum; i++)
                        copy.Change<ElfW(Phdr)>(
                            header.e_phoff + i * sizeof(ElfW(Phdr)), [](auto& segment) {
                                if (segment.p_type == PT_LOAD)
                                    segment.p_type = PT_NULL;
                            });
                    return copy.bytes;
                }(),
                "it has no loaded segment" },
            { "a dynamic section past the end",
                with_segment(PT_DYNAMIC, [&](auto& segment) { segment.p_offset = size + 0x1000; }),
                dynamic_outside },
            { "a dynamic section outside every loaded segment",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_vaddr += 0x100000; }),
                dynamic_outside },
            { "a dynamic section too small for one entry",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_filesz = 4; }),
                dynamic_outside },
            { "no dynamic section",
                with_segment(PT_DYNAMIC, [](auto& segment) { segment.p_type = PT_NULL; }),
                "it has no dynamic section, or more than one" },
            { "two dynamic sections",
                with_segment(PT_GNU_STACK,
                    [&](auto& segment) {
                        // Overwrites the stack header with a copy of the dynamic one: both are
                        // good in themselves and the number of headers is unchanged, so only their
                        // being two can be refused.
                        segment = good.Get<ElfW(Phdr)>(good.SegmentAt(PT_DYNAMIC));
                    }),
                "it has no dynamic section, or more than one" },
            { "a note outside every loaded segment",
                with_segment(PT_NOTE, [](auto& segment) { segment.p_vaddr += 0x100000; }),
                "a note or thread-local segment lies outside its loaded segments" },
        });
}

TEST(ElfFile, RefusesDamagedDynamicTables)
{
    // One of these copies goes through load_add_on in ImageTests.cpp, where the dynamic loader
    // would have walked its chains for good; the dynamic loader would have crashed on most of
    // the others.
    for (const std::string& module : { GnuModule(), SysvModule() }) {
        ElfCheck whole = Check(ElfCopy(module).bytes);
        EXPECT_EQ(whole.damage, nullptr) << module << ": " << whole.damage;
        EXPECT_EQ(whole.abi_stamp, N_ABI_VERSION) << module << " carries the kit's stamp";
    }
    for (const char* name : { "kit_versioned.so", "kit_large.so" }) {
        ElfCheck whole = Check(ElfCopy(Fixture(name)).bytes);
        EXPECT_EQ(whole.damage, nullptr) << name << ": " << whole.damage;
        // A missing stamp is not damage: the file passes and the stamp is left empty.
        EXPECT_FALSE(whole.abi_stamp) << name << " has no stamp";
    }
    // In a child process, so that a check that walked a looping chain for good would fail the
    // test at the bound rather than hold it.
    const std::vector<DamagedCopy> cases = DamagedTables();
    ChildEnd end = RunInChild(
        [&] {
            // The mistakes are gathered as text and returned, since a gtest failure recorded in a
            // child process does not reach the parent's results. Every case is run, so one wrong
            // message does not hide the next.
            std::string wrong;
            for (const DamagedCopy& test : cases) {
                ElfCheck check = Check(test.bytes);
                // A null damage means the copy passed; a std::string cannot be made from null, and
                // "nothing" matches no expected text.
                std::string said = check.damage ? check.damage : "nothing";
                if (said != test.damage)
                    wrong += std::string(test.what) + ": said \"" + said + "\"; ";
            }
            return wrong;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

TEST(ElfFile, AnAbsoluteStampIsItsValue)
{
    // An absolute symbol names no bytes of the add-on; reading at its value as if it were an
    // address read the file's first bytes, and the stamp was their garbage.
    for (const std::string& module : { GnuModule(), SysvModule() }) {
        // The second stamp differs from this kit's version and must still come back as it is, with
        // no damage: the check reports the stamp and does not judge it.
        for (uint32_t stamp : { N_ABI_VERSION, N_ABI_VERSION + 1 }) {
            ElfCopy copy(module);
            // Changes the section index along with the value: with SHN_ABS the value is the number
            // itself, while in an ordinary section it would be the address where the stamp's bytes
            // lie.
            copy.Change<ElfW(Sym)>(copy.SymbolAt("nelk_module_abi"), [&](ElfW(Sym) & symbol) {
                symbol.st_shndx = SHN_ABS;
                symbol.st_value = stamp;
            });
            ElfCheck check = Check(copy.bytes);
            EXPECT_EQ(check.damage, nullptr) << module << ": " << check.damage;
            EXPECT_EQ(check.abi_stamp, stamp) << module << ", stamped " << stamp;
        }
    }
}
