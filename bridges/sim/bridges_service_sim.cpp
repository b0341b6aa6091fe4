// A stand-in for the Java bridges service, for tests and the demo: registers itself as
// "bridges", decodes every request from the raw parcel bytes (so a client that breaks the
// wire layout is answered "bad-request: ..."), and builds its replies byte by byte.
//
// Commands: "echo TEXT" answers TEXT; "null-reply" answers a null string; "short-reply"
// answers only the status word; anything else runs through the service natives' command set
// (readDir, getGrelkFlag, setGrelkFlag), as the real service would.
//
// Usage: bridges_service_sim [--ready-fd N]   (writes "ready\n" to fd N once registered)
#include "IBridgesService.h"
#include "bridges_commands.h"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <zjx/base/byte_cursor.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace android;

namespace {

constexpr std::int32_t NULL_STRING_LENGTH = -1;

// A String16 as parcels carry it: int32 length in UTF-16 units, the units, a 0 unit, zero
// padding to 4 bytes. Every read is bounds-checked by the reader.
bool readString16(zjx::ByteReader& in, std::u16string* text, std::string* problem)
{
    std::int32_t length = 0;
    if (!in.i32le(length)) {
        *problem = "no string length";
        return false;
    }
    if (length < 0) {
        *problem = "null string";
        return false;
    }
    const std::size_t bytes = (static_cast<std::size_t>(length) + 1) * 2;
    const std::size_t padded = (bytes + 3) & ~std::size_t{3};
    if (in.remaining() < padded) {
        *problem = "string runs past the parcel";
        return false;
    }
    text->clear();
    for (std::int32_t i = 0; i < length; i++) {
        std::uint16_t unit = 0;
        in.u16le(unit);
        text->push_back(static_cast<char16_t>(unit));
    }
    for (std::size_t i = bytes - 2; i < padded; i++) {
        std::uint8_t zero = 0;
        if (!in.u8(zero) || zero != 0) {
            *problem = "string terminator or padding not zero";
            return false;
        }
    }
    return true;
}

void appendString16(zjx::ByteWriter& out, const std::u16string& text)
{
    out.i32le(static_cast<std::int32_t>(text.size()));
    for (char16_t unit : text) {
        out.u16le(static_cast<std::uint16_t>(unit));
    }
    out.u16le(0);
    out.zeros((4 - out.position() % 4) % 4);
}

std::u16string toUtf16(const std::string& utf8)
{
    const String16 text(utf8.c_str(), utf8.size());
    return std::u16string(text.string(), text.size());
}

std::string toUtf8(const std::u16string& utf16)
{
    const String8 text(String16(utf16.data(), utf16.size()));
    return std::string(text.string(), text.length());
}

// Request: interface token (int32 policy, descriptor String16), then the command String16,
// and nothing after it.
std::optional<std::u16string> decodeRequest(const Parcel& data, std::string* problem)
{
    zjx::ByteReader reader(std::span<const std::uint8_t>(data.data(), data.dataSize()));
    std::int32_t policy = 0;
    std::u16string descriptor;
    std::u16string command;
    if (!reader.i32le(policy)) {
        *problem = "no interface token";
        return std::nullopt;
    }
    if (!readString16(reader, &descriptor, problem)) {
        *problem = "descriptor: " + *problem;
        return std::nullopt;
    }
    const String16& expected = IBridgesService::descriptor;
    if (descriptor != std::u16string(expected.string(), expected.size())) {
        *problem = "descriptor is " + toUtf8(descriptor);
        return std::nullopt;
    }
    if (!readString16(reader, &command, problem)) {
        *problem = "command: " + *problem;
        return std::nullopt;
    }
    if (!reader.at_end()) {
        *problem = "bytes after the command";
        return std::nullopt;
    }
    return command;
}

class BridgesServiceSim : public BnInterface<IBridgesService> {
public:
    // Calls from inside this process skip the wire.
    const char* sendCommand(const char* command) override
    {
        thread_local std::string reply;
        reply = answer(command);
        return reply.c_str();
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override
    {
        if (code != SEND_COMMAND) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        std::vector<std::uint8_t> bytes;
        zjx::ByteWriter out(bytes);
        out.i32le(0); // status word
        std::string problem;
        const std::optional<std::u16string> command = decodeRequest(data, &problem);
        if (!command) {
            appendString16(out, toUtf16("bad-request: " + problem));
        } else if (*command == u"null-reply") {
            out.i32le(NULL_STRING_LENGTH);
        } else if (*command == u"short-reply") {
            // the status word alone
        } else {
            appendString16(out, toUtf16(answer(toUtf8(*command))));
        }
        return reply->write(bytes.data(), bytes.size());
    }

private:
    static std::string answer(const std::string& command)
    {
        if (command.rfind("echo ", 0) == 0) {
            return command.substr(5);
        }
        return bridges_commands_run(command.c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    int readyFd = -1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
            readyFd = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--ready-fd N]\n", argv[0]);
            return 2;
        }
    }

    sp<ProcessState> process = ProcessState::self();
    const sp<IServiceManager> manager = defaultServiceManager();
    if (manager == nullptr
        || manager->addService(String16("bridges"), new BridgesServiceSim()) != NO_ERROR) {
        std::fprintf(stderr, "bridges_service_sim: cannot register \"bridges\"\n");
        return 1;
    }
    if (readyFd >= 0) {
        if (write(readyFd, "ready\n", 6) != 6) {
            return 1;
        }
        close(readyFd);
    }
    process->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
