// service: looks at the binder world from a shell. Lists the registered services, checks one,
// or calls one with int32 / int64 / UTF-16 string arguments and prints the reply parcel.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace android;

namespace {

// Picks one of three commands from the first argument and runs it through the service manager. A
// call looks up the target, packs the typed arguments into a parcel, sends it and dumps the reply.
// The exit status is 0 on success, 1 when a service is not found or a transaction fails, and 2 for
// bad usage.
int usage()
{
    fprintf(stderr,
        "usage: service list\n"
        "       service check NAME\n"
        "       service call NAME CODE [i32 N | i64 N | s16 STR | null]...\n");
    return 2;
}

// The reply as 32-bit little-endian words, then its printable bytes.
void printParcel(const Parcel& reply)
{
    printf("Result: Parcel(");
    const uint8_t* data = reply.data();
    const size_t size = reply.dataSize();
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = 0;
        // The first byte is the lowest: 78 56 34 12 prints as 12345678. The bound on size lets a
        // short last group leave its high bytes zero.
        for (size_t b = 0; b < 4 && i + b < size; ++b)
            word |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        printf("%s%08x", i == 0 ? "" : " ", word);
    }
    printf(" '");
    // UTF-16 text shows a dot for the zero half of each ASCII character, so "hi" appears as
    // "h.i.".
    for (size_t i = 0; i < size; ++i)
        putchar(data[i] >= 0x20 && data[i] < 0x7f ? data[i] : '.');
    printf("')\n");
}

int call(const sp<IServiceManager>& sm, int argc, char** argv)
{
    // The arguments start at the service name here, so argv[0] is NAME and argv[1] is CODE.
    if (argc < 2)
        return usage();
    // checkService returns at once when the name is absent, where getService would wait and retry.
    const sp<IBinder> service = sm->checkService(String16(argv[0]));
    if (service == NULL) {
        fprintf(stderr, "service: %s not found\n", argv[0]);
        return 1;
    }
    char* end;
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 10, 0xa and 012 are the
    // same code.
    const unsigned long code = strtoul(argv[1], &end, 0);
    if (*end != '\0')
        return usage();
    Parcel data, reply;
    // The token must come first, because the receiver checks it before it reads arguments. Asking
    // the service for its own descriptor lets this work with an interface unknown to this program.
    data.writeInterfaceToken(service->getInterfaceDescriptor());
    for (int i = 2; i < argc; ++i) {
        const char* kind = argv[i];
        // Tested before a value is fetched, since null stands alone: in "null i32 5" the next word
        // is already a new kind.
        if (strcmp(kind, "null") == 0) {
            data.writeStrongBinder(NULL);
            continue;
        }
        // A usage error inside the loop sends nothing, as the transaction starts only after all
        // arguments are packed.
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (strcmp(kind, "i32") == 0) {
            data.writeInt32(static_cast<int32_t>(strtol(value, NULL, 0)));
        } else if (strcmp(kind, "i64") == 0) {
            data.writeInt64(strtoll(value, NULL, 0));
        } else if (strcmp(kind, "s16") == 0) {
            data.writeString16(String16(value));
        } else {
            return usage();
        }
    }
    const status_t err = service->transact(static_cast<uint32_t>(code), data, &reply);
    if (err != NO_ERROR) {
        // Binder reports system errors as negated errno values, so -32 is looked up as
        // strerror(32).
        printf("Result: error %d (%s)\n", err, strerror(-err));
        return 1;
    }
    printParcel(reply);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const sp<IServiceManager> sm = defaultServiceManager();
    if (strcmp(argv[1], "list") == 0 && argc == 2) {
        const Vector<String16> names = sm->listServices();
        printf("Found %zu services:\n", names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // The service may have gone since the names were fetched; its line then shows empty
            // brackets.
            const sp<IBinder> service = sm->checkService(names[i]);
            const String16 descriptor
                = service != NULL ? service->getInterfaceDescriptor() : String16();
            printf("%zu\t%s: [%s]\n", i, String8(names[i]).string(), String8(descriptor).string());
        }
        return 0;
    }
    if (strcmp(argv[1], "check") == 0 && argc == 3) {
        const bool found = sm->checkService(String16(argv[2])) != NULL;
        printf("Service %s:%s found\n", argv[2], found ? "" : " not");
        return found ? 0 : 1;
    }
    // No argument count is tested here because call checks its own.
    if (strcmp(argv[1], "call") == 0)
        return call(sm, argc - 2, argv + 2);
    return usage();
}
