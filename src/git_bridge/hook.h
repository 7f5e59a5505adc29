#pragma once
// What the hosted backend calls once it has written a folder's state: the
// gutter is brought up to the version the folder now stands on.

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::git_bridge {

// Rewrites the gutter when the folder's setting has it on. Never fails: a
// gutter that cannot be written must not fail a save, and the next one
// tries again.
void bridge_hook(ossel::Ossel& handle);

}  // namespace tarnel::git_bridge
