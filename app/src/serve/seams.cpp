/*
 * Appends each text to the list for its kind, oldest first, and renders the lists as one JSON
 * object.
 */
#include "app/serve/seams.h"

#include "json/json.h"

namespace tarnel::app::serve {

void Seams::copied(std::string_view text) {
  std::lock_guard held(lock_);
  copied_.emplace_back(text);
}

void Seams::opened(std::string_view address) {
  std::lock_guard held(lock_);
  opened_.emplace_back(address);
}

void Seams::asked(std::string_view prompt) {
  std::lock_guard held(lock_);
  asked_.emplace_back(prompt);
}

std::string Seams::to_json() const {
  auto list = [](const std::vector<std::string>& items) {
    Json::Array out;
    for (const auto& item : items) out.emplace_back(item);
    return Json::array(std::move(out));
  };
  // Held while all three lists are copied, so the object shows them as of one moment.
  std::lock_guard held(lock_);
  return Json::obj({{"copied", list(copied_)}, {"opened", list(opened_)}, {"asked", list(asked_)}}).to_string();
}

}  // namespace tarnel::app::serve
