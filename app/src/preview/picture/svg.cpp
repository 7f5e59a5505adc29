// The document is parsed once here, and nothing outside its bytes is ever
// opened: libxml2 is never asked to load an entity or a document type, and
// its loader refuses every address should anything ask all the same. The
// document's own entities are expanded here, counted, and the cost walks
// run over that tree; pictures that may not be drawn are taken out of it,
// and the renderer is handed the tree written back out, with no entity or
// document type left for its own parser to look up.
#include "app/preview/picture/svg.h"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "app/preview/picture/decode.h"
#include "app/preview/svg_cost/raster_size.h"
#include "app/preview/svg_cost/svg_cost.h"
#include "app/preview/svg_cost/xml.h"

namespace tarnel::app::preview::picture {

namespace {

namespace cost = svg_cost;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

bool valid_utf8(Bytes b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const unsigned c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t cp, least;
    if ((c & 0xe0) == 0xc0) {
      length = 2, cp = c & 0x1f, least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, cp = c & 0x0f, least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (b.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = cp << 6 | (b[i + k] & 0x3fu);
    }
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// Set when libxml2 asks for anything outside the bytes, by whichever parse
// on this thread asked; such a document gives no picture.
thread_local bool asked_outside = false;

xmlParserInputPtr refuse_every_address(const char*, const char*, xmlParserCtxtPtr) {
  asked_outside = true;
  return nullptr;
}

// libxml2 keeps its error handlers per thread; the worker's are silenced
// so that odd files leave no lines on the standard error stream.
void silent(void*, const char*, ...) {}

// libxml2 has one loader for the whole process: set once, before any parse
// here or in the renderer, it keeps every parse in the process off the disk
// and the network.
void ready_libxml2() {
  static std::once_flag ready;
  std::call_once(ready, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_every_address);
  });
}

// What copying the document's entities into the tree may add: references
// that multiply each other stop here instead of filling memory.
struct Expansion {
  std::size_t nodes = 1u << 20;
  std::size_t bytes = 16u << 20;

  bool take(const xmlNode* list) {
    for (const xmlNode* n = list; n != nullptr; n = n->next) {
      if (nodes == 0) return false;
      --nodes;
      if (n->content != nullptr && n->type != XML_ENTITY_REF_NODE) {
        const std::size_t length = std::strlen(reinterpret_cast<const char*>(n->content));
        if (length > bytes) return false;
        bytes -= length;
      }
      if (n->type == XML_ELEMENT_NODE) {
        for (const xmlAttr* a = n->properties; a != nullptr; a = a->next)
          if (!take(a->children)) return false;
        if (!take(n->children)) return false;
      }
    }
    return true;
  }
};

// Puts `list` (unlinked, possibly empty) where `at` is and frees `at`.
void replace(xmlNode* at, xmlNode* list) {
  xmlNode* parent = at->parent;
  xmlNode* before = at->prev;
  xmlNode* after = at->next;
  xmlNode* first = list != nullptr ? list : after;
  xmlNode* last = before;
  for (xmlNode* n = list; n != nullptr; n = n->next) {
    n->parent = parent;
    last = n;
  }
  if (list != nullptr) {
    list->prev = before;
    last->next = after;
  }
  if (before != nullptr) {
    before->next = first;
  } else if (parent != nullptr) {
    parent->children = first;
  }
  if (after != nullptr) {
    after->prev = last;
  } else if (parent != nullptr) {
    parent->last = last;
  }
  at->parent = at->prev = at->next = nullptr;
  xmlFreeNode(at);
}

// Replaces every entity reference in `list` with a copy of what the
// document's own declaration says, references inside the copies too. A
// reference to an entity that the document does not declare itself (an
// outside one, or one an outside declaration would have made) fails.
bool expand(xmlDoc* doc, xmlNode* list, Expansion& left) {
  for (xmlNode* n = list; n != nullptr;) {
    if (n->type == XML_ENTITY_REF_NODE) {
      const xmlEntity* entity = xmlGetDocEntity(doc, n->name);
      if (entity == nullptr) return false;
      xmlNode* copy = nullptr;
      if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        copy = xmlNewDocText(doc, entity->content);
      } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
        if (!left.take(entity->children)) return false;
        copy = xmlDocCopyNodeList(doc, entity->children);
        if (copy == nullptr && entity->children != nullptr) return false;
      } else {
        return false;
      }
      xmlNode* next = n->next;
      replace(n, copy);
      n = copy != nullptr ? copy : next;
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttr* a = n->properties; a != nullptr; a = a->next)
        if (!expand(doc, a->children, left)) return false;
      if (!expand(doc, n->children, left)) return false;
    }
    n = n->next;
  }
  return true;
}

Doc parse(Bytes bytes) {
  ready_libxml2();
  xmlSetGenericErrorFunc(nullptr, silent);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<int>(bytes.size()));
  if (ctxt == nullptr) return nullptr;
  // Entities stay references (libxml2 would load an outside one to replace
  // it), no document type is loaded, and libxml2's amplification limits
  // hold: no HUGE flag.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  asked_outside = false;
  xmlParseDocument(ctxt);
  Doc doc(ctxt->myDoc);
  const bool ok = ctxt->wellFormed && doc && !asked_outside;
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (!ok) return nullptr;
  Expansion left;
  if (!expand(doc.get(), xmlDocGetRootElement(doc.get()), left)) return nullptr;
  return doc;
}

// The pixels that checking embedded pictures may decode, over them all.
constexpr std::uint64_t kCheckedPixels = std::uint64_t{1} << 28;

