#pragma once
// How a model reader asks for a file that the model refers to (a glTF
// buffer kept beside it). The caller decides what may be read: the reader
// only hands over the reference as the file wrote it, percent-decoded.

#include <functional>
#include <optional>
#include <string_view>

#include "platform/bytes.h"

namespace tarnel::app::preview::model {

using Fetch = std::function<std::optional<platform::Bytes>(std::string_view reference)>;

}  // namespace tarnel::app::preview::model
