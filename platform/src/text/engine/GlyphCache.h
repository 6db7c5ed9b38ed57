// Rendered glyphs, most recently used first, within a byte budget.
//
// A glyph is known by its strike (one face at one size; ids are never reused) and by its index
// and horizontal phase in that strike. Every entry counts its coverage bytes and a fixed
// overhead for its bookkeeping, so the budget bounds spaces as well as letters. Inserting
// past the budget drops the least recently used glyphs first; a glyph larger than a quarter
// of the budget is not kept at all. Not locked: the engine's lock covers it.
#pragma once

#include <nelk/status.h>

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>

namespace nelk::text {

struct Glyph {
    // Where the mask's top-left pixel lies from the pixel of the glyph's origin.
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;
    std::unique_ptr<uint8[]> coverage; // width x height, rows of width bytes
};

struct GlyphKey {
    uint64 strike = 0;
    uint32 glyph = 0;
    uint32 phase = 0;

    bool operator==(const GlyphKey&) const = default;
};

class GlyphCache {
public:
    // What an entry costs beside its coverage: its list node, index node and key.
    static constexpr size_t entry_overhead = 96;

    explicit GlyphCache(size_t budget);

    // The glyph, now the most recently used; null when it is not kept.
    const Glyph* Find(const GlyphKey& key);
    // Keeps the glyph, dropping the least recently used ones until it fits; null when the
    // glyph is too large to keep (the caller still owns it then, in *glyph).
    const Glyph* Insert(const GlyphKey& key, Glyph* glyph);

    size_t Bytes() const { return bytes; }
    size_t Budget() const { return budget; }
    size_t Count() const { return index.size(); }

    static size_t Cost(const Glyph& glyph)
    {
        return entry_overhead + size_t(glyph.width) * size_t(glyph.height);
    }

private:
    struct Entry {
        GlyphKey key;
        Glyph glyph;
    };
    struct KeyHash {
        size_t operator()(const GlyphKey& key) const
        {
            return std::hash<uint64>()(
                key.strike * 0x9E3779B97F4A7C15ull ^ uint64(key.glyph) << 2 ^ key.phase);
        }
    };

    size_t budget;
    size_t bytes = 0;
    std::list<Entry> order; // most recently used first
    std::unordered_map<GlyphKey, std::list<Entry>::iterator, KeyHash> index;
};

} // namespace nelk::text
