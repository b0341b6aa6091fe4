// The phone-service member tables against the Java signatures they look up: each argument
// letter must give the JNI type the signature declares at that place, and the result letter
// its return type, or a call would pass Java values of the wrong type.
#include <gtest/gtest.h>

#include <string>

#include "VzServices.h"

namespace {

// The JNI parameter types the argument letters produce, in order.
std::string parametersOf(const char* letters)
{
    std::string out;
    for (const char* c = letters; *c != '\0'; ++c) {
        switch (*c) {
        case 'S':
        case 'T':
        case 'N':
            out += "Ljava/lang/String;";
            break;
        case 'I':
        case 'O':
        case 'B':
        case 'H':
        case 'h':
            out += "I";
            break;
        case 'Z':
            out += "Z";
            break;
        case 'D':
            out += "D";
            break;
        case 'A':
            out += "[Ljava/lang/String;";
            break;
        case 'J':
            out += "[J";
            break;
        case '=':
            out += parametersOf(std::string(1, c[-1]).c_str());
            break;
        default:
            out += "?";
        }
    }
    return out;
}

std::string returnOf(char result)
{
    switch (result) {
    case 'V':
    case 'I':
    case 'Z':
    case 'D':
        return std::string(1, result);
    case 'S':
        return "Ljava/lang/String;";
    case 'L':
        return "J";
    case 'F':
        return "[F";
    case '1':
    case '2':
    case 'a':
    case 'v':
    case 'P':
        return "Ljava/nio/Buffer;";
    default:
        return "?";
    }
}

TEST(ServiceTables, EveryMemberConvertsToItsJavaSignature)
{
    ASSERT_EQ(kVzServiceClassCount, 33);
    for (int32_t c = 0; c < kVzServiceClassCount; ++c) {
        const VzServiceClass& cls = kVzServiceClasses[c];
        for (int32_t i = 0; i < cls.memberCount; ++i) {
            const VzServiceMember& m = cls.members[i];
            SCOPED_TRACE(std::string(cls.scriptName) + "." + m.name);
            const std::string expected = "(" + parametersOf(m.arguments) + ")" + returnOf(m.result);
            EXPECT_EQ(expected, m.signature);
            // A handler name needs its listener first; a named handler or triple needs names.
            const std::string letters = m.arguments;
            if (letters.find('N') != std::string::npos) {
                EXPECT_NE(letters.find_first_of("Hh"), std::string::npos);
                EXPECT_LT(letters.find_first_of("Hh"), letters.find('N'));
                EXPECT_NE(m.names, nullptr);
            }
            if (m.result == 'F')
                EXPECT_NE(m.names, nullptr);
        }
    }
}

} // namespace
