/*
 * Turns a passed run into a lookup key and a checksummed record, and a record back into a pass.
 * The key covers what decides the result and who kind of asker ran it, but not the names or the
 * time, so two people's runs of the same check share one key. decode tests the checksum before it
 * parses, then derives the key again from the parsed fields, so a record filed under a foreign key
 * is refused.
 */
#include "ddc/checks/pass.h"

#include <sys/utsname.h>

#include <algorithm>

#include "cas/blake3.h"
#include "ddc/record.h"
#include "platform/byte_order.h"
#include "text/text.h"

namespace tarnel::ddc::checks {
namespace {

constexpr std::string_view kKeyContext = "tarnel.ossel.check.v1";
constexpr std::string_view kCheckContext = "tarnel.ossel.check.pass.v1";
constexpr std::string_view kMagic = "TCHK";
// Four bytes of magic, one of version, one of who, two zeros, 32 of root and 8 of time make 48.
constexpr std::size_t kFixedLen = 48;
constexpr std::size_t kCheckLen = 32;
constexpr std::string_view kWhoWords[] = {"person", "agent", "machine"};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes who as an argument so that person_key can ask with 0 for a pass of any kind. The order of
// the parts belongs to the key: change it and passes already kept are no longer found.
cas::Hash32 key_for(const Pass& pass, std::uint8_t who) {
  const std::span<const std::uint8_t> parts[] = {
      bytes_of(pass.version),      bytes_of(pass.platform), bytes_of(kWhoWords[who]),
      bytes_of(pass.tool_version), bytes_of(pass.command),  std::span<const std::uint8_t>(pass.root.bytes),
  };
  return key_of(kKeyContext, parts);
}

// Reads the fields in order; any shortfall leaves it failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    // at_ never passes the size, so this subtraction cannot wrap, while at_ + n could for a huge
    // n.
    if (bytes_.size() - at_ < n) return std::nullopt;
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }
  std::optional<std::string> text() {
    auto len = take(2);
    if (!len) return std::nullopt;
    auto body = take(platform::le::load16(len->data()));
    if (!body) return std::nullopt;
    std::string out(body->begin(), body->end());
    if (!text::is_utf8(out)) return std::nullopt;
    return out;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + 2);
  // The length must fit 16 bits. Passes::look sees to that by capping the command at 8192 bytes,
  // the tool version at 512 and the names at 128 characters.
  platform::le::store16(out.data() + at, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::uint8_t Pass::who() const {
  if (agent) return 1;
  return machine ? 2 : 0;
}

cas::Hash32 Pass::key() const { return key_for(*this, who()); }

cas::Hash32 Pass::person_key() const { return key_for(*this, 0); }

std::vector<std::uint8_t> Pass::encode() const {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.push_back(1);
  out.push_back(who());
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), root.bytes.begin(), root.bytes.end());
  out.resize(out.size() + 8);
  platform::le::store64(out.data() + out.size() - 8, time);
  // Needs a name of its own: the views in the list below would dangle if they pointed into the
  // temporary that value_or returns.
  const std::string agent_text = agent.value_or("");
  for (std::string_view text : {std::string_view(version), std::string_view(platform), std::string_view(command),
                                std::string_view(tool_version), std::string_view(person),
                                std::string_view(agent_text)}) {
    put_text(out, text);
  }
  const cas::Hash32 check = cas::blake3::domain_hash(kCheckContext, out);
  out.insert(out.end(), check.bytes.begin(), check.bytes.end());
  return out;
}

std::optional<Pass> Pass::decode(const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  // The lower bound must come first, since the subtraction on the next line would wrap for fewer
  // than 32 bytes.
  if (bytes.size() < kCheckLen || bytes.size() > kMostPassLen) return std::nullopt;
  const auto body = bytes.first(bytes.size() - kCheckLen);
  const cas::Hash32 check = cas::blake3::domain_hash(kCheckContext, body);
  if (!std::ranges::equal(check.bytes, bytes.last(kCheckLen))) return std::nullopt;
  Reader reader(body);
  auto fixed = reader.take(kFixedLen);
  if (!fixed || !std::ranges::equal(fixed->first(4), bytes_of(kMagic))) return std::nullopt;
  const std::uint8_t who = (*fixed)[5];
  if ((*fixed)[4] != 1 || who > 2 || (*fixed)[6] != 0 || (*fixed)[7] != 0) return std::nullopt;
  Pass pass;
  pass.root = cas::Hash32::from_span(fixed->subspan(8).first<32>());
  pass.time = platform::le::load64(fixed->data() + 40);
  std::optional<std::string> texts[6];
  for (auto& text : texts) {
    text = reader.text();
    if (!text) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;
  pass.version = std::move(*texts[0]);
  pass.platform = std::move(*texts[1]);
  pass.command = std::move(*texts[2]);
  pass.tool_version = std::move(*texts[3]);
  pass.person = std::move(*texts[4]);
  // An agent with an empty name stays an agent, so who() gives 1 again. For the other kinds a text
  // here is refused, as the pass would have no place for it.
  if (who == 1) {
    pass.agent = std::move(*texts[5]);
  } else if (!texts[5]->empty()) {
    return std::nullopt;
  }
  pass.machine = who == 2;
  // Comes last because key() reads agent and machine through who().
  if (pass.key() != key) return std::nullopt;
  return pass;
}

std::string this_platform() {
  struct utsname names {};
  if (::uname(&names) != 0) return "linux-unknown";
  return text::ascii_lower(names.sysname) + "-" + std::string(names.machine);
}

}  // namespace tarnel::ddc::checks
