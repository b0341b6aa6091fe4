// Linked into every fuzz target: a host name in the fuzzer's input must never become a query to
// the machine's resolver. The parsers resolve URLs from their text alone; should a library they
// call hand a host to getaddrinfo all the same, this definition takes the program's getaddrinfo
// and answers from the text alone (AI_NUMERICHOST and AI_NUMERICSERV): a numeric address
// resolves, a name fails with EAI_NONAME, and nothing is sent or read from the name service.
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

GetAddrInfo next_getaddrinfo()
{
    static const GetAddrInfo next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

} // namespace

extern "C" int getaddrinfo(
    const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    const GetAddrInfo next = next_getaddrinfo();
    if (next == nullptr) {
        return EAI_SYSTEM;
    }
    struct addrinfo numeric = {};
    if (hints != nullptr) {
        numeric = *hints;
    } else {
        // The flags getaddrinfo assumes without hints.
        numeric.ai_family = AF_UNSPEC;
        numeric.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    }
    // Neither the host nor the service is looked up anywhere: both must be numbers.
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return next(node, service, &numeric, result);
}
