// File-system objects over POSIX calls.
//
// An entry_ref names a file by its absolute path. NEntry stands for one file, folder or
// link; with traverse on it refers to the link's target, and a link whose target cannot be
// reached is kept as the link itself. Its folders are always resolved to their real path; a
// name not yet taken in an existing folder can be set, and Exists() tells it apart. An entry
// also remembers the folder entry it was reached through (GetFolderEntry), which is the link
// when a link was followed. Relative
// paths start at the working folder. NDirectory enumerates a folder's entries in byte-wise
// order of their names, without "." and "..". Every object has InitCheck(): N_OK once set,
// N_NO_INIT before, or the status of the failed SetTo. None of them is thread-safe.
#pragma once

#include <nelk/status.h>

#include <string>
#include <vector>

class NDirectory;
class NPath;

struct NELK_API entry_ref {
    std::string path;

    entry_ref() = default;
    explicit entry_ref(const char* absolute_path)
        : path(absolute_path ? absolute_path : "")
    {
    }
    bool operator==(const entry_ref&) const = default;
    // The last component of the path.
    std::string Name() const;
};

class NELK_API NPath {
public:
    NPath() = default;
    explicit NPath(const char* path, const char* leaf = nullptr, bool normalize = false);
    NPath(const NPath&) = default;
    NPath& operator=(const NPath&) = default;

    // A relative path is taken relative to the working folder; leaf is appended. normalize
    // removes "." and ".." components and doubled slashes without touching the disk.
    status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
    status_t SetTo(const entry_ref* ref);
    status_t Append(const char* relative);
    void Unset();
    status_t InitCheck() const { return status; }

    // The full path, or null when unset.
    const char* Path() const { return status == N_OK ? path.c_str() : nullptr; }
    const char* Leaf() const;
    status_t GetParent(NPath* parent) const;

private:
    std::string path;
    status_t status = N_NO_INIT;
};

class NELK_API NEntry {
public:
    NEntry() = default;
    explicit NEntry(const entry_ref* ref, bool traverse = false);
    explicit NEntry(const char* path, bool traverse = false);
    NEntry(const NEntry&) = default;
    NEntry& operator=(const NEntry&) = default;
    virtual ~NEntry() = default;

    status_t SetTo(const entry_ref* ref, bool traverse = false);
    status_t SetTo(const char* path, bool traverse = false);
    void Unset();
    status_t InitCheck() const { return status; }

    // Whether something exists at the entry's path now (a broken link exists).
    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool IsSymLink() const;

    status_t GetRef(entry_ref* ref) const;
    // The entry's own path: with traverse, the target of a link that was followed.
    status_t GetPath(NPath* path) const;
    // The path of the folder entry through which this entry was reached: the link itself
    // when SetTo or NDirectory::GetNextEntry followed one, else the same as GetPath. Its
    // folder is resolved as GetPath's is, its last component never. A module linked into its
    // folder under a name learns that name here (its settings are named after it), while
    // GetPath names the file it was loaded from.
    status_t GetFolderEntry(NPath* path) const;
    status_t GetParent(NDirectory* parent) const;
    status_t GetParent(NEntry* parent) const;
    status_t GetName(char* buffer, int32 size) const;

private:
    friend class NDirectory;

    std::string path;
    // Where the entry was reached from; empty when that is path itself.
    std::string folder_entry;
    status_t status = N_NO_INIT;
};

class NELK_API NDirectory {
public:
    NDirectory() = default;
    explicit NDirectory(const char* path);
    NDirectory(const NDirectory* parent, const char* relative);
    NDirectory(const entry_ref* ref);
    NDirectory(const NDirectory&) = default;
    NDirectory& operator=(const NDirectory&) = default;
    virtual ~NDirectory() = default;

    // Fails with N_NOT_A_DIRECTORY for anything but a folder (links followed) and
    // N_ENTRY_NOT_FOUND when nothing is there.
    status_t SetTo(const char* path);
    status_t SetTo(const NDirectory* parent, const char* relative);
    status_t SetTo(const entry_ref* ref);
    void Unset();
    status_t InitCheck() const { return status; }

    // The folder's entries are read at the first GetNextEntry or CountEntries after the
    // folder is set, and again at each Rewind.
    status_t Rewind();
    // N_ENTRY_NOT_FOUND once the folder is exhausted; an error when it cannot be read. A name
    // that has gone since the folder was read is passed over.
    status_t GetNextEntry(NEntry* entry, bool traverse = false);
    int32 CountEntries() const;

    // Makes the folder with mode 0755; fails with N_FILE_EXISTS when anything of that name
    // is there. On success made, when given, is set to the new folder.
    status_t CreateDirectory(const char* relative, NDirectory* made);

    status_t GetEntry(NEntry* entry) const;
    const char* Path() const { return status == N_OK ? path.c_str() : nullptr; }

private:
    std::string path;
    status_t ReadIfNeeded() const;

    // The names are read when first asked for, so that opening a large folder only to reach
    // its parent or a child costs no listing.
    mutable std::vector<std::string> names;
    mutable bool names_read = false;
    mutable status_t read_status = N_OK;
    size_t next = 0;
    status_t status = N_NO_INIT;
};
