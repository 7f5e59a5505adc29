// The notes of a document: kept in id order, and a note once made stays
// where it is while others are added, as callers hold references to notes
// while they add.
#include "scene/roblox/notes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnel::scene::roblox {
namespace {

using graph::EntityId;

Note numbered(std::int32_t n) {
  Note note;
  note.number = n;
  return note;
}

std::vector<std::string> ids_of(const Notes& notes) {
  std::vector<std::string> out;
  for (const auto& [id, note] : notes) out.push_back(id.str());
  return out;
}

Notes three() {
  std::vector<Notes::value_type> items;
  items.emplace_back(EntityId("b"), numbered(2));
  items.emplace_back(EntityId("d"), numbered(4));
  items.emplace_back(EntityId("f"), numbered(6));
  return Notes::of_sorted(std::move(items));
}

TEST(RobloxNotes, FoundByIdAndWalkedInIdOrder) {
  Notes notes = three();
  notes[EntityId("a")].number = 1;
  notes[EntityId("e")].number = 5;
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{"a", "b", "d", "e", "f"}));
  std::vector<std::int32_t> numbers;
  for (auto it = notes.begin(); it != notes.end(); ++it) numbers.push_back(*it->second.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes.at(EntityId("d")).number, 4);
  EXPECT_EQ(notes.find(EntityId("c")), notes.end());
  EXPECT_FALSE(notes.contains(EntityId("c")));
  EXPECT_EQ(notes.count(EntityId("e")), 1u);
  EXPECT_THROW((void)notes.at(EntityId("c")), std::out_of_range);
  // Asking for a note that is there changes nothing.
  EXPECT_EQ(notes[EntityId("f")].number, 6);
  EXPECT_EQ(notes.size(), 5u);
}

// A note copied from another in one statement: the insert must not move
// the note it copies from, however many come before it.
TEST(RobloxNotes, AddingMovesNoNote) {
  Notes notes = three();
  const Note& f = notes.at(EntityId("f"));
  for (int i = 0; i < 5000; ++i) notes[EntityId("c" + std::to_string(i))] = notes.at(EntityId("f"));
  EXPECT_EQ(&f, &notes.at(EntityId("f")));
  EXPECT_EQ(f.number, 6);
  EXPECT_EQ(notes.at(EntityId("c4999")).number, 6);
  EXPECT_EQ(notes.size(), 5003u);
}

TEST(RobloxNotes, CopiesAreTheirOwn) {
  const Notes original = three();
  Notes copy = original;
  copy[EntityId("b")].number = 20;
  copy[EntityId("a")].number = 1;
  EXPECT_EQ(original.at(EntityId("b")).number, 2);
  EXPECT_EQ(ids_of(original), (std::vector<std::string>{"b", "d", "f"}));
  EXPECT_EQ(ids_of(copy), (std::vector<std::string>{"a", "b", "d", "f"}));
}

// Renames move at once, so that one may take the id another leaves; an id
// already there keeps its own note.
TEST(RobloxNotes, RenamedNotesFollowTheirIds) {
  Notes notes = three();
  const std::map<EntityId, EntityId> renames = {
      {EntityId("b"), EntityId("d")}, {EntityId("d"), EntityId("z")}, {EntityId("missing"), EntityId("y")}};
  notes.rename_keys(renames);
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{"d", "f", "z"}));
  EXPECT_EQ(notes.at(EntityId("d")).number, 2);
  EXPECT_EQ(notes.at(EntityId("z")).number, 4);
  notes.rename_keys(std::map<EntityId, EntityId>{{EntityId("d"), EntityId("f")}});
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{"f", "z"}));
  EXPECT_EQ(notes.at(EntityId("f")).number, 6);
}

// Appending in id order, as readers fill notes, must give what inserting
// gives, also for an id that comes out of order or again.
TEST(RobloxNotes, AppendedInOrderOrNot) {
  Notes notes;
  notes.reserve(4);
  notes.append(EntityId("b"), numbered(2));
  notes.append(EntityId("d"), numbered(4));
  const Note& d = notes.at(EntityId("d"));
  notes.append(EntityId("a"), numbered(1));  // out of order
  notes.append(EntityId("d"), numbered(40));  // again: the new note replaces the old
  notes.append(EntityId("e"), numbered(5));
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(&d, &notes.at(EntityId("d")));
  std::vector<std::int32_t> numbers;
  for (const auto& [id, note] : notes) numbers.push_back(*note.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 40, 5}));
}

// A referent is shared by the copies of a note and compares as its text.
TEST(RobloxNotes, SharedReferents) {
  Note note;
  EXPECT_FALSE(note.referent);
  EXPECT_FALSE(note.referent == "RBX1");
  note.referent = std::optional<std::string>("RBX1");
  const Note copy = note;
  EXPECT_EQ(copy.referent, "RBX1");
  EXPECT_EQ(&*copy.referent, &*note.referent);
  EXPECT_EQ(copy.referent, SharedText(std::string("RBX1")));
  EXPECT_FALSE(copy.referent == SharedText());
  EXPECT_EQ(SharedText(), SharedText(std::nullopt));
}

}  // namespace
}  // namespace tarnel::scene::roblox
