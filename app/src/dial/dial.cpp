/*
 * Opens a connection, either plain TCP through tolva_client or TLS through OpenSSL, and hands back
 * a reader, a write function and a shut function. For TLS, the trust settings and the server's
 * name are checked before any socket opens, and the Connection is built only after the handshake
 * succeeds. OpenSSL never touches the socket: encrypted bytes pass through two memory BIOs, and
 * the code here carries them to and from the TcpStream. The reader and the writer share one
 * Secure, whose mutex guards the SSL object and both BIOs. Failures travel as std::error_code,
 * with categories here for own faults, certificate verification and TLS errors.
 */
#include "app/dial/dial.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/tcp.h"

namespace tarnel::app::dial {

namespace {

using tolva_client::Connection;
using Bytes = std::span<const std::uint8_t>;

// The size of one chunk moved to or from the socket, not a limit on a message: the memory BIOs
// gather records that span several chunks.
constexpr std::size_t kReceiveBuffer = 16384;
// The ALPN wire form puts a length byte before each protocol name; 8 is the length of "http/1.1",
// so a changed name needs a changed length and array size.
constexpr std::array<unsigned char, 9> kAlpn = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

class FaultCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "dial"; }
  std::string message(int value) const override {
    switch (static_cast<Fault>(value)) {
      case Fault::NotAServerName:
        return "not a server's name";
      case Fault::NoCertificates:
        return "this computer has no certificates to know a server by";
      case Fault::EndedWithoutTls:
        return "the server hung up without ending the encrypted line";
      case Fault::WroteNothing:
        return "the connection took none of what was written";
    }
    return "the connection failed";
  }
  // Lets a caller compare the error with std::errc::invalid_argument without knowing this
  // category; the other faults equal only themselves.
  std::error_condition default_error_condition(int value) const noexcept override {
    if (static_cast<Fault>(value) == Fault::NotAServerName) return std::errc::invalid_argument;
    return {value, *this};
  }
};

// An error_code compares categories by address, so there must be one instance for the whole
// process; the two category functions below keep the same rule.
const FaultCategory& fault_category() {
  static const FaultCategory category;
  return category;
}

// A certificate the server showed that could not be trusted, by OpenSSL's
// verification result.
class VerifyCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "certificate"; }
  std::string message(int value) const override {
    return std::string("the server's certificate cannot be trusted: ") +
           X509_verify_cert_error_string(value);
  }
};

const VerifyCategory& verify_category() {
  static const VerifyCategory category;
  return category;
}

// Any other refusal of the TLS library, by its packed error code.
class TlsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int value) const override {
    std::array<char, 256> text{};
    ERR_error_string_n(static_cast<unsigned long>(value), text.data(), text.size());
    return std::string("the encrypted line failed: ") + text.data();
  }
};

const TlsCategory& tls_category() {
  static const TlsCategory category;
  return category;
}

// The TLS library's reason for the last failure on this thread.
std::error_code tls_error(const SSL* ssl = nullptr) {
  // With an SSL object given, a failed certificate check wins over the error queue, which would
  // only say in general terms that the handshake failed.
  if (ssl) {
    long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return {static_cast<int>(verified), verify_category()};
    }
  }
  // ERR_get_error takes the oldest queued error. The rest is cleared because SSL_get_error also
  // looks at this thread's queue, and a leftover would make a later, harmless result look like a
  // failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::make_error_code(std::errc::protocol_error);
  // The mask keeps the packed code within a nonnegative int, which is what error_code stores.
  return {static_cast<int>(code & 0x7fffffff), tls_category()};
}

// One part of a name between dots: 1 to 63 characters, with no hyphen at either end, so "a-b"
// passes and "-a" does not.
bool is_dns_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

bool is_ip_address(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, and the IPv4 attempt uses the first four; only the answer
  // matters, the bytes are dropped.
  std::array<unsigned char, 16> address{};
  return inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Every certificate of a PEM file; a file or a certificate that cannot be
// read adds nothing.
std::size_t add_certificates(X509_STORE* store, const std::filesystem::path& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), &BIO_free);
  if (!bio) return 0;
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference to a certificate it accepted, so this one is released
    // whether or not the add worked.
    X509_free(cert);
  }
  // The loop ends by failing to find another certificate, which leaves an error in the queue even
  // after a good file.
  ERR_clear_error();
  return added;
}

}  // namespace

