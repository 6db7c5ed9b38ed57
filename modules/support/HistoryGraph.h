// A history of readings drawn as a bar graph, as the processor module shows its load: one
// column for each reading, two pixels wide, newest on the right, as tall as its share, on a
// dark ground; a missing reading is a grey foot.
#pragma once

#include <nelk/nelk.h>

#include <array>

namespace stock {

class HistoryGraph {
public:
    static constexpr int32 samples = 20;
    static constexpr float column_width = 2;
    // The inclusive width of the graph's view: a column of ground on each side.
    static constexpr float width = samples * column_width + 1;

    HistoryGraph() { shares.fill(-1); }

    // A new reading from 0 to 1 on the right, the oldest dropped; a negative one is missing.
    void Push(float share);
    // Draws the whole history into bounds of the view.
    void Draw(NView* view, NRect bounds) const;

private:
    std::array<float, samples> shares;
};

} // namespace stock
