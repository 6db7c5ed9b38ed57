// Copies of good modules whose dynamic tables lie: each changes a field that the dynamic loader
// trusts, found by reading the good file. Before the loader checked these tables, most of them
// crashed the dynamic loader inside load_add_on (SIGSEGV), and a looping chain held it for good;
// the rest loaded as if nothing were wrong.
#pragma once

#include "ElfCopy.h"

#include <vector>

// One case: what names the change for a failure message, bytes is the whole file after it, and
// damage is matched as exact text, so rewording a message in the loader's checks means changing it
// here too. The cases below are filled by position, so the order of the fields counts.
struct DamagedCopy {
    const char* what;
    std::string bytes;
    const char* damage; // what the loader's checks say of it
};

// The modules the copies are made from, built as authors build them, with either kind of hash
// table.
inline std::string GnuModule()
{
    return std::string(NELK_FIXTURE_DIR) + "/kit_authored_same_gnu.so";
}
inline std::string SysvModule()
{
    return std::string(NELK_FIXTURE_DIR) + "/kit_authored_same_sysv.so";
}
// One that defines versions of its own, and needs versions of three libraries.
inline std::string VersionedModule()
{
    return std::string(NELK_FIXTURE_DIR) + "/kit_versioned.so";
}

// Reads the three good modules once, works out the table offsets on them, and gives each case its
// own changed copy, so no damage carries over to the next case. The offsets stay right for the
// copies because a change overwrites bytes in place and never moves anything.
inline std::vector<DamagedCopy> DamagedTables()
{
    const ElfCopy gnu(GnuModule());
    const ElfCopy sysv(SysvModule());
    const ElfCopy versioned(VersionedModule());
    const size_t word = 4;
    const size_t address_size = sizeof(ElfW(Addr));
    const ElfW(Addr) far_away = 0x7fff0000;
    // Serves in turn as a symbol index, an offset into the string table and the byte distance to a
    // next version record. As a distance it is 1 GiB, far beyond the end of a small module.
    const uint32_t far_index = 0x40000000;

    // The GNU hash table: buckets, first hashed symbol, bloom words and shift, then the bloom
    // filter, the buckets and the chains.
    const size_t gnu_hash = gnu.TableAt(DT_GNU_HASH);
    const uint32_t bloom_words = gnu.Get<uint32_t>(gnu_hash + 2 * word);
    const size_t bloom = gnu_hash + 4 * word;
    // With 2 bloom words of 8 bytes and 3 buckets, the filter starts 16 bytes into the table, the
    // buckets at 32 and the chains at 44.
    const size_t gnu_buckets = bloom + bloom_words * address_size;
    const size_t gnu_chains = gnu_buckets + gnu.Get<uint32_t>(gnu_hash) * word;
    // The System V hash table: buckets and chains, counted, then each in turn.
    const size_t sysv_hash = sysv.TableAt(DT_HASH);
    const uint32_t sysv_bucket_count = sysv.Get<uint32_t>(sysv_hash);
    // The chain count is also the number of symbols, as this table has one chain word for each;
    // with 3 buckets the chains start 8 + 12 = 20 bytes in.
    const uint32_t sysv_chain_count = sysv.Get<uint32_t>(sysv_hash + word);
    const size_t sysv_buckets = sysv_hash + 2 * word;
    const size_t sysv_chains = sysv_buckets + sysv_bucket_count * word;

    auto changed = [](const ElfCopy& good, const std::function<void(ElfCopy&)>& change) {
        ElfCopy copy = good;
        change(copy);
        return copy.bytes;
    };
    auto with_word = [&](const ElfCopy& good, size_t offset, uint32_t value) {
        return changed(good, [&](ElfCopy& copy) {
            copy.Change<uint32_t>(offset, [&](uint32_t& field) { field = value; });
        });
    };
    // A bloom filter that lets every name through, so that the dynamic loader reads the
    // buckets for every name it looks up.
    auto open_bloom = [&](ElfCopy& copy) {
        for (uint32_t i = 0; i < bloom_words; i++)
            copy.Change<ElfW(Addr)>(
                bloom + i * address_size, [](ElfW(Addr) & bits) { bits = ~ElfW(Addr)(0); });
    };
    // Rewrites the first entry of tag, so for DT_NEEDED just the first library. The tag has to be
    // present: EntryAt gives 0 for a missing one, and offset 0 is the ELF header.
    auto with_value = [&](const ElfCopy& good, ElfW(Sxword) tag, ElfW(Addr) value) {
        return changed(good, [&](ElfCopy& copy) { copy.SetValue(tag, value); });
    };
    // Every entry of the dynamic section of tag made one the loader ignores.
    auto without = [&](const ElfCopy& good, ElfW(Sxword) tag) {
        return changed(good, [&](ElfCopy& copy) {
            auto dynamic = copy.Get<ElfW(Phdr)>(copy.SegmentAt(PT_DYNAMIC));
            // Walks the whole segment and does not stop at DT_NULL, because the section may be
            // padded with several of them: for the case that removes its end, one left over would
            // still end it.
            for (size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz;
                 at += sizeof(ElfW(Dyn)))
                copy.Change<ElfW(Dyn)>(at, [&](ElfW(Dyn) & entry) {
                    if (entry.d_tag == tag)
                        entry = ElfW(Dyn) { DT_DEBUG, { 0 } };
                });
        });
    };
    auto with_symbol = [&](const ElfCopy& good, const char* name,
                           const std::function<void(ElfW(Sym)&)>& change) {
        return changed(good, [&](ElfCopy& copy) { copy.Change(copy.SymbolAt(name), change); });
    };
    const ElfW(Addr) strings_size = gnu.Value(DT_STRSZ);
    const size_t strings = gnu.TableAt(DT_STRTAB);
    // An address in no loaded segment, although inside the file: the gap between the first
    // loaded segment and the second.
    auto first_load = gnu.Get<ElfW(Phdr)>(gnu.Header().e_phoff);
    // Takes the first program header to be the first PT_LOAD. If that segment starts at 0 and
    // takes 0x5c8 bytes of memory, this gives 0x5d8; the gap before the next segment has to be
    // wider than 0x10 bytes.
    const ElfW(Addr) unmapped = first_load.p_vaddr + first_load.p_memsz + 0x10;

    return {
        // The GNU hash table.
        { "a GNU hash table past the end of the file", with_value(gnu, DT_GNU_HASH, far_away),
            "its GNU hash table lies outside the file part of its loaded segments" },
        { "a GNU hash table without bloom words", with_word(gnu, gnu_hash + 2 * word, 0),
            "its GNU hash table's bloom filter is not a power of two words" },
        { "a GNU hash table of three bloom words", with_word(gnu, gnu_hash + 2 * word, 3),
            "its GNU hash table's bloom filter is not a power of two words" },
        { "a GNU hash table with its buckets past the end", with_word(gnu, gnu_hash, 0x10000000),
            "its GNU hash table lies outside the file part of its loaded segments" },
        { "a GNU hash table without buckets", with_word(gnu, gnu_hash, 0),
            "its GNU hash table has no buckets" },
        { "a GNU hash bucket past the symbol table",
            changed(gnu,
                [&](ElfCopy& copy) {
                    // With the filter as built, a looked-up name that the module lacks would
                    // mostly be turned away before its bucket was read, and the bad index would
                    // seldom be met.
                    open_bloom(copy);
                    // A bucket's chain word sits at its index less the first hashed symbol. With a
                    // first symbol of 1 that is word 0x3fffffff, nearly 4 GiB past the start of
                    // the chains, which is why the expected text speaks of a chain.
                    copy.Change<uint32_t>(gnu_buckets, [&](uint32_t& index) { index = far_index; });
                }),
            "a chain of its GNU hash table runs past its loaded segment" },
        { "a GNU hash bucket before the symbols it hashes", with_word(gnu, gnu_buckets, 1),
            "a bucket of its GNU hash table names a symbol it does not hash" },
        { "GNU hash chains that never end",
            changed(gnu,
                [&](ElfCopy& copy) {
                    open_bloom(copy);
                    // The low bit of a chain word marks the last symbol of its chain, so 0x2b5
                    // becomes 0x2b4 and the walk goes on. Clearing every word up to the symbol
                    // table carries it out of the hash table and into the symbols; this relies on
                    // the symbol table lying after the chains in the file.
                    for (size_t at = gnu_chains; at < gnu.TableAt(DT_SYMTAB); at += word)
                        copy.Change<uint32_t>(at, [](uint32_t& hash) { hash &= ~1u; });
                }),
            "its GNU hash table overlaps its symbol table" },
        { "a GNU hash table whose symbols start past the symbol table",
            changed(gnu,
                [&](ElfCopy& copy) {
                    open_bloom(copy);
                    copy.Change<uint32_t>(
                        gnu_hash + word, [&](uint32_t& first) { first = far_index; });
                    // The buckets move along with the first symbol: left as they were, they would
                    // name symbols below it, which is another case's damage. Now each bucket less
                    // the first symbol is 0, so the chain read is the table's own first one and
                    // only the symbol it stands for is out of reach.
                    for (size_t at = gnu_buckets; at < gnu_chains; at += word)
                        copy.Change<uint32_t>(at, [&](uint32_t& index) { index = far_index; });
                }),
            "its symbol table lies outside the file part of its loaded segments" },

        // The System V hash table.
        { "a System V hash table past the end of the file", with_value(sysv, DT_HASH, far_away),
            "its System V hash table lies outside the file part of its loaded segments" },
        { "a System V hash table with its buckets past the end",
            with_word(sysv, sysv_hash, 0x10000000),
            "its System V hash table lies outside the file part of its loaded segments" },
        { "a System V hash table without buckets", with_word(sysv, sysv_hash, 0),
            "its System V hash table has no buckets" },
        { "a System V hash bucket past the symbol table", with_word(sysv, sysv_buckets, far_index),
            "its System V hash table names a symbol past its symbol table" },
        { "a System V hash chain past the symbol table",
            changed(sysv,
                [&](ElfCopy& copy) {
                    // Chain word 0 belongs to the reserved null symbol and is left out. A 0 ends a
                    // chain, so only the ends are replaced and each chain is still followed to its
                    // last symbol before it leads outside.
                    for (uint32_t i = 1; i < sysv_chain_count; i++)
                        copy.Change<uint32_t>(sysv_chains + i * word,
                            [&](uint32_t& next) { next = next == 0 ? far_index : next; });
                }),
            "its System V hash table names a symbol past its symbol table" },
        { "System V hash chains that loop",
            changed(sysv,
                [&](ElfCopy& copy) {
                    // Each symbol becomes its own successor: a bucket holding 5 leads to word 5,
                    // which says 5 again. A lookup that does not match there never reaches the 0
                    // that would end it.
                    for (uint32_t i = 1; i < sysv_chain_count; i++)
                        copy.Change<uint32_t>(
                            sysv_chains + i * word, [&](uint32_t& next) { next = i; });
                }),
            "a chain of its System V hash table loops" },

        // The dynamic section.
        { "a dynamic section without its end", without(gnu, DT_NULL),
            "its dynamic section has no end" },
        { "no hash table", without(gnu, DT_GNU_HASH),
            "its dynamic section names no symbol table, string table or hash table" },
        { "no symbol table", without(gnu, DT_SYMTAB),
            "its dynamic section names no symbol table, string table or hash table" },
        { "a symbol table past the end of the file", with_value(gnu, DT_SYMTAB, far_away),
            "its symbol table lies outside the file part of its loaded segments" },
        { "symbols of another size", with_value(gnu, DT_SYMENT, 16),
            "its symbols are not of the size of this machine's" },
        { "a string table past the end of the file", with_value(gnu, DT_STRTAB, far_away),
            "its string table lies outside the file part of its loaded segments" },
        { "a string table in no loaded segment", with_value(gnu, DT_STRTAB, unmapped),
            "its string table lies outside the file part of its loaded segments" },
        { "a string table running past the end of the file", with_value(gnu, DT_STRSZ, 0x10000000),
            "its string table lies outside the file part of its loaded segments" },
        { "a string table that does not end its last string",
            changed(gnu,
                [&](ElfCopy& copy) {
                    // For a table of 100 bytes this is byte 99, the NUL that ends the last string;
                    // DT_STRSZ stays as it was.
                    copy.Change<char>(strings + strings_size - 1, [](char& end) { end = 'x'; });
                }),
            "its string table does not end with a NUL" },
        { "a needed library named past the string table", with_value(gnu, DT_NEEDED, far_index),
            "its dynamic section names a string past its string table" },

        // The symbols.
        { "a symbol named past the string table",
            with_symbol(gnu, "create_module", [&](auto& symbol) { symbol.st_name = far_index; }),
            "a symbol's name lies past its string table" },

        // The symbol versions.
        { "symbol versions past the end of the file", with_value(gnu, DT_VERSYM, far_away),
            "its symbol versions lie outside the file part of its loaded segments" },
        { "a symbol of a version it neither defines nor needs",
            changed(versioned,
                [&](ElfCopy& copy) {
                    // The table holds one half-word for each symbol, so this is the entry of
                    // symbol 2. The top bit, which marks a hidden version, is clear in 0x7ff0,
                    // leaving 0x7ff0 as the version index.
                    copy.Change<ElfW(Half)>(copy.TableAt(DT_VERSYM) + 2 * sizeof(ElfW(Half)),
                        [](ElfW(Half) & version) { version = 0x7ff0; });
                }),
            "a symbol's version is one it neither defines nor needs" },
        { "version needs past the end of the file", with_value(versioned, DT_VERNEED, far_away),
            "its version needs lie outside its loaded segments or its strings" },
        { "a version need whose next one lies past the end of the file",
            changed(versioned,
                [&](ElfCopy& copy) {
                    // vn_next counts bytes from this record, not from the start of the file or the
                    // table.
                    copy.Change<ElfW(Verneed)>(copy.TableAt(DT_VERNEED),
                        [&](ElfW(Verneed) & need) { need.vn_next = far_index; });
                }),
            "its version needs lie outside its loaded segments or its strings" },
        { "a needed version named past the string table",
            changed(versioned,
                [&](ElfCopy& copy) {
                    size_t need = copy.TableAt(DT_VERNEED);
                    // vn_aux is likewise counted from the need it belongs to, so this reaches the
                    // first version asked of the first library.
                    copy.Change<ElfW(Vernaux)>(need + copy.Get<ElfW(Verneed)>(need).vn_aux,
                        [&](ElfW(Vernaux) & aux) { aux.vna_name = far_index; });
                }),
            "its version needs lie outside its loaded segments or its strings" },
        { "a version definition whose next one lies past the end of the file",
            changed(versioned,
                [&](ElfCopy& copy) {
                    copy.Change<ElfW(Verdef)>(copy.TableAt(DT_VERDEF),
                        [&](ElfW(Verdef) & definition) { definition.vd_next = far_index; });
                }),
            "its version definitions lie outside its loaded segments or its strings" },
        { "a defined version named past the string table",
            changed(versioned,
                [&](ElfCopy& copy) {
                    size_t definition = copy.TableAt(DT_VERDEF);
                    // The first definition usually names the module itself, so the second is taken
                    // as a real version. The module must define at least two: a vd_next of 0 would
                    // lead back to the first.
                    size_t second = definition + copy.Get<ElfW(Verdef)>(definition).vd_next;
                    copy.Change<ElfW(Verdaux)>(second + copy.Get<ElfW(Verdef)>(second).vd_aux,
                        [&](ElfW(Verdaux) & aux) { aux.vda_name = far_index; });
                }),
            "its version definitions lie outside its loaded segments or its strings" },
    };
}