// An embedded picture is drawn only when it decodes whole here: the
// renderer's own decoder would draw one cut short as far as it goes.
bool drawable_data(std::string_view address, std::uint64_t& pixels_left) {
  const auto bytes = cost::data_bytes(address);
  if (!bytes) return false;
  static constexpr std::string_view signatures[] = {"\x89PNG", "\xff\xd8\xff", "GIF8", "RIFF"};
  const bool signed_as_drawable =
      std::any_of(std::begin(signatures), std::end(signatures), [&](std::string_view sig) {
        return bytes->size() >= sig.size() &&
               std::memcmp(bytes->data(), sig.data(), sig.size()) == 0;
      });
  if (!signed_as_drawable) return false;
  // One too large to draw is kept for the drawing walk, which refuses the
  // whole drawing for it.
  const auto claimed = cost::picture_size(*bytes);
  if (claimed && cost::sat_mul(claimed->width, claimed->height) > cost::most_layer_pixels)
    return true;
  if (pixels_left == 0) return false;
  const auto format = guess_format(*bytes);
  if (!format) return false;
  const auto decoded = decode_as(*format, *bytes);
  if (!decoded) return false;
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  if (pixels > pixels_left) {
    pixels_left = 0;
    return false;
  }
  pixels_left -= pixels;
  return true;
}

// Takes out every picture reference that is not embedded PNG, JPEG, GIF
// or WebP data, and every reference into another file.
void keep_only_embedded(xmlNode* n, std::uint64_t& pixels_left) {
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = cost::name_of(n);
    for (xmlAttr* a = n->properties; a != nullptr;) {
      xmlAttr* next = a->next;
      if (cost::name_of(a) == "href") {
        const std::string value(cost::trimmed(cost::value_of(a)));
        const bool inside = !value.empty() && value.front() == '#';
        const bool keep =
            name == "image"
                ? drawable_data(value, pixels_left)
                : name == "a" || inside || (name == "feImage" && drawable_data(value, pixels_left));
        if (!keep) xmlRemoveProp(a);
      }
      a = next;
    }
    keep_only_embedded(n->children, pixels_left);
  }
}

void drop_document_type(xmlDoc* doc) {
  if (xmlDtd* dtd = xmlGetIntSubset(doc)) {
    xmlUnlinkNode(reinterpret_cast<xmlNode*>(dtd));
    xmlFreeDtd(dtd);
  }
}

struct Handle {
  RsvgHandle* h = nullptr;
  ~Handle() {
    if (h) g_object_unref(h);
  }
};

RsvgHandle* handle_for(xmlDoc* doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  if (text == nullptr) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(text, size, nullptr);
  GError* error = nullptr;
  // No flags: the parser keeps its safety limits.
  RsvgHandle* h = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  xmlFree(text);
  if (error) g_error_free(error);
  return h;
}

std::uint32_t saturated(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

bool own_size(RsvgHandle* h, double& w, double& ht) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &ht)) return true;
  gboolean has_width, has_height, has_box;
  RsvgLength lw, lh;
  RsvgRectangle box;
  rsvg_handle_get_intrinsic_dimensions(h, &has_width, &lw, &has_height, &lh, &has_box, &box);
  if (!has_box) return false;
  w = box.width;
  ht = box.height;
  return true;
}

std::optional<Image> draw(RsvgHandle* h, std::uint32_t w, std::uint32_t ht, double scale, double own_w, double own_h) {
  if (std::uint64_t{w} * ht * 4 > (1ull << 30)) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(ht));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  const RsvgRectangle viewport{0, 0, own_w, own_h};
  const gboolean drawn = rsvg_handle_render_document(h, cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::optional<Image> out;
  if (drawn) {
    Image img{w, ht, std::vector<std::uint8_t>(std::size_t{w} * ht * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < ht; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t px = row[x];
        const unsigned a = px >> 24;
        std::uint8_t* o = img.rgba.data() + (std::size_t{y} * w + x) * 4;
        const unsigned premultiplied[3] = {px >> 16 & 0xff, px >> 8 & 0xff, px & 0xff};
        for (int k = 0; k < 3; ++k)
          o[k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (premultiplied[k] * 255 + a / 2) / a));
        o[3] = static_cast<std::uint8_t>(a);
      }
    }
    out = std::move(img);
  }
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace

std::optional<Drawn> svg(Bytes bytes, std::uint32_t wanted) {
  if (!valid_utf8(bytes)) return std::nullopt;
  Doc doc = parse(bytes);
  if (!doc || !cost::document_fits(doc.get())) return std::nullopt;
  std::uint64_t pixels_left = kCheckedPixels;
  keep_only_embedded(xmlDocGetRootElement(doc.get()), pixels_left);
  drop_document_type(doc.get());
  Handle handle{handle_for(doc.get())};
  if (!handle.h) return std::nullopt;
  double w = 0, h = 0;
  if (!own_size(handle.h, w, h)) return std::nullopt;
  double longer = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
  const double scale = wanted / longer;
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  const std::uint32_t out_w = std::max<std::uint32_t>(saturated(w * scale), 1);
  const std::uint32_t out_h = std::max<std::uint32_t>(saturated(h * scale), 1);
  if (!cost::drawing_fits(doc.get(), out_w, out_h, scale)) return std::nullopt;
  auto image = draw(handle.h, out_w, out_h, scale, w, h);
  if (!image) return std::nullopt;
  return Drawn{std::move(*image), saturated(w), saturated(h)};
}

}  // namespace tarnel::app::preview::picture
