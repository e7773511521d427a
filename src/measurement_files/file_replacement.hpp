#pragma once

// Replaces a file so that a crash at any moment leaves either its old content or its new one.
//
// The new content goes to a temporary file in the target's directory, is synced, and is renamed
// over the target; the directory is synced after the rename. The replaced file's mode is kept,
// and its owner and group where the process may set them; a new file gets 0666 under the umask
// (and the directory's default ACL), as opening it would give. A symbolic link is followed, so
// the file it points to is replaced and the link stays. A target that the process may not write
// is refused as opening it for writing would refuse it.
//
// Other hard links to the target keep the old content: the rename gives the name a new inode.
// Writing the old inode in place would keep them, but a crash in the middle would leave a
// partial file.
//
// Temporary names are short and fixed in length (".qx-" + 8 hex digits of a hash of the
// target's name + "-" + 6 random characters), so that a name near the length limit still
// saves. A temporary file stays locked (flock) while its save runs; a save first removes the
// unlocked ones of its own target, which only a save that ended without cleaning up (a crash, a
// kill) leaves behind.

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace quavel::QXml {

// Writes the content; errors are seen through the stream's error flag. Exceptions pass through
// after the temporary file is removed.
using FileContentWriter = std::function<void(std::FILE*)>;

// The random part of a temporary name, 6 characters; tests replace it to force collisions.
using TemporarySuffixSource = std::function<std::string()>;

// Missing parent directories of the target are created first.
ErrorObject replaceFile(const std::filesystem::path& path, const FileContentWriter& write,
                        const TemporarySuffixSource& suffixes = {});

// The fixed part of the temporary names of a target named `fileName` (no directory).
std::string temporaryNamePrefix(const std::string& fileName);

}  // namespace quavel::QXml
