/*
 * Defines both window interfaces' virtual destructors out of line.
 */
#include "app/views/host/host.h"

namespace tarnel::app::views {

DialogView::~DialogView() = default;
Host::~Host() = default;

}  // namespace tarnel::app::views
