#pragma once
// Two computers of one game kept on the loopback coordination server: each
// a home folder (TARNEL_HOME) whose keys file holds the game's key, and a
// game folder. Computer A makes versions with the hosted backend's own
// writers and sends them with the client's requests; B starts empty.
//
// The team writes only below the folder it is given. It never changes the
// environment on its own: `use` points TARNEL_HOME at a computer, and the
// caller keeps (and puts back) the environment; over HTTPS it must also set
// CURL_CA_BUNDLE to `ca_bundle()`.

#include <filesystem>
#include <memory>
#include <optional>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "support/tolva_server/test_ca.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/address.h"

namespace tarnel::testing::tolva_server {

struct Computer {
  std::filesystem::path home;
  std::filesystem::path folder;
};

class HostedTeam {
 public:
  // With `tls`, HTTPS with a test CA made in `root`; `remember` keeps the
  // server's requests for seen().
  HostedTeam(const std::filesystem::path& root, bool tls, bool remember = true);

  bool ready() const { return server_ && server_->listening(); }
  TolvaServer& server() { return *server_; }
  const tolva_client::Address& address() const { return address_; }
  const std::string& key() const { return key_; }
  std::optional<std::filesystem::path> ca_bundle() const;

  // Sets TARNEL_HOME to the computer's home.
  static void use(const Computer& computer);

  // Writes `.tarnel` as joining a game at `main` leaves it: head, a state
  // standing on main, and a journal on main's tree with no files.
  TarnelResult<void> make_hosted_folder(const std::filesystem::path& folder,
                                        const cas::Hash32& main, const cas::Hash32& tree) const;

  // Sends the commit record, and packs of every tree block and chunk of its
  // version, from the handle's store to the server.
  static TarnelResult<void> upload(ossel::Ossel& from, const cas::Hash32& commit);

  Computer a;
  Computer b;

 private:
  std::optional<TestCa> ca_;
  std::unique_ptr<TolvaServer> server_;
  tolva_client::Address address_;
  std::string key_;
};

}  // namespace tarnel::testing::tolva_server
