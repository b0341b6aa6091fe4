// The outside reference for PER tests: Erlang's ASN.1 compiler (Debian package erlang-asn1)
// compiles a module's text and encodes values given as Erlang terms, through
// data/per_encode.escript. Any test of a module written for the platform codec can use it.
#ifndef ZJX_ASN1_TESTS_PER_REFERENCE_H
#define ZJX_ASN1_TESTS_PER_REFERENCE_H

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zjx/testing/scratch_dir.h"

namespace zjx::asn1::testing {

// Erlang's encodings (hex, or "error ...") of the given values (type and term a line), one
// line each, in order, of module (named name, its text as given) in rule "per" or "uper".
// failure says what went wrong when the answer does not have one line a value.
inline std::vector<std::string> erlang_encodings(const std::string& escript,
    const std::string& rule, const std::string& name, const std::string& module_text,
    const std::vector<std::pair<std::string, std::string>>& values, std::string& failure)
{
    zjx::testing::ScratchDir dir("per-reference");
    dir.write(name + ".asn", module_text);
    std::string lines;
    for (const auto& [type, term] : values)
        lines += type + " " + term + "\n";
    std::string cases = dir.write("cases", lines);
    const char* src = std::getenv("ZJX_SOURCE_DIR");
    std::string script
        = std::string(src ? src : ".") + "/platform/asn1/tests/data/per_encode.escript";
    std::string command = escript + " " + script + " " + dir.path() + " " + name + " " + rule + " "
        + cases + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    if (result.size() != values.size())
        failure = "the reference encoder (Debian package erlang-asn1) answered:\n" + out;
    return result;
}

} // namespace zjx::asn1::testing

#endif
