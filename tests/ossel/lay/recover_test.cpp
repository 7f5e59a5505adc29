// The opening's sweep of `.tarnel`: temporary files that a killed process
// left go, whatever file it was writing; files of living writers and every
// other name stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "ossel/lay/laying.h"

namespace tarnel::ossel {
namespace {

// The id of a process that has run and been reaped.
pid_t dead_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string temp_of(const std::string& base, pid_t pid) {
  return "." + base + "." + std::to_string(pid) + ".3.0badf00d.tmp";
}

class RemoveDeadTempFiles : public testing::Laying {
 protected:
  void plant(const std::string& name) { write(".tarnel/" + name, "partial"); }
  bool planted(const std::string& name) const {
    return std::filesystem::exists(folder() / ".tarnel" / name);
  }
};

TEST_F(RemoveDeadTempFiles, RemovesWhatGoneWritersLeftOfAnyStateFile) {
  const pid_t dead = dead_process();
  const std::set<std::string> gone = {temp_of("state", dead), temp_of("journal", dead),
                                      temp_of("file", dead), temp_of("seen", dead)};
  const std::set<std::string> kept = {
      temp_of("state", ::getpid()),                    // this process, mid-write
      temp_of("state", ::getppid()),                   // another living process
      "." + std::to_string(dead) + ".3.0badf00d.tmp",  // no base name
      ".state." + std::to_string(dead) + ".x.0badf00d.tmp",
      ".state.-1.3.0badf00d.tmp",
      ".state.0.3.0badf00d.tmp",
      ".state.12x.3.0badf00d.tmp",
      "state." + std::to_string(dead) + ".3.0badf00d.tmp",  // not hidden
      temp_of("state", dead) + ".kept",
  };
  for (const std::string& name : gone) plant(name);
  for (const std::string& name : kept) plant(name);

  remove_dead_temp_files(handle());

  for (const std::string& name : gone) EXPECT_FALSE(planted(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(planted(name)) << name;
}

}  // namespace
}  // namespace tarnel::ossel
