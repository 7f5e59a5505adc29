// Faults found by merging real histories and by fuzzing, each as a small
// file or triple: files that must read and come back the same, refusals
// that must name what they refuse, and merges that must keep both sides'
// work.
#include <gtest/gtest.h>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "support/scene_merge_check.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

using graph::EntityId;
using testing::as_bytes;
using testing::replaced;

// What a file is written as once read, or why it was refused.
std::string written_again(std::string_view text) {
  auto doc = parse(as_bytes(text));
  if (!doc) return "refused: " + doc.error().to_string();
  auto out = doc->write();
  return out ? *out : "not written: " + out.error().to_string();
}

// A node whose name holds a percent sign, a child inside it, a path through
// it and a connection to it.
const std::string kPercent =
    "[gd_scene format=3]\n\n"
    "[node name=\"Bar\" type=\"Control\" unique_id=1]\nlabel = NodePath(\"100%/Label\")\n\n"
    "[node name=\"100%\" type=\"Label\" parent=\".\" unique_id=2]\n\n"
    "[node name=\"Label\" type=\"Label\" parent=\"100%\" unique_id=3]\ntext = \"full\"\n\n"
    "[connection signal=\"ready\" from=\"100%\" to=\"100%/Label\" method=\"show\"]\n";

TEST(GodotFoundFaults, FilesReadAndWriteTheSameAgain) {
  struct Case {
    std::string_view what;
    std::string text;
    bool in_writers_order;  // so the file itself comes back
  };
  const Case cases[] = {
      {"sub-resources that refer to each other",
       "[gd_scene format=3][sub_resource type=\"\"id=\"Animation_q241x\"]"
       "l={SubResource(\"AnimationLibrary_cqku5\")}[sub_resource type=\"\"id=\"AnimationLibrary_cqku5\"]"
       "_={SubResource(\"Animation_q241x\")}",
       true},
      {"a cycle of three that uses one written after it",
       "[gd_resource type=\"R\" format=3]\n\n"
       "[sub_resource type=\"A\" id=\"a\"]\nnext = SubResource(\"b\")\n\n"
       "[sub_resource type=\"B\" id=\"b\"]\nnext = SubResource(\"c\")\n\n"
       "[sub_resource type=\"C\" id=\"c\"]\nnext = SubResource(\"a\")\nuse = SubResource(\"d\")\n\n"
       "[sub_resource type=\"D\" id=\"d\"]\n\n[resource]\nroot = SubResource(\"a\")\n",
       false},
      {"a node named 100%", kPercent, true},
      // Making the implied nodes a and a/b grows the list of nodes while
      // the path they come from is being read.
      {"a node inside nodes of an instanced scene",
       "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\n\n[node name=\"X\" parent=\"a/b\"]\n", true},
  };
  for (const Case& c : cases) {
    const std::string once = written_again(c.text);
    EXPECT_EQ(written_again(once), once) << c.what;
    if (c.in_writers_order) {
      EXPECT_EQ(once, c.text) << c.what;
    }
  }
}

TEST(GodotFoundFaults, APathThroughANameWithAPercentSignIsFollowed) {
  auto doc = parse(as_bytes(kPercent));
  ASSERT_TRUE(doc) << doc.error();
  const graph::Entity* bar = doc->graph.get(EntityId("n:1"));
  ASSERT_TRUE(bar && bar->props.find("label"));
  std::vector<EntityId> targets;
  bar->props.find("label")->each_ref([&](const EntityId& id) { targets.push_back(id); });
  EXPECT_EQ(targets, std::vector<EntityId>{EntityId("n:3")});
}

TEST(GodotFoundFaults, RefusalsSayWhatIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      // Godot 3 wrote an ImageTexture's flags twice.
      {"[gd_scene load_steps=3 format=2]\n\n[sub_resource type=\"Image\" id=1]\ndata = {}\n\n"
       "[sub_resource type=\"ImageTexture\" id=2]\nflags = 4\nflags = 4\nimage = SubResource( 1 )\n\n"
       "[node name=\"Icon\" type=\"Sprite\"]\ntexture = SubResource( 2 )\n",
       "Tarnel cannot read this yet: a Godot file of format 2."},
      {"[gd_resource type=\"Environment\" format=1]\n[resource]\nbackground_color = #ff0000\n",
       "Tarnel cannot read this yet: a Godot file of format 1."},
      {"[gd_scene load_steps=1]\n\n[node name=\"A\" type=\"Node\"]\na = 1\na = 2\n",
       "Tarnel cannot read this yet: a Godot file that does not say its format."},
      {"[gd_scene format=3]\n\n[node name=\"%Unique\" type=\"Node\"]\n",
       "The scene cannot be read: a node with a name Godot does not allow."},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(written_again(text), "refused: " + error);
}

