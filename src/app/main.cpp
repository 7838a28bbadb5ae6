/*
 * Hands the command line to the application without a window callback.
 */
#include "app/application.h"

int main(int argc, char** argv) { return pelworth::run_application(argc, argv); }
