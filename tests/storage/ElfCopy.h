// A copy of a good add-on's bytes, and the means to damage it: the places of its headers and
// of its dynamic tables are found by reading the good file, so that a test changes exactly the
// field it names. Every field is read and written by copying, never through a cast pointer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <link.h>
#include <sstream>
#include <string>

class ElfCopy {
public:
    explicit ElfCopy(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream read;
        read << file.rdbuf();
        bytes = read.str();
        if (bytes.size() < sizeof(ElfW(Ehdr)))
            ADD_FAILURE() << path << " is no ELF file";
    }

    std::string bytes;

    template <class Field> Field Get(size_t offset) const
    {
        Field field {};
        if (offset > bytes.size() || sizeof field > bytes.size() - offset)
            ADD_FAILURE() << "no field at offset " << offset;
        else
            std::memcpy(&field, bytes.data() + offset, sizeof field);
        return field;
    }
    template <class Field> void Change(size_t offset, const std::function<void(Field&)>& change)
    {
        Field field = Get<Field>(offset);
        change(field);
        if (offset <= bytes.size() && sizeof field <= bytes.size() - offset)
            std::memcpy(bytes.data() + offset, &field, sizeof field);
    }

    ElfW(Ehdr) Header() const { return Get<ElfW(Ehdr)>(0); }

    // The offset of the last program header of type: for loaded segments, the writable one.
    size_t SegmentAt(uint32_t type) const
    {
        ElfW(Ehdr) header = Header();
        for (int i = header.e_phnum - 1; i >= 0; i--) {
            size_t at = header.e_phoff + size_t(i) * sizeof(ElfW(Phdr));
            if (Get<ElfW(Phdr)>(at).p_type == type)
                return at;
        }
        ADD_FAILURE() << "no program header of type " << type;
        return 0;
    }

    // The file offset of a loaded address.
    size_t Offset(ElfW(Addr) address) const
    {
        ElfW(Ehdr) header = Header();
        for (int i = 0; i < header.e_phnum; i++) {
            auto load = Get<ElfW(Phdr)>(header.e_phoff + size_t(i) * sizeof(ElfW(Phdr)));
            if (load.p_type == PT_LOAD && address >= load.p_vaddr
                && address - load.p_vaddr < load.p_filesz)
                return load.p_offset + (address - load.p_vaddr);
        }
        ADD_FAILURE() << "no loaded segment holds the address " << address;
        return 0;
    }

    // The offset of the dynamic section's entry of tag; 0 if it has none.
    size_t EntryAt(ElfW(Sxword) tag) const
    {
        auto dynamic = Get<ElfW(Phdr)>(SegmentAt(PT_DYNAMIC));
        for (size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz;
             at += sizeof(ElfW(Dyn))) {
            auto entry = Get<ElfW(Dyn)>(at);
            if (entry.d_tag == tag)
                return at;
            if (entry.d_tag == DT_NULL)
                break;
        }
        return 0;
    }
    // The value of the entry of tag, which the file must have.
    ElfW(Addr) Value(ElfW(Sxword) tag) const
    {
        size_t at = EntryAt(tag);
        if (at == 0)
            ADD_FAILURE() << "no dynamic entry of tag " << tag;
        return at == 0 ? 0 : Get<ElfW(Dyn)>(at).d_un.d_ptr;
    }
    // The file offset of the table the entry of tag points to.
    size_t TableAt(ElfW(Sxword) tag) const { return Offset(Value(tag)); }
    void SetValue(ElfW(Sxword) tag, ElfW(Addr) value)
    {
        Change<ElfW(Dyn)>(EntryAt(tag), [&](auto& entry) { entry.d_un.d_ptr = value; });
    }

    // The offset of the symbol table's entry for name; 0 if it has none. The table is walked
    // up to the start of the string table, which follows it in every file a linker makes.
    size_t SymbolAt(const char* name) const
    {
        size_t symbols = TableAt(DT_SYMTAB);
        size_t strings = TableAt(DT_STRTAB);
        for (size_t at = symbols; at + sizeof(ElfW(Sym)) <= strings; at += sizeof(ElfW(Sym))) {
            auto symbol = Get<ElfW(Sym)>(at);
            if (std::strcmp(bytes.c_str() + strings + symbol.st_name, name) == 0)
                return at;
        }
        ADD_FAILURE() << "no symbol named " << name;
        return 0;
    }
};
