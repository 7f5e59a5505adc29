#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the served page. Connections
// are read on threads of their own; every admitted request is answered on
// the UI thread, where the view lives. Each connection carries one
// request and is closed after the answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/serve/request.h"
#include "app/ui/main_loop.h"
#include "error/error.h"

namespace tarnel::app::serve {

struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  // Set on the page's document only.
  std::string policy;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Listens on a port the system picks. `handler` runs on `loop`'s thread.
  static TarnelResult<std::unique_ptr<Server>> start(ui::MainLoop& loop, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // Where a browser opens the page: "http://127.0.0.1:<port>/?token=<token>".
  std::string address() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bytes of an answer on the wire.
std::string to_wire(const Response& response);

}  // namespace tarnel::app::serve
