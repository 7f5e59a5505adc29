#pragma once
// Mesa's software OpenGL (OSMesa) drawing a model's triangles flat, with no
// depth test, onto a grid of the renderer's sample size, seen with the same
// turn, tilt and framing: how many of each pixel's 2 x 2 samples it covers.
// Test-only: the application never links OpenGL.

#include <GL/osmesa.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "app/preview/model/model.h"

namespace tarnel::app::preview::model::osmesa_oracle {

struct ViewPoint {
  double x, y, z;
};

// The view of the renderer, written out again from its constants.
inline std::vector<ViewPoint> view_of(const Model& model) {
  const double a = -35 * std::numbers::pi / 180, b = 24 * std::numbers::pi / 180;
  std::vector<ViewPoint> view;
  for (const auto& [x, y, z] : model.vertices) {
    const double d = model.z_up ? -y : z, e = model.z_up ? z : y;
    const double X = x * std::cos(a) + d * std::sin(a), D = d * std::cos(a) - x * std::sin(a);
    view.push_back({X, e * std::cos(b) - D * std::sin(b), D * std::cos(b) + e * std::sin(b)});
  }
  return view;
}

// Samples covered per pixel, row by row from the top, size x size entries.
inline std::optional<std::vector<int>> covered_samples(const Model& model, int size) {
  const std::vector<ViewPoint> view = view_of(model);
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = max_x;
  for (const auto& t : model.triangles) {
    for (auto c : t) {
      min_x = std::min(min_x, view[c].x), max_x = std::max(max_x, view[c].x);
      min_y = std::min(min_y, view[c].y), max_y = std::max(max_y, view[c].y);
    }
  }
  const int grid = 2 * size;
  const double k = 0.88 * grid / std::max(std::max(max_x - min_x, max_y - min_y), 1e-30);
  const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2, half = size / k;

  setenv("LP_NUM_THREADS", "0", 0);
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  if (!context) return std::nullopt;
  std::vector<unsigned char> pixels(std::size_t(grid) * grid * 4, 0);
  if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, grid, grid)) {
    OSMesaDestroyContext(context);
    return std::nullopt;
  }
  glViewport(0, 0, grid, grid);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(cx - half, cx + half, cy - half, cy + half, -1e30, 1e30);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_TRIANGLES);
  for (const auto& t : model.triangles) {
    for (auto c : t) glVertex3d(view[c].x, view[c].y, 0);
  }
  glEnd();
  glFinish();
  OSMesaDestroyContext(context);

  // OpenGL's rows run from the bottom.
  std::vector<int> counts(std::size_t(size) * size, 0);
  for (int row = 0; row < grid; ++row) {
    for (int col = 0; col < grid; ++col) {
      const unsigned char alpha = pixels[(std::size_t(grid - 1 - row) * grid + col) * 4 + 3];
      if (alpha) ++counts[std::size_t(row / 2) * size + col / 2];
    }
  }
  return counts;
}

}  // namespace tarnel::app::preview::model::osmesa_oracle
