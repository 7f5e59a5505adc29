#pragma once
// Which files of a hosted game's version the git view holds: its code, the
// text files editors show changed lines of. A file counts when it is a
// regular file, no scene, at most 1 MiB, and its extension (lower-cased) is
// one of kCodeExtensions.

#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::git_bridge {

inline constexpr std::uint64_t kMaxCodeFileLen = 1048576;

inline constexpr std::array<std::string_view, 42> kCodeExtensions = {
    ".luau", ".lua",  ".cs",   ".gd",   ".gdshader", ".shader", ".hlsl",    ".cginc",   ".glsl",  ".vert", ".frag",
    ".c",    ".cc",   ".cpp",  ".h",    ".hpp",      ".inl",    ".rs",      ".py",      ".js",    ".ts",   ".tsx",
    ".json", ".toml", ".yaml", ".yml",  ".xml",      ".ini",    ".cfg",     ".md",      ".txt",   ".sh",   ".bat",
    ".ps1",  ".csproj", ".sln", ".asmdef", ".uproject", ".uplugin", ".godot", ".css", ".html"};

bool is_code_file(std::string_view path, const cas::FileSpec& spec);

// The gutter's exclude file: everything is hidden but folders and the names
// is_code_file takes by their extension, in any case ("Foo.CS" shows before
// it is ever saved), a name that is only an extension (".json") staying
// hidden; and the system's folder `.tarnel`. A pattern with a letter range
// costs git more than a plain suffix, but a case-blind repository would
// also take "foo.cs" and "Foo.cs" for one file, which they are not here.
// Saved files that such a name would show but that are no code (a link, a
// file over the size limit, a scene) are `left_out` (in path order), each
// hidden by a line of its own: git would otherwise list them as new for as
// long as they stay saved.
std::string exclude_text(std::span<const std::string> left_out = {});

// Whether a file of that path and kind is one the exclude file shows by its
// extension and yet is no code file.
bool is_left_out(std::string_view path, const cas::FileSpec& spec);

// The gutter's info/attributes: whatever the game's own attribute files
// say, git takes each file's bytes as they are, as the gutter's blobs hold
// them: no filter (Git LFS among them), no line-end conversion, no ident.
// Otherwise a file merely touched would be hashed anew through them and
// differ from its blob.
std::string attributes_text();

// Git's mode of a code file: executable when any execute bit is set.
std::uint32_t git_mode_of(const cas::FileSpec& spec);

// Every file of a version in the tree's path order; a path in clash has the
// version's own side ("mine") of its clash record, and is left out when
// that side is absent or the version has no record of it.
TarnelResult<std::vector<std::pair<std::string, cas::FileSpec>>> files_of_version(ossel::Ossel& handle,
                                                                                const cas::Hash32& version);

}  // namespace tarnel::git_bridge
