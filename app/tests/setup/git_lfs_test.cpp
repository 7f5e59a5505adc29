// Installing Git LFS from a release archive made at test time and served
// by the stand-in GitHub, its digest given as a test setting. Git here
// sees only the programs the test links in, so the Git LFS it runs is the
// one installed.

#include "app/setup/git_lfs.h"

#include "app/setup/jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "setup/setup_sandbox.h"
#include "sha256/sha256.h"

namespace tarnel::app::setup {
namespace {

namespace fs = std::filesystem;
using testing::SetupSandbox;
namespace tolva_server = testing::tolva_server;

// The path the install tests serve the archive at. It has to equal the path in the linux x86_64
// row, so those tests count on running on such a computer.
constexpr const char* release =
    "/git-lfs/git-lfs/releases/download/v3.8.1/git-lfs-linux-amd64-v3.8.1.tar.gz";

// Binary mode keeps the archive's bytes unchanged. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks how system and processor names turn into release names: x86_64 becomes amd64, aarch64
// becomes arm64 and macos becomes darwin. The macOS archive is a zip, and the Windows program ends
// in .exe. An unknown system or processor has no row.
TEST(GitLfsRows, NameTheReleaseArchiveOfEachComputer) {
  testing::ScopedEnv env;
  env.unset("TARNEL_TEST_GITHUB");
  auto linux_row = git_lfs_for("linux", "x86_64");
  ASSERT_TRUE(linux_row.has_value());
  EXPECT_EQ(linux_row->address,
            "https://github.com/git-lfs/git-lfs/releases/download/v3.8.1/"
            "git-lfs-linux-amd64-v3.8.1.tar.gz");
  EXPECT_EQ(linux_row->inner, "git-lfs-3.8.1/git-lfs");
  EXPECT_EQ(git_lfs_for("windows", "aarch64")->inner, "git-lfs-3.8.1/git-lfs.exe");
  EXPECT_TRUE(
      git_lfs_for("macos", "aarch64")->address.ends_with("/git-lfs-darwin-arm64-v3.8.1.zip"));
  EXPECT_EQ(git_lfs_for("linux", "riscv64"), std::nullopt);
  EXPECT_EQ(git_lfs_for("freebsd", "x86_64"), std::nullopt);
}

// Every test starts with a good archive being served and its digest set. The tests then change one
// part, such as the digest, the bytes or the program inside, to reach a particular outcome.
class GitLfsInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.github().listening());
    const fs::path tools = sandbox.home() / "path";
    fs::create_directories(tools);
    // gzip is linked because tar starts it as a separate program to handle a .tar.gz.
    for (const char* program : {"git", "curl", "tar", "gzip"}) {
      fs::create_symlink(fs::path("/usr/bin") / program, tools / program);
    }
    env.set("PATH", sandbox.bin().string() + ":" + tools.string());
    archive = make_archive("#!/bin/sh\necho git-lfs/3.8.1\n");
    sandbox.github().put(release, archive);
    // Taken from the archive just made, since the file times packed into it make the digest differ
    // between runs.
    env.set("TARNEL_TEST_GIT_LFS_SHA256", digest_of(archive));
  }

  // A release archive holding git-lfs-3.8.1/git-lfs, or `inner` instead.
  std::string make_archive(const std::string& program,
                           const std::string& inner = "git-lfs-3.8.1/git-lfs") {
    const fs::path folder = sandbox.home() / "archive";
    // A second call with another `inner` would otherwise pack the first call's program too, and
    // the test for an archive without the program would find it there.
    fs::remove_all(folder);
    fs::create_directories((folder / inner).parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are written before tar
    // reads the file.
    std::ofstream(folder / inner) << program;
    // Differs on purpose from the 0755 expected after the install, which shows that the mode is
    // not simply carried over from the archive.
    fs::permissions(folder / inner, fs::perms(0700));
    // Kept outside `folder`, so tar does not try to pack its own output.
    const fs::path made = sandbox.home() / "made.tar.gz";
    EXPECT_TRUE(sandbox.run("tar -czf '" + made.string() + "' -C '" + folder.string() + "' ."));
    return read(made);
  }

  static std::string digest_of(const std::string& bytes) {
    return sha256_hex(sha256::hash(std::string_view(bytes)));
  }

  fs::path tools_bin() const { return sandbox.home() / ".tarnel" / "tools" / "bin"; }
  fs::path downloads() const { return sandbox.home() / ".tarnel" / "tools" / "downloads"; }
  // install_git_lfs() runs inside the test's own process, so the process id here is the one in its
  // folder name.
  fs::path download_folder() const {
    return downloads() / ("git-lfs-" + std::to_string(::getpid()));
  }

  // Neither the download nor a half-placed program is left.
  void expect_nothing_left() {
    EXPECT_FALSE(fs::exists(download_folder()));
    // An install refused early never makes this folder, and iterating over a missing one would
    // throw.
    if (fs::exists(tools_bin())) {
      for (const auto& entry : fs::directory_iterator(tools_bin())) {
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
            << entry.path();
      }
    }
  }

  SetupSandbox sandbox;
  // Declared after the sandbox and so destroyed before it, while the folders named in PATH still
  // belong to a live sandbox.
  testing::ScopedEnv env;
  std::string archive;
};

