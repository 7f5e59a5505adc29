#pragma once
// Godot files written out in tests.

#include <gtest/gtest.h>

#include <string_view>

#include "scene/godot/read.h"
#include "support/scene_text.h"

namespace tarnel::testing {

// The document of a text the test expects to read; an empty scene otherwise.
inline scene::godot::Document godot_document(std::string_view text) {
  auto doc = scene::godot::parse(as_bytes(text));
  EXPECT_TRUE(doc) << doc.error() << "\n" << text;
  return doc ? std::move(*doc) : scene::godot::Document(true);
}

}  // namespace tarnel::testing
