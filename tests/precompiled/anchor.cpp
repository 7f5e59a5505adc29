// The target the tests' precompiled header is made for: it is compiled with
// the tests' own flags, so every test program can use it.
