/*
 * Runs project for a folder whose setting has the gutter on, dropping its result.
 */
#include "git_bridge/hook.h"

#include "git_bridge/project.h"
#include "git_bridge/setting.h"
#include "ossel/ossel.h"

namespace tarnel::git_bridge {

void bridge_hook(ossel::Ossel& handle) {
  if (!Bridge::load(handle.folder()).gutter) return;
  (void)project(handle);
}

}  // namespace tarnel::git_bridge
