// The title bar's avatar, with the GitHub picture the set-up fetched.
#include "app/ui/image.h"
#include "app/window/companion.h"

namespace tarnel::app::window {

ui::Element Companion::draw_avatar() const {
  ui::Element avatar = ui::avatar("me-avatar", state_.look->name);
  const views::setup::Picture* picture = set_up_ ? set_up_->picture() : nullptr;
  if (!picture) return avatar;
  const auto name = previews_->portrait(picture->login, picture->bytes);
  if (!name) return avatar;
  // The initials stay for the page's readers, under the picture.
  avatar.cls("with-picture");
  avatar.child(*ui::image("me-avatar-picture", *name));
  return avatar;
}

}  // namespace tarnel::app::window
