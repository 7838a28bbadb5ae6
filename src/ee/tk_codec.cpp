/*
 * Supplies the text steps of the trigger check: upper-casing through ICU, hashing through OpenSSL,
 * and printing by lines.
 */
#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ee/tk.h"

namespace pelworth::ee {

std::string upper_case(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The result can be longer than the input, as ß becomes SS.
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string sha512_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first, so 64 digest bytes give 128 digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

void print_lines(std::string_view text, Console& out) {
    std::string printed;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // For the last piece end is npos, and substr cuts the excess length down to what is left.
        // Empty text prints one empty line.
        printed.append(text.substr(start, end - start)).push_back('\n');
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out.write(printed);
}

}  // namespace pelworth::ee
