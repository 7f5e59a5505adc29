// The curl carrier: one run of the curl program per request, configured
// through its standard input so that the key never appears on a command
// line, with its request and answer files in a private temporary folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "process/process.h"
#include "temp/temp.h"
#include "text/text.h"
#include "tolva_client/answer.h"
#include "tolva_client/curl_run.h"
#include "tolva_client/send.h"
#include "tools/tools.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::chrono::seconds kCurlLimit{910};

// curl dumps every head it is sent, interim ones (100 Continue) before the
// final one, and the trailer lines after the body into one file. Plain HTTP
// holds a head and the trailer lines each to kMaxHead.
constexpr std::uint64_t kMaxHeadDump = 3 * kMaxHead;

std::int64_t whole_seconds(std::chrono::milliseconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

void setting(std::string& config, std::string_view name, std::string_view value) {
  config += name;
  config += " = ";
  config += curl_quote(value);
  config += '\n';
}

// Request and answer files hold tokens and codes: made owner-only before
// curl opens them (curl keeps the mode of a file it truncates).
std::error_code make_private_file(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  platform::UniqueFd fd(platform::open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd.valid()) return platform::last_error();
  if (auto failed = platform::write_all(fd.get(), bytes)) return failed;
  return fd.close();
}

// Grows `seen` with what curl has added to the body file since the last
// look, and tells whether anything was added. A file that cannot be read
// (not there yet, or no body at all) adds nothing.
bool read_more_of(const std::filesystem::path& body, Bytes& seen) {
  platform::UniqueFd fd(platform::open_retrying(body, O_RDONLY));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return false;
  std::size_t had = seen.size();
  std::size_t now = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kMaxBody);
  if (now <= had) return false;
  // Read straight into the end of what was seen: the body may be tens of
  // megabytes, and a copy through a second buffer shows in every fetch.
  seen.resize(now);
  if (platform::read_exact_at(fd.get(), had, std::span(seen).subspan(had))) {
    seen.resize(had);
    return false;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) {
  return text::utf8_lossy(path.native());
}

// curl's ways of refusing an answer that is not HTTP as it must be, as the
// phrase the plain carrier gives the same fault. Where one exit code covers
// several faults, words of curl's message tell them apart; a code of a
// broken receive (56) counts only with words about chunks, since it is also
// what a dropped connection gives.
struct CurlRefusal {
  int exit_code;
  std::string_view words;
  std::string_view phrase;
};

constexpr CurlRefusal kCurlRefusals[] = {
    {1, "response code", "it has no status"},
    {1, "", "it is not HTTP"},
    {8, "Content-Length", "its length is not a number"},
    {8, "", "it is not HTTP"},
    {56, "Malformed encoding", "a piece of it is not as long as it says"},
    {56, "chunk", "a piece of it has no length"},
    {63, "", "it is too long"},
};

// The answer's own fault behind a failed run, if it was one: a head whose
// lengths frame no body, or an answer curl refused. Either is as much
// nonsense as over plain HTTP, and no more worth another try.
std::optional<TolvaError> answer_fault(const CurlRun& ran, std::string_view said,
                                       std::string_view final_head, bool is_head) {
  if (auto head = parse_head(final_head)) {
    if (auto framing = body_framing(*head, is_head); !framing) return framing.error();
  }
  if (!ran.exit_code || ran.timed_out) return std::nullopt;
  for (const CurlRefusal& refusal : kCurlRefusals) {
    if (refusal.exit_code == *ran.exit_code && said.find(refusal.words) != std::string_view::npos) {
      return TolvaError::nonsense(std::string(refusal.phrase));
    }
  }
  return std::nullopt;
}

// The reply from the files of a finished run. `seen` is what the watcher
// read of the body already.
TolvaResult<Reply> reply_left_by(const CurlRun& ran, const std::filesystem::path& head_path,
                                 const std::filesystem::path& body_path, Bytes seen, bool is_head,
                                 bool keep_partial) {
  auto dump = platform::read_file(head_path);
  std::string_view final_head = last_head(dump ? *dump : std::string_view());
  std::optional<std::string> cut_short;
  if (ran.exit_code != 0 || ran.timed_out) {
    std::string why(text::trim(text::utf8_lossy(ran.said)));
    if (ran.timed_out && why.empty()) why = "the transfer took too long";
    if (auto fault = answer_fault(ran, why, final_head, is_head)) return std::unexpected(*fault);
    // The answer began when curl wrote a head; the pre-made empty files do
    // not count.
    bool began = dump && !dump->empty();
    if (!keep_partial || !began) return std::unexpected(TolvaError::unreachable(why));
    cut_short = std::move(why);
  }

  auto reply = parse_head(final_head);
  if (!reply) return reply;
  // curl reads a body by the last of several lengths, and by the digits a
  // length starts with: the head alone says whether it framed one.
  if (auto framing = body_framing(*reply, is_head); !framing) {
    return std::unexpected(framing.error());
  }
  // With "head" curl writes the head into the output file as well; an
  // answer to HEAD has no body. Otherwise the body is what the watcher read
  // already and the rest of the file.
  if (!is_head) {
    read_more_of(body_path, seen);
    reply->body = std::move(seen);
  }
  reply->cut_short = std::move(cut_short);
  return reply;
}

}  // namespace

