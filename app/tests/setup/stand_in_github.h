#pragma once
// A stand-in for GitHub over HTTPS on loopback, with a certificate
// authority made for the test: the device flow, the user endpoint, and any
// file a test puts at a path (release archives, pictures). Thread-safe.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/tolva_server/http.h"
#include "support/tolva_server/test_ca.h"

namespace tarnel::testing {

class StandInGitHub {
 public:
  explicit StandInGitHub(const std::filesystem::path& folder);
  ~StandInGitHub();

  bool listening() const { return server_ && server_->port() != 0; }
  std::string web() const;  // "https://127.0.0.1:{port}"
  std::string api() const;  // web() + "/api"
  const std::filesystem::path& ca_file() const { return ca_.ca_cert; }

  // What POST /login/device/code answers.
  void answer_device(std::uint16_t status, std::string body);
  // What POST /login/oauth/access_token answers, one a poll; the last one
  // answers every poll after it.
  void answer_polls(std::vector<std::string> bodies);
  // GET /api/user with "Authorization: Bearer {token}"; any other token is
  // answered 401.
  void add_user(std::string token, std::string body);
  // Any GET of exactly `path` (query left out), delivered as given.
  void put(std::string path, std::string bytes, tolva_server::Delivery delivery = {});
  void remove(const std::string& path);
  // Serves the bare repositories under `root` as GitHub serves its own
  // ("/team/game.git/..."), through git's http-backend.
  void serve_git(std::filesystem::path root);

  // The requests to a path, in order.
  std::vector<tolva_server::Request> seen(const std::string& path) const;

 private:
  tolva_server::Response handle(const tolva_server::Request& request);
  tolva_server::Response git_backend(const std::filesystem::path& root, const tolva_server::Request& request) const;

  tolva_server::TestCa ca_;
  mutable std::mutex lock_;
  std::uint16_t device_status_ = 200;
  std::string device_body_;
  std::vector<std::string> polls_;
  std::size_t polls_answered_ = 0;
  std::map<std::string, std::string> users_;
  std::map<std::string, std::pair<std::string, tolva_server::Delivery>> files_;
  std::vector<tolva_server::Request> seen_;
  std::optional<std::filesystem::path> git_root_;
  std::unique_ptr<tolva_server::HttpServer> server_;
};

}  // namespace tarnel::testing
