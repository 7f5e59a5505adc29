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
// The size Linux lets anyone give a pipe unless told otherwise.
constexpr int kLargestPipe = 1 << 20;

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

// The body's way from curl to us: a pipe in the body file's place, made
// owner-only as the files are, opened for reading before curl opens it for
// writing (so neither waits for the other), and as large as the system
// lets it be, so that curl seldom waits for us to take what it wrote.
std::expected<platform::UniqueFd, std::error_code> make_private_pipe(
    const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(platform::last_error());
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(platform::last_error());
  (void)::fcntl(fd.get(), F_SETPIPE_SZ, kLargestPipe);
  return fd;
}

// A request body's way to curl when it is larger than any pipe: a pipe in
// the "sent" file's place, written as curl takes it. Written to a file, the
// body would land on the disk and be read back. Our reading end stays open
// while curl runs, so that curl's opening it never waits and a write after
// curl let go of it never raises SIGPIPE; we never read from it.
struct BodyPipe {
  platform::UniqueFd reader;
  platform::UniqueFd writer;
};

std::expected<BodyPipe, std::error_code> make_body_pipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(platform::last_error());
  BodyPipe pipe;
  pipe.reader.reset(platform::open_retrying(path, O_RDONLY | O_NONBLOCK));
  if (!pipe.reader.valid()) return std::unexpected(platform::last_error());
  pipe.writer.reset(platform::open_retrying(path, O_WRONLY | O_NONBLOCK));
  if (!pipe.writer.valid()) return std::unexpected(platform::last_error());
  (void)::fcntl(pipe.writer.get(), F_SETPIPE_SZ, kLargestPipe);
  return pipe;
}

// Only a body the pipe cannot hold is piped (see CurlBody); a smaller one
// costs little as a file. curl names an upload to a URL whose path ends in
// "/" after its file, so such a path keeps the file too.
bool pipes_its_body(std::string_view path, std::optional<std::span<const std::uint8_t>> body) {
  const std::string_view before_query = path.substr(0, path.find('?'));
  return body && body->size() > static_cast<std::size_t>(kLargestPipe) &&
         !before_query.ends_with('/');
}

