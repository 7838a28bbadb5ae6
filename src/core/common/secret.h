#pragma once

#include <string>

namespace pelworth {

// Passwords and passphrases. A process that holds one is kept out of core dumps for the rest of
// the run (a core file, a crash report or a debugger of the same user would read it): that is the
// protection that holds. Besides, the arguments, the environment and the program's own settings
// are overwritten once they are no longer needed; short-lived copies on the way (Qt's text of the
// dialog, libmosquitto's own copy, freed temporaries) are not.
void keep_out_of_core_dumps();

// Overwrites the text's bytes, then empties it.
void wipe(std::string& text);
// Overwrites a C string in place: an argument or an environment variable.
void wipe(char* text);

}  // namespace pelworth
