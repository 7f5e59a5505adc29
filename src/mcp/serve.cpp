#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "mcp/server.h"
#include "platform/file_io.h"

namespace tarnel::mcp {

namespace {

// The lines read so far and not yet handled, filled by the reading thread.
class Inbox {
 public:
  void put(Line line) {
    std::scoped_lock lock(lock_);
    lines_.push_back(std::move(line));
    arrived_.notify_one();
  }
  void close() {
    std::scoped_lock lock(lock_);
    closed_ = true;
    arrived_.notify_one();
  }
  std::optional<Line> take() {
    std::unique_lock lock(lock_);
    arrived_.wait(lock, [&] { return closed_ || !lines_.empty(); });
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Line> lines_;
  bool closed_ = false;
};

}  // namespace

void serve(int in, int out, ServerInfo info, std::vector<Tool> tools) {
  Session session(std::move(info), std::move(tools),
                  [out](const std::string& line) { (void)platform::write_all(out, line + "\n"); });
  Inbox inbox;
  std::thread reader([&] {
    LineReader lines(in);
    while (auto line = lines.next()) {
      if (auto id = cancelled_request(line->text)) session.cancel(*id);
      inbox.put(std::move(*line));
    }
    inbox.close();
  });
  while (auto line = inbox.take()) session.handle(*line);
  reader.join();
}

}  // namespace tarnel::mcp
