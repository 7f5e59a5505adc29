#pragma once
// What the served window handed to the platform: the served page has no
// clipboard, browser or folder picker, so a test reads here what a person
// would have seen go there. The set-up panel opens its sign-in pages from
// background work, so every record is taken under a lock.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::serve {

class Seams {
 public:
  void copied(std::string_view text);
  void opened(std::string_view address);
  void asked(std::string_view prompt);
  // {"copied": [...], "opened": [...], "asked": [...]}
  std::string to_json() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> copied_;
  std::vector<std::string> opened_;
  std::vector<std::string> asked_;
};

}  // namespace tarnel::app::serve
