#pragma once
// Placing and triangulating, shared by the model readers. Matrices are 4 by
// 4 of 64-bit floats stored column by column: row r, column c is entry
// 4c + r, and a translation sits in entries 12, 13 and 14.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

using Matrix = std::array<double, 16>;
using Point = std::array<double, 3>;

inline constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a·b: a point placed with the product is placed with b first, then a.
Matrix after(const Matrix& a, const Matrix& b);

// The affine part only (no division by w), in 64-bit, rounded once.
Vertex place(const Matrix& m, const Point& p);

Matrix translation(const Point& t);
Matrix scaling(const Point& s);

// Adds (c0, c(k-1), ck) for k = 2 .. n-1; fewer than three corners add nothing.
void fan(std::vector<Triangle>& triangles, std::span<const std::uint32_t> corners);

}  // namespace tarnel::app::preview::model
