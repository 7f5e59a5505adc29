// Both sides of the local-network peers as separate programs, each in a
// network namespace of its own with its own TARNEL_HOME, and the tools of
// other makers (dig, tshark, dnspython) against our beacon.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "lan/mdns.h"
#include "lan/peer_fixture.h"
#include "support/built_paths.h"
#include "support/lan_network.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using tarnel::testing::LanNetwork;
using tarnel::testing::NetnsProgram;
using tarnel::testing::ScratchFolder;

// The key as 64 hex digits, given to servers and askers alike. AComputerWithoutTheKeyGetsNothing
// uses another one for its asker.
const std::string kKeyHex(64, 'a');

std::string driver() { return tarnel::testing::lan_driver_program().string(); }

// Prefers the system's interpreter over whichever python3 comes first in PATH, since a dnspython
// installed as a system package belongs to that one.
std::string system_python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string script(const std::string& name) {
  return (tarnel::testing::source_dir() / "tests" / "lan" / name).string();
}

// One computer's home with a store of its own.
struct Home {
  // Opens the store under `cas` in this home. The programs get the same folder through
  // TARNEL_HOME, so a test can fill a store before its server starts and look into the asker's
  // store afterwards. A constructor cannot use ASSERT, which returns from the function, hence the
  // EXPECT.
  explicit Home(const ScratchFolder& folder, const std::string& name) : path(folder / name) {
    auto opened = workspace::store::Store::open_without_sync(path / "cas");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }
  std::vector<std::pair<std::string, std::string>> env() const { return {{"TARNEL_HOME", path.string()}}; }
  std::filesystem::path path;
  std::shared_ptr<workspace::store::Store> store;
};

// Adds one chunk of random bytes for each size and returns their ids and lengths in the same
// order. The seed goes up with every chunk, so two chunks of equal size still differ, while calls
// with the same sizes and seed fill different stores with the same chunks. The batch is given up
// to finish(), which is why it is moved.
std::vector<cas::ChunkRef> fill_store(workspace::store::Store& store, std::initializer_list<std::size_t> sizes,
                                      std::uint64_t seed) {
  std::vector<cas::ChunkRef> refs;
  auto batch = store.batch(cas::packframe::Transform::Raw);
  for (std::size_t size : sizes) {
    auto bytes = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, size, seed++);
    auto id = batch.add(std::nullopt, bytes);
    EXPECT_TRUE(id.has_value());
    refs.push_back(cas::ChunkRef{*id, static_cast<std::uint32_t>(size)});
  }
  EXPECT_TRUE(std::move(batch).finish().has_value());
  return refs;
}

// One line for each chunk, its id in hex and its length, which is the form the driver reads from
// the file given as --chunks.
std::string chunk_list(const std::vector<cas::ChunkRef>& refs) {
  std::string out;
  for (const auto& ref : refs) out += ref.id.to_hex() + " " + std::to_string(ref.length) + "\n";
  return out;
}

// Sorts a program's output by the first word of each line: "chunks_left 0" is found under
// "chunks_left" as "0". Lines with the same first word are kept in order, and a line of one word
// gives an empty string. Only the first space splits, so the rest may contain spaces.
std::map<std::string, std::vector<std::string>> lines_by_word(const std::string& said) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    out[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return out;
}

// Every test gets a scratch folder and a network of its own. The programs a test starts are locals
// of its body, so they are gone before these members are destroyed, and `net` goes before `folder`
// because it is declared after it.
class LanNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_NETNS(); }
  ScratchFolder folder;
  LanNetwork net;
};

