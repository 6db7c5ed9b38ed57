#include "kernel/ElfFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <new>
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
typedef ElfW(Addr) Address;
typedef ElfW(Sym) Symbol;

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

constexpr uint64_t word = sizeof(uint32_t);

// Whether [offset, offset + length) lies inside a span of size bytes, without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size)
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
            && Inside(segment.p_vaddr - load.p_vaddr, segment.p_filesz, load.p_filesz);
    });
}

uint32_t GnuHash(const char* name)
{
    uint32_t hash = 5381;
    for (const char* c = name; *c; c++)
        hash = hash * 33 + uint8_t(*c);
    return hash;
}

uint32_t SysvHash(const char* name)
{
    uint32_t hash = 0;
    for (const char* c = name; *c; c++) {
        hash = (hash << 4) + uint8_t(*c);
        uint32_t high = hash & 0xf0000000u;
        hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

// Where a span of loaded addresses lies in the file: its offset, and how many bytes of the
// file part of its segment follow its start.
struct FileSpan {
    uint64_t offset;
    uint64_t room;
};

// A span of addresses [start, end) that one of the tables takes, to tell whether two overlap.
struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
    bool Overlaps(const Extent& other) const { return start < other.end && other.start < end; }
};

// What the dynamic section says of the tables the dynamic loader reads.
struct DynamicTables {
    Address symbols = 0;
    Address strings = 0;
    uint64_t strings_size = 0;
    std::optional<uint64_t> symbol_size;
    Address sysv_hash = 0;
    Address gnu_hash = 0;
    Address versions = 0;
    Address version_needs = 0;
    uint64_t version_need_count = 0;
    Address version_definitions = 0;
    uint64_t version_definition_count = 0;
    // Offsets into the string table: library names and search paths.
    std::vector<uint64_t> names;
};

// An add-on's file as the dynamic loader will map it, and the checks of everything it reads
// there. Addresses are read through the loaded segments, as the dynamic loader reads them,
// and the tables are checked in the order that each one bounds the next: the dynamic section
// names them, the hash tables count the symbols, the symbols index the strings.
class ElfFile {
public:
    explicit ElfFile(const ByteReader& file)
        : file(file)
    {
    }

    const char* Check();
    std::optional<uint64_t> AbiStamp() const;

private:
    const char* CheckHeader();
    const char* CheckSegments();
    const char* ReadDynamic();
    const char* CheckStrings();
    const char* CheckGnuHash();
    const char* CheckSysvHash();
    const char* CheckSymbols();
    template <class Record, class Visit>
    bool WalkRecords(uint64_t at, uint64_t count, ElfW(Word) Record::*next, Visit visit) const;
    const char* CheckVersionLists(uint32_t* highest);
    const char* CheckVersions();

    std::optional<FileSpan> Span(uint64_t address, uint64_t length) const;
    // Reads length bytes at a loaded address from the file part of its segment.
    bool ReadMapped(uint64_t address, void* into, uint64_t length) const
    {
        std::optional<FileSpan> span = Span(address, length);
        return span && file.Read(span->offset, into, size_t(length));
    }
    // Whether a table of count entries of size bytes at a loaded address lies in the file part
    // of a loaded segment. Checked before a table is read, so that a count in the file never
    // makes a vector larger than the file.
    bool Holds(uint64_t address, uint64_t count, uint64_t size) const
    {
        return count <= file.Size() / size && Span(address, count * size);
    }
    template <class Entry, class Visit>
    bool EachEntry(uint64_t address, uint64_t count, Visit visit) const;
    template <class Entry>
    bool ReadTable(uint64_t address, uint64_t count, std::vector<Entry>* entries) const
    {
        if (!Holds(address, count, sizeof(Entry)))
            return false;
        entries->resize(size_t(count));
        return ReadMapped(address, entries->data(), count * sizeof(Entry));
    }
    bool Named(uint32_t index, const char* name, Symbol* symbol) const;
    std::optional<Symbol> FindGnu(const char* name) const;
    std::optional<Symbol> FindSysv(const char* name) const;

    const ByteReader& file;
    FileHeader header {};
    std::vector<ProgramHeader> segments;
    DynamicTables tables;
    // Counted by the hash tables.
    uint64_t symbol_count = 0;
    std::vector<uint32_t> gnu_buckets;
    uint64_t gnu_chains = 0; // the address of the GNU hash table's chains
    uint32_t gnu_first = 0; // the first symbol that the GNU hash table holds
    std::vector<uint32_t> sysv_words; // the System V hash table's buckets, then its chains
    uint32_t sysv_bucket_count = 0;
    Extent hash_extents[2];
};

const char* ElfFile::Check()
{
    for (auto step : { &ElfFile::CheckHeader, &ElfFile::CheckSegments, &ElfFile::ReadDynamic,
             &ElfFile::CheckStrings, &ElfFile::CheckGnuHash, &ElfFile::CheckSysvHash,
             &ElfFile::CheckSymbols, &ElfFile::CheckVersions }) {
        if (const char* damage = (this->*step)())
            return damage;
    }
    return nullptr;
}

const char* ElfFile::CheckHeader()
{
    if (!file.Read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return not_an_elf_file;
    if (header.e_ident[EI_CLASS] != host_class || header.e_ident[EI_DATA] != host_byte_order
        || header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
        return "an ELF file of another class, byte order or version";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (host_machine != EM_NONE && header.e_machine != host_machine)
        return "an ELF file for another machine";
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0
        || header.e_phnum == PN_XNUM
        || !Inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(ProgramHeader), file.Size()))
        return "its program headers do not lie in the file";
    segments.resize(header.e_phnum);
    if (!file.Read(header.e_phoff, segments.data(), segments.size() * sizeof(ProgramHeader)))
        return "its program headers do not lie in the file";
    return nullptr;
}

// What the dynamic loader maps, it finds in the file; what it reads where it mapped it, it
// finds in the file part of a loaded segment.
const char* ElfFile::CheckSegments()
{
    int loads = 0;
    for (const ProgramHeader& load : segments) {
        if (load.p_type != PT_LOAD)
            continue;
        if (load.p_filesz > load.p_memsz || !Inside(load.p_offset, load.p_filesz, file.Size()))
            return "a loaded segment does not lie in the file";
        loads++;
    }
    if (loads == 0)
        return "it has no loaded segment";
    int dynamics = 0;
    for (const ProgramHeader& segment : segments) {
        switch (segment.p_type) {
        case PT_DYNAMIC:
            if (segment.p_filesz < sizeof(ElfW(Dyn))
                || !Inside(segment.p_offset, segment.p_filesz, file.Size())
                || !Mapped(segment, segments))
                return "its dynamic section lies outside the file part of its loaded segments";
            dynamics++;
            break;
        case PT_NOTE:
        case PT_GNU_PROPERTY:
        case PT_TLS:
            if (!Mapped(segment, segments))
                return "a note or thread-local segment lies outside its loaded segments";
            break;
        default:
            break;
        }
    }
    if (dynamics != 1)
        return "it has no dynamic section, or more than one";
    return nullptr;
}

std::optional<FileSpan> ElfFile::Span(uint64_t address, uint64_t length) const
{
    for (const ProgramHeader& load : segments) {
        if (load.p_type == PT_LOAD && address >= load.p_vaddr
            && Inside(address - load.p_vaddr, length, load.p_filesz))
            return FileSpan { load.p_offset + (address - load.p_vaddr),
                load.p_filesz - (address - load.p_vaddr) };
    }
    return std::nullopt;
}

// The dynamic loader reads the section's entries up to the first DT_NULL, where it is mapped;
// the last entry of a tag is the one it keeps.
const char* ElfFile::ReadDynamic()
{
    auto segment = std::find_if(segments.begin(), segments.end(),
        [](const ProgramHeader& one) { return one.p_type == PT_DYNAMIC; });
    std::vector<ElfW(Dyn)> entries;
    if (!ReadTable(segment->p_vaddr, segment->p_filesz / sizeof(ElfW(Dyn)), &entries))
        return "its dynamic section lies outside the file part of its loaded segments";
    auto end = std::find_if(entries.begin(), entries.end(),
        [](const ElfW(Dyn) & entry) { return entry.d_tag == DT_NULL; });
    if (end == entries.end())
        return "its dynamic section has no end";
    for (auto entry = entries.begin(); entry != end; entry++) {
        uint64_t value = entry->d_un.d_val;
        switch (entry->d_tag) {
        case DT_SYMTAB:
            tables.symbols = value;
            break;
        case DT_STRTAB:
            tables.strings = value;
            break;
        case DT_STRSZ:
            tables.strings_size = value;
            break;
        case DT_SYMENT:
            tables.symbol_size = value;
            break;
        case DT_HASH:
            tables.sysv_hash = value;
            break;
        case DT_GNU_HASH:
            tables.gnu_hash = value;
            break;
        case DT_VERSYM:
            tables.versions = value;
            break;
        case DT_VERNEED:
            tables.version_needs = value;
            break;
        case DT_VERNEEDNUM:
            tables.version_need_count = value;
            break;
        case DT_VERDEF:
            tables.version_definitions = value;
            break;
        case DT_VERDEFNUM:
            tables.version_definition_count = value;
            break;
        case DT_NEEDED:
        case DT_SONAME:
        case DT_RPATH:
        case DT_RUNPATH:
        case DT_AUXILIARY:
        case DT_FILTER:
            tables.names.push_back(value);
            break;
        default:
            break;
        }
    }
    if (!tables.symbols || !tables.strings || !(tables.gnu_hash || tables.sysv_hash))
        return "its dynamic section names no symbol table, string table or hash table";
    if (tables.symbol_size && *tables.symbol_size != sizeof(Symbol))
        return "its symbols are not of the size of this machine's";
    return nullptr;
}

// Every name ends inside the table, so that no name the dynamic loader reads runs past it.
const char* ElfFile::CheckStrings()
{
    char last = 1;
    if (tables.strings_size == 0 || !Span(tables.strings, tables.strings_size))
        return "its string table lies outside the file part of its loaded segments";
    if (!ReadMapped(tables.strings + tables.strings_size - 1, &last, 1) || last != '\0')
        return "its string table does not end with a NUL";
    for (uint64_t name : tables.names) {
        if (name >= tables.strings_size)
            return "its dynamic section names a string past its string table";
    }
    return nullptr;
}

// The GNU hash table: a header, a bloom filter of a power of two words (the dynamic loader
// masks a hash with its count less one), the buckets, each the first symbol of its chain,
// and the chains, one word per symbol from the first hashed one, the last of each chain
// marked by its low bit. The chains, and so the symbols, end where the last chain ends.
const char* ElfFile::CheckGnuHash()
{
    if (!tables.gnu_hash)
        return nullptr;
    const char* outside = "its GNU hash table lies outside the file part of its loaded segments";
    uint32_t head[4];
    if (!ReadMapped(tables.gnu_hash, head, sizeof head))
        return outside;
    uint32_t bucket_count = head[0];
    uint32_t bloom_words = head[2];
    gnu_first = head[1];
    if (bucket_count == 0)
        return "its GNU hash table has no buckets";
    if (!std::has_single_bit(bloom_words))
        return "its GNU hash table's bloom filter is not a power of two words";
    uint64_t buckets = tables.gnu_hash + sizeof head + uint64_t(bloom_words) * sizeof(Address);
    if (!ReadTable(buckets, bucket_count, &gnu_buckets))
        return outside;
    gnu_chains = buckets + bucket_count * word;
    std::optional<FileSpan> chains = Span(gnu_chains, 0);
    if (!chains)
        return outside;
    // NOTE: the chains are read a block of words at a time, and the walks together read no
    // more words than the segment holds, so that buckets which share a chain cost no more
    // than one walk of the whole file.
    const uint64_t chain_words = chains->room / word;
    uint32_t block[256];
    uint64_t block_start = 0;
    uint64_t block_size = 0;
    auto chain_word = [&](uint64_t index, uint32_t* into) {
        if (index < block_start || index - block_start >= block_size) {
            block_start = index;
            block_size = std::min<uint64_t>(std::size(block), chain_words - index);
            if (!file.Read(chains->offset + index * word, block, size_t(block_size * word)))
                return false;
        }
        *into = block[index - block_start];
        return true;
    };
    uint64_t left = chain_words;
    uint64_t end = gnu_first;
    for (uint32_t bucket : gnu_buckets) {
        if (bucket == 0)
            continue;
        if (bucket < gnu_first)
            return "a bucket of its GNU hash table names a symbol it does not hash";
        for (uint64_t index = bucket - gnu_first, chained = 0; !(chained & 1); index++) {
            uint32_t read = 0;
            if (index >= chain_words || left-- == 0)
                return "a chain of its GNU hash table runs past its loaded segment";
            if (!chain_word(index, &read))
                return outside;
            chained = read;
            end = std::max(end, gnu_first + index + 1);
        }
    }
    symbol_count = std::max(symbol_count, end);
    hash_extents[0] = { tables.gnu_hash, gnu_chains + (end - gnu_first) * word };
    return nullptr;
}

// The System V hash table: the counts of buckets and of chains, which is the count of
// symbols, then the buckets and the chains, each a symbol's index. The dynamic loader walks a
// chain to STN_UNDEF; every symbol is in one chain, so walks that together take more steps
// than there are symbols go round a loop.
const char* ElfFile::CheckSysvHash()
{
    if (!tables.sysv_hash)
        return nullptr;
    uint32_t counts[2];
    if (!ReadMapped(tables.sysv_hash, counts, sizeof counts)
        || !ReadTable(
            tables.sysv_hash + sizeof counts, uint64_t(counts[0]) + counts[1], &sysv_words))
        return "its System V hash table lies outside the file part of its loaded segments";
    if (counts[0] == 0)
        return "its System V hash table has no buckets";
    sysv_bucket_count = counts[0];
    const uint32_t* chains = sysv_words.data() + counts[0];
    uint64_t steps = 0;
    for (uint32_t bucket = 0; bucket < counts[0]; bucket++) {
        for (uint32_t index = sysv_words[bucket]; index != STN_UNDEF; index = chains[index]) {
            if (index >= counts[1])
                return "its System V hash table names a symbol past its symbol table";
            if (++steps > counts[1])
                return "a chain of its System V hash table loops";
        }
    }
    symbol_count = std::max<uint64_t>(symbol_count, counts[1]);
    hash_extents[1] = { tables.sysv_hash, tables.sysv_hash + (sysv_words.size() + 2) * word };
    return nullptr;
}

// Whether visit holds for each of the count entries of a table at a loaded address, read a
// block at a time.
template <class Entry, class Visit>
bool ElfFile::EachEntry(uint64_t address, uint64_t count, Visit visit) const
{
    if (!Holds(address, count, sizeof(Entry)))
        return false;
    Entry block[4096 / sizeof(Entry)];
    for (uint64_t first = 0; first < count; first += std::size(block)) {
        uint64_t in_block = std::min<uint64_t>(std::size(block), count - first);
        if (!ReadMapped(address + first * sizeof(Entry), block, in_block * sizeof(Entry)))
            return false;
        if (!std::all_of(block, block + in_block, visit))
            return false;
    }
    return true;
}

// Every symbol that a hash table counts lies in the file part of a loaded segment, and its
// name in the string table.
const char* ElfFile::CheckSymbols()
{
    if (!Holds(tables.symbols, symbol_count, sizeof(Symbol)))
        return "its symbol table lies outside the file part of its loaded segments";
    Extent extent { tables.symbols, tables.symbols + symbol_count * sizeof(Symbol) };
    if (extent.Overlaps(hash_extents[0]))
        return "its GNU hash table overlaps its symbol table";
    if (extent.Overlaps(hash_extents[1]))
        return "its System V hash table overlaps its symbol table";
    auto named = [&](const Symbol& symbol) { return symbol.st_name < tables.strings_size; };
    if (!EachEntry<Symbol>(tables.symbols, symbol_count, named))
        return "a symbol's name lies past its string table";
    return nullptr;
}

// Walks a list of records as the dynamic loader does, from one at address at to one whose
// next field is 0, each found at the previous one's address plus its next field. visit checks
// each record; the walk fails when a record lies outside the file part of the loaded
// segments, visit fails, or count records pass without the last.
template <class Record, class Visit>
bool ElfFile::WalkRecords(uint64_t at, uint64_t count, ElfW(Word) Record::*next, Visit visit) const
{
    for (uint64_t walked = 0; walked < count; walked++) {
        Record record;
        if (!ReadMapped(at, &record, sizeof record) || !visit(at, record))
            return false;
        if (record.*next == 0)
            return true;
        at += record.*next;
    }
    return false;
}

// The versions the add-on needs from each library, and those it defines: the dynamic loader
// walks both lists, reading the names of their entries and keeping the highest version
// index, and walks the entries of each need.
const char* ElfFile::CheckVersionLists(uint32_t* highest)
{
    auto named = [&](uint64_t name) { return name < tables.strings_size; };
    auto needed_version = [&](uint64_t, const ElfW(Vernaux) & entry) {
        *highest = std::max<uint32_t>(*highest, entry.vna_other & 0x7fff);
        return named(entry.vna_name);
    };
    auto need = [&](uint64_t at, const ElfW(Verneed) & library) {
        return library.vn_version == 1 && named(library.vn_file)
            && WalkRecords<ElfW(Vernaux)>(
                at + library.vn_aux, library.vn_cnt, &ElfW(Vernaux)::vna_next, needed_version);
    };
    auto definition = [&](uint64_t at, const ElfW(Verdef) & version) {
        ElfW(Verdaux) first;
        *highest = std::max<uint32_t>(*highest, version.vd_ndx & 0x7fff);
        return version.vd_version == 1 && version.vd_cnt > 0
            && ReadMapped(at + version.vd_aux, &first, sizeof first) && named(first.vda_name);
    };
    if (tables.version_needs
        && !WalkRecords<ElfW(Verneed)>(
            tables.version_needs, tables.version_need_count, &ElfW(Verneed)::vn_next, need))
        return "its version needs lie outside its loaded segments or its strings";
    if (tables.version_definitions
        && !WalkRecords<ElfW(Verdef)>(tables.version_definitions, tables.version_definition_count,
            &ElfW(Verdef)::vd_next, definition))
        return "its version definitions lie outside its loaded segments or its strings";
    return nullptr;
}

// Each symbol's version indexes the versions the add-on defines or needs, which the dynamic
// loader holds in an array of the highest index's size.
const char* ElfFile::CheckVersions()
{
    uint32_t highest = 0;
    if (const char* damage = CheckVersionLists(&highest))
        return damage;
    if (!tables.versions)
        return nullptr;
    if (!Holds(tables.versions, symbol_count, sizeof(ElfW(Half))))
        return "its symbol versions lie outside the file part of its loaded segments";
    auto known = [&](ElfW(Half) version) { return highest > 0 && (version & 0x7fff) <= highest; };
    if (!EachEntry<ElfW(Half)>(tables.versions, symbol_count, known))
        return "a symbol's version is one it neither defines nor needs";
    return nullptr;
}

// Whether symbol number index is called name; it is read into symbol.
bool ElfFile::Named(uint32_t index, const char* name, Symbol* symbol) const
{
    size_t length = std::strlen(name) + 1;
    if (!ReadMapped(tables.symbols + uint64_t(index) * sizeof(Symbol), symbol, sizeof *symbol)
        || !Inside(symbol->st_name, length, tables.strings_size))
        return false;
    std::vector<char> text(length);
    return ReadMapped(tables.strings + symbol->st_name, text.data(), length)
        && std::memcmp(text.data(), name, length) == 0;
}

// Lookups through the hash tables, as the dynamic loader looks up; every index they meet was
// checked, and every chain they walk ends.
std::optional<Symbol> ElfFile::FindGnu(const char* name) const
{
    uint32_t hash = GnuHash(name);
    uint32_t index = gnu_buckets[hash % gnu_buckets.size()];
    if (index == 0)
        return std::nullopt;
    Symbol symbol;
    for (uint32_t chained = 0; !(chained & 1); index++) {
        if (!ReadMapped(gnu_chains + uint64_t(index - gnu_first) * word, &chained, word))
            return std::nullopt;
        if ((chained | 1) == (hash | 1) && Named(index, name, &symbol))
            return symbol;
    }
    return std::nullopt;
}

std::optional<Symbol> ElfFile::FindSysv(const char* name) const
{
    const uint32_t* chains = sysv_words.data() + sysv_bucket_count;
    Symbol symbol;
    for (uint32_t index = sysv_words[SysvHash(name) % sysv_bucket_count]; index != STN_UNDEF;
         index = chains[index]) {
        if (Named(index, name, &symbol))
            return symbol;
    }
    return std::nullopt;
}

// The stamp is an object of four bytes that the add-on defines and exports, read from the
// file or from the zeros after a segment's file part. An absolute symbol names no bytes of
// the add-on: its value is the stamp.
std::optional<uint64_t> ElfFile::AbiStamp() const
{
    const char* name = "nelk_module_abi";
    std::optional<Symbol> symbol = tables.gnu_hash ? FindGnu(name) : FindSysv(name);
    if (!symbol || symbol->st_shndx == SHN_UNDEF)
        return std::nullopt;
    unsigned char binding = ELF64_ST_BIND(symbol->st_info);
    if (binding != STB_GLOBAL && binding != STB_WEAK)
        return std::nullopt;
    if (symbol->st_shndx == SHN_ABS)
        return symbol->st_value;
    uint32_t stamp = 0;
    if (ELF64_ST_TYPE(symbol->st_info) != STT_OBJECT || symbol->st_size < sizeof stamp)
        return std::nullopt;
    for (const ProgramHeader& load : segments) {
        uint64_t offset = symbol->st_value - load.p_vaddr;
        if (load.p_type != PT_LOAD || symbol->st_value < load.p_vaddr
            || !Inside(offset, sizeof stamp, load.p_memsz))
            continue;
        if (Inside(offset, sizeof stamp, load.p_filesz))
            return file.Read(load.p_offset + offset, &stamp, sizeof stamp)
                ? std::optional<uint64_t>(stamp)
                : std::nullopt;
        return offset >= load.p_filesz ? std::optional<uint64_t>(0) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

ElfCheck CheckElfFile(const ByteReader& file)
{
    ElfCheck check;
    // A file that cannot be checked for want of memory is no add-on either: the kit throws
    // nothing at its callers.
    try {
        ElfFile elf(file);
        check.damage = elf.Check();
        check.not_elf = check.damage == not_an_elf_file;
        if (!check.damage)
            check.abi_stamp = elf.AbiStamp();
    } catch (const std::bad_alloc&) {
        check.damage = "there was no memory to check it";
    }
    return check;
}

} // namespace nelk::detail
