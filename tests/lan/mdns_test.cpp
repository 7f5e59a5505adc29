// The DNS writer and reader of peer discovery.

#include "lan/mdns.h"

#include <gtest/gtest.h>

#include "lan/lan_helpers.h"

namespace tarnel::lan::mdns {
namespace {

using platform::Bytes;

// Writes an uncompressed DNS name: each label as one length byte and its characters, then a zero
// byte that ends the name. {"x"} becomes 1, 'x', 0. No length limit is enforced here, so a label
// must be short enough for its size to fit the one length byte.
void put_label_name(Bytes& out, std::initializer_list<std::string_view> labels) {
  for (std::string_view label : labels) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

// Builds the fixed 12-byte DNS header with ID 0 and no authority records. The flags are
// big-endian, so 0x8400 (response, authoritative) becomes 0x84, 0x00. Each count fills just the
// low byte of its field, so a test can ask for at most 255 of a kind.
Bytes header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers, std::uint16_t additional = 0) {
  return Bytes{0, 0, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0,
               static_cast<std::uint8_t>(questions), 0, static_cast<std::uint8_t>(answers), 0, 0, 0,
               static_cast<std::uint8_t>(additional)};
}

// One question of class 1 (IN) for `first_label`._tcp.local. The type goes into the low byte
// alone, which is enough for the types used here up to ANY, 255.
Bytes question_for(std::string_view first_label, std::uint16_t type, bool response = false) {
  Bytes out = header(response ? 0x8400 : 0, 1, 0);
  put_label_name(out, {first_label, "_tcp", "local"});
  out.insert(out.end(), {0, static_cast<std::uint8_t>(type), 0, 1});
  return out;
}

// A response with one SRV record for `owner`, pointing at `port`.
Bytes srv_response(std::initializer_list<std::string_view> owner, std::uint16_t port, bool response = true) {
  // The header announces one answer and one additional record, so both records written below have
  // to be present for the packet to parse.
  Bytes out = header(response ? 0x8400 : 0, 0, 1, 1);
  put_label_name(out, owner);
  // Type 33 is SRV, class 0x8001 is IN with the mDNS cache-flush bit set, and the time to live is
  // 120 seconds.
  out.insert(out.end(), {0, 33, 0x80, 1, 0, 0, 0, 120});
  // SRV data starts with priority and weight, both zero here, then the port in big-endian order:
  // 7000 is 0x1B, 0x58. The target name follows.
  Bytes data = {0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  put_label_name(data, {"elsewhere", "local"});
  // The data is built apart because its length stands in front of it. Here it is 6 + 10 + 6 + 1 =
  // 23 bytes, so the high length byte can be a plain zero.
  out.insert(out.end(), {0, static_cast<std::uint8_t>(data.size())});
  out.insert(out.end(), data.begin(), data.end());
  // An A record for another address, which is not believed.
  put_label_name(out, {"elsewhere", "local"});
  // An A record for 10.9.9.9. If peers_in took the address from here instead of from the sender,
  // the comparison in WhichRecordsNameAPeer would fail.
  out.insert(out.end(), {0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 10, 9, 9, 9});
  return out;
}

TEST(Mdns, TheAnswerReadsBackAsWritten) {
  // With an address the answer carries a fourth record, an A record after PTR, SRV and TXT;
  // without one it stops at three.
  for (auto address : {std::optional<platform::Ipv4>({198, 18, 1, 2}), std::optional<platform::Ipv4>()}) {
    Bytes bytes = answer("tarnel-0123456789ab", 7000, address);
    auto packet = parse(bytes);
    ASSERT_TRUE(packet.has_value()) << packet.error();
    EXPECT_TRUE(packet->response);
    EXPECT_TRUE(packet->questions.empty());
    ASSERT_EQ(packet->resource_records.size(), address ? 4u : 3u);
    const auto& ptr = packet->resource_records[0];
    EXPECT_EQ(ptr.owner, kService);
    EXPECT_EQ(std::get<Ptr>(ptr.data).target, "tarnel-0123456789ab._tarnel-cas._tcp.local");
    const auto& srv = std::get<Srv>(packet->resource_records[1].data);
    EXPECT_EQ(srv.port, 7000);
    EXPECT_EQ(srv.target, "tarnel-0123456789ab.local");
    EXPECT_EQ(std::get<Other>(packet->resource_records[2].data).type, kTypeTxt);
    if (address) {
      EXPECT_EQ(std::get<A>(packet->resource_records[3].data).address, *address);
    }
    auto heard = peers_in(*packet, {198, 18, 1, 9});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].instance, "tarnel-0123456789ab");
    EXPECT_EQ(heard[0].address, platform::SocketAddress::v4({198, 18, 1, 9}, 7000));
  }
  // The TXT data is the one string "tarnel=v2"; the header counts 2 or 3 additional.
  Bytes with = answer("x", 1, platform::Ipv4{1, 2, 3, 4});
  // Byte 11 is the low byte of the header's additional count. Of the four records written with an
  // address, three are additional, which leaves one outside that section.
  EXPECT_EQ(with[11], 3);
  EXPECT_EQ(answer("x", 1, std::nullopt)[11], 2);
}

// Takes query() through parse and asks_for_service, the same two steps that the answering side is
// tested with below, so question and answerer cannot drift apart unnoticed.
TEST(Mdns, TheQuestionAsksForTheServiceByPtr) {
  Bytes bytes = query();
  auto packet = parse(bytes);
  ASSERT_TRUE(packet.has_value());
  EXPECT_FALSE(packet->response);
  ASSERT_EQ(packet->questions.size(), 1u);
  EXPECT_EQ(packet->questions[0].name, kService);
  EXPECT_EQ(packet->questions[0].type, kTypePtr);
  EXPECT_TRUE(asks_for_service(*packet));
}

TEST(Mdns, WhichQuestionsAreAnswered) {
  struct Case {
    const char* what;
    Bytes packet;
    bool answered;
  };
  // PTR and ANY questions count, a TXT question for the same name does not. Names are compared
  // byte for byte, so a capital T is enough to miss. The last row is the first one with the
  // response bit set, which alone makes it no question to answer.
  const Case cases[] = {
      {"PTR", question_for("_tarnel-cas", kTypePtr), true},
      {"ANY", question_for("_tarnel-cas", kTypeAny), true},
      {"TXT", question_for("_tarnel-cas", kTypeTxt), false},
      {"a letter in another case", question_for("_Tarnel-cas", kTypePtr), false},
      {"another service", question_for("_http", kTypePtr), false},
      {"a response", question_for("_tarnel-cas", kTypePtr, true), false},
  };
  for (const Case& c : cases) {
    auto packet = parse(c.packet);
    ASSERT_TRUE(packet.has_value()) << c.what;
    EXPECT_EQ(asks_for_service(*packet), c.answered) << c.what;
  }
}

TEST(Mdns, WhichRecordsNameAPeer) {
  const platform::Ipv4 sender = {192, 168, 1, 5};
  // Parses and filters in one step. The EXPECT matters for the cases that want an empty list: a
  // packet that failed to parse also yields an empty list, and would otherwise pass for one that
  // was read and rightly ignored.
  auto heard = [&](const Bytes& bytes) {
    auto packet = parse(bytes);
    EXPECT_TRUE(packet.has_value());
    return packet ? peers_in(*packet, sender) : std::vector<Heard>{};
  };
  auto one = heard(srv_response({"x", "_tarnel-cas", "_tcp", "local"}, 7000));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Heard{"x", platform::SocketAddress::v4(sender, 7000)}));
  EXPECT_TRUE(heard(srv_response({"x", "_tarnel-cas", "_tcp", "local"}, 7000, false)).empty()) << "a question";
  EXPECT_TRUE(heard(srv_response({"x", "_tarnel-cas", "_tcp", "local"}, 0)).empty()) << "port 0";
  // The owner is the service name with no label in front of it, so there is no instance to name.
  EXPECT_TRUE(heard(srv_response({"_tarnel-cas", "_tcp", "local"}, 7000)).empty()) << "the service itself";
  EXPECT_TRUE(heard(srv_response({"x", "_other", "_tcp", "local"}, 7000)).empty());
}

