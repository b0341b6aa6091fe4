// Script text for the class tests: assembler lines that push call arguments, construct
// instances of a flash package class, call methods and read and write members.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace script_text {

// Pushes the arguments (given first to last) the way a call takes them: last first. A name
// pushes that variable's value, anything else is a literal of the assembler.
inline std::string pushArgs(const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        const bool name = !it->empty() && std::isalpha(static_cast<unsigned char>((*it)[0]))
            && *it != "true" && *it != "false";
        out += name ? "push \"" + *it + "\"\ngetvariable\n" : "push " + *it + "\n";
    }
    return out + "push " + std::to_string(args.size()) + "\n";
}

// Leaves flash.PACKAGE on the stack, then pushes the class name.
inline std::string packageClass(const std::string& package, const std::string& cls)
{
    return "push \"flash\"\ngetvariable\npush \"" + package + "\"\ngetmember\npush \"" + cls
        + "\"\n";
}

// name = new flash.PACKAGE.CLASS(args...)
inline std::string makeIn(const std::string& package, const std::string& name,
    const std::string& cls, const std::vector<std::string>& args)
{
    return "push \"" + name + "\"\n" + pushArgs(args) + packageClass(package, cls)
        + "newmethod\nsetvariable\n";
}

// Leaves name.method(args...) on the stack.
inline std::string call(
    const std::string& name, const std::string& method, const std::vector<std::string>& args)
{
    return pushArgs(args) + "push \"" + name + "\"\ngetvariable\npush \"" + method
        + "\"\ncallmethod\n";
}

// Leaves flash.PACKAGE.CLASS.method(args...) on the stack.
inline std::string callStaticIn(const std::string& package, const std::string& cls,
    const std::string& method, const std::vector<std::string>& args)
{
    return pushArgs(args) + packageClass(package, cls) + "getmember\npush \"" + method
        + "\"\ncallmethod\n";
}

inline std::string get(const std::string& name, const std::string& member)
{
    return "push \"" + name + "\"\ngetvariable\npush \"" + member + "\"\ngetmember\n";
}

// name.member = the value the script leaves (or a literal).
inline std::string set(const std::string& name, const std::string& member, const std::string& value)
{
    return "push \"" + name + "\"\ngetvariable\npush \"" + member + "\"\n" + value + "setmember\n";
}

// Keeps the value on the stack in a variable.
inline std::string keep(const std::string& name, const std::string& value)
{
    return "push \"" + name + "\"\n" + value + "setvariable\n";
}

// name = {key: value, ...} with literal values.
inline std::string object(
    const std::string& name, const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = "push \"" + name + "\"\n";
    for (const auto& [key, value] : members)
        out += "push \"" + key + "\"\npush " + value + "\n";
    return out + "push " + std::to_string(members.size()) + "\ninitobject\nsetvariable\n";
}

inline const std::string trace = "trace\n";

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

} // namespace script_text
