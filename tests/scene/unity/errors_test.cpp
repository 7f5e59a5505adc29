// Every text with which reading a Unity file refuses it, each with a file
// that shows it, word for word as the user reads it.
#include <gtest/gtest.h>

#include "scene/unity/outline.h"
#include "support/scene_text.h"
#include "support/unity_scene.h"

namespace tarnel::scene::unity {
namespace {

// The header lines are lines 1 and 2, the object's header line 3 and its
// class name line 4, so its first field stands on line 5.
std::string file(std::string_view objects) { return testing::unity_file(objects); }
// Puts the given lines under a single GameObject with fileID 1. The lines bring their own
// two-space indent and final line feed, since nothing is added around them; a case about a wrong
// indent or a line that is cut off depends on that.
std::string fields(std::string_view lines) { return file("--- !u!1 &1\nGameObject:\n" + std::string(lines)); }

// Builds a chain of maps, each inside the one before: nested(2) gives "  k1:" and then "    k2: 1"
// under it. It makes files that lie exactly on either side of the depth limit.
std::string nested(std::size_t levels) {
  std::string out;
  // Depth d is indented by 2 * d spaces. Just the deepest name gets a value; the others end in a
  // bare colon, so that the deeper line after them becomes their value.
  for (std::size_t d = 1; d <= levels; ++d) out += std::string(2 * d, ' ') + "k" + std::to_string(d) + (d == levels ? ": 1\n" : ":\n");
  return file("--- !u!1 &1\nGameObject:\n" + out);
}

// Each case is a whole file and the text it must be refused with. All go through read_graph, so
// faults in the text itself and links between objects that contradict each other are checked by
// the same loop.
TEST(UnityErrors, EveryReadingErrorText) {
  const std::pair<std::string, std::string> cases[] = {
      {nested(33), "The scene has more than Tarnel will read: values inside each other."},
      {fields("  a: 1\n\n  b: 2\n"), "The scene cannot be read: line 6 is empty."},
      {fields("  a: 1\n"), ""},
      {fields("  a: {x: 1}\n    b: 2\n"), "The scene cannot be read: line 6 is further in than what it belongs to."},
      {fields("  a\n"), "The scene cannot be read: line 5 is not a name and a value."},
      {fields("  a: 1\n  a: 2\n"), "The scene cannot be read: line 6 names a a second time."},
      {fields("  a:\n    - 1\n"), "Tarnel cannot read this yet: the list at line 6 is further in than its name."},
      {fields("  a:\n     b: 1\n"), "Tarnel cannot read this yet: line 6 is not two spaces further in than the line above."},
      {fields("  a:\n  -\n"), "Tarnel cannot read this yet: the list entry at line 6 is empty."},
      {fields("  a: 'x' y\n"), "The scene cannot be read: line 5 goes on after the end of a quoted value."},
      {fields("  a: \"x\n--- !u!1 &2\nGameObject:\n  b: 1\n"), "The scene cannot be read: the quoted value at line 5 does not end."},
      {fields("  a: {x: [1]}\n"), "Tarnel cannot read this yet: line 5 has a list or a map on one line inside another."},
      {fields("  a: {x: 1} y\n"), "The scene cannot be read: line 5 goes on after the end of a value."},
      {fields("  a: [1}\n"), "The scene cannot be read: line 5 closes what was not opened."},
      {fields("  a: {x: 1\n  b: 2\n"), "The scene cannot be read: the value at line 5 does not end."},
      {fields("  a: \n    b\n"), "The scene cannot be read: line 5 has a value after it and under it."},
      {fields("  a: &anchor 1\n"), "Tarnel cannot read this yet: line 5 uses a part of YAML that Unity does not write."},
      {fields("  a: b: c\n"), "The scene cannot be read: line 5 has a name inside a value."},
      {"\xff\n", "The scene cannot be read: it is not text."},
      {"%YAML 1.1\r\n%TAG !u! tag:unity3d.com,2011:\n", "Tarnel cannot read this yet: lines that do not all end the same way."},
      {"", "The scene cannot be read: its last line is cut short."},
      {"%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:", "The scene cannot be read: its last line is cut short."},
      {"%YAML 1.2\n%TAG !u! tag:unity3d.com,2011:\n", "The scene cannot be read: it does not begin as a Unity scene does."},
      {file("--- !u!01 &1\nGameObject:\n  a: 1\n"), "The scene cannot be read: line 3 does not begin an object."},
      {file("--- !u!1 &5\nGameObject:\n  a: 1\nOther:\n  b: 1\n"),
       "The scene cannot be read: the object 5 is not one class and its fields."},
      {fields("  m_X: {fileID: 01}\n"),
       "Tarnel cannot read this yet: a link to an object written as Unity does not write one: {fileID: 01}."},
      {file("--- !u!1 &1\nGameObject:\n  a: 1\n--- !u!4 &1\nTransform:\n  b: 1\n"),
       "Two things in the scene have the id 1."},
      {file("--- !u!1 &1\nGameObject: 5\n"), "Tarnel cannot read this yet: the object 1 has no fields."},
      {fields("  m_Component: 5\n"),
       "The scene cannot be read: m_Component of GameObject 1 is not a list of components in this file."},
      {file("--- !u!1 &1\nGameObject:\n  m_Component:\n  - component: {fileID: 2}\n--- !u!114 &2\nMonoBehaviour:\n"
            "  m_GameObject: {fileID: 0}\n"),
       "The scene cannot be read: the components GameObject 1 lists are not the ones that name it."},
      {file("--- !u!1 &1\nGameObject:\n  m_Name: A\n--- !u!4 &2\nTransform:\n  m_GameObject: {fileID: 1}\n"
            "--- !u!224 &3\nRectTransform:\n  m_GameObject: {fileID: 1}\n"),
       "The scene cannot be read: GameObject 1 has two Transforms."},
      {file("--- !u!1 &1\nGameObject:\n  m_Name: A\n--- !u!4 &2\nTransform:\n  m_Children:\n  - {fileID: 1}\n"),
       "The scene cannot be read: m_Children of Transform 2 is not a list of Transforms in this file."},
      {file("--- !u!4 &2\nTransform:\n  m_Children:\n  - {fileID: 3}\n  - {fileID: 3}\n--- !u!4 &3\nTransform:\n"
            "  m_Father: {fileID: 2}\n"),
       "The scene cannot be read: Transform 3 is listed as a child twice."},
      {file("--- !u!4 &2\nTransform:\n  m_Children:\n  - {fileID: 3}\n--- !u!4 &3\nTransform:\n  m_Father: {fileID: 4}\n"
            "--- !u!4 &4\nTransform:\n  m_Children: []\n"),
       "The scene cannot be read: Transform 2 lists Transform 3 as a child, which names another father."},
      {file("--- !u!4 &2\nTransform:\n  m_Children: []\n--- !u!4 &3\nTransform:\n  m_Father: {fileID: 2}\n"),
       "The scene cannot be read: Transform 2 does not list every Transform that names it as its father."},
      {file("--- !u!4 &2\nTransform:\n  m_Father: {fileID: 3}\n  m_Children:\n  - {fileID: 3}\n--- !u!4 &3\nTransform:\n"
            "  m_Father: {fileID: 2}\n  m_Children:\n  - {fileID: 2}\n"),
       "2 would be inside itself."},
  };
  for (const auto& [text, error] : cases) {
    auto graph = read_graph(testing::as_bytes(text));
    // An empty text stands for "must read". The streamed graph.error() is evaluated only if the
    // expectation fails, as gtest skips the message otherwise, so a good result is not asked for
    // its error.
    if (error.empty()) {
      EXPECT_TRUE(graph) << text << graph.error();
      // A file that was read has no error to compare, so the checks below must not be reached.
      continue;
    }
    // Fatal, because the next line takes the error out of the result. A file that reads against
    // expectation therefore ends the test, and the later cases do not run.
    ASSERT_FALSE(graph) << text;
    // Not fatal, so one run shows each text that differs, along with the file that caused it.
    EXPECT_EQ(graph.error().to_string(), error) << text;
  }
  // The other side of the first case: 32 levels are read and 33 are refused, which fixes the limit
  // exactly. A limit moved by one in either direction fails one of the two.
  EXPECT_TRUE(read_graph(testing::as_bytes(nested(32))));
}

}  // namespace
}  // namespace tarnel::scene::unity
