#pragma once
// A copy of what the page script does with patches, on element trees
// instead of a document, so the differ's patches can be checked against
// the tree they should make.

#include <string>
#include <vector>

#include "app/ui/diff.h"
#include "app/ui/element.h"

namespace tarnel::app::testing {

class PageModel {
 public:
  // Applies the patches in order; false (and the reason in `fault`) when
  // one cannot apply: an unknown id, an id made twice, a missing sibling.
  bool apply(const std::vector<ui::Patch>& patches);
  // The page's tree; an element with no children left under the mount.
  const std::vector<ui::Element>& mounted() const { return mount_.children; }
  const std::string& fault() const { return fault_; }

 private:
  bool apply_one(const ui::Patch& patch);
  ui::Element* find(const std::string& id);
  ui::Element* find_in(ui::Element& element, const std::string& id);
  ui::Element* parent_of(ui::Element& element, const std::string& id);
  bool insert(const std::string& parent, const std::optional<std::string>& before, ui::Element node);

  ui::Element mount_;
  std::string fault_;
};

}  // namespace tarnel::app::testing