// Room for the whole body as it begins to arrive, when the head announces
// its length: curl writes out each line of the head before any of the
// body. A body of many megabytes grown step by step is copied on the way
// and touches twice its pages. Room is address space until bytes land in
// it, so a length that is never sent still costs next to nothing.
void make_room_for_announced(const std::filesystem::path& head_path, Bytes& body) {
  platform::UniqueFd fd(platform::open_retrying(head_path, O_RDONLY));
  Bytes dump;
  if (!fd.valid() || platform::read_up_to(fd.get(), kMaxHeadDump, dump)) return;
  auto head = parse_head(last_head(as_text(dump)));
  if (!head) return;
  auto framing = body_framing(*head, false);
  if (framing && framing->kind == BodyFraming::Kind::Length) body.reserve(framing->length);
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

// The reply from a finished run: the head from its file, and `body`, all
// that curl wrote of the body.
TolvaResult<Reply> reply_left_by(const CurlRun& ran, const std::filesystem::path& head_path,
                                 Bytes body, bool is_head, bool keep_partial) {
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
  // answer to HEAD has no body.
  if (!is_head) reply->body = std::move(body);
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
                        const Headers& headers, const std::optional<CurlSent>& sent,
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
  if (sent && sent->piped_length) {
    // curl sends a body whose length it cannot see in pieces (chunked): the
    // length is told instead, as for a file.
    setting(config, "header", "Content-Length: " + std::to_string(*sent->piped_length));
    setting(config, "header", "Transfer-Encoding:");
    setting(config, "upload-file", sent->path);
  } else if (sent) {
    setting(config, "data-binary", "@" + sent->path);
  }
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

namespace {

// One request's files in the run's folder: "sent", "head" and "body", with
// the request's number after each name when a run carries several.
struct RequestFiles {
  std::filesystem::path sent;
  std::filesystem::path head;
  std::filesystem::path body;
  platform::UniqueFd pipe;
  // When "sent" is a pipe: our reading end, and the body to write into it.
  platform::UniqueFd sent_reader;
  CurlBody piped;
};

TolvaResult<RequestFiles> make_request_files(const std::filesystem::path& folder,
                                             std::string_view suffix, const Request& request) {
  RequestFiles files;
  files.sent = folder / ("sent" + std::string(suffix));
  files.head = folder / ("head" + std::string(suffix));
  files.body = folder / ("body" + std::string(suffix));
  if (pipes_its_body(request.path, request.body)) {
    auto pipe = make_body_pipe(files.sent);
    if (!pipe) return std::unexpected(TolvaError::from_io(pipe.error()));
    files.sent_reader = std::move(pipe->reader);
    files.piped = CurlBody{std::move(pipe->writer), *request.body};
  } else if (request.body) {
    if (auto failed = make_private_file(files.sent, *request.body)) {
      return std::unexpected(TolvaError::from_io(failed));
    }
  }
  if (auto failed = make_private_file(files.head, {})) {
    return std::unexpected(TolvaError::from_io(failed));
  }
  auto pipe = make_private_pipe(files.body);
  if (!pipe) return std::unexpected(TolvaError::from_io(pipe.error()));
  files.pipe = std::move(*pipe);
  return files;
}

std::string request_config(const Client& client, const Request& request,
                           const RequestFiles& files) {
  std::optional<CurlSent> sent;
  if (request.body) sent = CurlSent{path_text(files.sent), std::nullopt};
  if (files.piped.fd.valid()) sent->piped_length = request.body->size();
  return curl_config(client, request.method, request.path, request.headers, sent,
                     path_text(files.head), path_text(files.body));
}

TolvaError start_failure(std::error_code error) {
  if (error == std::errc::no_such_file_or_directory) return TolvaError::curl_missing();
  return TolvaError::unreachable(error.message());
}

// The reply of one finished transfer, from what curl left of it.
TolvaResult<Reply> reply_of(const CurlRun& ran, const Request& request, const RequestFiles& files,
                            Bytes body) {
  if (ran.too_long) return std::unexpected(TolvaError::nonsense(std::string(*ran.too_long)));
  // A body that broke off gives back the room made for the rest of it,
  // unless the room goes back to the caller's pool.
  if (!request.options.body_room && body.capacity() / 2 > body.size()) body.shrink_to_fit();
  return reply_left_by(ran, files.head, std::move(body), request.method == "HEAD",
                       request.options.keep_partial);
}

// Up to kRequestsPerRun requests in one run of curl, which keeps its
// connection from one to the next. Gives how many were told of, and
// whether the caller wants more.
std::pair<std::size_t, bool> run_several(const Client& client, std::span<const Request> requests,
                                         const OnReply& on_reply) {
  auto folder = temp::TempDir::create("tarnel-tolva-");
  if (!folder) return {1, on_reply(std::unexpected(TolvaError::from_io(folder.error())))};
  const bool several = requests.size() > 1;
  std::vector<RequestFiles> files;
  std::string config;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto made =
        make_request_files(folder->path(), several ? std::to_string(i + 1) : "", requests[i]);
    if (!made) {
      if (files.empty()) return {1, on_reply(std::unexpected(made.error()))};
      break;  // the requests before it go; the rest wait for the next run
    }
    files.push_back(std::move(*made));
    if (i > 0) config += "next\n";
    config += request_config(client, requests[i], files.back());
    if (several && i + 1 < requests.size()) {
      setting(config, "write-out", "%{stderr}" + std::string(kTransferEnded) + "%{exitcode}\n");
    }
  }
  const std::size_t count = files.size();
  if (count < requests.size() && several) {
    // The last request carried ends with curl, not with an end line.
    config.resize(config.rfind("write-out = "));
  }

  // "-q" first: a user's ~/.curlrc must not turn off certificate checks,
  // follow redirects or write the token to a trace.
  process::Command command;
  command.program = tools::find("curl").value_or("curl");
  command.args = {"-q", "--silent", "--show-error", "--config", "-"};
  std::vector<Bytes> bodies(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (requests[i].options.body_room) bodies[i] = requests[i].options.body_room->take();
  }
  std::vector<CurlOutput> outputs;
  std::vector<CappedFile> caps;
  std::vector<CurlBody> piped;
  for (std::size_t i = 0; i < count; ++i) {
    piped.push_back(std::move(files[i].piped));
    CurlOutput output{files[i].pipe.get(), kMaxBody, "it is too long", &bodies[i], {}, {}};
    if (requests[i].method != "HEAD") {
      output.on_first = [&, i] { make_room_for_announced(files[i].head, bodies[i]); };
    }
    if (requests[i].options.on_part) {
      output.on_more = [&, i] { requests[i].options.on_part(bodies[i]); };
    }
    outputs.push_back(std::move(output));
    caps.push_back({files[i].head, kMaxHeadDump, "its headers are too long"});
  }
  std::size_t told = 0;
  bool more = true;
  auto tell = [&](const CurlRun& ran) {
    const std::size_t i = ran.index;
    ++told;
    more = on_reply(reply_of(ran, requests[i], files[i], std::move(bodies[i])));
    return more;
  };
  auto ran = run_curl(command, config, caps, outputs, piped, tell, kCurlLimit);
  if (!more) return {told, false};
  if (!ran) return {told + 1, on_reply(std::unexpected(start_failure(ran.error())))};
  if (ran->index < count) tell(*ran);
  return {told, more};
}

}  // namespace

void send_several_by_curl(const Client& client, std::span<const Request> requests,
                          const OnReply& on_reply) {
  std::size_t done = 0;
  while (done < requests.size()) {
    const std::size_t end = std::min(requests.size(), done + kRequestsPerRun);
    auto [told, more] = run_several(client, requests.subspan(done, end - done), on_reply);
    if (!more) return;
    // A run that ended before its last request goes on with the rest.
    done += std::max<std::size_t>(told, 1);
  }
}

TolvaResult<Reply> send_by_curl(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options) {
  const Request request{std::string(method), std::string(path), headers, body, options};
  std::optional<TolvaResult<Reply>> reply;
  run_several(client, std::span(&request, 1), [&](TolvaResult<Reply> got) {
    reply = std::move(got);
    return false;
  });
  return std::move(*reply);
}

}  // namespace tarnel::tolva_client
