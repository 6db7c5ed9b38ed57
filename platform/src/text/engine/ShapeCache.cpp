#include "text/engine/ShapeCache.h"

namespace nelk::text {

ShapeCache::ShapeCache(size_t budget)
    : budget(budget)
{
}

const ShapedLine* ShapeCache::Find(uint64 strike, std::string_view text)
{
    auto found = index.find(Key { strike, text });
    if (found == index.end())
        return nullptr;
    order.splice(order.begin(), order, found->second);
    return &found->second->line;
}

void ShapeCache::Drop(std::list<Entry>::iterator entry)
{
    bytes -= Cost(entry->text, entry->line);
    index.erase(Key { entry->strike, entry->text });
    order.erase(entry);
}

const ShapedLine* ShapeCache::Insert(uint64 strike, std::string_view text, ShapedLine* line)
{
    size_t cost = Cost(text, *line);
    if (cost > budget / 4)
        return nullptr;
    if (auto found = index.find(Key { strike, text }); found != index.end())
        Drop(found->second);
    while (bytes + cost > budget && !order.empty())
        Drop(std::prev(order.end()));
    // NOTE: the node is made before the index entry, and dropped again if indexing fails, so
    // that running out of memory here leaves the two in step.
    order.push_front(Entry { strike, std::string(text), std::move(*line) });
    try {
        index.emplace(Key { strike, order.front().text }, order.begin());
    } catch (...) {
        *line = std::move(order.front().line);
        order.pop_front();
        throw;
    }
    bytes += cost;
    return &order.front().line;
}

} // namespace nelk::text
