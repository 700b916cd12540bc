// enterNetworkNamespace moves the calling process into a new network
// namespace, where it may change addresses and the packet filter without
// reaching the machine's own network. Root only moves; any other user, where
// the system allows user namespaces, moves into a user namespace of its own
// too, where it is root, as `unshare -Urn` does: there one transaction of
// nftables holds at most a few thousand set elements (the socket's default
// buffer). The process must have no other thread yet.
#pragma once

#include "internal/vpnproto/error.h"

vpnproto::Status enterNetworkNamespace();
