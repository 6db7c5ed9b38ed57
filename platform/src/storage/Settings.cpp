// The settings reader (nelk/settings.h): the file is opened by one name inside its folder,
// checked and read through one descriptor, then parsed line by line with nothing but the
// text in hand, so that the rules of the format live in ParseLine alone.
#include <nelk/settings.h>
#include <nelk/storage.h>

#include "support/ProgramName.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace nelk::detail {

// One key as it was read. section is empty for keys that stand before the first header, and line
// counts from 1.
struct SettingsValue {
    std::string section;
    std::string key;
    std::string value;
    int32 line = 0;
};

// The whole state behind an NSettings, kept in one struct so that Unset and copying handle it in
// one assignment. errors counts skipped lines and is independent of status: a file with bad lines
// still ends with N_OK.
struct SettingsData {
    std::string path;
    status_t status = N_NO_INIT;
    int32 errors = 0;
    // In the order of their lines; a key given again replaces its value and its line.
    std::vector<SettingsValue> values;
};

} // namespace nelk::detail

using nelk::detail::SettingsData;
using nelk::detail::SettingsValue;

namespace {

// One line on stderr, written at once so that lines from several threads never interleave.
void Say(const std::string& text)
{
    std::string line = std::string(nelk::detail::ProgramName()) + ": " + text + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

// Only space and tab, whatever the locale. A carriage return at the end of a line is taken off by
// Parse before this matters.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The one character set for both keys and section names. It is plain ASCII by explicit ranges, so
// the locale has no say and bytes above 127 are refused.
bool IsKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.';
}

// Returns a narrower view of the same characters, not a copy, so the text behind it must outlive
// the result.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether only blanks, or blanks and a comment, are left.
bool NothingAfter(std::string_view rest)
{
    rest = Trimmed(rest);
    return rest.empty() || rest.front() == '#';
}

// Gives -1 for anything that is no hex digit, which QuotedValue also uses to stand for a missing
// character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What one line gives: nothing, a section, a key with its value, or what is wrong with it.
struct Parsed {
    // Nothing is the default, so an empty Parsed is the answer for a blank line or a comment.
    // problem is filled only for Malformed.
    enum class Kind { Nothing, Section, Value, Malformed } kind = Kind::Nothing;
    std::string name; // the section, or the key
    std::string value;
    std::string problem;
};

Parsed Malformed(std::string problem)
{
    Parsed parsed;
    parsed.kind = Parsed::Kind::Malformed;
    parsed.problem = std::move(problem);
    return parsed;
}

// A quoted value after its opening quote: the text up to the closing quote, and what follows.
Parsed QuotedValue(std::string_view rest, char quote, const std::string& key)
{
    Parsed parsed;
    parsed.kind = Parsed::Kind::Value;
    parsed.name = key;
    size_t i = 0;
    for (;; i++) {
        if (i >= rest.size())
            return Malformed(
                "the value of \"" + key + "\" has no closing " + (quote == '"' ? "'\"'" : "\"'\""));
        char c = rest[i];
        if (c == quote)
            break;
        // Between single quotes each character stands for itself, the backslash included, so such
        // a value cannot hold a single quote. Escapes exist only between double quotes.
        if (c != '\\' || quote == '\'') {
            parsed.value += c;
            continue;
        }
        // Steps onto the character after the backslash. Because it is consumed here, an escaped
        // double quote never reaches the test for the closing quote.
        if (++i >= rest.size())
            return Malformed("the value of \"" + key + "\" ends in a lone '\\'");
        switch (char escaped = rest[i]) {
        case '\\':
        case '"':
            parsed.value += escaped;
            break;
        case 'n':
            parsed.value += '\n';
            break;
        case 't':
            parsed.value += '\t';
            break;
        case 'r':
            parsed.value += '\r';
            break;
        case 'x': {
            // For \x41, high is 4 and low is 1, giving 4 * 16 + 1 = 65, the letter A. i then skips
            // the two digits, and the loop's own i++ moves past the last of them. Each escape
            // makes one byte, so a longer UTF-8 character takes several.
            int high = i + 1 < rest.size() ? HexDigit(rest[i + 1]) : -1;
            int low = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
            if (high < 0 || low < 0)
                return Malformed("the value of \"" + key + "\" has \\x without two hex digits");
            // Get hands values out as C strings, which a zero byte would cut short. ParseLine
            // refuses a raw NUL in the line for the same effect.
            if (high == 0 && low == 0)
                return Malformed("the value of \"" + key + "\" has \\x00, which is no character");
            parsed.value += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return Malformed("the value of \"" + key + "\" has the unknown escape \\"
                + std::string(1, escaped) + " (write \\\\ for a backslash)");
        }
    }
    // i still stands on the closing quote. A comment may follow it directly, so "x"#note is
    // accepted.
    if (!NothingAfter(rest.substr(i + 1)))
        return Malformed("text after the closing quote of the value of \"" + key + "\"");
    return parsed;
}

// Looks at one line without knowing those before it: a value comes back with its key but no
// section, which Parse adds. The tests run from the narrowest form to the widest, so what reaches
// the key part is neither blank, comment nor header.
Parsed ParseLine(std::string_view line)
{
    if (line.find('\0') != std::string_view::npos)
        return Malformed("the line holds a NUL byte");
    line = Trimmed(line);
    if (line.empty() || line.front() == '#')
        return {};

    if (line.front() == '[') {
        size_t close = line.find(']');
        if (close == std::string_view::npos)
            return Malformed("a section header has no closing ']'");
        // For "[net]" close is 4, so three characters are taken. Blanks inside the brackets are
        // dropped: "[ net ]" names the same section.
        std::string_view name = Trimmed(line.substr(1, close - 1));
        // all_of is true for an empty range, so "[]" needs its own test.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsKeyCharacter))
            return Malformed("a section is named with letters, digits, '-', '_' and '.', as "
                             "in [name]");
        if (!NothingAfter(line.substr(close + 1)))
            return Malformed("text after the section header [" + std::string(name) + "]");
        Parsed parsed;
        parsed.kind = Parsed::Kind::Section;
        parsed.name = name;
        return parsed;
    }

    size_t end = 0;
    // The key ends at the first character outside the set, so "a=1" and "a = 1" read alike, while
    // "a b = 1" fails below because "b" stands where '=' should be.
    while (end < line.size() && IsKeyCharacter(line[end]))
        end++;
    if (end == 0)
        return Malformed("a line is \"key = value\", a [section] or a # comment");
    std::string key(line.substr(0, end));
    std::string_view rest = Trimmed(line.substr(end));
    if (rest.empty() || rest.front() != '=')
        return Malformed("no '=' after the key \"" + key + "\"");
    rest = Trimmed(rest.substr(1));
    // Quotes count only at the very start of the value; further in they are ordinary characters.
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\''))
        return QuotedValue(rest.substr(1), rest.front(), key);
    Parsed parsed;
    parsed.kind = Parsed::Kind::Value;
    parsed.name = std::move(key);
    // An unquoted value runs to the end of the line and '#' is part of it: "color = #fff" gives
    // "#fff", and "n = 1 # one" gives "1 # one". A comment after a value needs quotes around the
    // value. "key =" gives an empty value, which is still a key that exists.
    parsed.value = rest;
    return parsed;
}

