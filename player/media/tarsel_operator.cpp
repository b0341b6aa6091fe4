// Streaming request header lines: User-Agent, the operator's fields and extension fields.
#include "tarsel_operator.h"

#include "tarsel_oa.h"

#include <android/log.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#define OB_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselOperatorBase", __VA_ARGS__)
#define OS_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselOperatorService", __VA_ARGS__)

namespace {

constexpr const char* kFlexPath = "/system/etc/flex/flex.xml";
constexpr size_t kValueMax = 49;

} // namespace

android::sp<TarselOperatorBase> TarselOperatorService::m_pOperator;

TarselOperatorBase::~TarselOperatorBase() = default;

std::string* TarselOperatorBase::getFieldMember(int container, TARSEL_E_FIELD_TYPE kind)
{
    if (container == kContainerRtsp) {
        return kind == TARSEL_FIELD_OPERATOR ? &m_rtspOperator : &m_rtspExt;
    }
    if (container == kContainerHttp) {
        return kind == TARSEL_FIELD_OPERATOR ? &m_httpOperator : &m_httpExt;
    }
    OB_LOG("Wrong container type [%d]", container);
    return nullptr;
}

int TarselOperatorBase::getHeaderSize(int container)
{
    std::string* header = getFieldMember(container, TARSEL_FIELD_OPERATOR);
    std::string* ext = getFieldMember(container, TARSEL_FIELD_EXTENSION);
    if (header == nullptr || ext == nullptr) {
        OB_LOG("Cannot find member. check container type");
        return 0;
    }
    if (header->empty()) {
        Fields fields;
        int rc = getOperatorFields(container, &fields);
        if (rc != 0) {
            OB_LOG("Cannot get operator's header [%d]", rc);
            return 0;
        }
        std::string text;
        (void)setUserAgent(&text);
        rc = createHeaderString(&fields, &text);
        if (rc != 0) {
            OB_LOG("Cannot create operator's header [%d]", rc);
            return 0;
        }
        *header = text;
    }
    return static_cast<int>(header->size() + ext->size());
}

int TarselOperatorBase::getHeader(int container, char* out)
{
    if (out == nullptr) {
        OB_LOG("Invalid argument pfield = 0x%x", 0u);
        return 1;
    }
    std::string* header = getFieldMember(container, TARSEL_FIELD_OPERATOR);
    std::string* ext = getFieldMember(container, TARSEL_FIELD_EXTENSION);
    if (header == nullptr || ext == nullptr) {
        OB_LOG("Cannot find member. check container type");
        return 1;
    }
    if (header->empty() && ext->empty()) {
        OB_LOG("Have no field (Size of field = 0)");
        return -20;
    }
    // The caller sized out with getHeaderSize; both parts go after its current text.
    char* end = out + strlen(out);
    memcpy(end, header->data(), header->size());
    end += header->size();
    memcpy(end, ext->data(), ext->size());
    end[ext->size()] = '\0';
    return 0;
}

// reach-kept: the application's extension fields; nothing in this system sets any
int TarselOperatorBase::setExtFields(int container, const Fields* fields)
{
    if (fields == nullptr || fields->size() == 0) {
        OB_LOG("Empty Keyedvector, size[0].");
        return 1;
    }
    std::string* ext = getFieldMember(container, TARSEL_FIELD_EXTENSION);
    if (ext == nullptr) {
        OB_LOG("Cannot find member. check container type");
        return 1;
    }
    ext->clear();
    return createHeaderString(fields, ext);
}

int TarselOperatorBase::getOperatorFields(int, Fields* out)
{
    if (out != nullptr) {
        out->add(std::string("x-von-buffertime"), std::string("7"));
    }
    return 0;
}

int TarselOperatorBase::setUserAgent(std::string* text)
{
    char line[64];
    snprintf(line, sizeof line, "User-Agent: RIRUR %d.%d.%d.%d\r\n", 0, 8, 1, 7);
    text->append(line);
    return 0;
}

int TarselOperatorBase::createHeaderString(const Fields* fields, std::string* text)
{
    if (text == nullptr) {
        OB_LOG("Invalid argument pfield = 0x%x", 0u);
        return 1;
    }
    if (fields == nullptr || fields->size() == 0) {
        OB_LOG("Empty Keyedvector, size[0].");
        return 1;
    }
    for (size_t i = 0; i < fields->size(); ++i) {
        text->append(fields->keyAt(i));
        text->append(": ");
        text->append(fields->valueAt(i));
        text->append("\r\n");
    }
    return 0;
}

android::sp<TarselOperatorBase> TarselOperatorService::getOperator()
{
    char code[50] = {};
    int rc = getOperatorType("FLEX_OPERATOR_CODE", code);
    if (rc != 0) {
        OS_LOG("Cannot retrieve operator from Flex.xml [%d], use default!!", rc);
    }
    // Every operator is served by the same base.
    return android::sp<TarselOperatorBase>(new TarselOperatorBase());
}

int TarselOperatorService::getOperatorType(const char* key, char* value)
{
    if (key == nullptr || value == nullptr) {
        OS_LOG("Invalid argument Index = 0x%x, FlexValue = 0x%x", key != nullptr ? 1u : 0u,
            value != nullptr ? 1u : 0u);
        return 1;
    }
    std::unique_ptr<TarselOA_FILE> io(TarselOA_FILE_Factory::CreateFileIO());
    if (io == nullptr) {
        OS_LOG("Cannot open flex file");
        return -9;
    }
    TarselFileHandle file = io->fileOpen(kFlexPath, TARSEL_FILE_READ, 0);
    if (file == nullptr) {
        OS_LOG("Cannot open flex file");
        return -9;
    }
    int rc = 0;
    const int64_t size = io->fileGetSize(file);
    if (size <= 0) {
        OS_LOG("Empty file (file size = %d)", static_cast<int>(size));
        rc = 1;
    } else {
        std::vector<char> text;
        text.resize(static_cast<size_t>(size) + 1, '\0');
        const int64_t got = io->fileRead(file, text.data(), size);
        if (got != size) {
            OS_LOG("Cannot read flex file (read size = %d)", static_cast<int>(got));
            rc = 1;
        } else {
            rc = parseOperatorValue(text.data(), key, value);
        }
    }
    io->fileClose(file);
    return rc;
}

int TarselOperatorService::parseOperatorValue(const char* text, const char* key, char* value)
{
    const char* at = strstr(text, key);
    if (at == nullptr) {
        OS_LOG("Operator index doesn't exist");
        return 1;
    }
    const char* p = at + strlen(key);
    while (*p == ' ' || *p == '=' || *p == '"') {
        ++p;
    }
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '"' && n < kValueMax) {
        ++n;
    }
    memcpy(value, p, n);
    value[n] = '\0';
    return 0;
}
