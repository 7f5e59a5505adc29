#pragma once
// Versions of real Roblox files for merge tests: a file read, changed through
// its Document and written again, as an editor saving it would.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scene/roblox/document.h"
#include "support/test_data.h"

namespace tarnel::scene::roblox::testing {

inline Bytes edited(const Bytes& file, const std::function<void(Document&)>& edit) {
  auto doc = Document::parse(file);
  EXPECT_TRUE(doc) << doc.error();
  if (!doc) return {};
  edit(*doc);
  auto out = doc->write();
  EXPECT_TRUE(out) << out.error();
  return out ? std::move(*out) : Bytes{};
}

// The n-th thing of the top level.
inline graph::EntityId top(const Document& doc, std::size_t n) { return doc.graph.top.at(n); }

// A float property in the document's form: text in XML, F32 in binary.
inline void set_float(Document& doc, const graph::EntityId& id, const std::string& name, float value) {
  graph::PropValue v = doc.form == Form::Xml
                           ? graph::PropValue::named("float", {graph::PropValue::text(std::to_string(value))})
                           : graph::PropValue::of_f32(value);
  ASSERT_TRUE(doc.graph.set_prop(id, name, std::move(v)));
}

inline graph::SceneGraph graph_of(const Bytes& file) {
  auto doc = Document::parse(file);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(doc->graph) : graph::SceneGraph{};
}

inline Bytes model_file(const std::string& model, Form form) {
  auto dir = ::tarnel::testing::shared_data_dir();
  if (!dir) return {};
  return ::tarnel::testing::read_file_bytes(*dir / "engines/roblox/models" / model /
                                            (form == Form::Xml ? "xml.rbxmx" : "binary.rbxm"));
}

}  // namespace tarnel::scene::roblox::testing
