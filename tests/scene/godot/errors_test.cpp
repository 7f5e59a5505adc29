// Every text with which reading a Godot file refuses it, each with a file
// that shows it, word for word as the user reads it.
#include <gtest/gtest.h>

#include "scene/godot/read.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

// The file starts with a valid first tag, so that the refusal comes from the rest and not from the
// file's kind or format.
std::string scene(std::string_view rest) { return "[gd_scene format=3]\n\n" + std::string(rest); }

// The format pair counts as one of the pairs, so the loop adds count - 1 more; 1025 gives k0 to
// k1023, one pair above the limit. The keys all differ, so that no key is given twice. The count
// must be at least 1, because 0 - 1 wraps round to a huge number.
std::string pairs(std::size_t count) {
  std::string out = "[gd_scene format=3";
  for (std::size_t i = 0; i < count - 1; ++i) out += " k" + std::to_string(i) + "=1";
  return out + "]\n";
}

// Tags are the cheapest places per byte; a line in some of them passes the
// gigabyte before the section count is reached.
std::string over_budget() {
  std::string out;
  // The text comes to 80,000 sections of 8 bytes and 919,000 of 4, which is 4,316,000 bytes and
  // fits what is reserved.
  out.reserve(4'500'000);
  // 999,000 sections stay below the limit of 1,000,000, so only the memory budget can refuse this
  // file. Raising the number past the limit would test the section count instead.
  for (std::size_t i = 0; i < 999'000; ++i) out += i < 80'000 ? "[a]\na=1\n" : "[a]\n";
  return out;
}

// `[a]` is no Godot first tag, yet the message expected for 1,000,001 of them is about their
// number. The limit is thus met while the sections are being gathered, before the file is asked
// what kind it is.
std::string sections(std::size_t count) {
  std::string out;
  out.reserve(count * 4);
  for (std::size_t i = 0; i < count; ++i) out += "[a]\n";
  return out;
}

// None of the nodes named a has a section; the path alone implies them. With 1024 names there are
// already 1025 nodes in one line, counting R and leaving out x, so the depth limit of 1024 is
// passed by a file of a few kilobytes. Fewer than 1 name gives the same as 1.
std::string deep_parent(std::size_t names) {
  std::string parent = "a";
  for (std::size_t i = 1; i < names; ++i) parent += "/a";
  return scene("[node name=\"R\" type=\"Node\"]\n\n[node name=\"x\" parent=\"" + parent + "\"]\n");
}

// The brackets are balanced, so depth is the only thing wrong: 65 of them are one more than the 64
// allowed.
std::string nested(std::size_t depth) { return scene("[node name=\"R\"]\nv = " + std::string(depth, '[') + std::string(depth, ']') + "\n"); }

// The messages open in three ways, by kind of refusal: the file is broken, it goes past a limit,
// or it holds something that Tarnel does not handle yet. Moving a refusal from one kind to another
// changes the text the user reads, and so fails here.
TEST(GodotErrors, EveryReadingErrorText) {
  // Each text should have one fault that is met first, because reading stops with a single error.
  // A file with a second fault could start to show the other message when the order of the checks
  // changes.
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", "The scene cannot be read: a Godot file that is not text."},
      {"[]", "The scene cannot be read: a tag with no name."},
      {"[gd_scene format=3", "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {scene("[node name=\"a"), "The scene cannot be read: a Godot file that ends in the middle of a tag or a value."},
      {"[gd_scene format]", "The scene cannot be read: a [gd_scene] tag with something in it that is not key=value."},
      {scene("[node name=\"R\"]\nword\n"), "The scene cannot be read: a line that is neither a tag nor name = value."},
      {"", "The scene cannot be read: a file that is not a Godot scene or resource."},
      {"a = 1\n", "The scene cannot be read: a file that is not a Godot scene or resource."},
      {"[node name=\"R\"]\n", "The scene cannot be read: a file that is not a Godot scene or resource."},
      {"[gd_scene format=3]\na = 1\n", "The scene cannot be read: lines under a Godot file's first tag."},
      {sections(1'000'001), "The scene has more than Tarnel will read: more than 1,000,000 sections."},
      {pairs(1025), "The scene has more than Tarnel will read: a tag with more than 1024 pairs."},
      {over_budget(), "The scene has more than Tarnel will read: a scene that would take more than a gigabyte of memory to hold."},
      {scene("[node name=\"R\" name=\"S\"]\n"),
       "Tarnel cannot read this yet: a [node] tag that says name twice, or says a word Tarnel keeps for itself."},
      {scene("[node name=\"R\" connection:x=1]\n"),
       "Tarnel cannot read this yet: a [node] tag that says connection:x twice, or says a word Tarnel keeps for itself."},
      {scene("[node name=\"R\"]\nposition = 1\nposition = 2\n"), "Tarnel cannot read this yet: a section that gives position twice."},
      {scene("[node name=\"R\"]\n@x = 1\n"), "Tarnel cannot read this yet: a property whose name begins with @."},
      {"[gd_scene uid=\"uid://x\"]\n", "Tarnel cannot read this yet: a Godot file that does not say its format."},
      {"[gd_scene format=2]\n", "Tarnel cannot read this yet: a Godot file of format 2."},
      {"[gd_scene format=\"3\"]\n", "Tarnel cannot read this yet: a Godot file of format \"3\"."},
      {scene("[node name=\"R\"]\nv = [1, 2)\n"), "The scene cannot be read: a bracket that closes nothing."},
      {scene("[node name=\"R\"]\nv = #ff0000\n"), "The scene cannot be read: a value that is not there."},
      {nested(65), "The scene has more than Tarnel will read: a value nested more than 64 deep."},
      {scene("[ext_resource type=\"T\" path=\"res://a\"]\n"), "The scene cannot be read: an [ext_resource] with no id."},
      {scene("[sub_resource type=\"T\" id=x]\n"), "The scene cannot be read: a [sub_resource] with no id."},
      {scene("[ext_resource type=\"T\" path=\"res://a\" id=1]\n[ext_resource type=\"U\" path=\"res://b\" id=\"1\"]\n"),
       "The scene cannot be read: two [ext_resource] with one id."},
      {scene("[sub_resource type=\"T\" id=1]\n\n[sub_resource type=\"T\" id=\"1\"]\n"),
       "The scene cannot be read: two [sub_resource] with one id."},
      {scene("[ext_resource path=\"res://a\" id=1]\n"), "The scene cannot be read: a [ext_resource] with no type."},
      {scene("[node name=R]\n"), "The scene cannot be read: a [node] whose name is not text Tarnel can read."},
      {scene("[node name=\"a:b\"]\n"), "The scene cannot be read: a node with a name Godot does not allow."},
      {scene("[node name=\"R\"]\n\n[node name=\"S\"]\n"), "The scene cannot be read: two nodes at one place, or two first nodes."},
      {"[gd_resource format=3]\n\n[node name=\"R\"]\n", "The scene cannot be read: a node in a resource."},
      {scene("[node name=\"A\" parent=\".\"]\n"), "The scene cannot be read: a scene with nodes but no first node."},
      {scene("[node name=\"R\"]\n\n[connection signal=\"s\" from=\".\" method=\"m\"]\n"),
       "The scene cannot be read: a [connection] with no to."},
      {scene("[resource]\n"), "The scene cannot be read: a [resource] in a scene, or two in a resource."},
      {"[gd_resource format=3]\n\n[resource]\n\n[resource]\n",
       "The scene cannot be read: a [resource] in a scene, or two in a resource."},
      {scene("[node name=\"R\"]\n\n[editable path=\".\"]\na = 1\n"), "The scene cannot be read: lines under a [editable]."},
      {deep_parent(1024), "The scene has more than Tarnel will read: nodes inside one another more than 1024 deep."},
      {scene("[node name=\"R\"]\n\n[node name=\"x\" parent=\"../y\"]\n"),
       "Tarnel cannot read this yet: a path to a node that Tarnel cannot follow (../y)."},
      {scene("[node name=\"R\"]\n\n[editable path=\".\" x=1]\n"),
       "Tarnel cannot read this yet: an [editable] written twice, or with more than a path."},
      {scene("[node name=\"R\"]\n\n[editable path=\".\"]\n\n[editable path=\".\"]\n"),
       "Tarnel cannot read this yet: an [editable] written twice, or with more than a path."},
      {scene("[remap]\n"), "Tarnel cannot read this yet: a [remap] section."},
      {scene("[node name=\"R\"]\n\n[connection signal=\"s\" from=\".\" to=\".\" method=\"m\"]\n"
             "[connection signal=\"s\" from=\".\" to=\".\" method=\"m\"]\n"),
       "Tarnel cannot read this yet: a [connection] written twice."},
  };
  // Two texts guard states no file reaches (the node table is a tree, and
  // the writer's walk reaches every place the reader records): "nodes that
  // are inside each other" and "a Godot file with a tag or a line that
  // would not be written back".
  for (const auto& [text, error] : cases) {
    // parse is called directly because the refusal is the result wanted here, and the error has to
    // be looked at.
    auto doc = parse(testing::as_bytes(text));
    // This must stop the test, as there is no error to read once a file has been accepted. Only
    // the first 200 characters are shown, since some of the texts are megabytes long.
    ASSERT_FALSE(doc) << text.substr(0, 200);
    // The whole sentence is compared, with its opening and its full stop, so any change of wording
    // has to be made in the table too.
    EXPECT_EQ(doc.error().to_string(), error) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace tarnel::scene::godot