// Matches key and section exactly, case included. A null section means the same as an empty one:
// the keys before the first header. Parse keeps at most one value for each pair, so the first
// match is the only one. The pointer leads into data->values and ends with the next change to
// them.
const SettingsValue* Find(const SettingsData* data, const char* key, const char* section)
{
    if (!data || !key)
        return nullptr;
    std::string_view wanted_section = section ? section : "";
    for (const SettingsValue& value : data->values) {
        if (value.key == key && value.section == wanted_section)
            return &value;
    }
    return nullptr;
}

// Adds to data without clearing it, so callers reset it first. data->path must be set already,
// since messages about bad lines begin with it.
void Parse(const std::string& text, SettingsData* data)
{
    std::string section;
    size_t start = 0;
    // A byte-order mark before the first line is no part of it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    // Blank and malformed lines are counted as well, so number matches what an editor shows. Text
    // that ends in a newline has no extra empty line after it.
    for (int32 number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Files with CRLF line ends leave one '\r' here; it is removed before the length is
        // measured.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        // A line of exactly the maximum is still parsed; a longer one is reported without being
        // looked at.
        Parsed parsed = line.size() > size_t(N_SETTINGS_MAX_LINE)
            ? Malformed("the line is longer than " + std::to_string(N_SETTINGS_MAX_LINE) + " bytes")
            : ParseLine(line);
        switch (parsed.kind) {
        case Parsed::Kind::Nothing:
            break;
        case Parsed::Kind::Section:
            section = std::move(parsed.name);
            break;
        case Parsed::Kind::Malformed:
            data->errors++;
            Say(data->path + ":" + std::to_string(number) + ": " + parsed.problem
                + "; the line is skipped");
            break;
        case Parsed::Kind::Value: {
            auto same = std::find_if(
                data->values.begin(), data->values.end(), [&](const SettingsValue& value) {
                    return value.section == section && value.key == parsed.name;
                });
            if (same != data->values.end())
                data->values.erase(same);
            // section is copied, not moved, because the keys that follow need it too.
            data->values.push_back(
                { section, std::move(parsed.name), std::move(parsed.value), number });
            break;
        }
        }
    }
}

