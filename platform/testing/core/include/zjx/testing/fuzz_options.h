// Options a fuzz target gives libFuzzer by default, for the targets whose runs libFuzzer's own
// bookkeeping would otherwise outweigh. Called from LLVMFuzzerInitialize; what the command line
// says still wins, since libFuzzer takes the last of a flag given twice.
#ifndef ZJX_TESTING_FUZZ_OPTIONS_H
#define ZJX_TESTING_FUZZ_OPTIONS_H

#include <initializer_list>
#include <vector>

namespace zjx::testing {

// Puts `defaults` (flags such as "-entropic=0") between the program name and the arguments.
inline void fuzz_default_options(
    int* argc, char*** argv, std::initializer_list<const char*> defaults)
{
    static std::vector<char*> arguments;
    arguments.clear();
    if (*argc > 0)
        arguments.push_back((*argv)[0]);
    for (const char* flag : defaults)
        arguments.push_back(const_cast<char*>(flag));
    for (int i = 1; i < *argc; ++i)
        arguments.push_back((*argv)[i]);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
}

} // namespace zjx::testing

#endif
