// Helpers shared by the storage classes: how a POSIX failure reads as a status, and how a
// path given by a caller becomes an absolute one.
#pragma once

#include <nelk/status.h>

#include <string>

namespace nelk::storage {

status_t StatusFromErrno(int error);

// Prefixes the working folder to a relative path. Returns N_BAD_VALUE for a null or empty
// path and an errno status when the working folder cannot be read.
status_t MakeAbsolute(const char* path, std::string* absolute);

// The real path of something that exists, links followed all the way.
status_t RealPath(const std::string& path, std::string* resolved);

// Drops trailing slashes, keeping "/" itself.
void StripTrailingSlashes(std::string* path);

// Splits an absolute path at its last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and
// "b", "/" gives "/" and "".
void SplitPath(const std::string& path, std::string* folder, std::string* leaf);

// Sets parent (an entry, folder or path) to the folder that holds path; status is the
// asking object's own.
template <typename Parent>
status_t SetToParent(const std::string& path, status_t status, Parent* parent)
{
    if (parent == nullptr)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    if (path == "/")
        return N_ENTRY_NOT_FOUND;
    std::string folder, leaf;
    SplitPath(path, &folder, &leaf);
    return parent->SetTo(folder.c_str());
}

} // namespace nelk::storage