// Opens name in the folder without leaving it: a link is followed only when its target is a
// file of that same folder. The descriptor, or -1 with the status and, for a refusal, the
// reason.
int OpenInFolder(
    const std::string& folder, const std::string& name, status_t* status, std::string* reason)
{
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *status = errno == ENOENT || errno == ENOTDIR ? N_ENTRY_NOT_FOUND : N_NOT_ALLOWED;
        *reason = std::strerror(errno);
        return -1;
    }
    // O_NOFOLLOW makes a link in the last place fail with ELOOP instead of opening it. O_NONBLOCK
    // keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. ReadAll then refuses whatever is not a regular
    // file.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int file = openat(directory, name.c_str(), flags);
    if (file < 0 && errno == ELOOP) {
        // A link: where does it lead? Only to a name of this same folder.
        std::string linked = folder + "/" + name;
        // realpath follows a chain of links to its end, and both paths are resolved so that links
        // in the folder's own path do not make equal folders look different.
        char* target = realpath(linked.c_str(), nullptr);
        char* real_folder = realpath(folder.c_str(), nullptr);
        std::string target_path = target ? target : "";
        std::string folder_path = real_folder ? real_folder : "";
        std::free(target);
        std::free(real_folder);
        size_t slash = target_path.rfind('/');
        // With the target "/etc/app/b.conf" the last slash is at 8, so "/etc/app" is compared with
        // the real folder; a target directly under the root is compared with "/". A target in a
        // subfolder does not match either.
        if (target_path.empty() || folder_path.empty() || slash == std::string::npos
            || target_path.substr(0, slash == 0 ? 1 : slash) != folder_path) {
            close(directory);
            *status = target_path.empty() ? N_ENTRY_NOT_FOUND : N_NOT_ALLOWED;
            *reason = target_path.empty() ? "" : "it is a link that leads out of its folder";
            return -1;
        }
        // Opened by its last name in the folder already held open, with the same flags, so a name
        // that has meanwhile become a link is not followed.
        file = openat(directory, target_path.c_str() + slash + 1, flags);
    }
    // Saved first, because close may change errno.
    int error = errno;
    close(directory);
    if (file < 0) {
        *status = error == ENOENT ? N_ENTRY_NOT_FOUND : N_NOT_ALLOWED;
        *reason = error == ENOENT ? "" : std::strerror(error);
    }
    return file;
}

// The whole file behind the descriptor, at most limit bytes; false when it is longer.
bool ReadAll(int file, size_t limit, std::string* text, status_t* status, std::string* reason)
{
    struct stat info;
    // Asks about the open descriptor, not the name, so what is checked here is the very file that
    // is read below.
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        *status = N_BAD_TYPE;
        *reason = "it is not a regular file";
        return false;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t got = read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *status = N_NOT_ALLOWED;
            *reason = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        // Tested before the bytes are added, so text never grows past limit and a file of exactly
        // limit bytes passes. The bytes that arrive are counted, not the size fstat gave, because
        // a file can grow while it is read. On failure text may hold a first part and is not to be
        // used.
        if (text->size() + size_t(got) > limit) {
            *status = N_BAD_VALUE;
            *reason = "it is larger than " + std::to_string(limit / 1024) + " KiB";
            return false;
        }
        text->append(buffer, size_t(got));
    }
}

} // namespace

