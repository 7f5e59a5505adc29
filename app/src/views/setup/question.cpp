/*
 * Draws the panel with a sign-in code to type elsewhere, and reads clicks on it back. typed_code()
 * makes the button ids from a prefix and the box id, and code_button() takes them apart again, so
 * both must use the same three prefixes. The text shows the bare page, while code_page() prefers
 * the address that already contains the code.
 */
#include "app/views/setup/question.h"

#include "app/messages/messages.h"
#include "app/ui/kit.h"

namespace tarnel::app::views::setup::question {

using messages::word;

namespace {

ui::Element faint_note(std::string id, std::string words) {
  return ui::text(std::move(id), std::move(words)).cls("faint xs");
}

}  // namespace

ui::Element typed_code(const std::string& id, const tolva_client::Device& device) {
  return ui::column(id + "-panel",
                    {faint_note(id + "-page", word("account.type_code", {{"page", device.verification_uri}})),
                     ui::text(id, device.user_code).cls("code-box mono"),
                     faint_note(id + "-care", word("account.code_care")),
                     ui::row(id + "-buttons",
                             {ui::row(id + "-waiting", {ui::spinner(id + "-spinner"),
                                                        ui::text(id + "-waiting-text", word("account.code_waiting"))})
                                  .cls("row xs muted nowrap"),
                              ui::button("copy-" + id, word("account.copy_code")).attr("icon", "copy").cls("small"),
                              ui::button("open-" + id, word("account.open_page")).cls("small"),
                              ui::button("cancel-" + id, word("common.cancel")).cls("small")})
                         .cls("row wrap")})
      .cls("column code-panel");
}

std::optional<CodeButton> code_button(std::string_view id, std::string_view clicked) {
  const auto is = [&](std::string_view head) {
    // The lengths must add up as well. For the box id "tarnel-code", "copy-tarnel-code" fits with
    // 5 + 11 = 16 characters, while "copy-x-tarnel-code" has the right start and end but is too
    // long.
    return clicked.size() == head.size() + id.size() && clicked.starts_with(head) && clicked.ends_with(id);
  };
  if (is("copy-")) return CodeButton::Copy;
  if (is("open-")) return CodeButton::Open;
  if (is("cancel-")) return CodeButton::Cancel;
  return std::nullopt;
}

const std::string& code_page(const tolva_client::Device& device) {
  // The result refers into `device`, so it is good only as long as that object lives and is not
  // changed.
  return device.verification_uri_complete.empty() ? device.verification_uri : device.verification_uri_complete;
}

}  // namespace tarnel::app::views::setup::question