// Three peers hold the same chunks, but one sends wrong bytes and one cannot be reached. The asker
// has to get everything from the third, and its report must blame each of the other two for the
// right thing.
TEST_F(LanNetworkTest, SwarmPassesOverALiarAndAStalledPeer) {
  std::string asker = net.add_computer();
  std::string good_ns = net.add_computer();
  std::string liar_ns = net.add_computer();
  std::string stalled_ns = net.add_computer();
  // Each peer has a link of its own to the asker, so a link can be slowed or cut without touching
  // the others.
  auto to_liar = net.link(asker, liar_ns);
  auto to_stalled = net.link(asker, stalled_ns);
  auto to_good = net.link(asker, good_ns);
  // A slow, lossy link to the good peer (lossy where the kernel has netem);
  // the stalled one loses everything.
  if (!net.netem(good_ns, to_good.right_dev, "rate 200mbit delay 2ms loss 5%")) {
    net.limit_rate(good_ns, to_good.right_dev, "200mbit");
  }
  // The link is dead before the server starts. The program still comes up and reports that it is
  // serving, since listening needs no traffic.
  net.stall(stalled_ns, to_stalled.right_dev);

  Home good(folder, "good"), liar(folder, "liar"), stalled(folder, "stalled"), mine(folder, "mine");
  // The same sizes and the same seed in all three stores, so the list made from the good peer's
  // chunks holds for the liar and the stalled peer as well.
  auto refs = fill_store(*good.store, {100000, 600000, 2000000, 4096}, 1);
  fill_store(*liar.store, {100000, 600000, 2000000, 4096}, 1);
  fill_store(*stalled.store, {100000, 600000, 2000000, 4096}, 1);
  folder.write("chunks", chunk_list(refs));

  NetnsProgram good_server(good_ns, {driver(), "serve", "--listen", to_good.right_ip + ":7000", "--key", kKeyHex},
                           good.env(), folder / "good.out");
  NetnsProgram liar_server(liar_ns,
                           {driver(), "lie", "--listen", to_liar.right_ip + ":7000", "--key", kKeyHex, "--mode",
                            "wrong-byte"},
                           liar.env(), folder / "liar.out");
  NetnsProgram stalled_server(stalled_ns,
                              {driver(), "serve", "--listen", to_stalled.right_ip + ":7000", "--key", kKeyHex},
                              stalled.env(), folder / "stalled.out");
  // Waiting for each server to say that it serves keeps the asker from connecting too early.
  // Without it, a good peer that was merely slow to start could be reported as unreachable.
  ASSERT_TRUE(good_server.line_after("serving ")) << good_server.said();
  ASSERT_TRUE(liar_server.line_after("serving ")) << liar_server.said();
  ASSERT_TRUE(stalled_server.line_after("serving ")) << stalled_server.said();

  // The good peer is named last, behind the liar and the stalled one, so success does not depend
  // on a lucky first choice.
  NetnsProgram fetch(asker,
                     {driver(), "fetch", "--key", kKeyHex, "--peer", to_liar.right_ip + ":7000", "--peer",
                      to_stalled.right_ip + ":7000", "--peer", to_good.right_ip + ":7000", "--chunks",
                      (folder / "chunks").string()},
                     mine.env(), folder / "fetch.out");
  // Bad peers do not make the fetch fail: it exits with 0 and says in its output what became of
  // each.
  ASSERT_EQ(fetch.wait(), 0) << fetch.said();
  auto said = lines_by_word(fetch.said());
  EXPECT_EQ(said["chunks_delivered"], std::vector<std::string>{"4"}) << fetch.said();
  EXPECT_EQ(said["chunks_left"], std::vector<std::string>{"0"});
  // Exactly one refusal, and it names the liar. The line goes on after the address, so its
  // beginning is what is compared.
  ASSERT_EQ(said["refused"].size(), 1u) << fetch.said();
  EXPECT_TRUE(said["refused"][0].starts_with(to_liar.right_ip + ":7000")) << said["refused"][0];
  // The stalled peer never answered, so it is listed as unreachable and not as refused.
  EXPECT_EQ(said["unreachable"], std::vector<std::string>{to_stalled.right_ip + ":7000"});
  // Everything is in the asker's own store, checked once more there.
  ASSERT_TRUE(mine.store->refresh().has_value());
  // This store was opened before the fetch ran in another process, so it has to be refreshed
  // before it can know of the chunks written since.
  for (const auto& ref : refs) EXPECT_TRUE(mine.store->has_chunk(ref.id));
}

