#pragma once
// One accepted connection of the test server, plain or TLS, behind one face.

#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/tcp.h"
#include "tolva_client/source.h"

namespace tarnel::testing::tolva_server {

class Conn : public tolva_client::Source {
 public:
  virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
  std::error_code write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Ends the connection from any thread; a blocked read returns.
  virtual void shut() = 0;
};

class PlainConn : public Conn {
 public:
  explicit PlainConn(platform::TcpStream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    return stream_.read(into);
  }
  std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    return stream_.write_all(bytes);
  }
  void shut() override { stream_.shut(); }

 private:
  platform::TcpStream stream_;
};

// Server side of TLS over an accepted stream. Reads and writes take one
// lock, since one SSL object is not safe from two threads at once; a read
// therefore waits with a short time-out and retries, so that a writer on
// another thread gets its turn.
class TlsConn : public Conn {
 public:
  static std::expected<std::unique_ptr<TlsConn>, std::error_code> accept(SSL_CTX* context,
                                                                         platform::TcpStream stream);
  ~TlsConn() override;
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override;
  std::error_code write_all(std::span<const std::uint8_t> bytes) override;
  void shut() override;

 private:
  TlsConn(platform::TcpStream stream, SSL* ssl) : stream_(std::move(stream)), ssl_(ssl) {}
  platform::TcpStream stream_;
  SSL* ssl_;
  std::mutex lock_;
  bool shut_ = false;
};

// A server context from PEM files of a certificate (chain) and its key.
std::expected<std::shared_ptr<SSL_CTX>, std::string> tls_context(const std::string& cert_file,
                                                                 const std::string& key_file);

}  // namespace tarnel::testing::tolva_server
