#pragma once
// Unwrapping compressed containers into canonical streams with recipes that
// rebuild them byte for byte, and the byte-stride spans of files that are
// only scanned (DDS textures, glTF binaries, Godot packs).
//
// Every function here is a pure function of its arguments: it keeps nothing
// between calls and may run on several threads at once. Failures return no
// partial result.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dewrap/container_kind.h"
#include "dewrap/error.h"
#include "dewrap/recipe.h"

namespace tarnel::dewrap {

// What the elements of a byte-stride span are.
enum class SpanFormat : std::uint8_t {
  Bc1 = 0,
  Bc2 = 1,
  Bc3 = 2,
  Bc4 = 3,
  Bc5 = 4,
  Bc6h = 5,
  Bc7 = 6,
  Half16 = 7,
  Float32 = 8,
  Int16 = 9,
  Int32 = 10,
  Rgba8 = 11,
};

// One region of the input made of fixed-size elements.
struct ByteStrideSpan {
  std::size_t offset = 0;
  std::size_t len = 0;       // never 0
  std::uint8_t stride = 0;   // 2, 4 or 16
  SpanFormat format = SpanFormat::Bc1;
  friend bool operator==(const ByteStrideSpan&, const ByteStrideSpan&) = default;
};

struct Dewrapped {
  Bytes canonical;
  std::vector<ByteStrideSpan> spans;  // only for GodotPack, Dds and Glb
  DewrapRecipe recipe;                // payload Empty when canonical is the input
  ContainerKind kind = ContainerKind::Plain;
};

// Turns `input` into a canonical stream, a recipe and a kind. `name` is the
// file's name or path; only the text after its last "." matters. `limit`
// bounds the input and the canonical stream. Each compressed piece is
// re-encoded once: pieces that come back different keep their bytes in the
// recipe. The whole container is never rebuilt here: callers that must be
// sure compare rewrap(canonical, recipe) with the input.
DewrapResult<Dewrapped> dewrap_checked(std::string_view name, std::span<const std::uint8_t> input,
                                       std::size_t limit);

// dewrap_checked, then the proof that storing may rely on: the recipe is
// written, read back and used to rebuild, and a result that does not give
// back the input exactly is replaced by the input kept whole (payload Empty,
// the kind found kept). Errors of dewrap_checked are returned as they are.
DewrapResult<Dewrapped> dewrap_exact(std::string_view name, std::span<const std::uint8_t> input,
                                     std::size_t limit);

// Rebuilds container bytes from a canonical stream. Pieces whose canonical
// bytes no longer match their recorded digest are encoded again, and zip
// headers that hold their CRC-32, sizes and offsets are patched.
DewrapResult<Bytes> rewrap(std::span<const std::uint8_t> canonical, const DewrapRecipe& recipe);

// Span readers: the canonical stream is a copy of the input and the recipe
// payload is Empty.
DewrapResult<Dewrapped> dewrap_dds(std::span<const std::uint8_t> input);
DewrapResult<Dewrapped> dewrap_glb(std::span<const std::uint8_t> input);
DewrapResult<Dewrapped> dewrap_godot_pack(std::span<const std::uint8_t> input);

}  // namespace tarnel::dewrap