// A scene as an older Godot saves it, and the same scene saved again by one
// that gives every node a unique_id. The connection names its target by id.
const std::string kOlder =
    "[gd_scene format=3]\n\n[node name=\"Main\" type=\"Node\"]\nspeed = 3\n\n"
    "[node name=\"Player\" type=\"Node2D\" parent=\".\"]\nposition = Vector2(1, 2)\nvisible = false\n\n"
    "[node name=\"Timer\" type=\"Timer\" parent=\".\"]\nwait_time = 0.5\n\n"
    "[connection signal=\"hit\" from=\"Player\" to=\".\" method=\"game_over\"]\n";

std::string with_unique_ids(const std::string& text) {
  std::string out = replaced(text, "type=\"Node\"]", "type=\"Node\" unique_id=1105]");
  out = replaced(out, "type=\"Node2D\" parent=\".\"]", "type=\"Node2D\" parent=\".\" unique_id=2207]");
  return replaced(out, "type=\"Timer\" parent=\".\"]", "type=\"Timer\" parent=\".\" unique_id=3309]");
}

const std::string kNewer = with_unique_ids(kOlder);

std::string without_timer(const std::string& text) {
  const std::size_t timer = text.find("\n\n[node name=\"Timer\"");
  return text.substr(0, timer) + text.substr(text.find("\n\n[connection", timer));
}
std::string without_visible(const std::string& text) { return replaced(text, "visible = false\n", ""); }
std::string faster(const std::string& text) { return replaced(text, "wait_time = 0.5", "wait_time = 2.0"); }

// The percent sign scene with the node renamed as Godot does it: its
// children's parent paths and the paths to it follow.
std::string renamed_to_half(const std::string& text) {
  std::string out = replaced(text, "name=\"100%\"", "name=\"50%\"");
  out = replaced(out, "parent=\"100%\"", "parent=\"50%\"");
  out = replaced(out, "\"100%/Label\"", "\"50%/Label\"");
  out = replaced(out, "from=\"100%\"", "from=\"50%\"");
  return replaced(out, "to=\"100%/Label\"", "to=\"50%/Label\"");
}

// A scene that instances another as its first node.
const std::string kInherited =
    "[gd_scene format=3]\n\n[ext_resource type=\"PackedScene\" path=\"res://menu.tscn\" id=\"1\"]\n\n"
    "[node name=\"Menu\" instance=ExtResource(\"1\")]\n";
const std::string kPressed = "\n[connection signal=\"pressed\" from=\"Body/Button\" to=\".\" method=\"_on_pressed\"]\n";
const std::string kZed = "\n[node name=\"Zed\" type=\"Node\" parent=\".\"]\n";
const std::string kInside = "\n[node name=\"X\" type=\"Node\" parent=\"Body/Button\"]\n";

TEST(GodotFoundFaults, MergesKeepBothSidesWork) {
  struct Case {
    std::string_view what;
    std::string base, ours, theirs, want;
  };
  const std::string all = replaced(kPercent, "text = \"full\"", "text = \"all\"");
  const Case cases[] = {
      {"both sides saved with unique_ids; ours deleted a line, theirs changed another", kOlder,
       without_visible(kNewer), faster(kNewer), without_visible(faster(kNewer))},
      {"both sides saved with unique_ids; theirs deleted a node, ours changed a line", kOlder,
       replaced(kNewer, "speed = 3", "speed = 4"), without_timer(kNewer),
       without_timer(replaced(kNewer, "speed = 3", "speed = 4"))},
      {"only theirs gained unique_ids; ours changed a line", kOlder, faster(kOlder), kNewer, faster(kNewer)},
      {"only theirs gained unique_ids; ours deleted a node", kOlder, without_timer(kOlder), kNewer,
       without_timer(kNewer)},
      {"only ours gained unique_ids; theirs deleted a line", kOlder, kNewer, without_visible(kOlder),
       without_visible(kNewer)},
      {"theirs renamed a node named with a percent sign", kPercent, all, renamed_to_half(kPercent),
       renamed_to_half(all)},
      // The connection's holder is a node of the instanced scene, which no
      // [node] makes; reading puts it after the node theirs added.
      {"ours connected a node inside an instance, theirs added a node beside it", kInherited,
       kInherited + kPressed, kInherited + kZed, kInherited + kZed + kPressed},
      // Nothing written names Body/Button any more: reading would not make it.
      {"ours deleted the node inside an instance, theirs the connection from beside it",
       kInherited + kInside + kPressed, kInherited + kPressed, kInherited + kInside, kInherited},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::first_difference(testing::merge_outcome(merge, c.base, c.ours, c.theirs), c.want), "")
        << c.what;
  }
}

}  // namespace
}  // namespace tarnel::scene::godot
