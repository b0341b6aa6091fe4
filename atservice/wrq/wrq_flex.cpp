// Operator setting query. The profile file says which operator profile is active; the
// database maps it to an operator index and holds the settings' values. Values from the PC
// and from the files reach the sqlite3 tool only as bound parameters (given to the tool as hex
// text and cast back), so no outside text can change a statement; the tool runs from an
// argument vector, never through a shell.
#include "wrq_flex.h"

#include "wrq_channel.h"

#include "zjx/base/fd.h"
#include "zjx/base/hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t NAME_MAX_CHARACTERS = 100;
constexpr size_t OPERATOR_CODE_MAX = 31;
constexpr size_t MCC_MNC_MAX = 11;
constexpr size_t INDEX_MAX_CHARACTERS = 3;
constexpr size_t RESULT_MAX_CHARACTERS = 511;

std::string read_profile()
{
    const zjx::unique_fd fd(open(WRQ_FLEX_PROFILE, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        printf("read data fail\n");
        return {};
    }
    char buffer[WRQ_FLEX_PROFILE_BYTES];
    size_t done = 0;
    ssize_t got;
    while (
        done < sizeof(buffer) && (got = read(fd.get(), buffer + done, sizeof(buffer) - done)) > 0) {
        done += static_cast<size_t>(got);
    }
    return std::string(buffer, done);
}

std::string trim_blanks(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A parameter value as an SQL expression made of hex digits only: CAST(X'..' AS TEXT).
std::string hex_text_expression(const std::string& value)
{
    return "CAST(X'"
        + zjx::hex_encode(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()))
        + "' AS TEXT)";
}

} // namespace

int wrq_flex_profile_lookup(
    const std::string& profile, const char* key, size_t max_length, std::string* value)
{
    size_t start = 0;
    size_t line_feed;
    while ((line_feed = profile.find('\n', start)) != std::string::npos) {
        std::string line = profile.substr(start, line_feed - start);
        start = line_feed + 1;
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name;
        for (size_t i = 0; i < equals && name.size() < NAME_MAX_CHARACTERS; i++) {
            if (line[i] != ' ' && line[i] != '\t') {
                name += line[i];
            }
        }
        if (name.compare(0, strlen(key), key) != 0) {
            continue;
        }
        std::string text;
        for (size_t i = equals + 1; i < line.size(); i++) {
            if (line[i] != '"') {
                text += line[i];
            }
        }
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        // NAME = "value": the blanks around the quoted value are not part of it.
        text = trim_blanks(text);
        if (text.empty() || text.size() > max_length) {
            return 0;
        }
        *value = text;
        return 1;
    }
    return 0;
}

std::string wrq_flex_query(const char* statement,
    const std::vector<std::pair<std::string, std::string>>& parameters, size_t max_length)
{
    std::vector<std::string> arguments = {"sqlite3", "-readonly", "-init", "/dev/null"};
    for (const auto& [name, value] : parameters) {
        arguments.push_back("-cmd");
        arguments.push_back(".parameter set " + name + " \"" + hex_text_expression(value) + "\"");
    }
    arguments.push_back(WRQ_FLEX_DATABASE);
    arguments.push_back(statement);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        printf("%s: pipe(): %s\n", WRQ_SQLITE_TOOL, strerror(errno));
        return {};
    }
    zjx::unique_fd from_tool(output[0]);
    zjx::unique_fd to_parent(output[1]);
    pid_t child = fork();
    if (child < 0) {
        printf("%s: fork(): %s\n", WRQ_SQLITE_TOOL, strerror(errno));
        return {};
    }
    if (child == 0) {
        // The child only execs or _exits: the pipe's ends go with exec (close-on-exec).
        dup2(to_parent.get(), STDOUT_FILENO);
        int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
        }
        execv(WRQ_SQLITE_TOOL, argv.data());
        _exit(127);
    }
    to_parent.reset();
    std::string all;
    char buffer[1024];
    ssize_t got;
    while (
        (got = read(from_tool.get(), buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0 && all.size() < 64 * 1024) {
            all.append(buffer, static_cast<size_t>(got));
        }
    }
    from_tool.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("%s: pclose()\n",
            WIFEXITED(status) && WEXITSTATUS(status) == 127 ? strerror(ENOENT) : "command failed");
    }
    std::string line = all.substr(0, all.find('\n'));
    if (line.size() > max_length) {
        line.resize(max_length);
    }
    printf("buf: %s\n", line.c_str());
    return line;
}

int ats_wrq_flex_data_req_proc(const uint8_t* request, size_t length, std::string* payload)
{
    std::string name;
    for (size_t i = 2; i < length && request[i] != 0; i++) {
        name += static_cast<char>(request[i]);
    }
    printf("[UVD] ats_wrq_flex_data_req_proc start param : %s, len : %d\n", name.c_str(),
        static_cast<int>(length));
    printf("[UVD] params: flex_data_name(%s)\n", name.c_str());
    payload->clear();

    const std::string profile = read_profile();
    std::string profile_value;
    if (!wrq_flex_profile_lookup(profile, "FLEX_AUTOPROFILE", OPERATOR_CODE_MAX, &profile_value)
        && !wrq_flex_profile_lookup(
            profile, "FLEX_OPERATOR_CODE", OPERATOR_CODE_MAX, &profile_value)) {
        printf("Invalid parameter..\n");
        fflush(stdout);
        return 0;
    }
    std::string operator_key;
    if (profile_value == "true" || profile_value == "OPEN") {
        operator_key
            = wrq_flex_query("SELECT value FROM flexdata WHERE name = 'operatorkey' LIMIT 1;", {},
                INDEX_MAX_CHARACTERS);
    } else {
        std::string mcc, mnc;
        if (!wrq_flex_profile_lookup(profile, "FLEX_MCC_CODE", MCC_MNC_MAX, &mcc)
            || !wrq_flex_profile_lookup(profile, "FLEX_MNC_CODE", MCC_MNC_MAX, &mnc)) {
            printf("Invalid parameter..\n");
            fflush(stdout);
            return 0;
        }
        operator_key = wrq_flex_query(
            "SELECT operatorkey FROM flexoperator WHERE MCC = :mcc AND MNC = :mnc LIMIT 1;",
            {{":mcc", mcc}, {":mnc", mnc}}, INDEX_MAX_CHARACTERS);
    }
    // At most 3 characters read as a decimal number; an empty result reads as 0.
    int operator_index = 0;
    for (char c : operator_key) {
        if (c < '0' || c > '9') {
            break;
        }
        operator_index = operator_index * 10 + (c - '0');
    }
    std::string value = wrq_flex_query("SELECT user_values FROM flexinfo WHERE operator_index = "
                                       "CAST(:index AS INTEGER) AND flex_name = :name LIMIT 1;",
        {{":index", std::to_string(operator_index)}, {":name", name}}, RESULT_MAX_CHARACTERS);
    if (value.empty()) {
        *payload = "ERROR";
        fflush(stdout);
        return static_cast<int>(payload->size());
    }
    *payload = value;
    printf("[UVD] Complete.. (response: %s, length: %d)\n", value.c_str(),
        static_cast<int>(value.size()));
    fflush(stdout);
    return static_cast<int>(payload->size());
}
