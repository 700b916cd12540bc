// Where the program's libraries come from. On Windows, restrictLibrarySearch
// makes System32 the only folder searched for every DLL loaded from then on:
// by the program, by OpenSSL and curl, and by the system's DLLs for their
// own needs. It runs before the program's other constructors, and Main
// calls it again first thing, through prepareProcess. The system DLLs that are not
// on Windows' KnownDLLs list are not imported at load time, when the
// program's own folder would be searched first, but delay-loaded, and the
// delay-load helper takes them from System32 whatever the search path says;
// so a DLL of such a name left beside the program (in the Downloads folder,
// say) is never loaded.
#pragma once

namespace vpnclient {

void restrictLibrarySearch();

}  // namespace vpnclient
