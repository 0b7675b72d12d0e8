// A library's application object: constructed inside this scope, it stays the library's own and
// does not become the loading process's application (AfxGetApp). The library runs its
// InitInstance when it loads and its ExitInstance when it is freed.
#pragma once

namespace platform::afx {

class CLibraryAppScope {
 public:
  CLibraryAppScope();
  ~CLibraryAppScope();
  CLibraryAppScope(const CLibraryAppScope&) = delete;
  CLibraryAppScope& operator=(const CLibraryAppScope&) = delete;
};

}  // namespace platform::afx
