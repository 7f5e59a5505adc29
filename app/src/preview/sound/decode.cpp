#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/preview/sound/groups.h"
#include "app/preview/sound/sound.h"

// libsndfile decodes MPEG audio with a libmpg123 handle of its own, made
// with libmpg123's defaults, which write a line to the standard error
// stream for every damaged frame: a fuzzed or broken file writes millions.
// libsndfile gives no way at that handle, so the making of every handle in
// this process is taken over here and each one made quiet.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error) {
  using Make = mpg123_handle* (*)(const char*, int*);
  static const Make make = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "mpg123_new"));
  if (make == nullptr) {
    if (error != nullptr) *error = MPG123_ERR;
    return nullptr;
  }
  mpg123_handle* handle = make(decoder, error);
  if (handle != nullptr) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  return handle;
}

namespace tarnel::app::preview::sound {
namespace {

// libsndfile reads through these from the bytes in memory; it never sees a
// path, and seeks are kept inside the bytes.
struct Memory {
  std::span<const std::uint8_t> bytes;
  sf_count_t at = 0;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto& memory = *static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(memory.bytes.size());
  sf_count_t base = whence == SEEK_CUR ? memory.at : whence == SEEK_END ? size : 0;
  if (offset > 0 && base > size - offset) return -1;
  const sf_count_t target = base + offset;
  if (target < 0) return -1;
  memory.at = target;
  return memory.at;
}

sf_count_t memory_read(void* into, sf_count_t count, void* user) {
  auto& memory = *static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(memory.bytes.size());
  if (count <= 0 || memory.at >= size) return 0;
  const sf_count_t taken = std::min(count, size - memory.at);
  std::memcpy(into, memory.bytes.data() + memory.at, static_cast<std::size_t>(taken));
  memory.at += taken;
  return taken;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<Memory*>(user)->at; }

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

std::optional<Sound> read(std::string_view /*extension*/, std::span<const std::uint8_t> bytes) {
  // libsndfile recognises every container it reads from the bytes alone,
  // so the extension adds nothing it would use.
  Memory memory{bytes};
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, Closer> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  if (!file || info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  const auto channels = static_cast<std::size_t>(info.channels);
  const auto rate = static_cast<std::uint32_t>(info.samplerate);
  // Sounds whose frames do not fit one read buffer have no preview.
  if (channels * sizeof(float) > kReadBufferBytes) return std::nullopt;

  const std::size_t frames_per_read = kReadBufferBytes / sizeof(float) / channels;
  std::vector<float> buffer(frames_per_read * channels);
  Groups groups(group_frames(rate), channels);
  std::uint64_t frames = 0;
  const std::uint64_t longest = static_cast<std::uint64_t>(rate) * kLongestSeconds;
  while (frames <= longest) {
    const sf_count_t got = sf_readf_float(file.get(), buffer.data(), static_cast<sf_count_t>(frames_per_read));
    if (got <= 0) break;
    const auto taken = static_cast<std::size_t>(got);
    groups.add(std::span<const float>(buffer).first(taken * channels));
    frames += taken;
  }
  if (frames == 0) return std::nullopt;
  auto folded = std::move(groups).finish();
  Sound sound;
  sound.slices = slices(folded, kSlices);
  sound.seconds = static_cast<double>(frames) / static_cast<double>(rate);
  sound.channels = channels;
  sound.rate = rate;
  return sound;
}

}  // namespace tarnel::app::preview::sound