// Owns the SSL_CTX that each connection's SSL object is made from. The header only declares the
// class, which keeps OpenSSL's types out of it.
class Settings {
 public:
  explicit Settings(std::unique_ptr<SSL_CTX, ContextFree> context) : context_(std::move(context)) {}
  SSL_CTX* context() const { return context_.get(); }

 private:
  std::unique_ptr<SSL_CTX, ContextFree> context_;
};

namespace {

// The TLS state and the socket, shared by the reader and the writer. The
// state works on memory buffers, so the socket is only touched outside it
// and a reader waiting for bytes never holds the lock.
struct Secure {
  // Guards ssl and both BIOs. It is also held while queued records are written to the socket, so
  // that records from the reader and the writer leave in the order TLS numbered them.
  std::mutex lock;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* network_in = nullptr;   // owned by ssl: bytes from the server
  BIO* network_out = nullptr;  // owned by ssl: bytes for the server
  std::shared_ptr<platform::TcpStream> socket;

  // Writes everything the TLS state queued (records, alerts, answers).
  // Called with the lock held.
  std::error_code send_queued() {
    std::array<std::uint8_t, kReceiveBuffer> chunk{};
    for (;;) {
      // An empty memory BIO answers with zero or less, which here means all is sent. With 20000
      // bytes queued, the rounds take 16384 and then 3616. Bytes read here have left the BIO, so
      // after a failed socket write the TLS stream cannot be resumed.
      int pending = BIO_read(network_out, chunk.data(), static_cast<int>(chunk.size()));
      if (pending <= 0) return {};
      auto sent = socket->write_some(Bytes(chunk.data(), static_cast<std::size_t>(pending)));
      std::size_t done = 0;
      // The socket may take only part of a chunk, so the rest is offered again from `done` on. The
      // loop ends on a complete chunk, an error, or a write of zero bytes, and the two checks
      // below tell the last two apart.
      while (sent && *sent > 0) {
        done += *sent;
        if (done == static_cast<std::size_t>(pending)) break;
        sent = socket->write_some(Bytes(chunk.data() + done, static_cast<std::size_t>(pending) - done));
      }
      if (!sent) return sent.error();
      if (*sent == 0) return Fault::WroteNothing;
    }
  }
};

// Decrypts on demand: it asks OpenSSL first and goes to the socket only when OpenSSL wants more
// bytes. The buffer is filled without the lock, so only one thread at a time may read.
class Reading : public tolva_client::Source {
 public:
  explicit Reading(std::shared_ptr<Secure> secure)
      : buffer_(kReceiveBuffer), secure_(std::move(secure)), socket_(secure_->socket) {}

  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> out) override {
    if (out.empty()) return 0;
    for (;;) {
      std::unique_lock hold(secure_->lock);
      std::size_t got = 0;
      if (SSL_read_ex(secure_->ssl.get(), out.data(), out.size(), &got) == 1) return got;
      int why = SSL_get_error(secure_->ssl.get(), 0);
      // The server ended TLS properly, which is the normal end of the stream. A socket that closes
      // without that becomes EndedWithoutTls below, so a cut-off stream is not taken for a
      // complete one.
      if (why == SSL_ERROR_ZERO_RETURN) return 0;
      if (why != SSL_ERROR_WANT_READ) {
        // The reason is taken before the alert is sent, and the result of sending is ignored, so
        // the caller learns the first failure.
        std::error_code failed = tls_error();
        (void)secure_->send_queued();
        return std::unexpected(failed);
      }
      // Answers to what the server sent (a key update) go before waiting.
      if (auto failed = secure_->send_queued()) return std::unexpected(failed);
      // Bytes the BIO has not taken yet go in before the socket is read again; overwriting them
      // would break the record stream.
      if (start_ == end_) {
        // The wait can last the whole silence limit, and the writer must be able to work
        // meanwhile. A timeout here leaves the TLS state untouched, so the caller may read again.
        hold.unlock();
        auto filled = socket_->read(buffer_);
        if (!filled) return std::unexpected(filled.error());
        if (*filled == 0) return std::unexpected(make_error_code(Fault::EndedWithoutTls));
        start_ = 0;
        end_ = *filled;
        hold.lock();
      }
      std::size_t taken = 0;
      if (BIO_write_ex(secure_->network_in, buffer_.data() + start_, end_ - start_, &taken) != 1) {
        return std::unexpected(tls_error());
      }
      start_ += taken;
    }
  }

