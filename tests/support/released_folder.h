#pragma once
// Publishes a folder as a released build on the loopback coordination
// server: its files cut into pieces (large ones through a file map), its
// release tree, and every object the server hands out for it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::testing {

struct ReleasedFolder {
  std::string org = "acme";
  std::string game = "town";
  std::string channel = "live";
  std::string kind = "linux";
  std::string prefix = "linux/";
  std::string launch = "run.sh";
  std::vector<std::string> args;
  // Anyone may play it, without a key.
  bool is_public = true;
  // Files larger than this are cut into pieces of this size.
  std::uint32_t piece = 64 * 1024;
  // Files cut into pieces are told as this much longer than their pieces,
  // for a release that lies.
  std::uint64_t pieces_short_by = 0;
};

struct Published {
  cas::Hash32 tree;
  cas::Hash32 commit;
  std::vector<cas::Hash32> chunks;  // every piece and link text
  std::vector<cas::Hash32> nodes;   // every tree and file-map node
};

// The release record `how` describes, as a release commit carries it.
Json release_record_of(const ReleasedFolder& how);

Published publish_folder(tolva_server::TolvaServer& server, const std::filesystem::path& folder,
                         const ReleasedFolder& how);

}  // namespace tarnel::testing
