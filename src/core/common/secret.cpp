#include "core/common/secret.h"

#include <sys/prctl.h>

#include <cstring>

namespace pelworth {

void keep_out_of_core_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void wipe(std::string& text) {
    // explicit_bzero: a store that is never read again must not be optimised away.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void wipe(char* text) {
    if (text != nullptr) explicit_bzero(text, std::strlen(text));
}

}  // namespace pelworth
