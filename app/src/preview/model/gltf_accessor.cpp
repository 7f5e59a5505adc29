// Accessors: typed views into a buffer. Every component is checked against
// the buffer before it is read; the list is reserved for what the buffer can
// hold, never for the count the document claims.

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/preview/model/gltf_json.h"
#include "app/preview/model/gltf_state.h"

namespace tarnel::app::preview::model::gltf_reader {
namespace {

// How one component is stored. The divisor maps the largest integer to 1 when the accessor is
// normalized.
struct ComponentType {
  std::size_t size;
  double divisor;  // 0: never normalized
  bool is_signed;
  bool is_float;
};

std::optional<ComponentType> component_type(std::size_t code) {
  switch (code) {
    case 5120: return ComponentType{1, 127, true, false};
    case 5121: return ComponentType{1, 255, false, false};
    case 5122: return ComponentType{2, 32767, true, false};
    case 5123: return ComponentType{2, 65535, false, false};
    // With divisor 0, the "normalized" flag has no effect on 32-bit integers and floats.
    case 5125: return ComponentType{4, 0, false, false};
    case 5126: return ComponentType{4, 0, false, true};
    default: return std::nullopt;
  }
}

std::optional<std::size_t> components_of(const Json& accessor) {
  const Json* type = accessor.get("type");
  const std::string* name = type ? type->if_string() : nullptr;
  if (!name) return std::nullopt;
  if (*name == "SCALAR") return 1;
  if (*name == "VEC2") return 2;
  if (*name == "VEC3") return 3;
  return std::nullopt;
}

double component_at(const std::uint8_t* p, const ComponentType& type) {
  std::uint32_t raw = 0;
  // Put together lowest byte first, so neither alignment nor the host's byte order matters: bytes
  // 0x34, 0x12 give 0x1234.
  for (std::size_t i = 0; i < type.size; ++i) raw |= std::uint32_t(p[i]) << (8 * i);
  if (type.is_float) {
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
  }
  if (!type.is_signed) return double(raw);
  // The narrowing cast brings the sign back: 0xFF in one byte becomes -1, 0xFFFE in two becomes
  // -2.
  return type.size == 1 ? double(std::int8_t(raw)) : double(std::int16_t(raw));
}

// Both helpers return true when the result fits; on false the output must not be used.
bool add_checked(std::size_t a, std::size_t b, std::size_t& sum) { return !__builtin_add_overflow(a, b, &sum); }
bool mul_checked(std::size_t a, std::size_t b, std::size_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}

}  // namespace

std::optional<std::vector<double>> Gltf::accessor(std::size_t at, std::size_t components) {
  const Json* acc = item("accessors", at);
  // An empty optional equals no number, so an unsupported type is refused here along with a wrong
  // one.
  if (!acc || components_of(*acc) != components) return std::nullopt;
  const auto view_index = gltf_json::index(*acc, "bufferView");
  const Json* view = view_index ? item("bufferViews", *view_index) : nullptr;
  if (!view) return std::nullopt;
  const auto buffer_index = gltf_json::index(*view, "buffer");
  // A slot in buffers can be empty, so being inside the list is not enough.
  if (!buffer_index || *buffer_index >= buffers.size() || !buffers[*buffer_index]) return std::nullopt;
  const platform::Bytes& buffer = *buffers[*buffer_index];
  const auto count = gltf_json::index(*acc, "count");
  const auto code = gltf_json::index(*acc, "componentType");
  const auto type = code ? component_type(*code) : std::nullopt;
  if (!count || !type) return std::nullopt;
  const Json* flag = acc->get("normalized");
  const bool normalized = flag && flag->if_bool() && *flag->if_bool() && type->divisor != 0;

  std::size_t start = 0;
  if (!add_checked(gltf_json::index(*view, "byteOffset").value_or(0),
                   gltf_json::index(*acc, "byteOffset").value_or(0), start)) {
    return std::nullopt;
  }
  std::size_t stride = gltf_json::index(*view, "byteStride").value_or(0);
  // No stride means tightly packed: three floats are 12 bytes apart.
  if (stride == 0) stride = components * type->size;
  std::size_t units = 0;
  if (!mul_checked(*count, components, units)) return std::nullopt;
  // The claimed count is paid for before the loop, so a huge one fails here without any reading.
  charge(units);
  if (!ok) return std::nullopt;

  const std::size_t element_bytes = components * type->size;
  std::vector<double> values;
  // A claim of 1,000,000 elements over a buffer of 120 bytes reserves room for 120.
  values.reserve(components * std::min(*count, buffer.size()));
  for (std::size_t e = 0; e < *count; ++e) {
    std::size_t begin = 0, offset = 0;
    if (!mul_checked(e, stride, offset) || !add_checked(start, offset, begin)) return std::nullopt;
    // The first test keeps the subtraction from wrapping. The last element needs only its own
    // bytes, not a full stride: with stride 16, two elements of 12 bytes fit in 28. One element
    // out of range discards the whole list.
    if (begin > buffer.size() || buffer.size() - begin < element_bytes) return std::nullopt;
    for (std::size_t c = 0; c < components; ++c) {
      const double v = component_at(buffer.data() + begin + c * type->size, *type);
      // Signed types reach one step further down than up: -128 / 127 is about -1.008 and is raised
      // to -1.
      values.push_back(normalized ? std::max(v / type->divisor, -1.0) : v);
    }
  }
  return values;
}

}  // namespace tarnel::app::preview::model::gltf_reader