TEST(Mdns, CompressedNamesAreFollowed) {
  // PTR answer whose target points back at the owner name.
  Bytes out = header(0x8400, 0, 2);
  // The name starts right after the 12-byte header, at offset 12. A compression pointer is 0xC0
  // followed by the offset's low byte, which works as long as the offsets used stay below 256.
  std::size_t service_at = out.size();
  put_label_name(out, {"_tarnel-cas", "_tcp", "local"});
  // Type 12 is PTR. The data length of 7 is "peer" with its length byte, 5 bytes, plus a 2-byte
  // pointer.
  out.insert(out.end(), {0, 12, 0, 1, 0, 0, 0, 120, 0, 7});
  std::size_t srv_owner = out.size();  // "peer" and a pointer to the service
  out.insert(out.end(), {4, 'p', 'e', 'e', 'r', 0xC0, static_cast<std::uint8_t>(service_at)});
  // The SRV owner points at "peer", which itself ends in a pointer to the service, so two pointers
  // have to be followed for one name. The data length of 8 is priority, weight, port 0x1B58 (7000)
  // and a 2-byte pointer as target.
  out.insert(out.end(), {0xC0, static_cast<std::uint8_t>(srv_owner), 0, 33, 0x80, 1, 0, 0, 0, 120, 0, 8, 0, 0, 0,
                         0, 0x1B, 0x58, 0xC0, static_cast<std::uint8_t>(service_at)});
  auto packet = parse(out);
  ASSERT_TRUE(packet.has_value()) << packet.error();
  EXPECT_EQ(std::get<Ptr>(packet->resource_records[0].data).target, "peer._tarnel-cas._tcp.local");
  EXPECT_EQ(packet->resource_records[1].owner, "peer._tarnel-cas._tcp.local");
  auto heard = peers_in(*packet, {10, 0, 0, 1});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].instance, "peer");
  EXPECT_EQ(heard[0].address.port(), 7000);
}