TEST_F(GitLfsInstall, PutsTheProgramWhereGitFindsIt) {
  // A stale download of this same process is cleared first.
  fs::create_directories(download_folder() / "git-lfs-3.8.1");
  std::ofstream(download_folder() / "git-lfs-3.8.1" / "stale") << "old";
  // An upper-case digest must be accepted as well, so this install also covers the comparison
  // without regard to case.
  std::string upper = digest_of(archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  env.set("TARNEL_TEST_GIT_LFS_SHA256", upper);
  auto installed = install_git_lfs();
  ASSERT_TRUE(installed.has_value())
      << installed.error().message << ": " << installed.error().details;
  EXPECT_EQ(read(tools_bin() / "git-lfs"), "#!/bin/sh\necho git-lfs/3.8.1\n");
  struct stat info {};
  ASSERT_EQ(::stat((tools_bin() / "git-lfs").c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // exactly 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  expect_nothing_left();
  EXPECT_EQ(sandbox.github().seen(release).size(), 1u);
}

// A missing digest is treated like a computer without a program. The refusal comes before any
// folder is made or any request is sent.
TEST_F(GitLfsInstall, WithoutADigestNothingIsDownloaded) {
  env.unset("TARNEL_TEST_GIT_LFS_SHA256");
  auto installed = install_git_lfs();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "Git LFS has no program for this computer.");
  EXPECT_EQ(installed.error().hints,
            std::vector<std::string>{"Install Git LFS from https://git-lfs.com, then try again."});
  EXPECT_FALSE(fs::exists(sandbox.home() / ".tarnel" / "tools"));
  EXPECT_TRUE(sandbox.github().seen(release).empty());
}

// The panel's job hands back the standing read after the install, whether
// the install worked or not.
TEST_F(GitLfsInstall, TheJobReadsTheRowsAgainAfterwards) {
  // The refused install has to come first: once the second one has worked, the standing would show
  // Git LFS as present either way.
  env.unset("TARNEL_TEST_GIT_LFS_SHA256");
  SetUpPair refused = install_git_lfs_then_look();
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().message, "Git LFS has no program for this computer.");
  EXPECT_TRUE(refused.standing.git);
  EXPECT_FALSE(refused.standing.git_lfs);

  env.set("TARNEL_TEST_GIT_LFS_SHA256", digest_of(archive));
  SetUpPair installed = install_git_lfs_then_look();
  ASSERT_TRUE(installed.result.has_value()) << installed.result.error().message;
  EXPECT_FALSE(installed.result->has_value()) << "only installing git says how it went";
  EXPECT_TRUE(installed.standing.git_lfs);
}

TEST_F(GitLfsInstall, ABadDownloadLeavesNothingAndKeepsTheEarlierProgram) {
  std::string tampered = archive;
  // Flips one bit in the middle. The length stays the same, so it is the digest that gives the
  // change away.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    const char* what;
    std::string served;
    tolva_server::Delivery delivery;
    std::string path;
    std::string message;
    std::string details_start;
  };
  tolva_server::Delivery cut;
  cut.cut_after = archive.size() / 2;
  const std::string address = sandbox.github().web() + release;
  // A completed download with wrong bytes reports the digest of what arrived. One that broke off
  // or was never found reports the address, with more text after the line break, hence the check
  // on the start only.
  const Case cases[] = {
      {"tampered",
       tampered,
       {},
       release,
       "The download was not what was expected, so it was not used.",
       "SHA-256 " + digest_of(tampered)},
      {"cut short", archive, cut, release, "The download did not finish.", address + "\n"},
      {"missing", archive, {}, "/elsewhere", "The download did not finish.", address + "\n"},
  };
  fs::create_directories(tools_bin());
  // The program from an earlier install must survive each failure, so nothing may replace it
  // before the new one has passed its checks.
  std::ofstream(tools_bin() / "git-lfs") << "earlier";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what SetUp or the previous case served. Without this the "missing" case would still
    // find an archive at the release path.
    sandbox.github().remove(release);
    sandbox.github().put(c.path, c.served, c.delivery);
    auto installed = install_git_lfs();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message, c.message);
    EXPECT_TRUE(installed.error().details.starts_with(c.details_start))
        << installed.error().details;
    expect_nothing_left();
    EXPECT_EQ(read(tools_bin() / "git-lfs"), "earlier");
  }
}

