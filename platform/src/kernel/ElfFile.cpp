#include "kernel/ElfFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <vector>

namespace nelk::detail {

bool MemoryReader::ReadInside(uint64_t offset, void* into, size_t length) const
{
    std::memcpy(into, bytes + offset, length);
    return true;
}

namespace {

typedef ElfW(Ehdr) FileHeader;
typedef ElfW(Phdr) ProgramHeader;

// The ELF machine this kit was built for. Where it is not known here, the dynamic loader's
// own check of the machine stands alone.
constexpr ElfW(Half) host_machine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__i386__)
    EM_386;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#elif defined(__powerpc__)
    EM_PPC;
#elif defined(__s390__)
    EM_S390;
#elif defined(__loongarch__)
    EM_LOONGARCH;
#else
    EM_NONE;
#endif
constexpr unsigned char host_class = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char host_byte_order
    = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

const char* const not_whole = "no whole ELF shared object for this machine";

// Whether [offset, offset + length) lies inside a file of size bytes, without overflow.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// Whether the file part of segment, as mapped, lies in the file part of a loaded segment:
// the dynamic loader reads such segments where they are mapped.
bool Mapped(const ProgramHeader& segment, const std::vector<ProgramHeader>& segments)
{
    if (segment.p_filesz == 0)
        return true;
    return std::any_of(segments.begin(), segments.end(), [&](const ProgramHeader& load) {
        return load.p_type == PT_LOAD && segment.p_vaddr >= load.p_vaddr
            && segment.p_filesz <= load.p_filesz
            && segment.p_vaddr - load.p_vaddr <= load.p_filesz - segment.p_filesz;
    });
}

// Whether file is a shared object for this process whose segments lie inside the file: what
// the dynamic loader maps or reads, it then finds there. Its program headers go to found.
bool LoadableImage(const ByteReader& file, std::vector<ProgramHeader>* found)
{
    FileHeader header;
    if (!file.Read(0, &header, sizeof header))
        return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != host_class
        || header.e_ident[EI_DATA] != host_byte_order || header.e_ident[EI_VERSION] != EV_CURRENT
        || header.e_version != EV_CURRENT || header.e_type != ET_DYN
        || (host_machine != EM_NONE && header.e_machine != host_machine))
        return false;
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0
        || header.e_phnum == PN_XNUM
        || !InsideFile(
            header.e_phoff, uint64_t(header.e_phnum) * sizeof(ProgramHeader), file.Size()))
        return false;

    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!file.Read(header.e_phoff, segments.data(), segments.size() * sizeof(ProgramHeader)))
        return false;
    int loads = 0;
    int dynamics = 0;
    for (const ProgramHeader& segment : segments) {
        switch (segment.p_type) {
        case PT_LOAD:
            if (segment.p_filesz > segment.p_memsz
                || !InsideFile(segment.p_offset, segment.p_filesz, file.Size()))
                return false;
            loads++;
            break;
        case PT_DYNAMIC:
            if (segment.p_filesz < sizeof(ElfW(Dyn))
                || !InsideFile(segment.p_offset, segment.p_filesz, file.Size())
                || !Mapped(segment, segments))
                return false;
            dynamics++;
            break;
        case PT_NOTE:
        case PT_GNU_PROPERTY:
        case PT_TLS:
            if (!Mapped(segment, segments))
                return false;
            break;
        default:
            break;
        }
    }
    if (loads == 0 || dynamics != 1)
        return false;
    found->swap(segments);
    return true;
}

// An add-on's file as it will be mapped: its loaded segments, through which addresses are
// read from the file, and the dynamic symbol table, read the way the dynamic loader reads it,
// through the hash table of the dynamic segment. Every read is checked against the file, so
// an add-on whose tables point anywhere else reads as one without the symbol.
class MappedFile {
public:
    MappedFile(const ByteReader& file, const std::vector<ProgramHeader>& segments)
        : file(file)
        , segments(segments)
    {
    }

    // The address of an object that the image defines and exports under name, with at least
    // length bytes in the file or zero-filled after it; false when it has none.
    bool FindObject(const char* name, size_t length, ElfW(Addr) * address)
    {
        if (!ReadDynamic())
            return false;
        ElfW(Sym) symbol;
        if (!(gnu_hash ? FindGnu(name, &symbol) : FindSysv(name, &symbol)))
            return false;
        unsigned char kind = ELF64_ST_TYPE(symbol.st_info);
        unsigned char binding = ELF64_ST_BIND(symbol.st_info);
        if (symbol.st_shndx == SHN_UNDEF || kind != STT_OBJECT || symbol.st_size < length
            || (binding != STB_GLOBAL && binding != STB_WEAK))
            return false;
        *address = symbol.st_value;
        return true;
    }

