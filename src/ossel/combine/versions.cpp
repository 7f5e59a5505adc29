/*
 * Carries bytes into and out of the store for the combining code and lets them be viewed as text.
 */
#include "ossel/combine/versions.h"

#include "hosted/storing.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "scene/kind.h"
#include "workspace/store/adding.h"

namespace tarnel::ossel::combine {

TarnelResult<cas::FileSpec> store_bytes(Ossel& handle, std::string_view path,
                                        std::span<const std::uint8_t> bytes, std::uint16_t mode) {
  workspace::store::Adding adding = handle.store().adding();
  cas::FileSpec spec = TARNEL_TRY(hosted::add_bytes(adding, bytes, path, mode));
  // Finishing uses up the batch, and its failure returns before the caller gets a FileSpec to put
  // in a record.
  TARNEL_TRY(std::move(adding).finish());
  spec.mode = mode;
  spec.scene = scene::kind_of(path);
  return spec;
}

TarnelResult<platform::Bytes> read_whole_or_empty(Ossel& handle, const Version& version) {
  if (!version) return platform::Bytes();
  return content::read_whole(handle, *version);
}

std::string_view as_text(const platform::Bytes& bytes) {
  // The view points into `bytes`, so the buffer must stay alive and unchanged while it is used.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tarnel::ossel::combine
