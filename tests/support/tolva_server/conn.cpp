/*
 * Sets up the server side of TLS with OpenSSL and carries bytes over an accepted stream. A context
 * from tls_context is handed to TlsConn::accept, which finishes the handshake before a connection
 * exists at all. After that, reads, writes and shut may come from different threads and share one
 * lock.
 */
#include "support/tolva_server/conn.h"

#include <openssl/err.h>

#include <chrono>
#include <thread>

namespace tarnel::testing::tolva_server {
namespace {

std::error_code tls_failure() { return std::make_error_code(std::errc::connection_aborted); }

}  // namespace

std::expected<std::shared_ptr<SSL_CTX>, std::string> tls_context(const std::string& cert_file,
                                                                 const std::string& key_file) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) return std::unexpected("no TLS context");
  // The certificate goes in first, so that loading the key also checks that the two belong
  // together.
  if (SSL_CTX_use_certificate_chain_file(context.get(), cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return std::unexpected("the certificate or key does not load");
  }
  return context;
}

std::expected<std::unique_ptr<TlsConn>, std::error_code> TlsConn::accept(
    SSL_CTX* context, platform::TcpStream stream) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return std::unexpected(tls_failure());
  SSL_set_fd(ssl, stream.fd());
  stream.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    // SSL_set_fd leaves the descriptor with `stream`, so freeing the SSL object does not close the
    // socket; the stream does that itself.
    SSL_free(ssl);
    return std::unexpected(tls_failure());
  }
  // The handshake had ten seconds for each read. From now on a read gives up after 50 ms, which
  // bounds how long it keeps lock_ while no data comes.
  stream.set_timeouts(std::chrono::milliseconds(50), std::chrono::seconds(10));
  return std::unique_ptr<TlsConn>(new TlsConn(std::move(stream), ssl));
}

TlsConn::~TlsConn() { SSL_free(ssl_); }

std::expected<std::size_t, std::error_code> TlsConn::read(std::span<std::uint8_t> into) {
  for (;;) {
    {
      std::lock_guard hold(lock_);
      if (shut_) return 0;
      int got = SSL_read(ssl_, into.data(), static_cast<int>(into.size()));
      if (got > 0) return static_cast<std::size_t>(got);
      int why = SSL_get_error(ssl_, got);
      if (why == SSL_ERROR_ZERO_RETURN) return 0;
      // A time-out on the socket only means that nothing has come yet. Any other failure is
      // reported as the end of the stream, not as an error.
      bool waiting = why == SSL_ERROR_WANT_READ ||
                     (why == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
      ERR_clear_error();
      if (!waiting) return 0;
    }
    // Reached with lock_ released, which gives a waiting writer or shut its chance.
    std::this_thread::yield();
  }
}

std::error_code TlsConn::write_all(std::span<const std::uint8_t> bytes) {
  std::lock_guard hold(lock_);
  while (!bytes.empty()) {
    int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (sent <= 0) {
      ERR_clear_error();
      return std::make_error_code(std::errc::broken_pipe);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

void TlsConn::shut() {
  {
    std::lock_guard hold(lock_);
    // Set before the stream is shut, so that a reader going round again returns 0 instead of
    // calling SSL_read.
    shut_ = true;
  }
  stream_.shut();
}

}  // namespace tarnel::testing::tolva_server
