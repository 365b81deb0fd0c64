// "This machine": one folder holds the registry, the logs, the runtime sockets
// and names the shared-memory namespace. It is named by the environment
// variable VLX_MACHINE_DIR; when unset, ~/.local/state/marquent-proxy (or
// /tmp/marquent-proxy-<uid> without a home) is used.
#pragma once

#include <string>

namespace vlx::machine {

constexpr const char* kEnvVar = "VLX_MACHINE_DIR";
// Optional: name of a group that may share this machine's shared memory and
// sockets (mode 0660 in place of 0600).
constexpr const char* kGroupEnvVar = "VLX_MACHINE_GROUP";

// Absolute path of the machine folder, created (0700) on first use.
std::string Folder();
// Subfolders, created on first use.
std::string RegistryFolder();  // <folder>/registry
std::string LogFolder();       // <folder>/logs
std::string RuntimeFolder();   // <folder>/run (sockets), 0700
std::string DumpFolder();      // <folder>/dump (debug dumps)

// POSIX shared-memory object name for a Windows object name: a prefix unique
// to this machine folder, then the name with characters outside [A-Za-z0-9_.-]
// escaped. Stable for one folder, different for two folders.
std::string ShmName(const std::string& objectName);
std::string ShmPrefix();

// Creation mode for shared objects: 0600, or 0660 with the configured group.
unsigned SharedMode();
// Applies the configured group (if any) to a newly created file descriptor or path.
void ApplyGroup(int fd);
void ApplyGroupPath(const std::string& path);

}  // namespace vlx::machine
