// Derives the hidden banner's constants: the trigger digest and the 512-character stored form.
// The banner itself is read from standard input; it is kept outside the repository.
// usage: banner-forge TRIGGER LETTERS < BANNER_FILE
#include <openssl/evp.h>

#include <iostream>
#include <iterator>
#include <string>

#include "ee/tk.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: banner-forge TRIGGER LETTERS < BANNER_FILE\n";
        return 2;
    }
    const std::string trigger = pelworth::ee::upper_case(argv[1]);
    const std::string letters = argv[2];
    const std::string banner((std::istreambuf_iterator<char>(std::cin)),
                             std::istreambuf_iterator<char>());
    // Base64 makes 4 characters of every 3 bytes, rounding a partial group up. The extra byte
    // takes the NUL that EVP_EncodeBlock writes after the text: 384 bytes need 4 * 128 + 1 = 513,
    // and the resize below leaves 512.
    std::string encoded(4 * ((banner.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(banner.data()),
                                       static_cast<int>(banner.size()));
    encoded.resize(static_cast<std::size_t>(length));
    if (encoded.size() != 512 || letters.size() != 6 || trigger.size() < 6) {
        std::cerr
            << "banner-forge: the banner must be 384 bytes, LETTERS six ASCII letters and the "
               "trigger at least six characters\n";
        return 2;
    }
    for (std::size_t k = 0; k < 6; ++k) {
        // A trigger character already in the text could not be told from one put there by the
        // substitution, and a letter that never occurs would give its trigger character nothing to
        // replace.
        if (encoded.find(trigger[k]) != std::string::npos ||
            letters.find(trigger[k]) != std::string::npos ||
            encoded.find(letters[k]) == std::string::npos) {
            std::cerr << "banner-forge: trigger character " << k + 1 << " or letter " << letters[k]
                      << " would not survive the round trip\n";
            return 2;
        }
    }
    std::string stored = encoded;
    // Runs k from 5 down to 0; testing before the decrement keeps the unsigned counter from
    // wrapping.
    for (std::size_t k = 6; k-- > 0;) {
        for (char& c : stored) {
            if (c == letters[k]) c = trigger[k];
        }
    }
    // The digest covers the whole upper-cased trigger, though only its first six characters take
    // part in the substitution.
    std::cout << "digest " << pelworth::ee::sha512_hex(trigger) << "\nstored " << stored << "\n";
}
