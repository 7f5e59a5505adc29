/*
 * Merges two sorted sources, the array of entries read and the map of paths added since, into one
 * sequence in path order. A path lies in at most one of them: insertion looks in the array first,
 * even among entries marked gone, and only a path found in neither reaches the map. Lookups search
 * in the same order. An iterator holds a position in both sources and stands on the smaller path.
 */
#include "workspace/journal/file_table.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tarnel::workspace::journal {

FileTable::const_iterator::const_iterator(const FileTable* table, std::size_t read_at,
                                          Added::const_iterator added_at)
    : table_(table), read_at_(read_at), added_at_(added_at) {
  settle();
}

// The two paths are never equal, so a strict comparison decides: with "b" in the array and "a.txt"
// added, the iterator stands on "a.txt". With both sides used up on_read_ is false, as in end().
void FileTable::const_iterator::settle() {
  on_read_ = read_at_ < table_->read_.size() &&
             (added_at_ == table_->added_.end() ||
              std::string_view(table_->read_[read_at_].first) < std::string_view(added_at_->first));
}

// Each step finds its successor from the path it leaves, as a map's does, so
// that a path added or brought back behind the iterator's other side since it
// was made is not passed over.
FileTable::const_iterator& FileTable::const_iterator::operator++() {
  if (on_read_) {
    const std::string_view left = table_->read_[read_at_].first;
    read_at_ = table_->next_not_gone(read_at_ + 1);
    added_at_ = table_->added_.empty() ? table_->added_.end() : table_->added_.upper_bound(left);
  } else {
    const std::string_view left = added_at_->first;
    ++added_at_;
    // The array gains no entries, so while none was ever marked gone, read_at_ is already the
    // right successor.
    if (!table_->gone_.empty()) {
      const auto past = std::ranges::upper_bound(table_->read_, left, {},
                                                 [](const value_type& e) { return std::string_view(e.first); });
      read_at_ = table_->next_not_gone(static_cast<std::size_t>(past - table_->read_.begin()));
    }
  }
  settle();
  return *this;
}

ReadEntries::ReadEntries(std::size_t room)
    : data_(room == 0 ? nullptr : std::allocator<value_type>().allocate(room)), room_(room) {}

// The copy's room is the number of entries made, not the other's room.
ReadEntries::ReadEntries(const ReadEntries& other) : ReadEntries(other.size_) {
  std::uninitialized_copy(other.begin(), other.end(), data_);
  size_ = other.size_;
}

ReadEntries::ReadEntries(ReadEntries&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)) {}

// Taking the argument by value means a copy is complete before anything here changes; the old
// block is freed with the argument.
ReadEntries& ReadEntries::operator=(ReadEntries other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(room_, other.room_);
  return *this;
}

ReadEntries::~ReadEntries() {
  if (data_) std::allocator<value_type>().deallocate(data_, room_);
}

FileTable::Builder::Builder(std::shared_ptr<const void> bytes, std::size_t room)
    : bytes_(std::move(bytes)), read_(room) {}

FileTable FileTable::Builder::finish(std::size_t filled) && {
  // Until now the size is 0 whatever put has filled, and the move below carries the size along.
  read_.set_made(filled);
  FileTable table;
  table.bytes_ = std::move(bytes_);
  table.read_ = std::move(read_);
  return table;
}

// The added paths can't be copied as they are, since they view text in the other table's set; add
// gives each its own text here.
FileTable::FileTable(const FileTable& other)
    : bytes_(other.bytes_), read_(other.read_), gone_(other.gone_), gone_count_(other.gone_count_) {
  for (const auto& [path, entry] : other.added_) add(path, entry);
}

FileTable& FileTable::operator=(const FileTable& other) {
  if (this != &other) {
    FileTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FileTable::const_iterator FileTable::begin() const {
  return const_iterator(this, next_not_gone(0), added_.begin());
}

FileTable::const_iterator FileTable::end() const {
  return const_iterator(this, read_.size(), added_.end());
}

FileTable::const_iterator FileTable::find(std::string_view path) const {
  if (auto at = read_position(path)) {
    if (is_gone(*at)) return end();
    // The path is not in the map, so lower_bound gives the next added path after it and settle
    // picks the array.
    return const_iterator(this, *at, added_.lower_bound(path));
  }
  auto added = added_.find(path);
  if (added == added_.end()) return end();
  return const_iterator(this, next_not_gone(read_lower_bound(path)), added);
}

FileTable::const_iterator FileTable::lower_bound(std::string_view path) const {
  return const_iterator(this, next_not_gone(read_lower_bound(path)), added_.lower_bound(path));
}

const Entry& FileTable::at(std::string_view path) const {
  auto found = find(path);
  if (found == end()) throw std::out_of_range("FileTable::at: no such path");
  return found->second;
}

void FileTable::insert_or_assign(std::string_view path, const Entry& entry) {
  if (auto at = read_position(path)) {
    read_[*at].second = entry;
    if (is_gone(*at)) {
      gone_[*at] = false;
      --gone_count_;
    }
    return;
  }
  if (auto added = added_.find(path); added != added_.end()) {
    added->second = entry;
    return;
  }
  add(path, entry);
}

std::optional<Entry> FileTable::extract(std::string_view path) {
  if (auto at = read_position(path)) {
    if (is_gone(*at)) return std::nullopt;
    // From here on there is one mark for each place of the array, all false at first.
    if (gone_.empty()) gone_.resize(read_.size());
    gone_[*at] = true;
    ++gone_count_;
    return read_[*at].second;
  }
  auto added = added_.find(path);
  if (added == added_.end()) return std::nullopt;
  Entry entry = added->second;
  // The path may be a view of the text about to be freed: found first.
  auto owned = added_paths_.find(path);
  // The map entry goes before the text its key views.
  added_.erase(added);
  added_paths_.erase(owned);
  return entry;
}

bool operator==(const FileTable& a, const FileTable& b) {
  // Sizes come first because std::equal reads b for as long as a lasts. Tables split differently
  // between array and map can still be equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::size_t FileTable::read_lower_bound(std::string_view path) const {
  const auto at = std::ranges::lower_bound(read_, path, {},
                                           [](const value_type& e) { return std::string_view(e.first); });
  return static_cast<std::size_t>(at - read_.begin());
}

std::optional<std::size_t> FileTable::read_position(std::string_view path) const {
  const std::size_t at = read_lower_bound(path);
  if (at < read_.size() && std::string_view(read_[at].first) == path) return at;
  return std::nullopt;
}

// With marks false, true, true, false, starting at 1 gives 3. The array's size means none is left.
std::size_t FileTable::next_not_gone(std::size_t at) const {
  if (gone_.empty()) return std::min(at, read_.size());
  while (at < read_.size() && gone_[at]) ++at;
  return std::min(at, read_.size());
}

void FileTable::add(std::string_view path, const Entry& entry) {
  // The nodes of a set never move, so the view stays good as other paths come and go.
  auto owned = added_paths_.emplace(path).first;
  added_.emplace(JournalPath(*owned), entry);
}

}  // namespace tarnel::workspace::journal
