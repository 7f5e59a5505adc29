/*
 * Builds small STL and OBJ files in memory, passes them to the format readers or to the general
 * reader above them, and checks vertices and triangles against values worked out by hand. The same
 * two facets feed the binary tests and the last test, which also writes its files to disk so that
 * assimp can read identical bytes. Triangles hold 0-based vertex indices throughout, whatever
 * numbering the file uses.
 */
#include "app/preview/model/stl_obj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/preview/model/read.h"
#include "oracle.h"

namespace tarnel::app::preview::model {
namespace {

// The span borrows the text, which must outlive it; a temporary lasts until the end of the full
// expression, long enough for a call made in place.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The argument's type sets the field's width, hence the casts at the calls. Bytes go out in the
// host's order, which matches STL's on a little-endian machine.
template <typename T>
void append(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  out.insert(out.end(), raw, raw + sizeof raw);
}

// A facet takes 12 + 36 + 2 = 50 bytes after the 84 of header and count, so two facets make 184.
std::vector<std::uint8_t> binary_stl(const std::vector<std::array<float, 9>>& facets) {
  std::vector<std::uint8_t> out(80, ' ');
  append(out, std::uint32_t(facets.size()));
  for (const auto& facet : facets) {
    for (int i = 0; i < 3; ++i) append(out, 0.0f);  // the normal, never read
    for (float v : facet) append(out, v);
    append(out, std::uint16_t(0));
  }
  return out;
}

const std::vector<std::array<float, 9>> kFacets = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 2, 0.5f, 1, 0, -3, 1.25f}};

TEST(Stl, BinaryFacetsEachHaveTheirOwnVertices) {
  const auto model = stl(binary_stl(kFacets));
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->z_up);
  EXPECT_EQ(model->vertices.size(), 6u);
  EXPECT_EQ(model->triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(model->vertices[4], (Vertex{2, 0.5f, 1}));
}

TEST(Stl, TheLengthAloneTellsBinaryFromText) {
  auto longer = binary_stl(kFacets);
  // 185 bytes no longer equal 84 + 50 x 2, so the count at byte 80 stops mattering.
  longer.push_back('\n');
  EXPECT_FALSE(read("stl", longer, nullptr, false));  // text now, with no vertex lines

  // A text file that happens to be 84 + 50 x 1 bytes long with 1 at byte 80.
  std::string text = "solid s\n";
  text.resize(80, ' ');
  // The explicit length keeps the three zero bytes, where a plain C string would end after the
  // first byte.
  text += std::string("\x01\0\0\0", 4);
  text += " facet normal 0 0 1\n vertex 0 0 0\n vertex 1 0 0\n";
  // Read as text this would hold two vertices and no triangle, so the one triangle below shows
  // that the binary reading won despite "solid".
  text.resize(134, ' ');
  const auto model = stl(as_bytes(text));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->triangles.size(), 1u);
  EXPECT_EQ(model->vertices.size(), 3u);
}

TEST(Stl, TextVertexLinesMakeTrianglesInThrees) {
  std::string text = "solid cube\r\n";
  // Seven vertices fill two triangles; the seventh stays in the vertex list without a triangle.
  for (int i = 0; i < 7; ++i) text += "  vertex " + std::to_string(i) + " 1e1 -2.5\r\n";
  text += "endsolid cube\n";
  const auto model = stl(as_bytes(text));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->vertices.size(), 7u);
  EXPECT_EQ(model->triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(model->vertices[6], (Vertex{6, 10, -2.5f}));
}

