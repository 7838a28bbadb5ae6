// Writes pelworth's manual page, made from the same option table as its --help.
#include <iostream>

#include "app/options.h"

int main() { pelworth::write_man_page(std::cout); }
