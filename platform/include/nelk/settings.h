// Settings files: small text files of "key = value" lines, such as a module's own.
//
// A module's settings lie beside the name under which it sits in its folder: "60-weather.so"
// reads "60-weather.conf" (a trailing ".so" gives way to ".conf"; another name gets ".conf"
// added). SetToModule finds that file from the entry the module was given.
//
// The format, line by line (a line ends at LF; a CR before it is dropped):
//   - blank lines, and lines whose first character after blanks is '#', are skipped;
//   - "[section]" starts a section; keys before the first header are in the section "";
//   - "key = value": a key is made of letters, digits, '-', '_' and '.'; blanks around the key,
//     the '=' and the value do not count. A plain value runs to the end of the line and is
//     taken as it stands, '#' and quotes in it included, so a shell command keeps its own
//     quoting. A value that starts with '"' is a quoted string up to the next '"' that is not
//     escaped, with the escapes \\ \" \n \t \r and \xHH (not \x00); one that starts with '\''
//     is taken literally up to the next '\''. After a quoted value only blanks or a '#'
//     comment may follow. A key given twice in a section keeps its last value.
// A line that breaks these rules is skipped, and one line on standard error names the file,
// the line's number and what is wrong ("prog: /path/60-weather.conf:3: no '=' after the key
// "exec"; the line is skipped"). Every other line still counts.
//
// Limits: a file is at most 64 KiB (a longer one is refused whole) and a line at most 4096
// bytes; a line that holds a NUL byte is malformed. Only a regular file is read, without
// waiting (a FIFO is refused), and never through a path that leaves its folder: the name is
// one component, and a link there is followed only to a file in that same folder.
//
// An NSettings is a plain value, not thread-safe; reading it from several threads at once is
// safe once it is set.
#pragma once

#include <nelk/status.h>

#include <memory>
#include <string>
#include <vector>

class NEntry;

namespace nelk::detail {
struct SettingsData;
}

// The largest settings file that is read, and the longest line in one.
inline constexpr int32 N_SETTINGS_MAX_SIZE = 65536;
inline constexpr int32 N_SETTINGS_MAX_LINE = 4096;

class NELK_API NSettings {
public:
    NSettings();
    NSettings(const NSettings& other);
    NSettings& operator=(const NSettings& other);
    ~NSettings();

    // Reads the file name in folder. N_OK when it was read, also when malformed lines were
    // skipped (CountErrors); N_ENTRY_NOT_FOUND when there is no such file, which says nothing
    // on stderr: the settings are empty and every key has its default. Refused with one line on
    // stderr, and empty: N_BAD_VALUE for a name that is no single component, or a file larger
    // than N_SETTINGS_MAX_SIZE; N_NOT_ALLOWED for a link that leaves the folder, or a file that
    // cannot be read; N_BAD_TYPE for anything but a regular file.
    status_t SetTo(const char* folder, const char* name);
    // The settings of the module reached through this entry (NEntry::GetFolderEntry): the
    // ".conf" file named after that folder entry, beside it. Statuses as SetTo's.
    status_t SetToModule(const NEntry* module);
    // Reads the text as if it were a file of that name (for messages); never touches the disk.
    status_t SetToText(const std::string& text, const char* source);
    void Unset();

    // The status of the last SetTo; N_NO_INIT before the first.
    status_t InitCheck() const;
    // The file read (or to be read, when it did not exist); "" before the first SetTo.
    const char* Path() const;
    // How many lines of the file were malformed and skipped.
    int32 CountErrors() const;

    bool Has(const char* key, const char* section = "") const;
    // The key's value, or fallback when the key is absent. The pointer stays valid while the
    // settings are not set again.
    const char* Get(
        const char* key, const char* fallback = nullptr, const char* section = "") const;
    // A boolean: yes, true, on, 1 and no, false, off, 0, in any case. N_NAME_NOT_FOUND when
    // absent, N_BAD_VALUE when the value is something else; value is left alone then.
    status_t FindBool(const char* key, bool* value, const char* section = "") const;
    // A decimal number such as 5, -2 or 0.25, the whole value. N_NAME_NOT_FOUND or N_BAD_VALUE.
    status_t FindNumber(const char* key, double* value, const char* section = "") const;

    // The sections that hold keys, in the order of the line of their first key, "" among them
    // when keys come before any header; and the keys of one section, in the order of their
    // lines.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(const char* section = "") const;
    // The line of the file that gave the key its value; 0 when absent.
    int32 LineOf(const char* key, const char* section = "") const;

    // Says on stderr, in the reader's own form, what is wrong with a key: "prog: file:line:
    // what" (the line that gave the key its value; the file alone for a key that is absent).
    // For a module that checks its values.
    void Report(const char* key, const char* what, const char* section = "") const;

    // The name of a module's settings file for the name of its folder entry: "60-weather.so"
    // gives "60-weather.conf". Empty for an empty name.
    static std::string SettingsNameFor(const std::string& entry_name);

private:
    std::unique_ptr<nelk::detail::SettingsData> data;
};
