#pragma once
// The panel that shows a coordination-server sign-in code to type on
// another computer or a phone. The set-up panel and the sign-in panel draw
// it for the set-up panel's code, each under a box id of its own; the
// buttons' ids are made from it ("copy-" + id, "open-" + id, "cancel-" +
// id), so that both may be on screen at once.

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/element.h"
#include "tolva_client/server.h"

namespace tarnel::app::views::setup::question {

ui::Element typed_code(const std::string& id, const tolva_client::Device& device);

enum class CodeButton { Copy, Open, Cancel };
// Which of the code panel under `id` a click landed on, if any.
std::optional<CodeButton> code_button(std::string_view id, std::string_view clicked);

// The page the panel's "Open the page" opens: the one with the code filled
// in, else the bare one.
const std::string& code_page(const tolva_client::Device& device);

}  // namespace tarnel::app::views::setup::question