TEST_F(LanNetworkTest, ADeadlineUnderNetemIsKeptAndTheRestComesBack) {
  std::string asker = net.add_computer();
  std::string slow_ns = net.add_computer();
  auto link = net.link(asker, slow_ns);
  // Where netem is not available the link is at least slowed to the same rate, which is what the
  // timing below rests on.
  if (!net.netem(slow_ns, link.right_dev, "rate 4mbit delay 20ms")) net.limit_rate(slow_ns, link.right_dev, "4mbit");
  Home slow(folder, "slow"), mine(folder, "mine");
  // At 4 Mbit/s, 3 seconds carry about 1.5 MB, less than half of one of these chunks. The fetch
  // therefore cannot be finished in time, even on a fast machine.
  auto refs = fill_store(*slow.store, {4000000, 4000000, 4000000}, 7);
  folder.write("chunks", chunk_list(refs));
  NetnsProgram server(slow_ns, {driver(), "serve", "--listen", link.right_ip + ":7000", "--key", kKeyHex},
                      slow.env(), folder / "slow.out");
  ASSERT_TRUE(server.line_after("serving ")) << server.said();
  // 12 MB at 4 Mbit/s take 24 s; 3 s bring part of it, and the rate rule
  // ends the turn before the deadline instead of overrunning it.
  NetnsProgram fetch(asker,
                     {driver(), "fetch", "--key", kKeyHex, "--peer", link.right_ip + ":7000", "--chunks",
                      (folder / "chunks").string(), "--deadline-ms", "3000"},
                     mine.env(), folder / "fetch.out");
  // Running out of time is a normal end with exit code 0.
  ASSERT_EQ(fetch.wait(), 0) << fetch.said();
  auto said = lines_by_word(fetch.said());
  // The asker gave up for lack of time, which must be reported as just that. The peer was slow but
  // honest, so it may appear neither among the refused nor among the unreachable.
  EXPECT_EQ(said["short_of_time"], std::vector<std::string>{"1"}) << fetch.said();
  EXPECT_NE(said["chunks_left"], std::vector<std::string>{"0"});
  EXPECT_TRUE(said["refused"].empty());
  EXPECT_TRUE(said["unreachable"].empty()) << "a peer that answered is not blamed";
}

TEST_F(LanNetworkTest, AComputerWithoutTheKeyGetsNothing) {
  std::string asker = net.add_computer();
  std::string server_ns = net.add_computer();
  auto link = net.link(asker, server_ns);
  Home home(folder, "server"), mine(folder, "mine");
  auto refs = fill_store(*home.store, {5000}, 3);
  folder.write("chunks", chunk_list(refs));
  NetnsProgram server(server_ns, {driver(), "serve", "--listen", link.right_ip + ":7000", "--key", kKeyHex},
                      home.env(), folder / "server.out");
  ASSERT_TRUE(server.line_after("serving ")) << server.said();
  // The same call as in the other tests but with a different key, so the key is the one thing that
  // can keep the chunk back.
  NetnsProgram fetch(asker,
                     {driver(), "fetch", "--key", std::string(64, 'b'), "--peer", link.right_ip + ":7000",
                      "--chunks", (folder / "chunks").string()},
                     mine.env(), folder / "fetch.out");
  ASSERT_EQ(fetch.wait(), 0) << fetch.said();
  auto said = lines_by_word(fetch.said());
  // The asker ends normally with nothing delivered; the reason is found in the server's output.
  EXPECT_EQ(said["chunks_delivered"], std::vector<std::string>{"0"});
  // The server is a separate process and may write this line a little after the asker has ended,
  // so the test waits for it instead of reading the output once.
  EXPECT_TRUE(server.line_after("ended: Damaged data: a peer did not prove it belongs to the game.", 5))
      << server.said();
}