std::string curl_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string curl_config(const Client& client, std::string_view method, std::string_view path,
                        const Headers& headers, const std::optional<std::string>& sent,
                        const std::string& head, const std::string& body) {
  std::int64_t t = whole_seconds(client.time_limit());
  std::string config;
  setting(config, "url", client.address().server + std::string(path));
  setting(config, "proto", "=https");
  setting(config, "connect-timeout", std::to_string(std::clamp<std::int64_t>(t, 1, 10)));
  setting(config, "speed-limit", "1");
  setting(config, "speed-time", std::to_string(std::max<std::int64_t>(t, 1)));
  setting(config, "max-time", "900");
  setting(config, "max-filesize", std::to_string(kMaxBody));
  if (!client.key().empty()) setting(config, "header", "Authorization: Bearer " + client.key());
  setting(config, "header", "Expect:");
  for (const auto& [name, value] : headers) setting(config, "header", name + ": " + value);
  if (method == "HEAD") {
    config += "head\n";
  } else {
    setting(config, "request", method);
  }
  if (sent) setting(config, "data-binary", "@" + *sent);
  setting(config, "dump-header", head);
  setting(config, "output", body);
  return config;
}

std::string_view last_head(std::string_view dump) {
  std::size_t last = dump.rfind("\r\n\r\n");
  if (last == std::string_view::npos || last == 0) return dump;
  std::size_t before = dump.rfind("\r\n\r\n", last - 1);
  if (before == std::string_view::npos) return dump;
  return dump.substr(before + 4);
}

TolvaResult<Reply> send_by_curl(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options) {
  auto folder = temp::TempDir::create("tarnel-tolva-");
  if (!folder) return std::unexpected(TolvaError::from_io(folder.error()));
  std::filesystem::path sent_path = folder->path() / "sent";
  std::filesystem::path head_path = folder->path() / "head";
  std::filesystem::path body_path = folder->path() / "body";
  if (body) {
    if (auto failed = make_private_file(sent_path, *body)) {
      return std::unexpected(TolvaError::from_io(failed));
    }
  }
  for (const auto& answer : {head_path, body_path}) {
    if (auto failed = make_private_file(answer, {})) {
      return std::unexpected(TolvaError::from_io(failed));
    }
  }

  std::optional<std::string> sent;
  if (body) sent = path_text(sent_path);
  std::string config =
      curl_config(client, method, path, headers, sent, path_text(head_path), path_text(body_path));

  // "-q" first: a user's ~/.curlrc must not turn off certificate checks,
  // follow redirects or write the token to a trace.
  process::Command command;
  command.program = tools::find("curl").value_or("curl");
  command.args = {"-q", "--silent", "--show-error", "--config", "-"};
  Bytes seen;
  std::function<void()> watch;
  if (options.on_part) {
    watch = [&] {
      if (read_more_of(body_path, seen)) options.on_part(seen);
    };
  }
  const CappedFile caps[] = {{body_path, kMaxBody, "it is too long"},
                             {head_path, kMaxHeadDump, "its headers are too long"}};
  auto ran = run_curl(command, config, caps, kCurlLimit, watch);
  if (!ran) {
    if (ran.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(TolvaError::curl_missing());
    }
    return std::unexpected(TolvaError::unreachable(ran.error().message()));
  }
  if (ran->too_long) return std::unexpected(TolvaError::nonsense(std::string(*ran->too_long)));
  return reply_left_by(*ran, head_path, body_path, std::move(seen), method == "HEAD",
                       options.keep_partial);
}

}  // namespace tarnel::tolva_client
