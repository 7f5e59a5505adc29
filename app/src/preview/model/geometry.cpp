/*
 * Composes and applies the affine placements of the model readers, which chain matrices with
 * after() and send each point through place(), and cuts polygons into triangles that refer to
 * vertices by index.
 */
#include "app/preview/model/geometry.h"

namespace tarnel::app::preview::model {

Matrix after(const Matrix& a, const Matrix& b) {
  Matrix product{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      product[4 * c + r] = sum;
    }
  }
  return product;
}

Vertex place(const Matrix& m, const Point& p) {
  const auto [x, y, z] = p;
  return {static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
          static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
          static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
}

Matrix translation(const Point& t) {
  Matrix m = kIdentity;
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

Matrix scaling(const Point& s) {
  Matrix m = kIdentity;
  m[0] = s[0];
  m[5] = s[1];
  m[10] = s[2];
  return m;
}

void fan(std::vector<Triangle>& triangles, std::span<const std::uint32_t> corners) {
  // Starting at 2 keeps k - 1 valid and skips short lists. Corners 5, 6, 7, 8 give (5, 6, 7) and
  // (5, 7, 8).
  for (std::size_t k = 2; k < corners.size(); ++k) {
    triangles.push_back({corners[0], corners[k - 1], corners[k]});
  }
}

}  // namespace tarnel::app::preview::model
