// The engine's bounded formatter. It writes into the caller's buffer only, keeps no state and
// never allocates; the visible rules (signed padding, "%g" precision, three-digit exponents,
// texts for non-finite values) are what the engine's log and NMEA output are built on.
#include "TpUtlStrFormat.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "TpLog.h"

namespace {

// Bounded output: characters past the size are dropped, the count stays at the size.
struct Output {
    char* buffer;
    uint32_t size;
    uint32_t count;

    void Put(char c)
    {
        if (count < size)
            buffer[count++] = c;
    }
    void Put(const char* text, uint32_t length)
    {
        const uint32_t room = size - count;
        const uint32_t n = length < room ? length : room;
        memcpy(buffer + count, text, n);
        count += n;
    }
    void Put(const char* text) { Put(text, static_cast<uint32_t>(strlen(text))); }
    void Repeat(char c, int n)
    {
        if (n <= 0)
            return;
        const uint32_t room = size - count;
        const uint32_t k = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
        memset(buffer + count, c, k);
        count += k;
    }
};

struct Flags {
    bool left = false;
    bool plus = false;
    bool blank = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1: none given
    bool isLong = false;
    bool isLongDouble = false;
};

constexpr int kDigitBuffer = 40;

// Digits of v in the base, most significant first; returns their count.
int Digits(uint64_t v, unsigned base, bool upper, char* out)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[kDigitBuffer];
    int n = 0;
    // Each base with its divisor known here: a division by a run-time base costs tens of
    // cycles a digit, and every engine log line has numbers in it.
    auto collect = [&](auto divisor) {
        do {
            TP_ASSERT(n < kDigitBuffer);
            if (n >= kDigitBuffer)
                break;
            tmp[n++] = set[v % divisor];
            v /= divisor;
        } while (v != 0);
    };
    if (base == 10)
        collect(std::integral_constant<uint64_t, 10>());
    else if (base == 16)
        collect(std::integral_constant<uint64_t, 16>());
    else if (base == 8)
        collect(std::integral_constant<uint64_t, 8>());
    else
        collect(static_cast<uint64_t>(base));
    for (int i = 0; i < n; i++)
        out[i] = tmp[n - 1 - i];
    return n;
}

void FormatInteger(Output& out, const Flags& flags, char conv, va_list* args)
{
    uint32_t magnitude;
    bool negative = false;
    if (conv == 'd' || conv == 'i') {
        int32_t v = flags.isLong ? static_cast<int32_t>(static_cast<uint32_t>(va_arg(*args, long)))
                                 : static_cast<int32_t>(va_arg(*args, int));
        negative = v < 0;
        magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    } else {
        magnitude = flags.isLong ? static_cast<uint32_t>(va_arg(*args, unsigned long))
                                 : static_cast<uint32_t>(va_arg(*args, unsigned int));
    }
    unsigned base = 10;
    if (conv == 'o')
        base = 8;
    if (conv == 'x' || conv == 'X')
        base = 16;
    char digits[kDigitBuffer];
    int n = Digits(magnitude, base, conv == 'X', digits);

    char lead[3];
    int leadLength = 0;
    if (conv == 'd' || conv == 'i' || conv == 'u') {
        if (negative)
            lead[leadLength++] = '-';
        else if (flags.plus)
            lead[leadLength++] = '+';
        else if (flags.blank)
            lead[leadLength++] = ' ';
    } else if (conv == 'o' && flags.alt && digits[0] != '0') {
        lead[leadLength++] = '0';
    } else if ((conv == 'x' || conv == 'X') && flags.alt) {
        lead[leadLength++] = '0';
        lead[leadLength++] = conv;
    }
    int pad = flags.width - (leadLength + n);
    if (pad < 0)
        pad = 0;
    out.Put(lead, leadLength);
    if (flags.left) {
        out.Put(digits, n);
        out.Repeat(' ', pad);
    } else {
        // Zeros or blanks alike go between the lead and the digits.
        out.Repeat(flags.zero ? '0' : ' ', pad);
        out.Put(digits, n);
    }
}

// The powers of ten the float conversions scale by, taken from pow() once (the same values
// it gives on every call): 10^p, 10^-p and 0.1^p for p = 0..17.
struct Powers {
    double up[18];
    double down[18];
    double tenth[18];
    Powers()
    {
        for (int p = 0; p < 18; ++p) {
            up[p] = pow(10.0, p);
            down[p] = pow(10.0, -p);
            tenth[p] = pow(0.1, p);
        }
    }
};
const Powers& PowersOfTen()
{
    static const Powers powers;
    return powers;
}

