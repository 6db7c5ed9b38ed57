// Shaped lines, most recently used first, within a byte budget.
//
// A bar draws the same few strings over and over: each redraw of a module shapes what it
// showed before. Shaping is most of what a cached DrawString would cost, so the glyphs a
// line shapes to, placed along it, are kept per strike (one face at one size; ids are never
// reused) and text. Every entry counts its text, its glyphs and a fixed overhead, so the
// budget bounds many short lines as well as a few long ones; a line that would take more
// than a quarter of the budget is not kept. Not locked: the engine's lock covers it.
#pragma once

#include <nelk/status.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nelk::text {

// One shaped glyph, placed from the pen: its origin lies whole pixels right of the pen's
// pixel and phase quarters of a pixel further (the phase of its cached rendering), and rows
// above the pen's row.
struct PlacedGlyph {
    uint32 glyph = 0;
    uint32 phase = 0;
    int64 column = 0;
    int64 row = 0;
};

struct ShapedLine {
    std::vector<PlacedGlyph> glyphs;
    int64 advance = 0; // in 26.6 pixels: the sum of the glyphs' advances
};

class ShapeCache {
public:
    // What an entry costs beside its text and glyphs: its list node, index node and key.
    static constexpr size_t entry_overhead = 128;

    explicit ShapeCache(size_t budget);

    // The line, now the most recently used; null when it is not kept.
    const ShapedLine* Find(uint64 strike, std::string_view text);
    // Keeps the line, dropping the least recently used ones until it fits; null when it is
    // too large to keep (the caller still owns it then, in *line).
    const ShapedLine* Insert(uint64 strike, std::string_view text, ShapedLine* line);

    size_t Bytes() const { return bytes; }
    size_t Budget() const { return budget; }
    size_t Count() const { return index.size(); }

    static size_t Cost(std::string_view text, const ShapedLine& line)
    {
        return entry_overhead + text.size() + line.glyphs.size() * sizeof(PlacedGlyph);
    }

private:
    struct Entry {
        uint64 strike;
        std::string text;
        ShapedLine line;
    };
    // The index's keys point into the entries, which a list never moves.
    struct Key {
        uint64 strike;
        std::string_view text;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const
        {
            return std::hash<std::string_view>()(key.text) ^ key.strike * 0x9E3779B97F4A7C15ull;
        }
    };

    void Drop(std::list<Entry>::iterator entry);

    size_t budget;
    size_t bytes = 0;
    std::list<Entry> order; // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
};

} // namespace nelk::text
