#include "internal/vpnclient/command_line.h"

int main(int argc, char** argv) { vpnclient::Main(argc, argv); }
