// The checks an add-on's file passes before the dynamic loader may map it, and the one value the
// kit reads from it, its ABI stamp (nelk/module.h). They are pure: they see the file only through
// a ByteReader, whose every read is bounded by the file's size, so they run the same on a file
// and on bytes in memory, and no field of the file can make them read anywhere else.
//
// A file passes when it is a shared object for this process and what the dynamic loader maps or
// reads, it finds there: the program headers and the loaded segments inside the file; the
// dynamic section, its hash tables, symbols, symbol versions and strings inside the file part of
// a loaded segment; every index they hold inside the table it indexes, every name inside the
// string table, and every chain of a hash table ending within the table. The dynamic loader
// trusts all of these: a file that lies in one makes it map past the file's end (SIGBUS), read
// past its mappings (SIGSEGV) or walk a looping chain for good. Not checked: the relocations,
// which the dynamic loader applies as they say, and the code, which runs in the process anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nelk::detail {

// The bytes of a file, read at an offset. A read that would reach past Size() fails without
// reading: that bound is checked here, once, for every reader.
class ByteReader {
public:
    explicit ByteReader(uint64_t size)
        : size(size)
    {
    }
    uint64_t Size() const { return size; }
    // Whether length bytes at offset were read into into.
    bool Read(uint64_t offset, void* into, size_t length) const
    {
        return offset <= size && length <= size - offset && ReadInside(offset, into, length);
    }

protected:
    ~ByteReader() = default;
    // Reads bytes that lie inside the file.
    virtual bool ReadInside(uint64_t offset, void* into, size_t length) const = 0;

private:
    uint64_t size;
};

// Bytes held in memory, for a file read whole, or a test's.
class MemoryReader final : public ByteReader {
public:
    MemoryReader(const void* bytes, size_t size)
        : ByteReader(size)
        , bytes(static_cast<const unsigned char*>(bytes))
    {
    }

private:
    bool ReadInside(uint64_t offset, void* into, size_t length) const override;

    const unsigned char* bytes;
};

// What the checks found in a file.
struct ElfCheck {
    // What makes the file no add-on for this process, in a few words for a report; nullptr
    // when the file passed.
    const char* damage = nullptr;
    // The add-on's ABI stamp, when it passed and carries one.
    std::optional<uint64_t> abi_stamp;
    // The file does not even begin as an ELF object (a module's settings, a note).
    bool not_elf = false;
};

// The reason given for a file that does not begin as an ELF object.
inline constexpr const char* not_an_elf_file = "not an ELF file";

ElfCheck CheckElfFile(const ByteReader& file);

} // namespace nelk::detail
