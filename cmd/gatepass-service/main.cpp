/*
 * Runs ServiceMain on the arguments after the program name.
 */
#include "internal/vpnservice/admin/service_command.h"

int main(int argc, char** argv) { return vpnservice::ServiceMain({argv + 1, argv + argc}); }
