// Request header lines for streaming sources: a User-Agent line naming the engine and its
// version, the network operator's own header fields and any extension fields the application
// set. The operator's code comes from the phone's flex configuration file.
#ifndef PLAYER_MEDIA_TARSEL_OPERATOR_H
#define PLAYER_MEDIA_TARSEL_OPERATOR_H

#include <utils/KeyedVector.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <string>

class TarselOperatorBase : public android::RefBase {
public:
    enum TARSEL_E_FIELD_TYPE { TARSEL_FIELD_OPERATOR = 0, TARSEL_FIELD_EXTENSION = 1 };
    static constexpr int kContainerRtsp = 21;
    static constexpr int kContainerHttp = 22;

    using Fields = android::KeyedVector<std::string, std::string>;

    TarselOperatorBase() = default;
    ~TarselOperatorBase() override;

    // Byte length of the container's header block; builds the operator header on first use.
    int getHeaderSize(int container);
    // Appends the operator header and then the extension fields to the text in out.
    [[nodiscard]] int getHeader(int container, char* out);
    // Replaces the container's extension fields with the given pairs.
    [[nodiscard]] int setExtFields(int container, const Fields* fields);

    [[nodiscard]] virtual int getOperatorFields(int container, Fields* out);
    [[nodiscard]] virtual int setUserAgent(std::string* text);
    [[nodiscard]] static int createHeaderString(const Fields* fields, std::string* text);

private:
    std::string* getFieldMember(int container, TARSEL_E_FIELD_TYPE kind);

    std::string m_rtspExt;
    std::string m_rtspOperator;
    std::string m_httpExt;
    std::string m_httpOperator;
};

class TarselOperatorService {
public:
    static android::sp<TarselOperatorBase> getOperator();
    // Copies the value after key in the flex file into value (at most 49 characters); 0 when
    // found.
    [[nodiscard]] static int getOperatorType(const char* key, char* value);
    // The value after key in flex text (zero-terminated), as getOperatorType reads it from
    // the file; 0 when found.
    [[nodiscard]] static int parseOperatorValue(const char* text, const char* key, char* value);

    static android::sp<TarselOperatorBase> m_pOperator;
};

#endif