TEST_F(GitLfsInstall, AnArchiveWithoutTheProgramCannotBeUnpacked) {
  const std::string elsewhere = make_archive("#!/bin/sh\n", "git-lfs-3.8.0/git-lfs");
  sandbox.github().put(release, elsewhere);
  // The digest fits this archive, so the download passes and the failure comes from unpacking: the
  // program sits under git-lfs-3.8.0, not the git-lfs-3.8.1 that the row names.
  env.set("TARNEL_TEST_GIT_LFS_SHA256", digest_of(elsewhere));
  auto installed = install_git_lfs();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "Git LFS could not be unpacked.");
  expect_nothing_left();
  EXPECT_FALSE(fs::exists(tools_bin() / "git-lfs"));
}

TEST_F(GitLfsInstall, AProgramGitCannotRunIsNamed) {
  // Its digest matches and it unpacks, so the exit status of 3 is what makes the install fail. The
  // details then give the path of the placed program.
  const std::string broken = make_archive("#!/bin/sh\nexit 3\n");
  sandbox.github().put(release, broken);
  env.set("TARNEL_TEST_GIT_LFS_SHA256", digest_of(broken));
  auto installed = install_git_lfs();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "Git LFS was put in place, but git cannot run it.");
  EXPECT_EQ(installed.error().details, (tools_bin() / "git-lfs").string());
  expect_nothing_left();
}

TEST(GitLfsDigest, ComparesWithoutRegardToCase) {
  testing::ScratchFolder scratch;
  scratch.write("file", "abc");
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(check(scratch / "file", lower).has_value());
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check(scratch / "file", upper).has_value());
  // One character short, so matching only part of the digest is not enough. The error gives the
  // file's real digest in lower case.
  auto shorter = check(scratch / "file", lower.substr(1));
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().details, "SHA-256 " + lower);
  // A file that cannot be read counts as a failed check.
  EXPECT_FALSE(check(scratch / "absent", lower).has_value());
}

}  // namespace
}  // namespace tarnel::app::setup
