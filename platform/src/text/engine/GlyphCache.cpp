#include "text/engine/GlyphCache.h"

namespace nelk::text {

GlyphCache::GlyphCache(size_t budget)
    : budget(budget)
{
}

const Glyph* GlyphCache::Find(const GlyphKey& key)
{
    auto found = index.find(key);
    if (found == index.end())
        return nullptr;
    order.splice(order.begin(), order, found->second);
    return &found->second->glyph;
}

const Glyph* GlyphCache::Insert(const GlyphKey& key, Glyph* glyph)
{
    size_t cost = Cost(*glyph);
    if (cost > budget / 4)
        return nullptr;
    if (auto found = index.find(key); found != index.end()) {
        bytes -= Cost(found->second->glyph);
        order.erase(found->second);
        index.erase(found);
    }
    while (bytes + cost > budget && !order.empty()) {
        bytes -= Cost(order.back().glyph);
        index.erase(order.back().key);
        order.pop_back();
    }
    // NOTE: the node is made before the index entry, and dropped again if indexing fails, so
    // that running out of memory here leaves the two in step.
    order.push_front(Entry { key, std::move(*glyph) });
    try {
        index.emplace(key, order.begin());
    } catch (...) {
        *glyph = std::move(order.front().glyph);
        order.pop_front();
        throw;
    }
    bytes += cost;
    return &order.front().glyph;
}

} // namespace nelk::text