TEST(Stl, TextVertexWords) {
  // Special values match in either case, and 1e99, too large for a float, becomes infinity.
  const auto odd = stl(as_bytes("vertex x 2 inf\nvertex 1 NaN -INF\nvertex +3 .5 1e99\n"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->vertices[0][0], 0.0f);  // not a number: 0
  EXPECT_TRUE(std::isinf(odd->vertices[0][2]));
  EXPECT_TRUE(std::isnan(odd->vertices[1][1]));
  EXPECT_EQ(odd->vertices[1][2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(odd->vertices[2], (Vertex{3, 0.5f, std::numeric_limits<float>::infinity()}));
  // One vertex line short of a number fails the file, even with complete lines around it.
  EXPECT_FALSE(stl(as_bytes("vertex 1 2 3\nvertex 1 2\nvertex 1 2 3\n")));
}

TEST(Obj, FacesName1BasedOrBackwardVertices) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Triangle> expected;
  };
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // Indices resolve against the vertices read so far, which is why a later definition cannot
  // rescue a corner. The quad 1 2 4 3 fans from its first corner into 0 1 3 and 0 3 2. Among the
  // unreadable words, +2 does count as 2, leaving 1, 2 and 3 as the usable corners.
  const std::vector<Case> cases = {
      {"slashed words", three + "f 1/1/1 2/2/2 3/3/3\n", {{0, 1, 2}}},
      {"negative words count back", three + "f -3 -2 -1\n", {{0, 1, 2}}},
      {"a quad is a fan", three + "v 1 1 0\nf 1 2 4 3\n", {{0, 1, 3}, {0, 3, 2}}},
      {"a corner defined further down is left out", three + "f 1 2 4 3\nv 1 1 0\n", {{0, 1, 2}}},
      {"two usable corners add nothing", three + "f 1 0 2\n", {}},
      {"unreadable corners are left out", three + "f 1 +2 x 3 - 99999999999999999999 3.5\n", {{0, 1, 2}}},
      {"other statements are ignored", three + "vn 0 0 1\nvt 0 0\ng a\ns 1\nusemtl m\nf 1//1 2//1 3//1\n", {{0, 1, 2}}},
      {"tabs, carriage returns and wide blanks split words", "v\t0 0 0\r\nv 1\u30000 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
       {{0, 1, 2}}},
  };
  for (const auto& c : cases) {
    const auto model = obj(as_bytes(c.text));
    ASSERT_TRUE(model) << c.what;
    EXPECT_FALSE(model->z_up);
    EXPECT_EQ(model->triangles, c.expected) << c.what;
  }
}

TEST(Obj, AShortVertexLineSpoilsTheWholeFile) {
  EXPECT_FALSE(obj(as_bytes("v 0 0 0\nv 1 0 0\nv 0 1\nf 1 2 3\n")));
  // The general reader refuses a model without triangles, while obj itself accepts one, as the
  // case with two usable corners shows.
  EXPECT_FALSE(read("obj", as_bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\n"), nullptr, false));  // no triangles
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete before assimp
  // opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(StlObjFiles, TrianglesMatchAssimp) {
  if (!oracle::have_assimp()) GTEST_SKIP() << "assimp is not installed";
  auto dir = temp::TempDir::create("tarnel-stl-obj-");
  ASSERT_TRUE(dir);
  std::string ascii = "solid two\n";
  for (const auto& f : kFacets) {
    ascii += "facet normal 0 0 1\nouter loop\n";
    for (int c = 0; c < 3; ++c) {
      ascii += "vertex " + std::to_string(f[3 * c]) + " " + std::to_string(f[3 * c + 1]) + " " +
               std::to_string(f[3 * c + 2]) + "\n";
    }
    ascii += "endloop\nendfacet\n";
  }
  ascii += "endsolid two\n";
  // With five vertices, -4 -3 -1 means 2 3 5. The quad gives two triangles and the other faces one
  // each, five in all.
  const std::string wavefront =
      "o thing\nv 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nv 1 1 3\nf 1 2 3 4\nf 1/1 2/2 5/3\nf -4 -3 -1\nf 3 4 5\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } files[] = {
      {"binary.stl", binary_stl(kFacets)},
      {"ascii.stl", {ascii.begin(), ascii.end()}},
      {"thing.obj", {wavefront.begin(), wavefront.end()}},
  };
  for (const auto& file : files) {
    const auto path = dir->path() / file.name;
    write_file(path, file.bytes);
    // The path's extension includes its dot, which substr drops to give "stl" or "obj".
    const auto model = read(path.extension().string().substr(1), file.bytes, nullptr, false);
    ASSERT_TRUE(model) << file.name;
    const auto expected = oracle::assimp_triangles(path);
    ASSERT_TRUE(expected) << file.name;
    EXPECT_EQ(oracle::corner_sets(*model), *expected) << file.name;
  }
}

}  // namespace
}  // namespace tarnel::app::preview::model