 private:
  std::vector<std::uint8_t> buffer_;
  std::shared_ptr<Secure> secure_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // Must stay declared after secure_: members are initialised in this order, and the constructor
  // reads the socket out of secure_.
  std::shared_ptr<platform::TcpStream> socket_;
};

// Encrypts and sends under one hold of the lock, so two writers cannot mix their records. Empty
// data encrypts nothing but still sends whatever is queued.
std::error_code write_secure(Secure& secure, Bytes data) {
  std::lock_guard hold(secure.lock);
  while (!data.empty()) {
    std::size_t taken = 0;
    if (SSL_write_ex(secure.ssl.get(), data.data(), data.size(), &taken) != 1) return tls_error();
    data = data.subspan(taken);
    if (auto failed = secure.send_queued()) return failed;
  }
  return secure.send_queued();
}

// Drives the handshake over the socket until application data can flow.
std::error_code shake_hands(Secure& secure) {
  std::vector<std::uint8_t> incoming(kReceiveBuffer);
  for (;;) {
    int done = SSL_do_handshake(secure.ssl.get());
    int why = done == 1 ? SSL_ERROR_NONE : SSL_get_error(secure.ssl.get(), done);
    std::error_code refused = (done == 1 || why == SSL_ERROR_WANT_READ) ? std::error_code() : tls_error(secure.ssl.get());
    // An alert telling the server why goes out before the failure returns.
    std::error_code sending = secure.send_queued();
    if (refused) return refused;
    if (sending) return sending;
    // Checked only after send_queued, because the client's last handshake message may still be
    // queued when OpenSSL reports completion. Application data that arrived with the server's last
    // bytes stays in the TLS state, where Reading finds it first.
    if (done == 1) return {};
    auto got = secure.socket->read(incoming);
    if (!got) return got.error();
    if (*got == 0) return make_error_code(Fault::EndedWithoutTls);
    std::size_t taken = 0;
    if (BIO_write_ex(secure.network_in, incoming.data(), *got, &taken) != 1 || taken != *got) return tls_error();
  }
}

// The process's settings, made on first use; a failure stays for good.
const std::expected<std::shared_ptr<const Settings>, std::string>& shared_settings() {
  // The static is initialised once even if two threads dial together; the environment variables
  // are read at that moment, and later changes have no effect.
  static const std::expected<std::shared_ptr<const Settings>, std::string> settings = trusting(trust_files());
  return settings;
}

std::expected<std::unique_ptr<SSL, SslFree>, std::error_code> client_for(const Settings& settings,
                                                                        const std::string& host) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(settings.context()));
  if (!ssl) return std::unexpected(tls_error());
  // An address is matched against the certificate's IP entries and gets no server name extension,
  // which carries DNS names only. A DNS name is both sent to the server and checked against the
  // certificate.
  if (is_ip_address(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
      return std::unexpected(tls_error());
    }
  } else if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 || SSL_set1_host(ssl.get(), host.c_str()) != 1) {
    return std::unexpected(tls_error());
  }
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!in || !out) {
    BIO_free(in);
    BIO_free(out);
    return std::unexpected(tls_error());
  }
  // From here the SSL object owns both BIOs and frees them, which is why only the failure path
  // above frees them by hand.
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  return ssl;
}

