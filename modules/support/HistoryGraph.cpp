/*
 * Keeps a fixed row of shares, oldest first, and paints them as columns over a freshly filled
 * ground.
 */
#include "support/HistoryGraph.h"

#include <algorithm>

namespace stock {

void HistoryGraph::Push(float share)
{
    std::rotate(shares.begin(), shares.begin() + 1, shares.end());
    shares.back() = share;
}

void HistoryGraph::Draw(NView* view, NRect bounds) const
{
    view->SetHighColor(40, 44, 52);
    view->FillRect(bounds);
    float height = bounds.Height() - 1;
    for (int32 i = 0; i < samples; i++) {
        float left = bounds.left + 1 + float(i) * column_width;
        NRect column(left, bounds.top + 1, left + column_width - 1, bounds.bottom - 1);
        float share = shares[size_t(i)];
        if (share < 0) {
            view->SetHighColor(90, 90, 90);
            column.top = column.bottom;
        } else {
            view->SetHighColor(80, 200, 120);
            // Rows are inclusive: for bounds from 0 to 20, share 1 puts the top at 1 and share 0
            // at 19, still one row high.
            column.top = bounds.bottom - 1 - share * (height - 1);
        }
        view->FillRect(column);
    }
}

} // namespace stock
