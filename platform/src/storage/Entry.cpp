#include <nelk/storage.h>

#include "storage/Storage.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace nelk::storage;

namespace {

// The folder's real path and the name, not followed: "/a/b" with /a a link to /x is "/x/b".
// A name with nothing behind it yet is kept, so long as its folder is there.
status_t InFolder(const std::string& absolute, std::string* resolved)
{
    std::string folder, leaf;
    SplitPath(absolute, &folder, &leaf);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return RealPath(absolute, resolved);

    std::string real_folder;
    status_t status = RealPath(folder, &real_folder);
    if (status != N_OK)
        return status;
    struct stat info;
    if (stat(real_folder.c_str(), &info) != 0)
        return StatusFromErrno(errno);
    if (!S_ISDIR(info.st_mode))
        return N_ENTRY_NOT_FOUND;
    *resolved = real_folder == "/" ? "/" + leaf : real_folder + "/" + leaf;
    return N_OK;
}

// An entry's path is its folder's real path and its own name. With traverse, a link that
// resolves becomes its target; one that does not (dangling, a loop) stays the link itself,
// as does a name with nothing behind it yet, so long as its folder is there. reached, when
// given, is the entry in its folder that the path was reached through.
status_t Resolve(
    const std::string& absolute, bool traverse, std::string* resolved, std::string* reached)
{
    if (traverse && RealPath(absolute, resolved) == N_OK) {
        if (InFolder(absolute, reached) != N_OK)
            *reached = *resolved;
        return N_OK;
    }
    status_t status = InFolder(absolute, resolved);
    if (status == N_OK)
        *reached = *resolved;
    return status;
}

} // namespace

std::string entry_ref::Name() const
{
    if (path == "/")
        return path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

NEntry::NEntry(const entry_ref* ref, bool traverse)
{
    SetTo(ref, traverse);
}

NEntry::NEntry(const char* path, bool traverse)
{
    SetTo(path, traverse);
}

status_t NEntry::SetTo(const entry_ref* ref, bool traverse)
{
    if (ref == nullptr || ref->path.empty() || ref->path[0] != '/') {
        Unset();
        status = N_BAD_VALUE;
        return status;
    }
    return SetTo(ref->path.c_str(), traverse);
}

status_t NEntry::SetTo(const char* path, bool traverse)
{
    std::string absolute;
    status_t result = MakeAbsolute(path, &absolute);
    std::string resolved, reached;
    if (result == N_OK) {
        StripTrailingSlashes(&absolute);
        result = Resolve(absolute, traverse, &resolved, &reached);
    }
    if (result != N_OK) {
        Unset();
        status = result;
        return status;
    }
    this->path = resolved;
    folder_entry = reached == resolved ? std::string() : std::move(reached);
    status = N_OK;
    return status;
}

void NEntry::Unset()
{
    path.clear();
    folder_entry.clear();
    status = N_NO_INIT;
}

bool NEntry::Exists() const
{
    struct stat info;
    return status == N_OK && lstat(path.c_str(), &info) == 0;
}

bool NEntry::IsFile() const
{
    struct stat info;
    return status == N_OK && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool NEntry::IsDirectory() const
{
    struct stat info;
    return status == N_OK && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NEntry::IsSymLink() const
{
    struct stat info;
    return status == N_OK && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

status_t NEntry::GetRef(entry_ref* ref) const
{
    if (ref == nullptr)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    ref->path = path;
    return N_OK;
}

status_t NEntry::GetPath(NPath* path) const
{
    if (path == nullptr)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    return path->SetTo(this->path.c_str());
}

status_t NEntry::GetFolderEntry(NPath* path) const
{
    if (path == nullptr)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    return path->SetTo(folder_entry.empty() ? this->path.c_str() : folder_entry.c_str());
}

status_t NEntry::GetParent(NDirectory* parent) const
{
    return SetToParent(path, status, parent);
}

status_t NEntry::GetParent(NEntry* parent) const
{
    return SetToParent(path, status, parent);
}

status_t NEntry::GetName(char* buffer, int32 size) const
{
    if (buffer == nullptr || size <= 0)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    std::string name = entry_ref(path.c_str()).Name();
    if (name.size() + 1 > size_t(size))
        return N_BAD_VALUE;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return N_OK;
}