// Sends one malformed message after another to a real server from another namespace. Each case is
// checked from both ends: the script must see its connection closed, and the server must name the
// reason.
TEST_F(LanNetworkTest, HostileMessagesCloseTheirConnectionWithTheirPhrase) {
  std::string asker = net.add_computer();
  std::string server_ns = net.add_computer();
  auto link = net.link(asker, server_ns);
  Home home(folder, "server");
  NetnsProgram server(server_ns, {driver(), "serve", "--listen", link.right_ip + ":7000", "--key", kKeyHex},
                      home.env(), folder / "server.out");
  ASSERT_TRUE(server.line_after("serving ")) << server.said();
  // The script gets the server's address, port and key, so it can get past the proof of the key
  // and have its messages judged, and the driver's path as its last argument.
  std::string said = net.output_in(asker, system_python() + " " + script("hostile_tlan.py") + " " +
                                              link.right_ip + " 7000 " + kKeyHex + " " + driver());
  // From the name a case has in the script's output to the phrase the server must end that
  // connection with. These are the phrases of the message readers, plus one for a message that was
  // altered after it was sealed.
  const std::map<std::string, std::string> phrases = {
      {"not-a-message", "a peer sent something that is not a message"},
      {"other-version", "a peer speaks a version this Tarnel does not"},
      {"not-laid-out", "a peer's message is not laid out as one"},
      {"longer-than-any", "a peer's message is longer than any can be"},
      {"unknown-kind", "a peer sent a kind of message this Tarnel does not know"},
      {"cut-short", "a peer's message is cut short"},
      {"asks-too-much-count", "a peer's message asks for more than one message can"},
      {"outside-chunk", "a peer asks for a stretch that is not inside a chunk"},
      {"changed-on-the-way", "a peer's message was not sealed for this connection"},
  };
  for (const auto& [name, phrase] : phrases) {
    EXPECT_NE(said.find("closed " + name), std::string::npos) << name << "\n" << said;
    EXPECT_TRUE(server.line_after("ended: Damaged data: " + phrase + ".", 5)) << name << "\n" << server.said();
  }
  // For these two the closing is checked and not the phrase. A question over the byte limit and
  // one that is too long are refused with the same words as one with too high a count, so the
  // server's output could not tell them apart.
  EXPECT_NE(said.find("closed asks-too-much-bytes"), std::string::npos) << said;
  EXPECT_NE(said.find("closed question-too-long"), std::string::npos) << said;
  // In the same run a proper question gets its answer, so the refusals above are not the work of a
  // server that turns everything away.
  EXPECT_NE(said.find("answered good"), std::string::npos) << said;
}

// Starts a server that also announces itself, finds it with our own discovery, and then asks it
// the same question with dig, a client that knows nothing of this program.
TEST_F(LanNetworkTest, DiscoveryFindsTheBeaconAndDigGetsAUnicastAnswer) {
  std::string left = net.add_computer();
  std::string right = net.add_computer();
  auto link = net.link(left, right);
  Home home(folder, "server");
  NetnsProgram server(right,
                      {driver(), "serve", "--listen", link.right_ip + ":7000", "--key", kKeyHex, "--beacon",
                       link.right_ip},
                      home.env(), folder / "server.out");
  auto instance = server.line_after("instance ");
  ASSERT_TRUE(instance) << server.said();
  // "tarnel-" has 7 characters and the number behind it 12 hex digits.
  EXPECT_EQ(instance->size(), 19u);

  NetnsProgram discover(left, {driver(), "discover", "--ms", "1500", "--interface", link.left_ip}, {},
                        folder / "discover.out");
  // discover listens for 1.5 seconds and ends by itself. The whole list is compared, so the peer
  // must be heard under its announced name and reported just once.
  ASSERT_EQ(discover.wait(), 0) << discover.said();
  EXPECT_EQ(lines_by_word(discover.said())["heard"],
            std::vector<std::string>{*instance + " " + link.right_ip + ":7000"})
      << discover.said();

  // What our own discovery found has been checked by now; a missing dig skips the rest alone.
  if (!tarnel::testing::has_tool("dig")) GTEST_SKIP() << "dig is missing";
  // dig takes a reply only from the address it asked (its socket is
  // connected), so it asks the beacon's own address: a one-shot question
  // all the same, from a port other than 5353.
  std::string dig = net.output_in(left, "dig +time=2 +tries=1 -p 5353 @" + link.right_ip + " _tarnel-cas._tcp.local PTR");
  // The question is for the PTR record, yet the TXT text must show up as well, because the beacon
  // sends its other records along in the same reply.
  EXPECT_NE(dig.find(*instance + "._tarnel-cas._tcp.local"), std::string::npos) << dig;
  EXPECT_NE(dig.find("tarnel=v2"), std::string::npos) << dig;
}

