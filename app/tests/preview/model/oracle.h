#pragma once
// What the model readers' tests compare with: the triangles that assimp
// finds in the same file, exported as OBJ, as world positions. Triangles are
// compared as sets of corner positions, rounded, so that neither vertex
// sharing nor winding nor order matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/preview/model/model.h"
#include "temp/temp.h"

namespace tarnel::app::preview::model::oracle {

using Corners = std::array<std::int64_t, 9>;

inline std::int64_t rounded(double v) { return std::llround(v * 1000.0); }

inline std::vector<Corners> corner_sets(const std::vector<Vertex>& vertices,
                                        const std::vector<Triangle>& triangles) {
  std::vector<Corners> out;
  out.reserve(triangles.size());
  for (const auto& t : triangles) {
    std::array<std::array<std::int64_t, 3>, 3> corners;
    for (int c = 0; c < 3; ++c) {
      const Vertex& v = vertices[t[c]];
      corners[c] = {rounded(v[0]), rounded(v[1]), rounded(v[2])};
    }
    std::sort(corners.begin(), corners.end());
    Corners flat;
    for (int c = 0; c < 3; ++c) std::copy(corners[c].begin(), corners[c].end(), flat.begin() + 3 * c);
    out.push_back(flat);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<Corners> corner_sets(const Model& model) { return corner_sets(model.vertices, model.triangles); }

inline bool have_assimp() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

// The triangles of assimp's OBJ export of `file`: "v x y z" and "f a/b/c ..."
// lines, corners counted from 1. Nothing when assimp refuses the file.
inline std::optional<std::vector<Corners>> assimp_triangles(const std::filesystem::path& file) {
  auto dir = temp::TempDir::create("tarnel-assimp-");
  if (!dir) return std::nullopt;
  const auto out = dir->path() / "out.obj";
  const std::string command = "assimp export '" + file.string() + "' '" + out.string() + "' -f obj >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::vector<Vertex> vertices;
  std::vector<Triangle> triangles;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head == "v") {
      double x, y, z;
      words >> x >> y >> z;
      vertices.push_back({float(x), float(y), float(z)});
    } else if (head == "f") {
      std::vector<std::uint32_t> corners;
      std::string word;
      while (words >> word) corners.push_back(std::uint32_t(std::stoul(word.substr(0, word.find('/'))) - 1));
      for (std::size_t k = 2; k < corners.size(); ++k) triangles.push_back({corners[0], corners[k - 1], corners[k]});
    }
  }
  return corner_sets(vertices, triangles);
}

}  // namespace tarnel::app::preview::model::oracle