std::expected<Connection, std::error_code> dial_secure(std::string_view host_text, std::uint16_t port,
                                                       const Options& options) {
  const auto& settings = shared_settings();
  if (!settings) {
    // The settings keep their failure as text, so the fault is recovered by comparing messages;
    // both sides must come from the same message() call.
    const bool empty = settings.error() == make_error_code(Fault::NoCertificates).message();
    return std::unexpected(empty ? make_error_code(Fault::NoCertificates)
                                 : std::make_error_code(std::errc::protocol_not_supported));
  }
  if (!is_server_name(host_text)) return std::unexpected(make_error_code(Fault::NotAServerName));
  const std::string host(host_text);
  auto ssl = client_for(**settings, host);
  if (!ssl) return std::unexpected(ssl.error());

  auto connected = platform::TcpStream::connect(host, port, kConnectLimit);
  if (!connected) return std::unexpected(connected.error());
  auto secure = std::make_shared<Secure>();
  secure->socket = std::make_shared<platform::TcpStream>(std::move(*connected));
  secure->network_in = SSL_get_rbio(ssl->get());
  secure->network_out = SSL_get_wbio(ssl->get());
  secure->ssl = std::move(*ssl);
  if (auto failed = secure->socket->set_timeouts(kConnectLimit, kConnectLimit)) return std::unexpected(failed);
  if (auto failed = shake_hands(*secure)) return std::unexpected(failed);
  // The handshake ran under kConnectLimit in both directions. Now only the read limit changes to
  // the silence allowed on a live line; writes keep theirs.
  if (auto failed = secure->socket->set_read_timeout(options.silence)) return std::unexpected(failed);

  Connection connection;
  connection.reader = std::make_unique<Reading>(secure);
  connection.write = [secure](Bytes data) { return write_secure(*secure, data); };
  // Captures the socket alone and takes no lock, so shutting does not wait for a writer that holds
  // it.
  connection.shut = [socket = secure->socket] { socket->shut(); };
  return connection;
}

}  // namespace

// Found by argument-dependent lookup; with the is_error_code_enum specialisation in the header it
// lets a Fault be returned directly as an error_code, as send_queued does.
std::error_code make_error_code(Fault fault) { return {static_cast<int>(fault), fault_category()}; }

bool is_server_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Tried before the labels because an IPv6 address such as "::1" would fail there on its colons.
  if (is_ip_address(std::string(host))) return true;
  if (host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    // At the last label `dot` is npos, and substr cuts the oversized count to the end of the text.
    // "a..b" fails on its empty middle label.
    if (!is_dns_label(host.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::filesystem::path> trust_files() {
  std::vector<std::filesystem::path> files;
  const char* bundle = std::getenv(X509_get_default_cert_file_env());
  // A variable that is unset or empty falls back to OpenSSL's built-in path.
  files.emplace_back(bundle && *bundle ? bundle : X509_get_default_cert_file());
  const char* test_ca = std::getenv(std::string(kTestCaVariable).c_str());
  if (test_ca && *test_ca) files.emplace_back(test_ca);
  return files;
}

std::expected<std::shared_ptr<const Settings>, std::string> trusting(
    const std::vector<std::filesystem::path>& files) {
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return std::unexpected(tls_error().message());
  std::size_t roots = 0;
  for (const auto& file : files) roots += add_certificates(SSL_CTX_get_cert_store(context.get()), file);
  // Without a single root every handshake would fail verification, so the cause is reported here
  // instead.
  if (roots == 0) return std::unexpected(make_error_code(Fault::NoCertificates).message());
  // A client context does not verify by default; without this the handshake would go on with a
  // certificate that failed the check.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(tls_error().message());
  }
  // Zero is success here, unlike the rest of the library.
  if (SSL_CTX_set_alpn_protos(context.get(), kAlpn.data(), kAlpn.size()) != 0) {
    return std::unexpected(tls_error().message());
  }
  return std::make_shared<const Settings>(std::move(context));
}

std::expected<Connection, std::error_code> dial_with(std::string_view host, std::uint16_t port, bool secure,
                                                     const Options& options) {
  // The options apply to TLS only; the plain connection keeps the core's own limits.
  if (!secure) return tolva_client::dial(host, port, false);
  return dial_secure(host, port, options);
}

std::expected<Connection, std::error_code> dial(std::string_view host, std::uint16_t port, bool secure) {
  return dial_with(host, port, secure, Options{});
}

}  // namespace tarnel::app::dial
