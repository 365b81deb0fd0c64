// "This machine": one folder holds the registry, the logs, the runtime sockets
// and names the shared-memory namespace. It is named by the environment
// variable VLX_MACHINE_DIR; when unset, ~/.local/state/marquent-proxy (or
// /tmp/marquent-proxy-<uid> without a home) is used.
//
// Nothing another user made is trusted: a folder, file or shared object of
// the machine is used only when this user owns it (or, with a machine group,
// that group does) and nobody else can change it.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

struct stat;

namespace vlx::machine {

constexpr const char* kEnvVar = "VLX_MACHINE_DIR";
// Optional: name of a group whose members share this machine: its folders
// (02770), files, shared memory and sockets (0660) belong to that group.
constexpr const char* kGroupEnvVar = "VLX_MACHINE_GROUP";

// A folder of the machine that cannot be used safely (another user's, a
// link, writable by others) or cannot be created; what() names the folder
// and the reason.
class UnsafeFolder : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who may write what a folder or file of the machine holds.
enum class Writers {
  kShared,     // in group mode the machine group too (logs, sockets, lock files)
  kOwnerOnly,  // this user (or root) alone; the group may read (the registry)
  kOwnerAlone, // this user alone, who alone opens it: 0600 even in group mode
               // (lock files: an flock needs no more than a descriptor to read)
};

// Absolute path of the machine folder, created (0700, 02750 in group mode:
// members never rename or replace what it holds) on first use. Every folder above it must be this user's or root's and
// writable by nobody else (or sticky, as /tmp, with our own entry in it).
// Throws UnsafeFolder when it cannot be used.
std::string Folder();
// Subfolders, created on first use and checked like the folder. Throw UnsafeFolder.
// In group mode those members write into are 03770: sticky, so that each
// user removes or replaces only its own entries.
std::string RegistryFolder();  // <folder>/registry, Writers::kOwnerOnly (02750 in group mode)
std::string LogFolder();       // <folder>/logs
std::string RuntimeFolder();   // <folder>/run (sockets, lock files)
std::string DumpFolder();      // <folder>/dump (debug dumps)
// <folder>/run/<name>; Writers::kOwnerOnly for what members must not write
// (02750 in group mode). In group mode the machine owner moves one a member
// made (or planted) aside and makes its own.
std::string RuntimeSubfolder(const std::string& name, Writers writers = Writers::kShared);

// POSIX shared-memory object name for a Windows object name: a prefix unique
// to this machine folder, then the name with characters outside [A-Za-z0-9_.-]
// escaped. Stable for one folder, different for two folders.
std::string ShmName(const std::string& objectName);
std::string ShmPrefix();

// The machine folder's owner (in group mode, the user members trust).
uid_t FolderOwner();

// Creation mode for shared objects and files: 0600, or 0660 with the machine group.
unsigned SharedMode();
// Gives a newly created object its final mode and group: the machine group
// with 0660 (0640 when its owner alone writes it) when one is configured and
// can be set, 0600 otherwise.
void ApplyGroup(int fd, Writers writers = Writers::kShared);
void ApplyGroupPath(const std::string& path);

// Opens a file in one of the machine's folders without following a link and
// without blocking (a FIFO in its place neither hangs nor is used; O_NONBLOCK
// stays only when asked for). With O_CREAT a new file gets its final mode and
// group at once (O_EXCL asks for a new file only). An existing file is used
// only when it is a regular file of this user (or, in group mode, of the
// machine owner with the machine group) that nobody else may write; with
// Writers::kOwnerOnly, a file of this user, root or the machine owner that
// neither group nor others may write (new ones 0640 in group mode).
// In group mode, with O_CREAT, anything else in a shared file's place (a
// member's file, a link, a FIFO) that this user may remove is replaced by a
// new file of its own, and the replacement reported. Writers::kOwnerAlone
// takes only a regular file of this user with one name that nobody else may
// open (in group mode anything else is replaced so; without it our own file
// is closed to others in place) and is refused to everyone but the machine
// folder's owner.
// Returns -1 with errno set on failure; *why then says what was refused.
int OpenFile(const std::string& path, int flags, std::string* why, Writers writers = Writers::kShared);

// A program's log <stem>.log in the log folder. Each user writes only files
// of its own there, so no member rewrites the owner's records: in group mode
// a member's lines go to <stem>.<uid>.log; the files are 0640 (the group
// reads, as it reads the log folder; only the writer writes). Throws UnsafeFolder.
std::string LogPath(const std::string& stem);
// Opens LogPath(stem) for appending (close-on-exec) as OpenFile does: never
// through a link, never waiting on a FIFO, only a regular file of this user
// with one name; in group mode anything else in its place is replaced and
// the replacement reported. -1 with errno and *why on failure. Throws UnsafeFolder.
int OpenLog(const std::string& stem, std::string* why);

// Reading back what this user's programs wrote in the machine folder (a log,
// a record): the file is taken by the rule of code that runs
// (vlx/trustedfile.h: folders from the root down that nobody else may
// change, never through a link at its name) and must be a regular file of
// this user (or root) with one name that neither group nor others may write;
// Writers::kOwnerAlone: of this user, and nobody else may open it. It is
// looked at before it is opened, so a FIFO or socket there is never waited
// on. Returns a read-only descriptor (close-on-exec) of exactly the file
// checked, or -1 with errno: ENOENT when nothing stands there (*why empty);
// otherwise *why names what stands there, whose it is and why it is not
// read, and the refusal is reported (ReportProblem).
int OpenReadBack(const std::string& path, std::string* why, Writers writers = Writers::kOwnerOnly);
// What such a file holds from byte `from` on (all of it when it is shorter:
// it was started anew), at most `limit` bytes from there; *size (may be null)
// its length. False when it is missing (*why empty) or refused (as above).
bool ReadBack(const std::string& path, long long from, std::string* text, long long* size, std::string* why,
              Writers writers = Writers::kOwnerOnly, size_t limit = size_t(1) << 28);

// "" when an existing shared object (fstat of its descriptor) may be used:
// this user's, or in group mode the machine folder owner's with the machine
// group (a member's object is never the owner's, nor another member's),
// granting nothing beyond the shared mode. Otherwise the reason, for the
// refusal message.
std::string CheckSharedObject(const struct stat& st);

// The machine group's id (VLX_MACHINE_GROUP looked up in the user database),
// or kNoGroup when none is configured or the name is unknown.
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
gid_t MachineGroup();
// Whether a machine group is configured (VLX_MACHINE_GROUP names a known group).
bool GroupConfigured();

// Writes a refusal or damage report to standard error and to the event log,
// once per distinct message in this process.
void ReportProblem(const std::string& message);

}  // namespace vlx::machine