TEST_F(LanNetworkTest, TheBeaconIgnoresQuestionsFromOffItsSubnet) {
  TARNEL_REQUIRE_TOOL("dig");
  std::string left = net.add_computer();
  std::string right = net.add_computer();
  auto link = net.link(left, right);
  // A second address on the asker's side, outside the beacon's /24.
  ASSERT_EQ(net.run_in(left, "ip addr add 198.19.7.7/32 dev " + link.left_dev), 0);
  // The beacon's side needs a way back to the foreign address. Without this route a reply would be
  // lost on its way, and the test would pass even if the beacon did answer.
  ASSERT_EQ(net.run_in(right, "ip route add 198.19.7.7/32 dev " + link.right_dev), 0);
  NetnsProgram beacon(right, {driver(), "beacon", "--port", "7000", "--interface", link.right_ip}, {},
                      folder / "beacon.out");
  ASSERT_TRUE(beacon.line_after("instance ")) << beacon.said();
  // Ends with dig's option for the source address, so that the two questions below differ in
  // nothing but where they come from.
  std::string ask = "dig +time=2 +tries=1 -p 5353 @" + link.right_ip + " _tarnel-cas._tcp.local PTR -b ";
  std::string routed = net.output_in(left, ask + "198.19.7.7");
  EXPECT_EQ(routed.find("tarnel=v2"), std::string::npos) << routed;
  // The same question from inside the subnet must be answered. This shows that the beacon was
  // running, and that the silence before was due to the address.
  std::string local = net.output_in(left, ask + link.left_ip);
  EXPECT_NE(local.find("tarnel=v2"), std::string::npos) << local;
}

// Uses the same hostile packets twice: first on the parser in this process, where the exact phrase
// can be compared, then over the network on a running beacon, which has to survive them.
TEST_F(LanNetworkTest, HostileDnsPacketsAreRefusedAndTheBeaconAnswersOn) {
  std::string left = net.add_computer();
  std::string right = net.add_computer();
  auto link = net.link(left, right);
  // dnspython is tried on its own first, so that its absence fails with a clear message and not as
  // an error somewhere inside the script.
  ASSERT_EQ(tarnel::testing::run_shell(system_python() + " -c 'import dns.message' 2>/dev/null"), 0)
      << "python3-dnspython is missing";
  // Writes each packet to the scratch folder as <name>.bin; the names are the keys of the table
  // below.
  ASSERT_EQ(tarnel::testing::run_shell(system_python() + " " + script("hostile_dns.py") + " write " +
                                       tarnel::testing::shell_quote(folder.path().string())),
            0);
  // Largely the faults of the Refusals test for the DNS reader, here in packets made by a separate
  // script, so that a mistake in the hand-built bytes there cannot hide one in the reader.
  const std::map<std::string, std::string> phrases = {
      {"self-pointer", "a DNS name points where it may not"},
      {"forward-pointer", "a DNS name points where it may not"},
      {"seventeen-pointers", "a DNS name points where it may not"},
      {"label-64", "a DNS name has a part longer than any can be"},
      {"labels-129", "a DNS name is longer than any can be"},
      {"records-257", "a DNS packet holds more than this Tarnel reads"},
      {"bytes-9001", "a DNS packet is longer than any can be"},
      {"short-srv", "a DNS packet is cut short"},
      {"short-a", "a DNS address is not four bytes"},
  };
  for (const auto& [name, phrase] : phrases) {
    platform::Bytes packet = folder.read(name + ".bin");
    auto parsed = mdns::parse(packet);
    ASSERT_FALSE(parsed.has_value()) << name;
    EXPECT_EQ(parsed.error().text, phrase) << name;
  }
  NetnsProgram beacon(right, {driver(), "beacon", "--port", "7000", "--interface", link.right_ip}, {},
                      folder / "beacon.out");
  ASSERT_TRUE(beacon.line_after("instance ")) << beacon.said();
  std::string said = net.output_in(left, system_python() + " " + script("hostile_dns.py") + " send " + link.right_ip);
  // An answer must still come in the run that sends the hostile packets.
  EXPECT_NE(said.find("answered"), std::string::npos) << said;
}