// Integer and rounded fraction digits of a non-negative value at the precision (0..17).
void SplitRounded(double value, int precision, uint64_t* integer, uint64_t* fraction)
{
    double intPart;
    double frac = modf(value, &intPart);
    double scale = PowersOfTen().up[precision];
    double scaled = floor((frac + 0.5 * PowersOfTen().down[precision]) * scale);
    if (scaled >= scale) {
        intPart += 1.0;
        scaled = 0.0;
    }
    *integer = static_cast<uint64_t>(intPart);
    *fraction = static_cast<uint64_t>(scaled);
}

// Writes "int[.frac]" of a non-negative value into text; returns the length.
int FixedText(double value, int precision, char* text)
{
    uint64_t integer, fraction;
    SplitRounded(value, precision, &integer, &fraction);
    int n = Digits(integer, 10, false, text);
    if (precision > 0) {
        text[n++] = '.';
        char digits[kDigitBuffer];
        int d = Digits(fraction, 10, false, digits);
        for (int i = d; i < precision; i++)
            text[n++] = '0';
        memcpy(text + n, digits, d);
        n += d;
    }
    return n;
}

int StripTrailingZeros(char* text, int n)
{
    if (memchr(text, '.', n) == nullptr)
        return n;
    while (n > 0 && text[n - 1] == '0')
        n--;
    if (n > 0 && text[n - 1] == '.')
        n--;
    return n;
}

void FormatFloat(Output& out, Flags flags, char conv, va_list* args)
{
    // "L" is accepted and changes nothing: the phone's long double is a double.
    double x = flags.isLongDouble ? static_cast<double>(va_arg(*args, long double))
                                  : va_arg(*args, double);
    if (std::isnan(x)) {
        out.Put("0.NaN");
        return;
    }
    if (std::isinf(x)) {
        out.Put("1.!FINITE");
        return;
    }
    double magnitude = fabs(x);
    // log10 is taken only near its bound: below 1e16 it is at most 16 and some.
    if (conv == 'f' && magnitude >= 1e16 && log10(magnitude) > 17.0) {
        out.Put("-[%f -> %g as number too big!]-");
        conv = 'g';
    }
    int precision = flags.precision < 0 ? 6 : flags.precision;
    if (precision > 17)
        precision = 17;

    bool exponentForm = (conv == 'e' || conv == 'E');
    bool strip = false;
    char expChar = (conv == 'E' || conv == 'G') ? 'E' : 'e';
    if (conv == 'g' || conv == 'G') {
        strip = true;
        if (x != 0.0
            && (magnitude >= 1000000.0 || magnitude < PowersOfTen().tenth[precision / 3])) {
            exponentForm = true;
            precision -= 1;
            if (precision < 0)
                precision = 0;
        }
    }

    char body[96];
    int n;
    if (exponentForm) {
        int exponent = 0;
        double mantissa = 0.0;
        if (magnitude != 0.0) {
            exponent = static_cast<int>(floor(log10(magnitude)));
            if (exponent < -299) {
                // Two steps, so that no intermediate underflows.
                mantissa = magnitude * pow(10.0, 299) * pow(10.0, -exponent - 299);
            } else {
                mantissa = magnitude * pow(10.0, -exponent);
            }
        }
        uint64_t integer, fraction;
        SplitRounded(mantissa, precision, &integer, &fraction);
        if (integer >= 10) {
            mantissa /= 10.0;
            exponent += 1;
        }
        n = FixedText(mantissa, precision, body);
        if (strip)
            n = StripTrailingZeros(body, n);
        body[n++] = expChar;
        body[n++] = exponent < 0 ? '-' : '+';
        int e = exponent < 0 ? -exponent : exponent;
        body[n++] = static_cast<char>('0' + (e / 100) % 10);
        body[n++] = static_cast<char>('0' + (e / 10) % 10);
        body[n++] = static_cast<char>('0' + e % 10);
    } else {
        n = FixedText(magnitude, precision, body);
        if (strip)
            n = StripTrailingZeros(body, n);
    }

    char sign = 0;
    if (x < 0.0)
        sign = '-';
    else if (flags.plus)
        sign = '+';
    else if (flags.blank)
        sign = ' ';
    int pad = flags.width - (n + (sign ? 1 : 0));
    if (pad < 0)
        pad = 0;
    if (flags.left) {
        if (sign)
            out.Put(sign);
        out.Put(body, n);
        out.Repeat(' ', pad);
    } else if (flags.zero) {
        if (sign)
            out.Put(sign);
        out.Repeat('0', pad);
        out.Put(body, n);
    } else {
        out.Repeat(' ', pad);
        if (sign)
            out.Put(sign);
        out.Put(body, n);
    }
}

