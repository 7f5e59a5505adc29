#include "workspace/store/adding.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/try.h"
#include "tree/file_map.h"
#include "workspace/store/cutting_ahead.h"
#include "workspace/store/opened_file.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

// Full Packframes written while the next fills: one, so that writing
// overlaps filling with two Packframes in memory.
constexpr std::size_t kPacksWrittenBehind = 1;

std::size_t processor_count() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

Adding::Adding(Batch batch) : batch_(std::move(batch)) {
  set_workers(processor_count());
}

void Adding::set_workers(std::size_t workers) {
  workers_ = std::max<std::size_t>(1, workers);
  batch_.set_write_behind(workers_ > 1 ? kPacksWrittenBehind : 0);
}

WorkspaceResult<cas::FileSpec> Adding::file(const std::filesystem::path& path) {
  auto opened = TARNEL_TRY(open_to_add(path));
  return reader(std::move(opened.file), opened.mode);
}

// Once the batch has failed, no file can be stored: the files left are
// answered as `file` answers them, without threads cutting them for nothing.
std::vector<WorkspaceResult<cas::FileSpec>> Adding::files(
    std::span<const std::filesystem::path> paths) {
  std::vector<WorkspaceResult<cas::FileSpec>> specs;
  specs.reserve(paths.size());
  if (workers_ > 1 && paths.size() > 1) {
    CuttingAhead cutting(paths, std::min(workers_, paths.size()));
    while (specs.size() < paths.size() && batch_.intact()) {
      specs.push_back(add_cut(cutting, specs.size()));
    }
  }
  while (specs.size() < paths.size()) specs.push_back(file(paths[specs.size()]));
  return specs;
}

WorkspaceResult<cas::FileSpec> Adding::reader(platform::UniqueFd file, std::uint16_t mode) {
  return add_from(reading(file.get()), mode);
}

WorkspaceResult<cas::FileSpec> Adding::reader(ByteSource& source, std::uint16_t mode) {
  return add_from([&](std::span<std::uint8_t> into) { return source.read(into); }, mode);
}

WorkspaceResult<cas::FileSpec> Adding::bytes(std::span<const std::uint8_t> content,
                                             std::uint16_t mode) {
  return add_from(
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
        std::size_t n = std::min(into.size(), content.size());
        if (n) std::memcpy(into.data(), content.data(), n);
        content = content.subspan(n);
        return n;
      },
      mode);
}

WorkspaceResult<std::uint64_t> Adding::finish() && {
  buffer_.reset();
  return std::move(batch_).finish();
}

WorkspaceResult<cas::FileSpec> Adding::add_from(const Fill& fill, std::uint16_t mode) {
  // Content that needs no new chunk (empty, or held already) must not be
  // reported stored either once the batch has lost chunks.
  TARNEL_TRY(batch_.intact());
  if (!buffer_) buffer_.reset(new std::uint8_t[kAddBufferLen]);
  const std::span<std::uint8_t> buffer(buffer_.get(), kAddBufferLen);
  PieceCutter cutter(fill);
  std::vector<cas::ChunkRef> chunks;
  for (;;) {
    const Piece piece = TARNEL_TRY(cutter.cut(buffer));
    TARNEL_TRY(add_piece(buffer, piece, chunks));
    if (piece.last) break;
    cutter.carry(buffer, buffer);
  }
  return name_content(chunks, mode);
}

// As add_from, with the pieces cut on another thread; a file given up
// midway has its thread stop cutting it.
WorkspaceResult<cas::FileSpec> Adding::add_cut(CuttingAhead& cutting, std::size_t file) {
  const std::uint16_t mode = TARNEL_TRY(cutting.opened(file));
  if (auto intact = batch_.intact(); !intact) {
    cutting.abandon(file);
    return std::unexpected(intact.error());
  }
  std::vector<cas::ChunkRef> chunks;
  for (;;) {
    CuttingAhead::Taken taken = TARNEL_TRY(cutting.next_piece(file));
    auto added = add_piece({taken.buffer.get(), CuttingAhead::kPieceLen}, taken.piece, chunks);
    cutting.give_back(std::move(taken.buffer));
    if (!added) {
      cutting.abandon(file);
      return std::unexpected(added.error());
    }
    if (taken.piece.last) break;
  }
  return name_content(chunks, mode);
}

WorkspaceResult<void> Adding::add_piece(std::span<const std::uint8_t> buffer, const Piece& piece,
                                        std::vector<cas::ChunkRef>& chunks) {
  std::size_t at = 0;
  for (const cas::ChunkRef& chunk : piece.chunks) {
    TARNEL_TRY(batch_.add_named(chunk.id, buffer.subspan(at, chunk.length)));
    chunks.push_back(chunk);
    at += chunk.length;
  }
  return {};
}

WorkspaceResult<cas::FileSpec> Adding::name_content(std::span<const cas::ChunkRef> chunks,
                                                    std::uint16_t mode) {
  cas::FileSpec spec;
  for (const cas::ChunkRef& chunk : chunks) spec.size += chunk.length;
  spec.mode = mode;
  if (chunks.empty()) {
    spec.id = cas::packframe::chunk_id({});
  } else if (chunks.size() == 1) {
    spec.id = chunks.front().id;
  } else {
    // The map is written after the file's chunks went into the batch: a map
    // that fails to write is reported as the batch's own failure when the
    // batch lost chunks meanwhile, so that the file and every later one
    // fail alike.
    tree::FileMap map(batch_.store().blocks());
    auto built = map.build(chunks);
    if (!built) return std::unexpected(batch_.failure_or(WorkspaceError::from(built.error())));
    spec.id = built->root;
    spec.mapped = true;
  }
  return spec;
}

}  // namespace tarnel::workspace::store
