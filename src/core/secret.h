#pragma once

#include <string>

namespace pelworth {

// Passwords and passphrases. A process that holds one is kept out of core dumps for the rest of
// the run (a core file, a crash report or a debugger of the same user would read it), and each
// copy that the program itself keeps is overwritten once it is no longer needed. Copies inside
// libmosquitto and Qt are theirs to free.
void keep_out_of_core_dumps();

// Overwrites the text's bytes, then empties it.
void wipe(std::string& text);
// Overwrites a C string in place: an argument or an environment variable.
void wipe(char* text);

}  // namespace pelworth