// data is created at once, and the other methods use it without a null check.
NSettings::NSettings()
    : data(std::make_unique<SettingsData>())
{
}

// Copies the settings themselves, so the two objects share nothing and either can be set again
// alone.
NSettings::NSettings(const NSettings& other)
    : data(std::make_unique<SettingsData>(*other.data))
{
}

NSettings& NSettings::operator=(const NSettings& other)
{
    if (this != &other)
        *data = *other.data;
    return *this;
}

// Defined here, after the full SettingsData, since deleting it needs the complete type.
NSettings::~NSettings() = default;

status_t NSettings::SetTo(const char* folder, const char* name)
{
    Unset();
    std::string folder_path = folder ? folder : "";
    std::string leaf = name ? name : "";
    while (folder_path.size() > 1 && folder_path.back() == '/')
        folder_path.pop_back();
    // Set before the arguments are checked, so that a refusal can name the file and Path tells
    // what was tried. "/etc/" with "a.conf" gives "/etc/a.conf", and "/" gives "/a.conf".
    data->path = (folder_path == "/" ? "" : folder_path) + "/" + leaf;
    // The one way out on failure: it stores the status and prints the reason. An empty reason, as
    // OpenInFolder gives for a file that does not exist, keeps it quiet, so absent settings make
    // no noise.
    auto refuse = [&](status_t status, const std::string& reason) {
        data->status = status;
        if (!reason.empty())
            Say(data->path + ": " + reason + "; its settings are not read");
        return status;
    };
    // name must be a single entry of the folder. Without this test a slash or ".." would let
    // openat reach beyond it.
    if (folder_path.empty() || leaf.empty() || leaf == "." || leaf == ".."
        || leaf.find('/') != std::string::npos)
        return refuse(N_BAD_VALUE, "a settings file is named by one name inside its folder");

    status_t status = N_OK;
    std::string reason;
    int file = OpenInFolder(folder_path, leaf, &status, &reason);
    if (file < 0)
        return refuse(status, reason);
    std::string text;
    bool read = ReadAll(file, size_t(N_SETTINGS_MAX_SIZE), &text, &status, &reason);
    close(file);
    if (!read)
        return refuse(status, reason);
    // Bad lines are reported and counted inside Parse and do not change the result; a caller who
    // minds them asks CountErrors.
    Parse(text, data.get());
    return data->status = N_OK;
}

status_t NSettings::SetToModule(const NEntry* module)
{
    NPath reached;
    // Uses the entry the module was reached through, not the file a link leads to. If
    // /plugins/a.so is a link to /lib/b.so and was followed, the settings are /plugins/a.conf, so
    // two links to one module can have different settings.
    status_t status = module ? module->GetFolderEntry(&reached) : N_BAD_VALUE;
    if (status != N_OK) {
        Unset();
        return data->status = status;
    }
    NPath folder;
    if ((status = reached.GetParent(&folder)) != N_OK) {
        Unset();
        return data->status = status;
    }
    return SetTo(folder.Path(), SettingsNameFor(reached.Leaf()).c_str());
}

// Reads text under the same rules and size limit as a file. source only names the text in messages
// and in Path; nothing is opened.
status_t NSettings::SetToText(const std::string& text, const char* source)
{
    Unset();
    data->path = source ? source : "";
    if (text.size() > size_t(N_SETTINGS_MAX_SIZE)) {
        Say(data->path + ": it is larger than " + std::to_string(N_SETTINGS_MAX_SIZE / 1024)
            + " KiB; its settings are not read");
        return data->status = N_BAD_VALUE;
    }
    Parse(text, data.get());
    return data->status = N_OK;
}

// Also clears the path and the error count, puts the status back to N_NO_INIT, and ends the life
// of pointers given out by Get and Path.
void NSettings::Unset()
{
    *data = SettingsData();
}

status_t NSettings::InitCheck() const
{
    return data->status;
}

const char* NSettings::Path() const
{
    return data->path.c_str();
}

int32 NSettings::CountErrors() const
{
    return data->errors;
}

bool NSettings::Has(const char* key, const char* section) const
{
    return Find(data.get(), key, section) != nullptr;
}

