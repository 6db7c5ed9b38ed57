/*
 * Opens a folder, hands out its entries one at a time and makes new folders inside it. A SetTo
 * whose arguments pass its checks ends in the one that takes a path, which leaves either a
 * resolved real path with N_OK or an emptied object with the reason in status. Names are read on
 * first need into one sorted list that GetNextEntry and CountEntries share, so both see the same
 * snapshot of the folder until Rewind or a new SetTo drops it.
 */
#include <nelk/storage.h>

#include "storage/Storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

using namespace nelk::storage;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir closes nothing,
// while every later return from ReadNames closes the folder.
struct DirCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// Reads every name in the folder but "." and "..", sorted byte by byte so that the order does
// not hang on the file system or the locale.
status_t ReadNames(const std::string& path, std::vector<std::string>* names)
{
    names->clear();
    std::unique_ptr<DIR, DirCloser> folder(opendir(path.c_str()));
    if (!folder)
        return StatusFromErrno(errno);
    for (;;) {
        // readdir returns null both at the end of the folder and on an error; only an errno that
        // was zero beforehand tells the two apart.
        errno = 0;
        dirent* entry = readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                // The code is taken before other calls can change errno. A listing cut short is
                // thrown away, so the caller gets all names or none.
                status_t status = StatusFromErrno(errno);
                names->clear();
                return status;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names->emplace_back(entry->d_name);
    }
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    std::sort(names->begin(), names->end());
    return N_OK;
}

} // namespace

NDirectory::NDirectory(const char* path)
{
    SetTo(path);
}

NDirectory::NDirectory(const NDirectory* parent, const char* relative)
{
    SetTo(parent, relative);
}

NDirectory::NDirectory(const entry_ref* ref)
{
    SetTo(ref);
}

status_t NDirectory::SetTo(const char* path)
{
    std::string absolute;
    status_t result = MakeAbsolute(path, &absolute);
    std::string real;
    if (result == N_OK) {
        struct stat info;
        // Checked before RealPath, which would resolve a plain file just as readily; this is where
        // a file is told from a folder.
        if (stat(absolute.c_str(), &info) != 0)
            result = StatusFromErrno(errno);
        else if (!S_ISDIR(info.st_mode))
            result = N_NOT_A_DIRECTORY;
    }
    if (result == N_OK) {
        result = RealPath(absolute, &real);
    }
    if (result != N_OK) {
        // Unset puts N_NO_INIT into status, so the real reason has to be written after it.
        Unset();
        status = result;
        return status;
    }
    this->path = real;
    status = N_OK;
    names.clear();
    names_read = false;
    next = 0;
    return status;
}

status_t NDirectory::SetTo(const NDirectory* parent, const char* relative)
{
    if (parent == nullptr || relative == nullptr || relative[0] == '/') {
        Unset();
        status = N_BAD_VALUE;
        return status;
    }
    if (parent->status != N_OK) {
        // parent may be this very object, so its status is copied before Unset overwrites it.
        status_t result = parent->status;
        Unset();
        status = result;
        return status;
    }
    // With parent "/a", "b" gives "/a/b" and an empty relative gives "/a/", which resolves to the
    // parent itself. The root adds no second slash.
    std::string joined = parent->path == "/" ? "/" : parent->path + "/";
    joined.append(relative);
    return SetTo(joined.c_str());
}

status_t NDirectory::SetTo(const entry_ref* ref)
{
    // A relative path in a ref is refused, so the result never depends on the current folder.
    if (ref == nullptr || ref->path.empty() || ref->path[0] != '/') {
        Unset();
        status = N_BAD_VALUE;
        return status;
    }
    return SetTo(ref->path.c_str());
}

void NDirectory::Unset()
{
    path.clear();
    names.clear();
    names_read = false;
    next = 0;
    read_status = N_OK;
    status = N_NO_INIT;
}

status_t NDirectory::Rewind()
{
    if (status != N_OK)
        return status;
    next = 0;
    names_read = false;
    return ReadIfNeeded();
}

status_t NDirectory::ReadIfNeeded() const
{
    // A failed read is remembered as well: later calls return the same read_status without trying
    // again, until Rewind or SetTo clears names_read.
    if (!names_read) {
        read_status = ReadNames(path, &names);
        names_read = true;
    }
    return read_status;
}

status_t NDirectory::GetNextEntry(NEntry* entry, bool traverse)
{
    if (status != N_OK)
        return status;
    if (entry == nullptr)
        return N_BAD_VALUE;
    if (ReadIfNeeded() != N_OK)
        return read_status;
    // A name that has gone since the folder was read is passed over.
    while (next < names.size()) {
        std::string child = path == "/" ? "/" + names[next] : path + "/" + names[next];
        // Moves on before the entry is looked at, so a name that is gone or fails is not met again
        // by the next call.
        next++;
        struct stat info;
        if (lstat(child.c_str(), &info) != 0) {
            if (errno == ENOENT)
                continue;
            return entry->SetTo(child.c_str(), traverse);
        }
        // NOTE: the folder's own path is resolved already, so an entry that is no link is
        // its path as it stands; only a link needs resolving.
        if (!traverse || !S_ISLNK(info.st_mode)) {
            entry->path = std::move(child);
            entry->folder_entry.clear();
            entry->status = N_OK;
            return N_OK;
        }
        return entry->SetTo(child.c_str(), traverse);
    }
    return N_ENTRY_NOT_FOUND;
}

int32 NDirectory::CountEntries() const
{
    if (status != N_OK)
        return status;
    // Counts the names of the snapshot without moving next, so it may be called in the middle of a
    // GetNextEntry loop.
    if (ReadIfNeeded() != N_OK)
        return read_status;
    return int32(names.size());
}

status_t NDirectory::CreateDirectory(const char* relative, NDirectory* made)
{
    if (status != N_OK)
        return status;
    if (relative == nullptr || relative[0] == '\0' || relative[0] == '/')
        return N_BAD_VALUE;
    std::string child = path == "/" ? "/" : path + "/";
    child.append(relative);
    // Makes one level only: for "x/y", "x" must exist already. Names read earlier are kept, so the
    // new folder shows up in the listing after a Rewind.
    if (mkdir(child.c_str(), 0755) != 0)
        return StatusFromErrno(errno);
    // NOTE: mkdir's mode passes through the umask; the folder gets exactly 0755 regardless.
    if (chmod(child.c_str(), 0755) != 0)
        return StatusFromErrno(errno);
    if (made != nullptr)
        return made->SetTo(child.c_str());
    return N_OK;
}

status_t NDirectory::GetEntry(NEntry* entry) const
{
    if (entry == nullptr)
        return N_BAD_VALUE;
    if (status != N_OK)
        return status;
    return entry->SetTo(path.c_str());
}
