// A figure drawn over a graph, as the processor and memory modules show their percentage: in a
// small bold face, light, ringed by a pixel of the graph's dark ground so that it reads over
// the columns as well as over the ground, right-aligned two pixels inside the graph and
// centred from top to bottom. Right-aligned, a figure keeps its digits' places as it changes.
#pragma once

#include <nelk/nelk.h>

#include <string>

namespace stock {

inline constexpr rgb_color graph_ground = { 40, 44, 52, 255 };
inline constexpr rgb_color figure_ink = { 235, 235, 235, 255 };

// The face figures are drawn in.
NFont FigureFont();
void DrawFigure(NView* view, const std::string& text, NRect bounds);

} // namespace stock