// fallback comes back as it was given, null included, and only when the key is absent: a key with
// an empty value gives an empty string. A found value stays valid until the object is set, unset
// or assigned again.
const char* NSettings::Get(const char* key, const char* fallback, const char* section) const
{
    const SettingsValue* found = Find(data.get(), key, section);
    return found ? found->value.c_str() : fallback;
}

// N_NAME_NOT_FOUND means no such key, N_BAD_VALUE a key whose text is none of the words. value is
// written only on success, so a caller can put the default in it beforehand.
status_t NSettings::FindBool(const char* key, bool* value, const char* section) const
{
    const SettingsValue* found = Find(data.get(), key, section);
    if (!found)
        return N_NAME_NOT_FOUND;
    std::string word = found->value;
    // Lowers ASCII letters by hand, so "Yes" and "ON" match in any locale.
    std::transform(word.begin(), word.end(), word.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const char* yes : { "yes", "true", "on", "1" }) {
        if (word == yes) {
            *value = true;
            return N_OK;
        }
    }
    for (const char* no : { "no", "false", "off", "0" }) {
        if (word == no) {
            *value = false;
            return N_OK;
        }
    }
    return N_BAD_VALUE;
}

status_t NSettings::FindNumber(const char* key, double* value, const char* section) const
{
    const SettingsValue* found = Find(data.get(), key, section);
    if (!found)
        return N_NAME_NOT_FOUND;
    const std::string& text = found->value;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no '+'; a person may write one.
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-')
        first++;
    double number = 0;
    // The fixed format takes no exponent, and the number must reach the end of the text: "1e3"
    // stops at the e and "12px" at the p, so both are bad values. The decimal mark is a point in
    // every locale.
    auto [end, error] = std::from_chars(first, last, number, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != last)
        return N_BAD_VALUE;
    *value = number;
    return N_OK;
}

std::vector<std::string> NSettings::Sections() const
{
    // Each section at the line of its first key.
    std::vector<std::pair<int32, std::string>> first;
    for (const SettingsValue& value : data->values) {
        auto known = std::find_if(first.begin(), first.end(),
            [&](const auto& section) { return section.second == value.section; });
        if (known == first.end())
            first.emplace_back(value.line, value.section);
        else
            known->first = std::min(known->first, value.line);
    }
    std::sort(first.begin(), first.end());
    std::vector<std::string> sections;
    for (auto& section : first)
        sections.push_back(std::move(section.second));
    return sections;
}

std::vector<std::string> NSettings::Keys(const char* section) const
{
    std::string_view wanted = section ? section : "";
    // Pointers are sorted instead of copies; they hold because values does not change during the
    // call.
    std::vector<const SettingsValue*> found;
    for (const SettingsValue& value : data->values) {
        if (value.section == wanted)
            found.push_back(&value);
    }
    std::sort(found.begin(), found.end(),
        [](const SettingsValue* a, const SettingsValue* b) { return a->line < b->line; });
    std::vector<std::string> keys;
    for (const SettingsValue* value : found)
        keys.push_back(value->key);
    return keys;
}

int32 NSettings::LineOf(const char* key, const char* section) const
{
    const SettingsValue* found = Find(data.get(), key, section);
    // Lines count from 1, so 0 can only mean that the key is absent.
    return found ? found->line : 0;
}

// For callers that read a value and cannot use it. The message begins like those of Parse, as in
// "path:12: what", or has no line number when the key is absent. It changes neither the status nor
// the error count.
void NSettings::Report(const char* key, const char* what, const char* section) const
{
    const SettingsValue* found = Find(data.get(), key, section);
    std::string where = data->path;
    if (found)
        where += ":" + std::to_string(found->line);
    Say(where + ": " + (what ? what : "the value cannot be used"));
}

std::string NSettings::SettingsNameFor(const std::string& entry_name)
{
    if (entry_name.empty())
        return "";
    std::string base = entry_name;
    // "echo.so" gives "echo.conf" and "echo" gives the same. Only an ending is cut, so "echo.so.1"
    // gives "echo.so.1.conf", and a bare ".so" is kept whole because nothing would be left of it.
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)
        base.resize(base.size() - 3);
    return base + ".conf";
}