TEST(Mdns, Refusals) {
  struct Case {
    const char* what;
    Bytes packet;
    const char* phrase;
  };
  // The name stands at offset 12 and points to offset 12, so following it without a check would go
  // round for ever.
  Bytes self_pointer = header(0, 1, 0);
  self_pointer.insert(self_pointer.end(), {0xC0, 12, 0, 12, 0, 1});
  // Offset 14 lies just behind the pointer and holds a zero byte, a valid empty name. The refusal
  // therefore comes from the direction alone: pointers may lead backwards only.
  Bytes forward_pointer = header(0, 1, 0);
  forward_pointer.insert(forward_pointer.end(), {0xC0, 14, 0, 0, 12, 0, 1});
  // 17 pointers, each pointing at the one before: the 17th is refused.
  Bytes chain = header(0, 1, 0);
  chain.insert(chain.end(), {1, 'a', 0});
  // The first pointer goes back 3 bytes to the plain name "a" at offset 12; each later one goes
  // back 2 bytes to the pointer before it. The pointers lie at offsets 15, 17 and so on up to 47.
  for (int i = 0; i < 17; ++i) {
    std::size_t before = chain.size() - (i == 0 ? 3 : 2);
    chain.insert(chain.end(), {0xC0, static_cast<std::uint8_t>(before)});
  }
  chain.insert(chain.end(), {0, 12, 0, 1});
  Bytes long_label = header(0, 1, 0);
  // A label may have 63 bytes at most. The 64 bytes it announces do follow, so the packet is not
  // cut short and the length itself is what gets refused.
  long_label.push_back(64);
  long_label.insert(long_label.end(), 64, 'a');
  long_label.insert(long_label.end(), {0, 0, 12, 0, 1});
  Bytes long_name = header(0, 1, 0);
  // 129 one-letter labels make 129 letters and 128 dots, 257 characters of text.
  // NamesAtTheirLimits accepts one label less, which gives 255.
  for (int i = 0; i < 129; ++i) long_name.insert(long_name.end(), {1, 'a'});
  long_name.insert(long_name.end(), {0, 0, 12, 0, 1});
  // 200 + 57 = 257 entries are announced, but no byte follows the header. The refusal has to come
  // from the counts before the first name is read, or the phrase would be the one for a packet cut
  // short.
  Bytes too_many = header(0, 200, 57);
  too_many[11] = 0;
  Bytes short_srv = header(0x8400, 0, 1);
  put_label_name(short_srv, {"x"});
  // The 4 bytes announced are there, but they hold just priority and weight. The record fits the
  // packet and still ends before its port.
  short_srv.insert(short_srv.end(), {0, 33, 0, 1, 0, 0, 0, 120, 0, 4, 0, 0, 0, 0});
  Bytes short_a = header(0x8400, 0, 1);
  put_label_name(short_a, {"x"});
  short_a.insert(short_a.end(), {0, 1, 0, 1, 0, 0, 0, 120, 0, 3, 1, 2, 3});
  Bytes no_type = question_for("_tarnel-cas", 12);
  // The question ends with two bytes of type and two of class; taking away three leaves half a
  // type.
  no_type.resize(no_type.size() - 3);
  Bytes data_past_end = header(0x8400, 0, 1);
  put_label_name(data_past_end, {"x"});
  // Announces 9 bytes of data and supplies one.
  data_past_end.insert(data_past_end.end(), {0, 16, 0, 1, 0, 0, 0, 120, 0, 9, 1});
  const Case cases[] = {
      {"9,001 bytes", Bytes(9001, 0), "a DNS packet is longer than any can be"},
      {"11 bytes", Bytes(11, 0), "a DNS packet is cut short"},
      {"200 questions and 57 records", too_many, "a DNS packet holds more than this Tarnel reads"},
      {"a pointer to itself", self_pointer, "a DNS name points where it may not"},
      {"a pointer forwards", forward_pointer, "a DNS name points where it may not"},
      {"a label of 64 bytes", long_label, "a DNS name has a part longer than any can be"},
      {"129 labels", long_name, "a DNS name is longer than any can be"},
      {"SRV data too short for its port", short_srv, "a DNS packet is cut short"},
      {"A data of 3 bytes", short_a, "a DNS address is not four bytes"},
      {"record data past the end", data_past_end, "a DNS packet is cut short"},
      {"question without type", no_type, "a DNS packet is cut short"},
  };
  for (const Case& c : cases) {
    auto packet = parse(c.packet);
    ASSERT_FALSE(packet.has_value()) << c.what;
    EXPECT_EQ(testing::refusal_text(packet.error()), c.phrase) << c.what;
  }
  // The 17th pointer of one name is refused; 16 are followed.
  auto chained = name(chain, chain.size() - 6, chain.size());
  // The 17th pointer starts 6 bytes before the end: its own 2 and the 4 of type and class. name()
  // is called directly because parse would read the question's name at offset 12, the plain "a",
  // and not touch the chain.
  ASSERT_FALSE(chained.has_value());
  EXPECT_EQ(chained.error().text, "a DNS name points where it may not");
  auto sixteen = name(chain, chain.size() - 8, chain.size());
  ASSERT_TRUE(sixteen.has_value()) << sixteen.error();
  EXPECT_EQ(sixteen->first, "a");
}

