// The logo: a ring, opened where a bar crosses it, around a hopper's
// mouth; drawn at an angle so that it reads as turning.
#include "app/look/logo.h"
#include "app/look/assets.h"

namespace tarnel::app::look {

std::string_view logo() {
  static constexpr std::string_view kLogo =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" )svg"
      R"svg(stroke-linecap="round" stroke-linejoin="round"><defs>)svg"
      R"svg(<mask id="gap"><rect width="24" height="24" fill="#fff"/><path d="M12 0v5" stroke="#000" stroke-width="5"/></mask>)svg"
      R"svg(<mask id="hole"><rect width="24" height="24" fill="#fff"/><circle cx="12" cy="15" r="1.5" fill="#000" stroke="none"/></mask>)svg"
      R"svg(</defs><g transform="rotate(-30 12 12)"><circle cx="12" cy="12" r="10" mask="url(#gap)"/>)svg"
      R"svg(<path d="M7 8.5h10M12 8.5v6" mask="url(#hole)"/><path d="M8.5 17.5a3.5 3.5 0 0 1 7 0"/></g></svg>)svg";
  return kLogo;
}

}  // namespace tarnel::app::look
