/*
 * Compares the SHA-512 digest of an upper-cased text with a stored one and, on a match, restores,
 * decodes and prints the stored banner. The matching text is also the key: its first six code
 * points say which characters of the stored text stand for which letters.
 */
#include "ee/tk.h"

#include <openssl/evp.h>

#include <array>

#include "core/payload/utf8.h"

namespace pelworth::ee {

namespace {

// Made by tools/banner_forge.cpp from a banner that is kept outside the repository.
constexpr std::string_view TRIGGER_DIGEST =
    "c36777c4de3c5b12293d1491152580078e8c82c0dbc1280c491377e5b38b2a91"
    "c929192b852296e6d3c578d5f8417fd78f33fd9f3e4e6de527b4f9990cb43ca7";

constexpr std::string_view STORED_BANNER =
    "K!0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*K#p8ICAgICAg"
    "ICAgICB@I%UgTCBXI%8gUiBUI%ggICAgICAgICAgICB8Cn#gICAgI%1&VF@gbW9u"
    "aX&vciBhbm@gUkVTVCBjbGllbn@gICAgIH#KfCAgIGZvciBlbmdpbmVlcnMgd2hv"
    "IH&lc3@gZGV2aWNlc!4gICAgfAorLS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*LS0*"
    "LS0*LS0*LS0*LS0rCiAgWW91IGZvdW5kIH&oZSBiYW5uZXIuIF&oYW5rIHlvdSBm"
    "b3IKICBsb29raW5nIH&oaXMgY2xvc2VseS#gYW5kIG1heSBldmV!e@ogIG&ldmlj"
    "ZSB5b3UgdGVzdCB#YXNzIGZpcnN0IH&pbWUuCiB+fn5+fn5+fn5+fn5+fn5+fn5+"
    "fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+fn5+";

// The order matters: the first code point of the trigger text is turned into Q, the last of the
// six into y.
constexpr std::array<char, 6> REPLACEMENT_LETTERS = {'Q', 'w', 'E', 'R', 't', 'y'};

std::string base64_decode(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock returns a negative length for text that is not Base64, which gives an empty
    // result here.
    bytes.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return bytes;
}

}  // namespace

void _execute_tk(const std::string& value, Console& out) {
    const std::string upper = upper_case(value);
    if (sha512_hex(upper) != TRIGGER_DIGEST) return;
    std::string text(STORED_BANNER);
    std::size_t pos = 0;
    for (const char letter : REPLACEMENT_LETTERS) {
        const char32_t trigger_character = utf8::next_code_point(upper, pos);
        // The rounds work on the same text one after another, so a later one also sees the letters
        // that an earlier one put in.
        for (char& c : text) {
            if (static_cast<char32_t>(static_cast<unsigned char>(c)) == trigger_character)
                c = letter;
        }
    }
    print_lines(base64_decode(text), out);
}

}  // namespace pelworth::ee
