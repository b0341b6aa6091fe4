// The secret-carrying commands and the cut that keeps their parameters out of the log. A
// command name found anywhere in the text counts, so that an echoed or prefixed command is
// masked as well; answer lines that carry secrets are cut after their prefix.
#include "at_loggable.h"

#include <cstring>

namespace {

// Commands whose parameters are a PIN, PUK or password ("AT+CPIN" also covers "AT+CPIN2").
const char* const kSecretCommands[] = {"AT+CPIN", "AT+CPWD", "AT+CLCK", "AT+CACM", "AT+CAMM",
    "AT+CPUC", "AT+CLEAR_CCM", "AT+CPBS", "AT+CSIM", "AT+XGAUTH"};

// Answer lines that carry secrets of their own (the card's answer to an authentication APDU):
// logged up to their prefix.
const char* const kSecretAnswers[] = {"+CSIM:"};

} // namespace

extern "C" size_t at_loggable_length(const char* command)
{
    if (command == nullptr) {
        return 0;
    }
    for (const char* answer : kSecretAnswers) {
        if (strncmp(command, answer, strlen(answer)) == 0) {
            return strlen(answer);
        }
    }
    for (const char* secret : kSecretCommands) {
        const char* name = strstr(command, secret);
        if (name == nullptr) {
            continue;
        }
        const char* equals = strchr(name, '=');
        if (equals != nullptr) {
            return static_cast<size_t>(equals + 1 - command);
        }
        const char* rest = name + strlen(secret);
        if (strcmp(rest, "?") == 0 || rest[0] == '\0') {
            return strlen(command);
        }
        return static_cast<size_t>(rest - command);
    }
    return strlen(command);
}
