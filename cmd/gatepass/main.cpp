/*
 * Passes the command line straight to vpnclient::Main.
 */
#include "internal/vpnclient/main.h"

// If Main returns, the exit status is 0.
int main(int argc, char** argv) { vpnclient::Main(argc, argv); }