void FormatString(Output& out, const Flags& flags, va_list* args)
{
    const char* s = va_arg(*args, const char*);
    if (s == nullptr)
        s = "";
    const uint32_t length = static_cast<uint32_t>(
        flags.precision < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(flags.precision)));
    int pad = flags.width - static_cast<int>(length);
    if (pad < 0)
        pad = 0;
    if (!flags.left)
        out.Repeat(' ', pad);
    out.Put(s, length);
    if (flags.left)
        out.Repeat(' ', pad);
}

} // namespace

int TpUtlStrVFormat(char* buffer, uint32_t size, const char* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size == 0)
        return 0;
    Output out{buffer, size, 0};
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p != 0) {
        if (*p != '%') {
            // The run of plain text up to the next conversion, in one copy.
            const char* next = strchrnul(p, '%');
            out.Put(p, static_cast<uint32_t>(next - p));
            p = next;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.Put('%');
            p++;
            continue;
        }
        Flags flags;
        for (;; p++) {
            if (*p == '-')
                flags.left = true;
            else if (*p == '+')
                flags.plus = true;
            else if (*p == ' ')
                flags.blank = true;
            else if (*p == '#')
                flags.alt = true;
            else if (*p == '0')
                flags.zero = true;
            else if (*p == '\'')
                continue;
            else
                break;
        }
        if (*p == '*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                flags.left = true;
                w = (w == INT32_MIN) ? INT32_MAX : -w;
            }
            flags.width = w;
            p++;
        } else {
            while (*p >= '0' && *p <= '9') {
                if (flags.width < 100000)
                    flags.width = flags.width * 10 + (*p - '0');
                p++;
            }
        }
        if (*p == '.') {
            p++;
            flags.precision = 0;
            if (*p == '*') {
                int v = va_arg(ap, int);
                flags.precision = v < 0 ? 0 : v;
                p++;
            } else {
                while (*p >= '0' && *p <= '9') {
                    if (flags.precision < 100000)
                        flags.precision = flags.precision * 10 + (*p - '0');
                    p++;
                }
            }
        }
        int hCount = 0, lCount = 0, bigLCount = 0;
        bool bad = false;
        for (;; p++) {
            if (*p == 'h' && hCount < 2)
                hCount++;
            else if (*p == 'l' && lCount < 1)
                lCount++;
            else if (*p == 'L' && bigLCount < 1)
                bigLCount++;
            else
                break;
        }
        flags.isLong = lCount > 0;
        flags.isLongDouble = bigLCount > 0;
        char conv = *p;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            FormatInteger(out, flags, conv, &ap);
            break;
        case 'c':
            out.Put(static_cast<char>(va_arg(ap, int)));
            break;
        case 's':
            FormatString(out, flags, &ap);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            FormatFloat(out, flags, conv, &ap);
            break;
        default:
            bad = true;
            break;
        }
        if (bad) {
            out.Put("***Unsupported format***:'");
            const char* end = (conv != 0) ? p + 1 : p;
            out.Put(start, static_cast<uint32_t>(end - start));
            out.Put("'\n");
            if (out.count == out.size) {
                out.buffer[out.size - 1] = 0;
                va_end(ap);
                return static_cast<int>(out.size - 1);
            }
            break;
        }
        p++;
    }
    va_end(ap);
    if (out.count < out.size)
        out.buffer[out.count] = 0;
    return static_cast<int>(out.count);
}

int TpUtlStrFormat(char* buffer, uint32_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = TpUtlStrVFormat(buffer, size, format, args);
    va_end(args);
    return n;
}

// reach-kept: the formatter without a room; every caller here passes its room
int TpUtlStrPrintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = TpUtlStrVFormat(buffer, 65535, format, args);
    va_end(args);
    return n;
}