TEST(Mdns, NamesAtTheirLimits) {
  Bytes most = header(0, 1, 0);
  for (int i = 0; i < 128; ++i) most.insert(most.end(), {1, 'a'});
  most.insert(most.end(), {0, 0, 12, 0, 1});
  auto packet = parse(most);
  ASSERT_TRUE(packet.has_value()) << packet.error();
  EXPECT_EQ(packet->questions[0].name.size(), 255u);

  Bytes biggest = question_for("_tarnel-cas", kTypePtr);
  // 9,000 bytes is the longest packet accepted; Refusals covers 9,001.
  biggest.resize(9000, 0);
  EXPECT_TRUE(parse(biggest).has_value()) << "bytes after the last record are ignored";

  // Empty parts are skipped; a part of 70 bytes is written as 63.
  Bytes written = answer("a..b", 1, std::nullopt);
  auto read = parse(written);
  ASSERT_TRUE(read.has_value());
  // The instance is split at its dots. An empty part written as it is would be a zero length byte,
  // which ends a DNS name, so "a..b" has to lose it.
  EXPECT_EQ(std::get<Ptr>(read->resource_records[0].data).target, "a.b._tarnel-cas._tcp.local");
  std::string seventy(70, 'z');
  auto long_part = parse(answer(seventy, 1, std::nullopt));
  ASSERT_TRUE(long_part.has_value());
  EXPECT_EQ(std::get<Ptr>(long_part->resource_records[0].data).target,
            std::string(63, 'z') + "._tarnel-cas._tcp.local");
}

TEST(Mdns, InstanceNames) {
  EXPECT_EQ(instance_name(0), "tarnel-000000000000");
  // The low 48 bits become twelve lowercase hex digits, padded with zeros. The top 16 bits, 0xFFFF
  // here, leave no trace in the name.
  EXPECT_EQ(instance_name(0xFFFF0123456789ABull), "tarnel-0123456789ab");
}

}  // namespace
}  // namespace tarnel::lan::mdns
