// The transport of COM calls between processes: frames over AF_UNIX stream
// sockets in the machine's runtime folder, and the checks on the folder, the
// socket files and the peers.
//
// A frame is a u32 little-endian payload length (at most kMaxFrameBytes) and
// the payload. A request's payload starts with its operation:
//   kOpGetClass  GUID clsid                         -> hr, u64 object id (IClassFactory)
//   kOpQuery     u64 object id, GUID iid             -> hr
//   kOpCall      u64 object id, GUID iid, u32 slot, arguments -> hr, results
//   kOpRelease   u64 object id                       -> hr
// and a reply's payload is the i32 HRESULT followed by the results.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "win/marshal.h"

namespace vlx::com::rpc {

enum Op : uint8_t { kOpGetClass = 1, kOpQuery = 2, kOpCall = 3, kOpRelease = 4 };

// Bytes of the value of a plain VARIANT type (numbers, VT_EMPTY, VT_NULL),
// or -1 for types that are not plain.
int VariantValueSize(VARTYPE vt);

// Writes one frame; false when the peer is gone or the payload is too large.
bool WriteFrame(int fd, const std::vector<BYTE>& payload);
// Reads one frame; false at end of stream, on an error or a length over the
// bound (the connection is then unusable). The payload's buffer grows with the
// bytes received, by at most kFrameReadStep or its own size per step, so a
// peer that announces a large frame and stops holds little memory.
constexpr size_t kFrameReadStep = 64 * 1024;
bool ReadFrame(int fd, std::vector<BYTE>* payload);

// Paths in the runtime folder for a class: the server's socket, the lock a
// serving process holds while it listens, and the launchers' lock.
std::string ClassSocketPath(REFCLSID clsid);
std::string ClassServerLockPath(REFCLSID clsid);
std::string ClassLaunchLockPath(REFCLSID clsid);

// The runtime folder, checked: a directory of this user that group and others
// cannot write. E_ACCESSDENIED (with a reason) otherwise.
HRESULT CheckedRuntimeFolder(std::string* folder, std::wstring* why);
// Takes the exclusive lock of the owner-only lock file at path, waiting at
// most `wait`: the descriptor holding it, or -1 with *held (someone else
// holds it) and *why (naming the holder, or why the file cannot be used).
int TakeLockFile(const std::string& path, std::chrono::milliseconds wait, bool* held, std::string* why);

// Writes a line to the event log (source "VlxCom").
void LogComEvent(WORD type, const std::wstring& text);

// XML DOM documents by value (rpc_xml_byvalue.cpp): the first by-value
// marshaller, put in by the marshaller tables when they are first used.
ByValueMarshaller XmlByValueMarshaller();

}  // namespace vlx::com::rpc