    // Reads length bytes at a loaded address: from the file, or zeros where the segment holds
    // more in memory than in the file.
    bool ReadAddress(ElfW(Addr) address, void* into, size_t length)
    {
        for (const ProgramHeader& load : segments) {
            if (load.p_type != PT_LOAD || address < load.p_vaddr
                || !InsideFile(address - load.p_vaddr, length, load.p_memsz))
                continue;
            uint64_t offset = address - load.p_vaddr;
            if (offset + length <= load.p_filesz)
                return file.Read(load.p_offset + offset, into, length);
            if (offset >= load.p_filesz) {
                std::memset(into, 0, length);
                return true;
            }
            return false;
        }
        return false;
    }

private:
    bool ReadDynamic()
    {
        for (const ProgramHeader& segment : segments) {
            if (segment.p_type != PT_DYNAMIC)
                continue;
            std::vector<ElfW(Dyn)> entries(
                std::min<uint64_t>(segment.p_filesz / sizeof(ElfW(Dyn)), 4096));
            if (!file.Read(segment.p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn))))
                return false;
            for (const ElfW(Dyn) & entry : entries) {
                switch (entry.d_tag) {
                case DT_SYMTAB:
                    symbols = entry.d_un.d_ptr;
                    break;
                case DT_STRTAB:
                    strings = entry.d_un.d_ptr;
                    break;
                case DT_STRSZ:
                    strings_size = entry.d_un.d_val;
                    break;
                case DT_SYMENT:
                    symbol_size = entry.d_un.d_val;
                    break;
                case DT_HASH:
                    sysv_hash = entry.d_un.d_ptr;
                    break;
                case DT_GNU_HASH:
                    gnu_hash = entry.d_un.d_ptr;
                    break;
                default:
                    break;
                }
                if (entry.d_tag == DT_NULL)
                    break;
            }
        }
        return symbols && strings && symbol_size == sizeof(ElfW(Sym)) && (gnu_hash || sysv_hash);
    }

    uint32_t Word(ElfW(Addr) address, bool* ok)
    {
        uint32_t word = 0;
        *ok = *ok && ReadAddress(address, &word, sizeof word);
        return word;
    }

    // Whether symbol number index is called name; it is read into symbol.
    bool Named(uint32_t index, const char* name, ElfW(Sym) * symbol)
    {
        if (!ReadAddress(symbols + ElfW(Addr)(index) * sizeof(ElfW(Sym)), symbol, sizeof *symbol))
            return false;
        size_t length = std::strlen(name) + 1;
        if (!InsideFile(symbol->st_name, length, strings_size))
            return false;
        std::vector<char> text(length);
        return ReadAddress(strings + symbol->st_name, text.data(), length)
            && std::memcmp(text.data(), name, length) == 0;
    }

    // NOTE: every walk along a chain is bounded, so that a table whose chains loop ends.
    static constexpr uint32_t longest_chain = 1 << 20;

    bool FindGnu(const char* name, ElfW(Sym) * symbol)
    {
        uint32_t hash = 5381;
        for (const char* c = name; *c; c++)
            hash = hash * 33 + uint8_t(*c);
        bool ok = true;
        uint32_t buckets = Word(gnu_hash, &ok);
        uint32_t first = Word(gnu_hash + 4, &ok);
        uint32_t bloom_words = Word(gnu_hash + 8, &ok);
        if (!ok || buckets == 0)
            return false;
        ElfW(Addr) bucket_table = gnu_hash + 16 + ElfW(Addr)(bloom_words) * sizeof(ElfW(Addr));
        ElfW(Addr) chains = bucket_table + ElfW(Addr)(buckets) * 4;
        uint32_t index = Word(bucket_table + ElfW(Addr)(hash % buckets) * 4, &ok);
        if (!ok || index < first)
            return false;
        for (uint32_t step = 0; step < longest_chain; step++, index++) {
            uint32_t chained = Word(chains + ElfW(Addr)(index - first) * 4, &ok);
            if (!ok)
                return false;
            if ((chained | 1) == (hash | 1) && Named(index, name, symbol))
                return true;
            if (chained & 1)
                return false;
        }
        return false;
    }

    bool FindSysv(const char* name, ElfW(Sym) * symbol)
    {
        uint32_t hash = 0;
        for (const char* c = name; *c; c++) {
            hash = (hash << 4) + uint8_t(*c);
            uint32_t high = hash & 0xf0000000u;
            hash ^= high >> 24;
            hash &= ~high;
        }
        bool ok = true;
        uint32_t buckets = Word(sysv_hash, &ok);
        if (!ok || buckets == 0)
            return false;
        ElfW(Addr) chains = sysv_hash + 8 + ElfW(Addr)(buckets) * 4;
        uint32_t index = Word(sysv_hash + 8 + ElfW(Addr)(hash % buckets) * 4, &ok);
        for (uint32_t step = 0; ok && index != STN_UNDEF && step < longest_chain; step++) {
            if (Named(index, name, symbol))
                return true;
            index = Word(chains + ElfW(Addr)(index) * 4, &ok);
        }
        return false;
    }

    const ByteReader& file;
    const std::vector<ProgramHeader>& segments;
    ElfW(Addr) symbols = 0;
    ElfW(Addr) strings = 0;
    uint64_t strings_size = 0;
    uint64_t symbol_size = 0;
    ElfW(Addr) sysv_hash = 0;
    ElfW(Addr) gnu_hash = 0;
};

// The ABI stamp of a module, read from its file before any of it is mapped. Nullopt for an
// add-on without one.
std::optional<uint64_t> AbiStamp(const ByteReader& file, const std::vector<ProgramHeader>& segments)
{
    MappedFile mapped(file, segments);
    ElfW(Addr) address = 0;
    uint32_t stamp = 0;
    if (!mapped.FindObject("nelk_module_abi", sizeof stamp, &address)
        || !mapped.ReadAddress(address, &stamp, sizeof stamp))
        return std::nullopt;
    return stamp;
}

} // namespace

ElfCheck CheckElfFile(const ByteReader& file)
{
    ElfCheck check;
    std::vector<ProgramHeader> segments;
    if (!LoadableImage(file, &segments)) {
        check.damage = not_whole;
        return check;
    }
    check.abi_stamp = AbiStamp(file, segments);
    return check;
}

} // namespace nelk::detail
