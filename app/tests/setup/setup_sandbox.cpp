/*
 * Gives one test a private home, a bin folder and a GitHub server, and points the environment at
 * them so that git and the code under test use these. The constructor lays out the folders and
 * variables; add_helper() then writes a credential helper as a shell script, and use_helper()
 * enters it in git's global settings. The scripts leave their traces in files beside bin, which
 * calls() reads back, while global() asks git itself.
 */
#include "setup/setup_sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text/text.h"

namespace tarnel::testing {

namespace fs = std::filesystem;

// home_, bin_ and github_ are built from scratch_, so scratch_ must stay declared before them.
SetupSandbox::SetupSandbox()
    : home_(scratch_ / "home"), bin_(scratch_ / "bin"), github_(scratch_ / "ca") {
  fs::create_directories(home_);
  fs::create_directories(bin_);
  env_.set("HOME", home_.string());
  env_.set("TARNEL_HOME", (home_ / ".tarnel").string());
  env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
  env_.set("GIT_CONFIG_NOSYSTEM", "1");
  // When set, this variable replaces the global file under HOME, and the test would read and write
  // someone's real settings.
  env_.unset("GIT_CONFIG_GLOBAL");
  env_.unset("CURL_HOME");
  env_.set("PATH", bin_.string() + ":" +
                       std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  env_.set("TARNEL_GITHUB_CLIENT_ID", "Iv1.stand-in-client");
  if (github_.listening()) {
    env_.set("TARNEL_TEST_GITHUB", github_.web());
    env_.set("TARNEL_TEST_GITHUB_API", github_.api());
    env_.set("TARNEL_TEST_CA_FILE", github_.ca_file().string());
  }
}

void SetupSandbox::add_helper(const std::string& name, bool keeps) {
  const fs::path program = bin_ / ("git-credential-" + name);
  const std::string kept = (scratch_ / ("kept-" + name)).string();
  const std::string calls = (scratch_ / ("calls-" + name)).string();
  std::ofstream out(program);
  out << "#!/bin/sh\n"
      << "echo \"$1\" >> '" << calls << "'\n";
  if (keeps) {
    // A `get` before any `store` prints nothing, and the closing `exit 0` turns the failed file
    // check into "no answer" rather than an error.
    out << "case \"$1\" in\n"
        << "  get) [ -f '" << kept << "' ] && cat '" << kept << "' ;;\n"
        << "  store) grep -E '^(username|password)=' > '" << kept << "' ;;\n"
        << "  erase) rm -f '" << kept << "' ;;\n"
        << "esac\n";
  } else {
    // Reads the input to its end so that git does not write into a closed pipe.
    out << "cat > /dev/null\n";
  }
  out << "exit 0\n";
  out.close();
  fs::permissions(program, fs::perms(0755));
}

void SetupSandbox::use_helper(const std::string& name) {
  run("git config --global --add 'credential." + github_.web() + ".helper' '" + name + "'");
}

std::string SetupSandbox::calls(const std::string& name) const {
  std::ifstream in(scratch_ / ("calls-" + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SetupSandbox::global(const std::string& key) const {
  const fs::path answer = scratch_ / "global-answer";
  // For an unset key git fails and leaves the answer file empty, which becomes "".
  run("git config --global --get-all '" + key + "' > '" + answer.string() + "' 2>/dev/null");
  std::ifstream in(answer);
  std::stringstream text;
  text << in.rdbuf();
  return std::string(text::trim(text.str()));
}

}  // namespace tarnel::testing
