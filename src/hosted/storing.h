#pragma once
// Storing one working file of a hosted game, the twin of hashing it
// (hashing.h): both read the same files whole, unwrap the same containers
// and give the same FileSpec, so a file stored and then hashed again is
// seen unchanged.

#include <cstdint>
#include <span>
#include <string_view>

#include "cas/types.h"
#include "error/error.h"
#include "workspace/store/adding.h"

namespace tarnel::hosted {

// Adds the file open at its start to the store. `name` chooses whether it
// may be unwrapped; `size_hint` is its size by the metadata read before.
// The FileSpec's size is the length of the bytes read: a file still being
// written is stored as read, never with a size its bytes do not have.
// Scene kind 0: the caller fills it in.
TarnelResult<cas::FileSpec> add_open_file(workspace::store::Adding& adding, int fd,
                                          std::string_view name, std::uint64_t size_hint,
                                          std::uint16_t mode);

// The same for bytes held in memory, by the same rule for what is unwrapped,
// so that a file made in memory and later hashed from the folder is seen
// unchanged.
TarnelResult<cas::FileSpec> add_bytes(workspace::store::Adding& adding,
                                      std::span<const std::uint8_t> bytes, std::string_view name,
                                      std::uint16_t mode);

}  // namespace tarnel::hosted