TEST_F(LanNetworkTest, TsharkDecodesTheAnswerCleanly) {
  TARNEL_REQUIRE_TOOL("tshark");
  TARNEL_REQUIRE_TOOL("dig");
  std::string left = net.add_computer();
  std::string right = net.add_computer();
  auto link = net.link(left, right);
  NetnsProgram beacon(right, {driver(), "beacon", "--port", "7000", "--interface", link.right_ip}, {},
                      folder / "beacon.out");
  auto instance = beacon.line_after("instance ");
  ASSERT_TRUE(instance) << beacon.said();
  // The capture goes to a file and is decoded after tshark has ended, so capturing and judging do
  // not depend on each other.
  std::string capture = (folder / "mdns.pcap").string();
  // The capture ends after two packets, or after a minute: a fixed few
  // seconds ran out before dig was started on a busy machine.
  NetnsProgram tshark(left, {"tshark", "-i", link.left_dev, "-f", "udp port 5353", "-w", capture, "-c", "2", "-a",
                             "duration:60"},
                      {}, folder / "tshark.out");
  // tshark says "Capturing on" once it listens, but on a busy machine its
  // capture can begin a little later: dig asks again until two packets are
  // in, and of any two in a row of questions and answers, one is an answer.
  ASSERT_TRUE(tshark.line_after("Capturing on", 20)) << tshark.said();
  std::string dig;
  for (int attempt = 0; attempt < 10; ++attempt) {
    dig = net.output_in(left, "dig +time=2 +tries=1 -p 5353 @" + link.right_ip + " _tarnel-cas._tcp.local PTR");
    // A result here means that tshark has ended, so both packets are in and there is no need to
    // ask again. If it is still running after the wait, dig asks once more, up to ten times.
    if (tshark.wait(2)) break;
  }
  // Should the loop run out, tshark still ends by its own time limit. The file is read after that,
  // when nothing is being written to it any more.
  tshark.wait(60);
  std::string decoded = tarnel::testing::shell_output("tshark -r " + capture + " -V 2>&1");
  // The SRV record must be decoded under the full instance name, and the TXT text must be found.
  // The search for "Malformed" below covers the whole packet, including parts that are not looked
  // at one by one.
  EXPECT_NE(decoded.find(*instance + "._tarnel-cas._tcp.local: type SRV"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("tarnel=v2"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
  EXPECT_NE(dig.find("tarnel=v2"), std::string::npos) << dig;
}

// A system bus and avahi-daemon of the test's own inside one namespace.
struct AvahiIn {
  // Writes both configurations, starts the bus, waits for its socket and then starts avahi-daemon.
  // The order is fixed, as each step needs the one before. A bus that does not appear is not
  // reported here; the test notices it when it waits for the daemon's startup line.
  AvahiIn(const std::string& ns, const std::string& dev, const ScratchFolder& folder)
      : bus_address("unix:path=" + (folder / "bus").string()) {
    // The bus lets every user own names and talk to everyone. It serves this one test, and
    // avahi-daemon must be able to claim its name on it without any policy file of the system.
    folder.write("bus.conf",
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>system</type><listen>" + bus_address + "</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    // Avahi is kept to the test's link and to IPv4, and publishes nothing of its own accord about
    // the machine, so that what is seen on the link comes from the test.
    folder.write("avahi.conf", "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + dev +
                                   "\nenable-dbus=yes\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    // Both programs are held in optionals because they can start only after the files above have
    // been written, which is later than the member initialisers run.
    bus.emplace(ns, std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string()},
                env(), folder / "dbus.out");
    // avahi-daemon gives up at once when the bus is not there yet.
    for (int tries = 0; tries < 300 && !std::filesystem::exists(folder / "bus"); ++tries) {
      std::this_thread::sleep_for(20ms);
    }
    // Dropping root and changing the root folder are turned off, so the daemon can run with the
    // configuration and the bus socket in the scratch folder.
    daemon.emplace(ns,
                   std::vector<std::string>{"avahi-daemon", "-f", (folder / "avahi.conf").string(), "--no-drop-root",
                                            "--no-chroot", "--no-rlimits"},
                   env(), folder / "avahi.out");
  }
  // Points a program at this bus. Used for the bus and the daemon here, and by the test for its
  // publisher.
  std::vector<std::pair<std::string, std::string>> env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address}}; }
  std::string bus_address;
  std::optional<NetnsProgram> bus;
  // Declared after the bus and therefore destroyed first, so the daemon does not lose its bus
  // while it is still running.
  std::optional<NetnsProgram> daemon;
};

// Checks both directions against another mDNS implementation: Avahi must find and resolve our
// beacon, and our discovery must hear a service that Avahi publishes.
TEST_F(LanNetworkTest, AvahiSeesOurBeaconAndDiscoverySeesAvahis) {
  for (const char* tool : {"avahi-daemon", "avahi-browse", "avahi-publish", "dbus-daemon"}) {
    TARNEL_REQUIRE_TOOL(tool);
  }
  std::string left = net.add_computer();
  std::string right = net.add_computer();
  auto link = net.link(left, right);
  AvahiIn avahi(right, link.right_dev, folder);
  ASSERT_TRUE(avahi.daemon->line_after("Server startup complete", 30)) << avahi.daemon->said();

  NetnsProgram beacon(left, {driver(), "beacon", "--port", "7000", "--interface", link.left_ip}, {},
                      folder / "beacon.out");
  auto instance = beacon.line_after("instance ");
  ASSERT_TRUE(instance) << beacon.said();
  // The bus address is set for this command as well. A network namespace does not separate the
  // file system, so avahi-browse would otherwise look for the machine's own bus. The timeout ends
  // it should it find nothing to finish on.
  std::string browse = net.output_in(right, "DBUS_SYSTEM_BUS_ADDRESS=" + avahi.bus_address +
                                                " timeout 20 avahi-browse -rpt _tarnel-cas._tcp");
  // A line that starts with "=" is a resolved service. Its fields are interface, protocol,
  // instance, service type, domain, host name, address, port and TXT text, so this one search
  // checks what all of the beacon's records say together.
  EXPECT_NE(browse.find("=;" + link.right_dev + ";IPv4;" + *instance + ";_tarnel-cas._tcp;local;" + *instance +
                        ".local;" + link.left_ip + ";7000;\"tarnel=v2\""),
            std::string::npos)
      << browse;

  // The name contains a space and the port differs from our beacon's 7000, so the entry cannot be
  // mistaken for our own.
  NetnsProgram publish(right, {"avahi-publish", "-s", "other peer", "_tarnel-cas._tcp", "7123", "tarnel=v2"},
                       avahi.env(), folder / "publish.out");
  ASSERT_TRUE(publish.line_after("Established under name", 30)) << publish.said();
  // Avahi answers once its own announcements are out; ask a few times.
  std::vector<std::string> heard;
  for (int attempt = 0; attempt < 5; ++attempt) {
    NetnsProgram discover(left, {driver(), "discover", "--ms", "1500", "--interface", link.left_ip}, {},
                          folder / ("discover" + std::to_string(attempt) + ".out"));
    ASSERT_EQ(discover.wait(), 0) << discover.said();
    // Overwritten in each round, so the check after the loop judges the last round alone. The
    // space in "other peer" survives because lines are split at their first space.
    heard = lines_by_word(discover.said())["heard"];
    if (std::ranges::find(heard, "other peer " + link.right_ip + ":7123") != heard.end()) break;
  }
  // Searches the list instead of comparing all of it, so that another peer heard in the same round
  // does no harm.
  EXPECT_NE(std::ranges::find(heard, "other peer " + link.right_ip + ":7123"), heard.end())
      << ::testing::PrintToString(heard);
}

}  // namespace
}  // namespace tarnel::lan
