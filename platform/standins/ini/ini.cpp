// The INI reader: "[section]" lines open a section, "key = value" lines add keys to it, lines
// starting with ';' or '#' and blank lines are skipped. Keys before any section, lines that are
// neither, and over-long lines make the read fail with a line number in the error text.
#include <ini/ini.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Loads a whole file into memory in one pass and then answers queries through a cursor kept in the
// document. ini_read feeds each line to parseLine and returns either a complete document or null
// with the reason in t_error. Stepping to or selecting a section sets currentSection and rewinds
// nextKey; the key functions and ini_get_string then look at that section alone. Names and values
// found in the document are returned as pointers into its own strings, so they must not be used
// after ini_free. Two walks over one document share the cursor and disturb each other.
struct ini_file {
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    std::vector<Section> sections;
    int currentSection = -1;
    size_t nextSection = 0;
    size_t nextKey = 0;
};

namespace {

// Each thread keeps its own text; a later successful read leaves it as it was.
thread_local std::string t_error;
constexpr size_t kMaxLine = 1024;

std::string trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    // For blank text, substr at npos would throw, so the empty result is returned here.
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The result is false in every case, so a caller can report the error and return in one statement.
bool fail(const char* path, int lineNumber, const char* reason)
{
    char text[512];
    snprintf(text, sizeof(text), "%s:%d: %s", path, lineNumber, reason);
    t_error = text;
    return false;
}

bool parseLine(ini_file* ini, const char* path, int lineNumber, const std::string& raw)
{
    std::string line = trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') {
        return true;
    }
    if (line[0] == '[') {
        // A lone "[" also fails here, since its last character is '[' itself; past this test the
        // line has at least two characters and size() - 2 cannot wrap.
        if (line.back() != ']') {
            return fail(path, lineNumber, "section name without ']'");
        }
        std::string name = trim(line.substr(1, line.size() - 2));
        if (name.empty()) {
            return fail(path, lineNumber, "empty section name");
        }
        // A repeated section name adds a second entry; lookups by name then find the first one.
        ini->sections.push_back({name, {}});
        return true;
    }
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return fail(path, lineNumber, "line is neither a section nor key = value");
    }
    if (ini->sections.empty()) {
        return fail(path, lineNumber, "key outside any section");
    }
    std::string key = trim(line.substr(0, equals));
    if (key.empty()) {
        return fail(path, lineNumber, "empty key");
    }
    ini->sections.back().keys.emplace_back(key, trim(line.substr(equals + 1)));
    return true;
}

const ini_file::Section* current(const ini_file* ini)
{
    if (ini == nullptr || ini->currentSection < 0
        || static_cast<size_t>(ini->currentSection) >= ini->sections.size()) {
        return nullptr;
    }
    return &ini->sections[static_cast<size_t>(ini->currentSection)];
}

} // namespace

extern "C" ini_file* ini_read(const char* path)
{
    if (path == nullptr) {
        t_error = "no file name";
        return nullptr;
    }
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        t_error = std::string(path) + ": " + strerror(errno);
        return nullptr;
    }
    auto* ini = new ini_file;
    // Room for 1024 characters, a newline and the terminator, so the longest accepted line still
    // arrives in one fgets call.
    char buffer[kMaxLine + 2];
    int lineNumber = 0;
    bool ok = true;
    while (ok && fgets(buffer, sizeof(buffer), file) != nullptr) {
        lineNumber++;
        size_t length = strlen(buffer);
        // The length test comes first because a line starting with a NUL byte has length 0, and
        // the index would wrap.
        if (length > kMaxLine && buffer[length - 1] != '\n') {
            ok = fail(path, lineNumber, "line too long");
            break;
        }
        ok = parseLine(ini, path, lineNumber, buffer);
    }
    // fgets returns null at the end of the file and on a read error alike; ferror tells them
    // apart.
    if (ok && ferror(file)) {
        ok = fail(path, lineNumber, "read error");
    }
    fclose(file);
    if (!ok) {
        delete ini;
        return nullptr;
    }
    return ini;
}

extern "C" const char* ini_error(void) { return t_error.c_str(); }

extern "C" int ini_has_section(const ini_file* ini, const char* section)
{
    if (ini == nullptr || section == nullptr) {
        return 0;
    }
    for (const auto& entry : ini->sections) {
        if (entry.name == section) {
            return 1;
        }
    }
    return 0;
}

// reach-kept: the ini library's own interface, for its other callers
extern "C" const char* ini_first_section(ini_file* ini)
{
    if (ini == nullptr) {
        return nullptr;
    }
    ini->nextSection = 0;
    return ini_next_section(ini);
}

// reach-kept: the ini library's own interface, for its other callers
extern "C" const char* ini_next_section(ini_file* ini)
{
    // At the end the last section walked to stays current, so its keys can still be read.
    if (ini == nullptr || ini->nextSection >= ini->sections.size()) {
        return nullptr;
    }
    ini->currentSection = static_cast<int>(ini->nextSection);
    ini->nextKey = 0;
    return ini->sections[ini->nextSection++].name.c_str();
}

extern "C" int ini_select_section(ini_file* ini, const char* section)
{
    if (ini == nullptr || section == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < ini->sections.size(); i++) {
        if (ini->sections[i].name == section) {
            // nextSection is left alone, so selecting a section during a section walk does not
            // change where that walk goes on.
            ini->currentSection = static_cast<int>(i);
            ini->nextKey = 0;
            return 0;
        }
    }
    return -1;
}

extern "C" const char* ini_first_key(ini_file* ini)
{
    if (ini == nullptr) {
        return nullptr;
    }
    ini->nextKey = 0;
    return ini_next_key(ini);
}

extern "C" const char* ini_next_key(ini_file* ini)
{
    const ini_file::Section* section = current(ini);
    if (section == nullptr || ini->nextKey >= section->keys.size()) {
        return nullptr;
    }
    return section->keys[ini->nextKey++].first.c_str();
}

extern "C" const char* ini_get_string(const ini_file* ini, const char* key, const char* fallback)
{
    const ini_file::Section* section = current(ini);
    if (section == nullptr || key == nullptr) {
        return fallback;
    }
    for (const auto& entry : section->keys) {
        // With duplicate keys the first in file order wins, and a key with an empty value gives ""
        // rather than fallback.
        if (entry.first == key) {
            return entry.second.c_str();
        }
    }
    return fallback;
}

extern "C" void ini_free(ini_file* ini) { delete ini; }
