#pragma once
// The Unity cache-server protocol on one accepted connection: a version
// handshake, then one-letter commands. Gets are answered in order by a
// second thread so that the editor may send many without waiting; puts are
// taken by the reading thread, streamed into the cache.
//
// An item set is one record per (GUID, hash) under a key of the namespace,
// the GUID and the hash; each kind ("a", "i", "r") is one part of it.

#include <string_view>

#include "ddc/cache.h"
#include "ddc/io_failure.h"
#include "platform/tcp.h"

namespace tarnel::ddc::unity_cache {

inline constexpr std::string_view kContext = "tarnel.ossel.ddc.unity.v1";
inline constexpr std::size_t kMostQueued = 32768;

IoResult<void> serve(const platform::TcpStream& stream, Cache& cache, std::string_view unity_namespace);

}  // namespace tarnel::ddc::unity_cache
