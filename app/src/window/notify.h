#pragma once
// Desktop notifications through the session's org.freedesktop.Notifications
// service. Each notice carries a "default" action so that a click on it
// comes back; notices with the same id replace the one shown before.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/news.h"

namespace tarnel::app::window {

class Notifier {
 public:
  // `clicked` runs on the thread-default main context of the caller when a
  // notice of ours is clicked.
  static std::unique_ptr<Notifier> on_session_bus(std::function<void()> clicked);
  static std::unique_ptr<Notifier> on(GDBusConnection* bus, std::function<void()> clicked);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Never blocks and never fails: a desktop without the service shows
  // nothing.
  void post(const std::vector<Notice>& notices);

  // Body text as the service reads it: escaped when it reads markup.
  static std::string body_for(const std::string& body, bool markup);

 private:
  Notifier(GDBusConnection* bus, std::function<void()> clicked);
  void send(const Notice& notice);
  void learned_capabilities(bool markup);
  void shown(const std::string& id, std::optional<std::uint32_t> number);
  void invoked(std::uint32_t number, const std::string& action);

  GDBusConnection* bus_ = nullptr;
  std::function<void()> clicked_;
  guint subscription_ = 0;
  // Whether the service reads body markup; unknown until it answered, and
  // notices wait for that answer.
  std::optional<bool> markup_;
  std::vector<Notice> waiting_;
  std::map<std::string, std::uint32_t> numbers_;  // the service's id of each notice id
  // Ids whose notice the service has not numbered yet, with the latest
  // notice under the same id that waits for that number to replace it.
  std::map<std::string, std::optional<Notice>> unnumbered_;
  std::set<std::uint32_t> ours_;
  // Answers that come after the notifier is gone find this expired.
  std::shared_ptr<Notifier*> self_;
};

}  // namespace tarnel::app::window
