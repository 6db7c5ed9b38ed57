/*
 * Turns paths given by callers into absolute text and system error numbers into status codes. The
 * functions in the named namespace also serve the directory and entry code, and NPath is built on
 * them. NPath itself works on text and asks the system only for the current folder, when a path is
 * relative, so it can name something that does not exist; RealPath is the function that goes to
 * the disk and follows links. While its status is N_OK, an NPath holds an absolute path with no
 * trailing slash, except for the root.
 */
#include <nelk/storage.h>

#include "storage/Storage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace nelk::storage {

status_t StatusFromErrno(int error)
{
    switch (error) {
    case 0:
        return N_OK;
    case ENOENT:
    // ENOTDIR means that a part before the last is no folder, as in "/file/x", so nothing can
    // exist under that name.
    case ENOTDIR:
        return N_ENTRY_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return N_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
        return N_NOT_ALLOWED;
    case ENOMEM:
        return N_NO_MEMORY;
    case EISDIR:
        return N_IS_A_DIRECTORY;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
        return N_BAD_VALUE;
    default:
        return N_ERROR;
    }
}

status_t MakeAbsolute(const char* path, std::string* absolute)
{
    if (path == nullptr || path[0] == '\0')
        return N_BAD_VALUE;
    if (path[0] == '/') {
        *absolute = path;
        return N_OK;
    }
    std::vector<char> buffer(PATH_MAX);
    // getcwd fails with ERANGE when the buffer is too small; it is doubled until the path fits.
    // Any other error ends the attempt.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return StatusFromErrno(errno);
        buffer.resize(buffer.size() * 2);
    }
    *absolute = buffer.data();
    if (absolute->back() != '/')
        absolute->push_back('/');
    absolute->append(path);
    return N_OK;
}

status_t RealPath(const std::string& path, std::string* resolved)
{
    // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
    // free. Each part of the path must exist.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return StatusFromErrno(errno);
    *resolved = real;
    std::free(real);
    return N_OK;
}

void StripTrailingSlashes(std::string* path)
{
    // "/a//" becomes "/a", but "//" stops at "/": the size test keeps the root and also guards
    // back() against an empty string.
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
}

// "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and "/a/" gives "/a" and an empty leaf.
void SplitPath(const std::string& path, std::string* folder, std::string* leaf)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        // NOTE: a string made whole and moved in. Assigning the literal itself makes GCC 12 at
        // -O3 warn of overlapping copies (-Wrestrict) that cannot happen.
        *folder = std::string(".");
        *leaf = path;
        return;
    }
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *leaf = path.substr(slash + 1);
}

} // namespace nelk::storage

using namespace nelk::storage;

namespace {

// Resolves "." and ".." and doubled slashes by text alone; ".." at the root stays at the root.
std::string Normalize(const std::string& absolute)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos)
            end = absolute.size();
        std::string part = absolute.substr(start, end - start);
        // "/a/./b/../c" collects a and b, drops b, then adds c: "/a/c". Links are not consulted,
        // so where b is a link the result may name another place than the system would reach.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const auto& part : parts)
        normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

} // namespace

NPath::NPath(const char* path, const char* leaf, bool normalize)
{
    SetTo(path, leaf, normalize);
}

status_t NPath::SetTo(const char* path, const char* leaf, bool normalize)
{
    // NOTE: path or leaf may point into this object's own string; it is read in full before
    // anything here changes.
    std::string absolute;
    status_t result = MakeAbsolute(path, &absolute);
    if (result == N_OK && leaf != nullptr) {
        // An empty leaf counts as none, and an absolute one is refused rather than replacing path.
        // A leaf may have several parts, such as "b/c".
        if (leaf[0] == '/') {
            result = N_BAD_VALUE;
        } else if (leaf[0] != '\0') {
            if (absolute.back() != '/')
                absolute.push_back('/');
            absolute.append(leaf);
        }
    }
    if (result != N_OK) {
        Unset();
        status = result;
        return status;
    }
    if (normalize)
        absolute = Normalize(absolute);
    StripTrailingSlashes(&absolute);
    this->path = absolute;
    status = N_OK;
    return status;
}

status_t NPath::SetTo(const entry_ref* ref)
{
    if (ref == nullptr || ref->path.empty() || ref->path[0] != '/') {
        Unset();
        status = N_BAD_VALUE;
        return status;
    }
    return SetTo(ref->path.c_str());
}

status_t NPath::Append(const char* relative)
{
    // Unlike SetTo, a refused Append leaves the path and its status as they were. ".." is kept as
    // text, since nothing is normalized here.
    if (status != N_OK)
        return status;
    if (relative == nullptr || relative[0] == '/')
        return N_BAD_VALUE;
    if (relative[0] == '\0')
        return N_OK;
    // Built in a copy because relative may point into path itself.
    std::string joined = path;
    if (joined.back() != '/')
        joined.push_back('/');
    joined.append(relative);
    StripTrailingSlashes(&joined);
    path = joined;
    return N_OK;
}

void NPath::Unset()
{
    path.clear();
    status = N_NO_INIT;
}

const char* NPath::Leaf() const
{
    if (status != N_OK)
        return nullptr;
    // The path is absolute, so a slash is always found: "/a/b" gives "b" and "/" gives an empty
    // string. The pointer leads into path and lasts only until that changes.
    return path.c_str() + path.rfind('/') + 1;
}

status_t NPath::GetParent(NPath* parent) const
{
    return SetToParent(path, status, parent);
}
